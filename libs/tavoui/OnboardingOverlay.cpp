/*
 * Runs a guided tour over the editor: it dims everything but the current step's target and places
 * a card beside it. start and next lead through showCurrentStep, which settles whether the step is
 * already done, to layoutStep, which finds the target, places the card and starts the timer. Each
 * timer tick follows a moving target and calls next once the step's condition holds. next past the
 * last step and skip both go through end, which stops the timer and the button listener before
 * callbacks run. The steps are held by value, and the overlay edits its own copies as the tour
 * proceeds.
 */
#include "OnboardingOverlay.h"

#include "CallOut.h"
#include "Theme.h"

namespace tavoui
{
    namespace onboarding_overlay_detail
    {
        constexpr int edgeMarginPx = 20;
        constexpr int cardGapPx = 20;
        constexpr juce::uint8 dimAlpha = 0xCC;
        constexpr float holeCornerPx = 6.0f;
        constexpr float holeLineWidth = 2.0f;

        // jlimit needs a maximum no smaller than the margin, which placeTourCard ensures.
        juce::Point<int> clampedInto (juce::Point<int> p, int maxX, int maxY)
        {
            return { juce::jlimit (edgeMarginPx, maxX, p.x), juce::jlimit (edgeMarginPx, maxY, p.y) };
        }
    }

    using namespace onboarding_overlay_detail;

    // The note adds 50 px only together with the app codes; without them it doesn't change the
    // height.
    int tourCardHeight (bool showAppCodes, bool hasNote)
    {
        if (showAppCodes)
            return hasNote ? 450 : 400;
        return 200;
    }

    // Tries below, above, left and right of the target, each pulled inside the margins, and takes
    // the first card that clears the target. When none does, the one that covers least of it wins.
    juce::Rectangle<int> placeTourCard (juce::Rectangle<int> target, int W, int H, int height)
    {
        // Both limits stop at the margin when the overlay is too small: H 300 with height 450
        // gives maxY 20, so the card starts at the margin and runs past the bottom.
        const int maxX = std::max (W - tourCardWidth - edgeMarginPx, edgeMarginPx);
        const int maxY = H - height - edgeMarginPx <= edgeMarginPx ? edgeMarginPx : H - height - edgeMarginPx;

        // Without a target the card is centred, within the same limits.
        if (target.isEmpty())
        {
            const int x = W / 2 < tourCardWidth / 2 + edgeMarginPx ? edgeMarginPx : std::min (maxX, W / 2 - tourCardWidth / 2);
            const int y = juce::jlimit (edgeMarginPx, maxY, H / 2 - height / 2);
            return { x, y, tourCardWidth, height };
        }

        const int x = target.getX(), y = target.getY(), w = target.getWidth(), h = target.getHeight();
        const juce::Point<int> candidates[] = {
            { x + w / 2 - tourCardWidth / 2, y + h + cardGapPx },                  // below
            { x + w / 2 - tourCardWidth / 2, y - height - cardGapPx },             // above
            { x - tourCardWidth - cardGapPx, y + h / 2 - height / 2 },             // left
            { x + w + cardGapPx, y + h / 2 - height / 2 },                         // right
        };

        // The 20 px gap clears these 8 px by itself, so a candidate overlaps only after clamping
        // has pushed it back towards the target.
        const auto grown = target.expanded (8);
        juce::Rectangle<int> best;
        int bestOverlap = -1;
        for (auto candidate : candidates)
        {
            const auto card = juce::Rectangle<int> (tourCardWidth, height).withPosition (clampedInto (candidate, maxX, maxY));
            const auto overlap = card.getIntersection (grown);
            const int area = overlap.getWidth() * overlap.getHeight();
            if (area == 0)
                return card;

            // The strict comparison keeps the earlier candidate on a tie, and -1 means that none
            // has been kept yet.
            if (bestOverlap < 0 || area < bestOverlap)
            {
                best = card;
                bestOverlap = area;
            }
        }

        return best;
    }

    OnboardingOverlay::OnboardingOverlay (Context c)
: firstTarget (c.first), secondTarget (c.second), targetButton (c.button), condition (std::move (c.condition))
    {
        addAndMakeVisible (tooltip);
        tooltip.onNext = [this] { next(); };
        tooltip.onSkip = [this] { skip(); };
        setAlwaysOnTop (true);
    }

    // The target button can outlive the overlay, so the listener has to be removed from it here.
    OnboardingOverlay::~OnboardingOverlay()
    {
        listenToButton (false);
        stopTimer();
    }

    const OnboardingOverlay::Step* OnboardingOverlay::getStep() const
    {
        return validStep() ? &steps[(size_t) currentStep] : nullptr;
    }

    // An empty list changes nothing, even for a tour under way. running has to be set before
    // showCurrentStep, because layoutStep starts the timer only then.
    void OnboardingOverlay::start (std::vector<Step> newSteps)
    {
        if (newSteps.empty())
            return;

        steps = std::move (newSteps);
        currentStep = 0;
        running = true;
        setVisible (true);
        showCurrentStep();
    }

    void OnboardingOverlay::next()
    {
        if (currentStep < (int) steps.size() - 1)
        {
            ++currentStep;
            showCurrentStep();
            return;
        }

        // The tour is already stopped and hidden when the callbacks run. Finishing calls
        // onFinished and then onClosed; skip calls onClosed alone.
        end();
        if (onFinished)
            onFinished();
        if (onClosed)
            onClosed();
    }

    void OnboardingOverlay::skip()
    {
        end();
        if (onClosed)
            onClosed();
    }

    void OnboardingOverlay::end()
    {
        running = false;
        listenToButton (false);
        stopTimer();
        setVisible (false);
    }

    // Repeated calls with the same value return early, so the button gets one listener, and a new
    // layout after a resize keeps a click already heard. The click flag is cleared only when
    // listening begins.
    void OnboardingOverlay::listenToButton (bool shouldListen)
    {
        if (shouldListen == listeningToButton)
            return;

        listeningToButton = shouldListen;
        // The button may have been deleted meanwhile; then only the flag changes.
        if (targetButton == nullptr)
            return;

        if (shouldListen)
        {
            targetButtonClicked = false;
            targetButton->addListener (this);
        }
        else
        {
            targetButton->removeListener (this);
        }
    }

    // Only records the click. The next timer tick advances the tour, outside the button's own
    // callback.
    void OnboardingOverlay::buttonClicked (juce::Button*)
    {
        targetButtonClicked = true;
    }

    // A step's own isDone outranks its waitKind. Kind 1 asks the shared condition, kind 2 the
    // recorded click, and other kinds don't hold.
    bool OnboardingOverlay::conditionHolds (const Step& step) const
    {
        if (step.isDone)
            return step.isDone();
        if (step.waitKind == 1)
            return condition != nullptr && condition();
        if (step.waitKind == 2)
            return targetButtonClicked;
        return false;
    }

    // Returns the target in the overlay's coordinates, or an empty rectangle for none. The first
    // source a step sets decides: its bounds function, then its component list, then targetKind. A
    // list whose components are all hidden gives empty and doesn't fall back to the kind.
    juce::Rectangle<int> OnboardingOverlay::targetOf (const Step& step)
    {
        if (step.targetBoundsFor)
            return step.targetBoundsFor (*this);

        if (step.targetComponents)
        {
            juce::Rectangle<int> united;
            for (auto* c : step.targetComponents())
            {
                if (c == nullptr || ! c->isVisible() || ! c->isShowing() || c->getParentComponent() == nullptr)
                    continue;

                // Component bounds are relative to the parent, hence the conversion from there.
                // Areas (10, 10, 20, 20) and (50, 10, 20, 20) unite to (10, 10, 60, 20).
                const auto bounds = getLocalArea (c->getParentComponent(), c->getBounds());
                united = united.isEmpty() ? bounds : united.getUnion (bounds);
            }
            return united;
        }

        // Indexed by targetKind, with slot 0 as a filler; deleted components come back as null.
        juce::Component* kinds[] = { nullptr, firstTarget.getComponent(), secondTarget.getComponent(), targetButton.getComponent() };
        if (step.targetKind >= 1 && step.targetKind <= 3)
            if (auto* c = kinds[step.targetKind]; c != nullptr && c->isShowing())
                return getLocalArea (c, c->getLocalBounds());

        return {};
    }

    void OnboardingOverlay::showCurrentStep()
    {
        if (! validStep())
            return;

        auto* step = &steps[(size_t) currentStep];
        if (step->onEnter)
        {
            // onEnter receives the overlay and may change the tour, so the step is checked and
            // fetched again rather than used through the old pointer.
            step->onEnter (*this);
            if (! validStep())
                return;
            step = &steps[(size_t) currentStep];
        }

        if (step->checkDoneOnEnter)
        {
            if (step->isNextStep())
            {
                doneOnShow = false;
            }
            else if (conditionHolds (*step))
            {
                // Already done: the step waits for "Next" instead, for good
                step->autoAdvance = 0;
                step->targetClickable = false;
                // With isDone gone and waitKind 0, conditionHolds is false for this step from here
                // on, so the timer can't advance it.
                step->isDone = nullptr;
                step->waitKind = 0;
            }
        }

        // Remembers that a step offering its own button text was already done when it appeared.
        // The timer then holds back until the condition has been false once: true at show waits,
        // false clears the flag, and the next true advances.
        doneOnShow = ! step->isNextStep() && step->nextText.isNotEmpty() && conditionHolds (*step);
        layoutStep();
    }

    int OnboardingOverlay::cardHeightFor (const Step& step) const
    {
        // A text longer than the card leaves room makes the card grow, never past the overlay's margins; and in an
        // overlay shorter than the card the card shrinks to it, so that its Next and Skip stay where they take clicks
        const int standard = tourCardHeight (step.showAppCodes, step.note.isNotEmpty());
        const int needed = tooltip.neededHeight (tourCardWidth);
        // In an overlay 600 high the room is 560: with a standard of 200, a needed 300 gives 300
        // and a needed 700 gives 560. At 150 high the room is 110 and so is the card. An overlay
        // with no room, such as one without a size yet, keeps the unshrunk height.
        const int room = getHeight() - 2 * edgeMarginPx;
        const int height = needed <= standard ? standard : std::max (standard, std::min (needed, room));
        return room > 0 ? std::min (height, room) : height;
    }

    void OnboardingOverlay::layoutStep()
    {
        if (! validStep())
            return;

        auto& step = steps[(size_t) currentStep];
        // The tooltip gets the step before the bounds are computed, because cardHeightFor asks it
        // how much height its content needs.
        step.targetBounds = targetOf (step);
        tooltip.setStep (step, currentStep, (int) steps.size());
        tooltip.setBounds (placeTourCard (step.targetBounds, getWidth(), getHeight(), cardHeightFor (step)));

        // Steps of other kinds drop the listener left from an earlier one.
        listenToButton (running && step.waitKind == 2);

        if (running)
            startTimer (timerIntervalMs);
        else
            stopTimer();

        repaint();
    }

    void OnboardingOverlay::timerCallback()
    {
        if (! running || ! validStep())
        {
            stopTimer();
            return;
        }

        auto& step = steps[(size_t) currentStep];
        const auto target = targetOf (step);
        // Moves the card and repaints only when the target has changed, not on each tick.
        if (target != step.targetBounds)
        {
            step.targetBounds = target;
            tooltip.setBounds (placeTourCard (target, getWidth(), getHeight(), cardHeightFor (step)));
            repaint();
        }

        if (step.isNextStep())
            return;

        // A condition that stops holding clears doneOnShow, so that its next true counts as done
        // by the user.
        if (! conditionHolds (step))
            doneOnShow = false;
        else if (! doneOnShow)
            next();
    }

    // False lets the click fall through to the editor below. While a tour runs, only the target's
    // own bounds can do that; the margin painted around it still blocks.
    bool OnboardingOverlay::hitTest (int x, int y)
    {
        if (! running)
            return false;
        if (! validStep())
            return true;
        if (tooltip.getBounds().contains (x, y))
            return true;

        const auto& step = steps[(size_t) currentStep];
        // A step advanced by its button shields even its target, unless it says that the target
        // may be clicked.
        if (step.isNextStep() && ! step.targetClickable)
            return true;
        if (step.targetBounds.isEmpty())
            return true;

        // The target itself takes its clicks through the hole
        return ! step.targetBounds.contains (x, y);
    }

    void OnboardingOverlay::paint (juce::Graphics& g)
    {
        if (! running || ! validStep())
            return;

        const auto hole = steps[(size_t) currentStep].targetBounds.expanded (holeMarginPx);
        const bool hasHole = ! steps[(size_t) currentStep].targetBounds.isEmpty();
        {
            // The hole is cut from the clip only for the dimming. The outline straddles the hole's
            // edge, so it needs the clip restored first.
            juce::Graphics::ScopedSaveState saved (g);
            if (hasHole)
                g.excludeClipRegion (hole);
            g.fillAll (palette[0].withAlpha (dimAlpha));
        }

        if (hasHole)
        {
            g.setColour (palette[9]);
            g.drawRoundedRectangle (hole.toFloat(), holeCornerPx, holeLineWidth);
        }

        // The overlay draws the card's shadow, since it falls outside the card's bounds. Children
        // paint after their parent, so the card covers the inner part.
        if (tooltip.isVisible())
            paintSoftShadow (g, tooltip.getBounds().toFloat(), holeCornerPx);
    }

    void OnboardingOverlay::resized()
    {
        // A new size moves the targets and the room for the card, so the current step is laid out
        // again without running its onEnter.
        if (running && validStep())
            layoutStep();
    }
}
