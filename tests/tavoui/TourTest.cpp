/*
 * Tests the guided tours: the catalogue of tour texts, the placing of the card beside its target,
 * the card's buttons and counter, and the overlay that dims the editor and leads through the
 * steps. The first four tests need no window; they compare tables with returned values or drive an
 * overlay by direct calls. The tests on the TourTest fixture put a small TourEditor on the
 * desktop, start a tour over it, and use mouse clicks and the message loop, because the overlay
 * follows its targets and conditions from a timer. The expected positions on the fixture rest on
 * an editor of 900 by 600 and a card 200 high, so changing either size means recalculating them.
 */
#include "EditorOnDesktop.h"

#include <GoldenImage.h>

#include <tavoui/OnboardingOverlay.h>
#include <tavoui/Tour.h>

#include <TestSupport.h>
#include <gtest/gtest.h>

namespace tour_test
{
    using namespace tavoui;

    // The part of a catalogue step that must match exactly. The texts are long, so the loop only
    // requires them to be non-empty, and a few are spelled out at the end of the test.
    struct ExpectedStep
    {
        const char* title;
        int target;
        int wait;
    };

    struct ExpectedTour
    {
        // Position in the catalogue, used directly as the subscript, so the order of the tours is
        // under test as well as their content.
        int index;
        const char* title;
        std::vector<ExpectedStep> steps;
    };

    // Walks the expected table and compares each tour and step with the catalogue entry at the
    // same position. Inserting, removing or reordering a step in the catalogue needs the same
    // change here.
    TEST (TourCatalogue, holdsTheFiveToursWithTheirStepsTargetsAndConditions)
    {
        const ExpectedTour expected[] = {
            { 0, "Quick tour", {
                { "Quick Tour", 0, 0 },
                { "The playground", 11, 0 },
                { "Instruments panel", 18, 0 },
                { "Instrument library", 17, 0 },
                { "Edit panel", 19, 0 },
                { "DIRECT or DAW REC", 16, 0 },
                { "Device tab", 14, 0 },
                { "That's the tour", 20, 0 },
            } },
            { 1, "Roll the dice and play", {
                { "Roll the dice", 1, 1 },
                { "Play it", 11, 0 },
                { "These are your instruments", 2, 0 },
                { "Open an instrument", 3, 3 },
                { "The instrument's dice", 4, 0 },
                { "The kit's dice", 8, 0 },
                { "Where the sounds come from", 12, 0 },
            } },
            { 2, "Shape your playground", {
                { "Shape your playground", 9, 2 },
                { "Pads", 11, 0 },
                { "Quantize", 10, 0 },
                { "Edit an instrument", 3, 3 },
                { "Instrument's settings panel", 4, 0 },
                { "Instrument's settings panel", 5, 0 },
                { "Instrument's quantize", 6, 0 },
                { "Instrument's settings panel", 7, 0 },
                { "Instrument's settings panel", 8, 0 },
                { "Instrument library", 13, 0 },
                { "Samples library", 12, 0 },
            } },
            { 3, "Connect a Fingerloom device", {
                { "Connect a Fingerloom device", 0, 4 },
                { "Select your device", 14, 0 },
                { "Fit your display", 15, 0 },
            } },
            { 4, "Record MIDI", {
                { "Record MIDI", 16, 5 },
                { "GLIMMERDOVE bridge", 0, 0 },
                { "Set MIDI track in your DAW", 0, 0 },
                { "Record MIDI", 0, 0 },
            } },
        };

        const auto& tours = tourCatalogue();
        // Must stop the test on failure, because the loop below subscripts the catalogue by the
        // expected index and a shorter catalogue would be read past its end.
        ASSERT_EQ (tours.size(), std::size (expected));
        for (const auto& e : expected)
        {
            const auto& tour = tours[(size_t) e.index];
            EXPECT_EQ (tour.title, e.title);
            EXPECT_TRUE (tour.description.isNotEmpty()) << e.title;
            // Also an ASSERT, for the same reason: the inner loop runs over the expected steps and
            // subscripts the real ones.
            ASSERT_EQ (tour.steps.size(), e.steps.size()) << e.title;
            for (size_t i = 0; i < e.steps.size(); ++i)
            {
                const auto& step = tour.steps[i];
                // The failure message carries the step number because titles repeat within a tour:
                // "Instrument's settings panel" heads four steps of tour 2, which differ in their
                // target.
                EXPECT_EQ (step.title, e.steps[i].title) << e.title << " " << i;
                EXPECT_EQ (step.target, e.steps[i].target) << e.title << " " << i;
                EXPECT_EQ (step.wait, e.steps[i].wait) << e.title << " " << i;
                EXPECT_TRUE (step.text.isNotEmpty()) << e.title << " " << i;
                // Only the first step of the device tour shows the codes, with its note
                const bool codes = e.index == 3 && i == 0;
                EXPECT_EQ (step.showAppCodes, codes) << e.title << " " << i;
                EXPECT_EQ (step.note.isNotEmpty(), codes) << e.title << " " << i;
            }
        }

        // Two calls must return the same object, so callers may keep a reference to the catalogue,
        // as this test does with tours.
        EXPECT_EQ (&tours, &tourCatalogue());
        EXPECT_EQ (tours[0].steps[0].text, "Welcome to TAVO, an instrument made to be performed, not programmed. Here is a quick look around.");
        EXPECT_EQ (tours[0].steps[7].text, "Click the \"?\" button above for more help: rolling the dice, shaping your playground, "
                                           "connecting a device and recording MIDI.");
        EXPECT_EQ (tours[3].steps[0].note, "Put the device on the same Wi-Fi network as this computer, then open the app.");
        EXPECT_TRUE (tours[2].steps[2].text.endsWith ("/2, x1 and x2 play every quantize at half speed, as set, or double speed."));
        EXPECT_EQ (tours[4].description, "Record what you play as MIDI in your DAW, to edit it and play it back.");
    }

    // Checks the card's top-left corner for a target, an editor size and a card height. The rows
    // show a 20 pixel gap to the target and a 20 pixel margin to the editor's edge. For "below",
    // the target's centre is x 550, so a card 400 wide starts at 350, and its top is 300 + 50 + 20
    // = 370.
    TEST (TourCardPlacement, goesBesideTheTargetNeverOverItWhenACandidateFits)
    {
        struct Case { const char* name; juce::Rectangle<int> target; int w, h, cardHeight; juce::Point<int> expected; };
        // The later rows each rule out the earlier choices. At target y 700 a card below would run
        // past 800, so it goes above, at 700 - 20 - 200 = 480. The small editor also limits x: 600
        // - 20 - 400 = 180. A tall target leaves no room above or below, so the card goes to its
        // side, centred on its height: 10 + 240 - 100 = 150.
        const Case cases[] = {
            { "no target: centred", {}, 1200, 800, 200, { 400, 300 } },
            { "no target in a narrow editor: at the margins", {}, 400, 300, 400, { 20, 20 } },
            { "below", { 500, 300, 100, 50 }, 1200, 800, 200, { 350, 370 } },
            { "above a target near the bottom", { 500, 700, 100, 50 }, 1200, 800, 200, { 350, 480 } },
            { "lower-right corner of a small editor", { 520, 330, 60, 50 }, 600, 400, 200, { 180, 110 } },
            { "left of a tall target on the right", { 800, 10, 150, 480 }, 1000, 500, 200, { 380, 150 } },
            { "right of a tall target on the left", { 50, 10, 150, 480 }, 1000, 500, 200, { 220, 150 } },
            { "everything covered: the first of the least covering", { 0, 0, 800, 600 }, 800, 600, 200, { 200, 380 } },
        };

        for (const auto& c : cases)
        {
            const auto card = placeTourCard (c.target, c.w, c.h, c.cardHeight);
            EXPECT_EQ (card, juce::Rectangle<int> (tourCardWidth, c.cardHeight).withPosition (c.expected)) << c.name;
            // Holds the card at least 8 pixels clear of the target. Rows without a target have
            // nothing to avoid, and the width limit leaves out the 800 wide target, which fills
            // its editor and so cannot be avoided.
            if (! c.target.isEmpty() && c.target.getWidth() < 700)
                EXPECT_FALSE (card.intersects (c.target.expanded (8))) << c.name;
        }

        // The second flag adds 50 only together with the first: with the first one false the
        // height stays 200.
        EXPECT_EQ (tourCardHeight (true, true), 450);
        EXPECT_EQ (tourCardHeight (true, false), 400);
        EXPECT_EQ (tourCardHeight (false, true), 200);
    }

    // Sets one step at a time on a bare card, without an overlay, and reads back the counter and
    // buttons. The index counts from zero and the counter from one, so index 2 of 8 reads "3 / 8".
    TEST (OnboardingCard, countsTheStepAndOffersFinishWithoutSkipOnTheLastStep)
    {
        struct Case { const char* name; int index, count, autoAdvance; const char* nextText; bool showSkip;
                      const char* counter; bool nextVisible; const char* nextReads; bool skipVisible; };
        // An automatic step hides Next unless it brings its own text. Skip disappears on the last
        // step because Finish takes its place, but an automatic last step has no Finish, so there
        // Skip must stay or the user would have no button to leave by.
        const Case cases[] = {
            { "third of eight", 2, 8, 0, "", true, "3 / 8", true, "Next", true },
            { "last", 7, 8, 0, "", true, "8 / 8", true, "Finish", false },
            { "automatic", 0, 7, 1, "", true, "1 / 7", false, "", true },
            { "automatic and last: Skip stays", 6, 7, 1, "", true, "7 / 7", false, "", true },
            { "automatic with its own Next", 1, 3, 1, "Done", true, "2 / 3", true, "Done", true },
            { "no Skip asked", 0, 2, 0, "", false, "1 / 2", true, "Next", false },
        };

        for (const auto& c : cases)
        {
            OnboardingTooltip card;
            card.setSize (tourCardWidth, 200);
            OnboardingStep step;
            step.autoAdvance = c.autoAdvance;
            step.nextText = c.nextText;
            step.showSkip = c.showSkip;
            card.setStep (step, c.index, c.count);
            EXPECT_EQ (card.getCounterText(), c.counter) << c.name;
            EXPECT_EQ (card.getNextButton().isVisible(), c.nextVisible) << c.name;
            // The text of a hidden button is not compared, so the empty nextReads in those rows is
            // no expectation.
            if (c.nextVisible)
                EXPECT_EQ (card.getNextButton().getButtonText(), c.nextReads) << c.name;
            EXPECT_EQ (card.getSkipButton().isVisible(), c.skipVisible) << c.name;
        }

        OnboardingTooltip card;
        card.setSize (tourCardWidth, 200);
        // The first of two steps, so that both buttons are showing when their bounds are read.
        card.setStep ({}, 0, 2);
        // Both buttons keep 16 pixels from the card's edges: 200 - 16 - 32 = 152 from the top, and
        // for Next 400 - 16 - 100 = 284 from the left.
        EXPECT_EQ (card.getSkipButton().getBounds(), juce::Rectangle<int> (16, 152, 100, 32));
        EXPECT_EQ (card.getNextButton().getBounds(), juce::Rectangle<int> (284, 152, 100, 32));
    }

    // Runs real catalogue texts through an overlay that is never put on the desktop. The card's
    // height is read straight after start() and next(), so it must be settled within those calls
    // and not on a later timer tick.
    TEST (OnboardingCard, growsToKeepALongTextClearOfItsButtons)
    {
        juce::Component editor;
        editor.setSize (1216, 800);
        OnboardingOverlay overlay ({});
        editor.addAndMakeVisible (overlay);
        overlay.setBounds (editor.getLocalBounds());

        // Copies only what affects the card's height. Target, wait and condition keep their
        // defaults, so the empty context is enough and the steps move on by next() alone.
        const auto stepFrom = [] (const TourStep& source)
        {
            OnboardingStep step;
            step.title = source.title;
            step.text = source.text;
            step.note = source.note;
            step.showAppCodes = source.showAppCodes;
            return step;
        };

        const auto& tours = tourCatalogue();
        const auto& quantize = tours[2].steps[2];
        overlay.start ({ stepFrom (tours[0].steps[0]), stepFrom (quantize), stepFrom (tours[3].steps[0]) });
        auto& card = overlay.getTooltip();
        EXPECT_EQ (card.getHeight(), 200);

        overlay.next();
        EXPECT_GT (card.getHeight(), 200);
        EXPECT_GE (card.getHeight(), card.neededHeight (tourCardWidth));
        // neededHeight includes the button row and the inset below it. Taking both off gives the
        // end of the text, and the buttons must not start above that.
        EXPECT_GE (card.getSkipButton().getY(), card.neededHeight (tourCardWidth) - OnboardingTooltip::buttonRowHeight - OnboardingTooltip::inset);

        overlay.next();
        EXPECT_EQ (card.getHeight(), 450);   // the codes, the text and the note fit the card as it is

        // In an editor too small for the text, the card stops at the margins
        editor.setSize (600, 240);
        // The plain parent component does not lay out its children, so the overlay has to be given
        // the new size by hand.
        overlay.setBounds (editor.getLocalBounds());
        // Ends the running tour so that the long text is entered afresh at the new size.
        overlay.skip();
        overlay.start ({ stepFrom (quantize) });
        // The same text needed more than 200 in the tall editor. Here the margins decide: 240 - 2
        // * 20 = 200.
        EXPECT_EQ (card.getHeight(), 200);
    }

    // An editor with three elements a tour points at: the dice (the context's button), a panel and a padlock
    struct TourEditor : juce::Component
    {
        juce::TextButton dice { "DICE" };
        struct Panel : juce::Component
        {
            // Counted on mouse down, so a press that gets through the overlay's hole shows up
            // here.
            int presses = 0;
            void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xFF2F6FAF)); }
            void mouseDown (const juce::MouseEvent&) override { ++presses; }
        } panel;
        juce::TextButton padlock { "LOCK" };
        int padlockClicks = 0;
        // Declared last so that it is destroyed first: its context holds plain pointers to the
        // dice and the panel above.
        std::unique_ptr<OnboardingOverlay> overlay;

        TourEditor()
        {
            // The list type is written out because the three pointers have different types and
            // could not be deduced as one.
            for (auto* c : std::initializer_list<juce::Component*> { &dice, &panel, &padlock })
                addAndMakeVisible (c);
            padlock.onClick = [this] { ++padlockClicks; };
            // Placed once here and not in resized(), so the bounds a test gives the panel are not
            // overwritten by a later layout.
            panel.setBounds (560, 380, 200, 120);
        }

        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xFF3A3F47)); }

        void resized() override
        {
            dice.setBounds (60, 60, 80, 40);
            padlock.setBounds (getWidth() - 120, 20, 90, 30);
            // The editor is given its size before a tour exists, so the overlay may still be null
            // here.
            if (overlay != nullptr)
                overlay->setBounds (getLocalBounds());
        }

        // As the editor shell starts a tour
        OnboardingOverlay& startTour (std::vector<OnboardingStep> steps, std::function<bool()> condition = [] { return false; })
        {
            // Replaces an earlier overlay, so a reference returned by a previous startTour() is no
            // longer valid. The dice fills two places of the context, and the default condition
            // never holds, so a step cannot end through it unless a test passes its own.
            overlay = std::make_unique<OnboardingOverlay> (OnboardingOverlay::Context { &dice, &panel, &dice, std::move (condition) });
            overlay->setVisible (true);
            addAndMakeVisible (*overlay);
            // The size must be set before start(), which already works out the target and places
            // the card within the overlay's bounds.
            overlay->setBounds (getLocalBounds());
            overlay->setAlwaysOnTop (true);
            overlay->start (std::move (steps));
            return *overlay;
        }
    };

    // Builds a step that waits for the Next button. Kind 0 has no target and centres the card, 2
    // points at the panel and 3 at the dice. The text is the same throughout and fits a card 200
    // high, which the placement checks rely on.
    OnboardingStep nextStep (const char* title, int targetKind, bool clickable = false)
    {
        OnboardingStep s;
        s.title = title;
        s.text = "Move your mouse across an instrument's thumbnail to preview it. Drag it onto the playground to add it.";
        s.targetKind = targetKind;
        s.targetClickable = clickable;
        return s;
    }

    struct TourTest : tavoui_test::EditorOnDesktop<TourEditor>
    {
        void SetUp() override
        {
            // GTEST_SKIP returns from SetUp, so no window is opened, and the test body is not run
            // either.
            if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
                GTEST_SKIP() << "needs a display";

            showEditor ({ 40, 40, 900, 600 });
        }
    };

    TEST_F (TourTest, eachStepShowsItsDimmingHoleAndCardAsTheGoldenImage)
    {
        OnboardingStep automatic;
        automatic.title = "Roll the dice";
        automatic.text = "Click the dice to roll the whole playground.";
        automatic.targetKind = 3;
        // With no nextText the card has no Next button, so the loop below has to click the dice to
        // get past this step.
        automatic.autoAdvance = 1;
        automatic.waitKind = 2;
        automatic.targetClickable = true;

        OnboardingStep codes;
        codes.title = "Connect a Fingerloom device";
        codes.text = "Install GLIMMERDOVE Fingerloom: scan the code for your phone or tablet.";
        codes.note = "Put the device on the same Wi-Fi network as this computer, then open the app.";
        codes.showAppCodes = true;

        auto& overlay = editor->startTour ({ nextStep ("Quick Tour", 0), nextStep ("Edit panel", 2, true), automatic, codes });
        const char* names[] = { "tour-step-centred", "tour-step-panel", "tour-step-dice", "tour-step-codes" };

        for (int i = 0; i < 4; ++i)
        {
            ASSERT_EQ (overlay.getCurrentStep(), i);
            // Gives the overlay time to paint the new step before the picture is taken.
            tavo_test::runMessageLoopFor (30);
            EXPECT_TRUE (tavo_test::matchesGolden (shot(), "tavoui", names[i])) << names[i];

            if (i == 2)
                click (centreOf (editor->dice));   // the automatic step ends when the dice is clicked
            else if (i < 3)
                click (centreOf (overlay.getTooltip().getNextButton()));
            // The result is not checked here: if the step did not change, the ASSERT at the top of
            // the next round stops the test. In the last round nothing is clicked, so this simply
            // waits out its 500 ms.
            tavo_test::runMessageLoopUntil ([&] { return overlay.getCurrentStep() != i; }, 500);
        }
    }

    TEST_F (TourTest, onlyTheTargetTakesClicksThroughTheHole)
    {
        int closed = 0;
        // Two steps on the same panel, differing only in whether it is clickable. The third step
        // is there so that the second is not the last and still shows Skip.
        auto& overlay = editor->startTour ({ nextStep ("Edit panel", 2, true), nextStep ("Edit panel", 2, false),
                                             nextStep ("That's the tour", 0) });
        overlay.onClosed = [&] { ++closed; };
        auto& panel = editor->panel;

        click (centreOf (panel));
        EXPECT_EQ (panel.presses, 1);
        click (centreOf (editor->padlock));
        EXPECT_EQ (editor->padlockClicks, 0);
        // A point outside the panel, the card and both buttons. The click must neither reach the
        // editor nor move the tour on.
        click ({ 300.0f, 300.0f });   // the dimmed editor
        EXPECT_EQ (overlay.getCurrentStep(), 0);

        // A "Next" step whose target is not clickable blocks the target too
        overlay.next();
        click (centreOf (panel));
        EXPECT_EQ (panel.presses, 1);

        // Skip on a step before the last closes without finishing
        click (centreOf (overlay.getTooltip().getSkipButton()));
        EXPECT_FALSE (overlay.isRunning());
        EXPECT_EQ (closed, 1);
        click (centreOf (editor->padlock));
        EXPECT_EQ (editor->padlockClicks, 1);   // an ended tour lets every click through
    }

    // The order matters to callers: onFinished comes before onClosed, and the overlay is hidden by
    // the end of the click.
    TEST_F (TourTest, finishOnTheLastStepCallsFinishedThenClosed)
    {
        std::vector<juce::String> calls;
        auto& overlay = editor->startTour ({ nextStep ("One", 0), nextStep ("Two", 1) });
        overlay.onFinished = [&] { calls.push_back ("finished"); };
        overlay.onClosed = [&] { calls.push_back ("closed"); };

        click (centreOf (overlay.getTooltip().getNextButton()));
        auto& card = overlay.getTooltip();
        EXPECT_EQ (card.getNextButton().getButtonText(), "Finish");
        EXPECT_FALSE (card.getSkipButton().isVisible());
        click (centreOf (card.getNextButton()));
        EXPECT_EQ (calls, (std::vector<juce::String> { "finished", "closed" }));
        EXPECT_FALSE (overlay.isVisible());
    }

    // The same step is used twice. Both copies capture the one done flag by reference, so the flag
    // is false when the first copy is entered and already true for the second.
    TEST_F (TourTest, anAutomaticStepAdvancesOnItsConditionAndOneAlreadyDoneWaitsForNext)
    {
        bool done = false;
        OnboardingStep waiting;
        waiting.title = "Open an instrument";
        waiting.autoAdvance = 1;
        waiting.checkDoneOnEnter = true;
        waiting.isDone = [&] { return done; };
        waiting.targetKind = 2;
        waiting.targetClickable = true;

        auto& overlay = editor->startTour ({ waiting, nextStep ("After", 0), waiting, nextStep ("End", 0) });
        EXPECT_FALSE (overlay.getTooltip().getNextButton().isVisible());
        // Spans at least two ticks of the 100 ms timer, so a step that wrongly advanced while its
        // condition is false would be caught.
        tavo_test::runMessageLoopFor (250);
        EXPECT_EQ (overlay.getCurrentStep(), 0);

        done = true;
        EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return overlay.getCurrentStep() == 1; }, 1000));

        // Entered while its condition already holds: it becomes a "Next" step for good
        overlay.next();
        EXPECT_EQ (overlay.getCurrentStep(), 2);
        EXPECT_TRUE (overlay.getTooltip().getNextButton().isVisible());
        tavo_test::runMessageLoopFor (250);
        EXPECT_EQ (overlay.getCurrentStep(), 2);
        // Once the step waits for Next, its target is blocked too, although the step was set up
        // with a clickable one.
        EXPECT_FALSE (overlay.getStep()->targetClickable);
    }

    // The condition holds from the start, and that alone must not advance the step. It has to be
    // seen false first and then come true.
    TEST_F (TourTest, aStepWithItsOwnNextTextAdvancesOnlyWhenItsConditionComesTrueAgain)
    {
        bool done = true;
        OnboardingStep s;
        s.autoAdvance = 1;
        s.nextText = "Done";
        s.isDone = [&] { return done; };
        auto& overlay = editor->startTour ({ s, nextStep ("End", 0) });

        tavo_test::runMessageLoopFor (250);
        EXPECT_EQ (overlay.getCurrentStep(), 0);
        done = false;
        // Longer than one timer interval, so that a tick sees the condition false. Setting it back
        // at once would leave no change for the timer to notice.
        tavo_test::runMessageLoopFor (150);
        done = true;
        EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return overlay.getCurrentStep() == 1; }, 1000));
    }

    TEST_F (TourTest, aMovedTargetMovesHoleAndCardWithinATimerTick)
    {
        auto& overlay = editor->startTour ({ nextStep ("Edit panel", 2, true) });
        auto& panel = editor->panel;
        const auto cardBefore = overlay.getTooltip().getBounds();
        EXPECT_EQ (OnboardingOverlay::timerIntervalMs, 100);

        // One tick of the 100 ms timer moves hole and card
        panel.setBounds (120, 200, 160, 90);
        // Called directly, so the result of a single tick is checked without depending on the
        // machine's timing.
        overlay.timerCallback();
        EXPECT_EQ (overlay.getStep()->targetBounds, panel.getBounds());
        EXPECT_NE (overlay.getTooltip().getBounds(), cardBefore);
        EXPECT_EQ (overlay.getTooltip().getBounds(), placeTourCard (panel.getBounds(), 900, 600, 200));

        // ... and the running timer is what does it; a loaded machine may be late by a paint or two
        panel.setBounds (600, 100, 200, 100);
        EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return overlay.getStep()->targetBounds == panel.getBounds(); }, 1000));
        EXPECT_EQ (overlay.getTooltip().getBounds(), placeTourCard (panel.getBounds(), 900, 600, 200));
    }

    TEST_F (TourTest, aTargetDestroyedMidStepLeavesTheCardCentred)
    {
        auto doomed = std::make_unique<juce::TextButton> ("SAMPLES");
        editor->addAndMakeVisible (*doomed);
        doomed->setBounds (400, 100, 120, 40);
        // Becomes null when the button is deleted, so the step's function below never hands out a
        // dangling pointer. It then returns an array holding one null entry, which the overlay has
        // to treat as no target.
        juce::Component::SafePointer<juce::Component> watched (doomed.get());

        OnboardingStep s = nextStep ("Samples library", 0, true);
        // Supplies the target itself, which is why the step has kind 0 and yet gets the button's
        // bounds.
        s.targetComponents = [watched] { return juce::Array<juce::Component*> { watched.getComponent() }; };
        auto& overlay = editor->startTour ({ s });
        overlay.toFront (false);
        EXPECT_EQ (overlay.getStep()->targetBounds, juce::Rectangle<int> (400, 100, 120, 40));

        doomed.reset();
        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return overlay.getStep()->targetBounds.isEmpty(); }, 1000));
        EXPECT_EQ (overlay.getTooltip().getBounds(), placeTourCard ({}, 900, 600, 200));
        // The point lay inside the old hole, x 400 to 520 and y 100 to 140, and is above the
        // centred card, whose top is at (600 - 200) / 2 = 200.
        click ({ 450.0f, 120.0f });   // no hole remains: the editor is dimmed and blocked
        EXPECT_TRUE (overlay.isRunning());
    }
}
