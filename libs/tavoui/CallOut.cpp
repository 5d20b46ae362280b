/*
 * Shows a component in a pop-up box beside a target, with a soft shadow and a panel in place of
 * the framework's bubble. Showing a box creates a callback object that holds both content and box,
 * runs the box modally and polls whether the application is still in front. All boxes share one
 * look and one replaceable in-front check, each created on first use. The slot family functions
 * are separate and only order numbers.
 */
#include "CallOut.h"

#include "PanelDrawing.h"
#include "Theme.h"

#include <algorithm>
#include <cmath>

namespace tavoui
{
    namespace
    {
        constexpr int foregroundPollMs = 200;
        constexpr float callOutCornerPx = 6.0f;
        constexpr float callOutContentGapPx = 4.5f;   // between the content and the panel's edge, as the box has it
        constexpr int shadowLayers = 18;
        constexpr float shadowReachPx = 26.0f;
        constexpr float shadowDropPx = 6.0f;

        std::function<bool()>& processInFrontCheck()
        {
            static std::function<bool()> check;
            return check;
        }

        bool isProcessInFront()
        {
            // An empty function counts as no check, so setting one brings back the framework's own
            // test.
            if (auto& check = processInFrontCheck())
                return check();

            return juce::Process::isForegroundProcess();
        }

        PopupCallOutLook& sharedCallOutLook()
        {
            static PopupCallOutLook look;
            return look;
        }
    }

    void PopupCallOutLook::drawCallOutBoxBackground (juce::CallOutBox& box, juce::Graphics& g, const juce::Path& outline,
                                                     juce::Image&)
    {
        // The framework's bubble path runs out to the target even with no arrow, so its bounds would stretch the
        // panel towards the target: the panel is the content's area grown by the box's own gap
        auto bounds = outline.getBounds();
        // The content is the box's first child, with bounds in the box's coordinates. Content of
        // 100 by 40 at (20, 20) gives a panel of 109 by 49 at (15.5, 15.5).
        if (auto* content = box.getChildComponent (0))
            bounds = content->getBounds().toFloat().expanded (callOutContentGapPx);

        paintSoftShadow (g, bounds, callOutCornerPx);
        fillPanel (g, bounds, callOutCornerPx);
    }

    float PopupCallOutLook::getCallOutBoxCornerSize (const juce::CallOutBox&)
    {
        return callOutCornerPx;
    }

    PopupCallback::PopupCallback (std::unique_ptr<juce::Component> c, juce::Rectangle<int> area)
        : content (std::move (c)),
          box (*content, area, nullptr)
    {
        box.setVisible (true);
        // The modal manager takes ownership of this callback and deletes it once the modal state
        // ends, and box and content go with it. The last argument is false because the box is a
        // member and must not be deleted on its own.
        box.enterModalState (true, this, false);
        startTimer (foregroundPollMs);
    }

    void PopupCallback::modalStateFinished (int) {}

    void PopupCallback::timerCallback()
    {
        // Another application coming to the front closes the box only once ours has been in front: a box opened
        // while the host is in the background stays until then
        if (isProcessInFront())
            appWasActive = true;
        else if (appWasActive)
            box.dismiss();
    }

    // The returned reference is good only until the box is dismissed, since the callback that
    // holds it is then deleted. The target area is in screen coordinates, because the box has no
    // parent and sits on the desktop.
    juce::CallOutBox& showCallOut (std::unique_ptr<juce::Component> content, juce::Rectangle<int> targetArea,
                                   juce::LookAndFeel* lookAndFeel)
    {
        auto& look = sharedCallOutLook();

        if (lookAndFeel != nullptr && &content->getLookAndFeel() != lookAndFeel)
            content->setLookAndFeel (lookAndFeel);

        auto* callback = new PopupCallback (std::move (content), targetArea);
        auto& box = callback->getBox();

        if (&box.getLookAndFeel() != &look)
            box.setLookAndFeel (&look);

        box.setArrowSize (0.0f);
        return box;
    }

    juce::CallOutBox& showCallOutFor (std::unique_ptr<juce::Component> content, juce::Component& target)
    {
        return showCallOut (std::move (content), target.getScreenBounds(), &target.getLookAndFeel());
    }

    void setProcessInFrontCheck (std::function<bool()> check)
    {
        processInFrontCheck() = std::move (check);
    }

    void paintSoftShadow (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize)
    {
        juce::Graphics::ScopedSaveState state (g);

        // Nothing is drawn inside the rounded area itself
        juce::Path outside;
        outside.addRectangle (area.expanded (shadowReachPx));
        outside.addRoundedRectangle (area, cornerSize);
        // With the even-odd rule the rounded area, covered by both shapes, counts as outside the
        // path, which leaves only the ring around it.
        outside.setUsingNonZeroWinding (false);
        g.reduceClipRegion (outside);

        // Eighteen layers of this alpha add up to 0.4 where they all overlap
        const auto layerAlpha = (juce::uint8) juce::roundToInt (255.0 * (1.0 - std::pow (0.6, 1.0 / shadowLayers)));
        // The alpha comes out as 7 of 255, so the full overlap is really about 0.39.
        g.setColour (juce::Colour ((juce::uint8) 0, (juce::uint8) 0, (juce::uint8) 0, layerAlpha));

        for (int n = shadowLayers; n >= 1; --n)
        {
            // k runs from 9 down to -8, so the layers go from larger than the area to smaller.
            // With the 6 px drop the largest reaches 15 px below the area, 9 px to each side and 3
            // px above, well within the clip. A small area would turn negative in the inner
            // layers, 10 px wide giving -6, hence the limit at 0.
            const float k = (float) (n - 9);
            g.fillRoundedRectangle (area.getX() - k, area.getY() + shadowDropPx - k,
                                    std::max (area.getWidth() + 2.0f * k, 0.0f),
                                    std::max (area.getHeight() + 2.0f * k, 0.0f),
                                    cornerSize + (float) n);
        }
    }

    void fillPanel (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize)
    {
        g.setColour (palette[1]);
        g.fillRoundedRectangle (area, cornerSize);
        g.setColour (juce::Colour (0x10FFFFFF));
        strokeRoundedRectInside (g, area, cornerSize, 1.0f);
    }

    const std::vector<std::vector<int>>& slotFamilies()
    {
        static const std::vector<std::vector<int>> families { { 0 }, { 3, 4, 1, 2 }, { 7, 8, 5, 6 } };
        return families;
    }

    // The family is rotated to start at the given number and keeps its cyclic order: 1 gives 1, 2,
    // 3, 4 and 6 gives 6, 7, 8, 5. A number in no family comes back alone, so the result is never
    // empty.
    std::vector<int> slotFamilyFrom (int gesture)
    {
        for (const auto& family : slotFamilies())
        {
            const auto found = std::find (family.begin(), family.end(), gesture);
            if (family.empty() || found == family.end())
                continue;

            std::vector<int> rotated (found, family.end());
            rotated.insert (rotated.end(), family.begin(), found);
            return rotated;
        }

        return { gesture };
    }
}
