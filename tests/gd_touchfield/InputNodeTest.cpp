/*
 * Drives a gd_touchfield::InputNode block by block and compares the MIDI it passes with expected
 * text. Touches enter through StageRunner, control messages through handleAction, and gestureTexts
 * holds the result of the latest run. An entry such as 100:90 24 64 is a sample position, counted
 * on across blocks, followed by the message bytes in hex. The last test sends its disable from a
 * second thread, so touch and hiding can come in either order.
 */
#include "NodeTestSupport.h"

#include <gd_touchfield/DisableMessage.h>
#include <gd_touchfield/EnableMessage.h>
#include <gd_touchfield/InputNode.h>

#include <gtest/gtest.h>

#include <thread>

using namespace session_test;

TEST (InputNodeTest, disablingWhileHeldGivesOneNoteOffAtTheStartOfTheNextBlock)
{
    RecordingProcessor processor;
    gd_touchfield::InputNode node (processor, 36, true);
    StageRunner runner (node);

    runner.run (events ({ { 100, touchOn() } }));
    EXPECT_EQ (runner.gestureTexts, std::vector<juce::String> { "100:90 24 64" });

    node.handleAction (gd_touchfield::DisableMessage());
    // This note-off comes from the disable, not from the touch-off: it stands at 512, the first
    // sample of the second block, whereas the touch-off at offset 10 would read 522 and must add
    // nothing.
    runner.run (events ({ { 10, touchOff() } }));
    EXPECT_EQ (runner.gestureTexts, std::vector<juce::String> { "512:80 24 00" });

    runner.run (events ({ { 10, touchOn() } }));
    EXPECT_TRUE (runner.gestureTexts.empty());

    node.handleAction (gd_touchfield::DisableMessage());
    runner.run();
    EXPECT_TRUE (runner.gestureTexts.empty());
}

TEST (InputNodeTest, disablingWithNothingHeldSendsNothing)
{
    RecordingProcessor processor;
    gd_touchfield::InputNode node (processor, 36, true);
    StageRunner runner (node);

    runner.run (events ({ { 1, touchOn() }, { 2, touchOff() } }));
    node.handleAction (gd_touchfield::DisableMessage());
    runner.run();
    EXPECT_TRUE (runner.gestureTexts.empty());
}

TEST (InputNodeTest, hiddenPadStartsDisabledAndEnableRestoresTheFlow)
{
    RecordingProcessor processor;
    gd_touchfield::InputNode node (processor, 36, false);
    StageRunner runner (node);

    runner.run (events ({ { 3, touchOn() } }));
    EXPECT_TRUE (runner.gestureTexts.empty());

    node.handleAction (gd_touchfield::EnableMessage());
    // The clock ran on through the silent first block, so offset 3 reads 512 + 3 = 515.
    runner.run (events ({ { 3, touchOn() } }));
    EXPECT_EQ (runner.gestureTexts, std::vector<juce::String> { "515:90 24 64" });
}

TEST (InputNodeTest, makeNotePlaysTheGestureNoteEvenWhileDisabled)
{
    RecordingProcessor processor;
    gd_touchfield::InputNode node (processor, 36, false);
    StageRunner runner (node);

    node.handleAction (makeNoteRequest (127, 7, 0));
    runner.run();
    // The 127 comes out as velocity 7f and the 7 as the sample position; both messages share that
    // sample, so their order in the list matters.
    EXPECT_EQ (runner.gestureTexts, (std::vector<juce::String> { "7:90 24 7f", "7:80 24 00" }));
}

TEST (InputNodeTest, makeNoteWithoutANoteIsDropped)
{
    RecordingProcessor processor;
    gd_touchfield::InputNode node (processor, std::nullopt, true);
    StageRunner runner (node);

    node.handleAction (makeNoteRequest (100, 0, 10));
    runner.run();
    runner.run();
    EXPECT_TRUE (runner.gestureTexts.empty());
}

TEST (InputNodeTest, aDisableThatRacesATouchNeverLeavesItsNoteHanging)
{
    // Whichever comes first within a block, the touch and the pad's hiding from another thread, every
    // note-on that passed is followed by exactly one note-off, and none passes after the hiding
    for (int round = 0; round < 200; ++round)
    {
        RecordingProcessor processor;
        gd_touchfield::InputNode node (processor, 36, true);
        StageRunner runner (node);
        std::vector<juce::String> passed;

        std::thread hider ([&] { node.handleAction (gd_touchfield::DisableMessage()); });

        for (int block = 0; block < 4; ++block)
        {
            runner.run (block == 0 ? events ({ { 5, touchOn() } }) : juce::MidiBuffer());
            passed.insert (passed.end(), runner.gestureTexts.begin(), runner.gestureTexts.end());

            // Joining here puts the disable before the second block, which leaves three blocks for
            // a pending note-off, and ends the thread before the node it refers to is destroyed.
            if (block == 0)
                hider.join();
        }

        const auto ons = std::count_if (passed.begin(), passed.end(), [] (const juce::String& e) { return e.contains (":90 "); });
        const auto offs = std::count_if (passed.begin(), passed.end(), [] (const juce::String& e) { return e.contains (":80 "); });
        // Two outcomes pass: 0 and 0 if the hiding came first, 1 and 1 if the touch did.
        ASSERT_EQ (ons, offs) << "round " << round;
        ASSERT_LE (ons, 1) << "round " << round;
    }
}
