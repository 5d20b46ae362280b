#include "NodeTestSupport.h"

#include <gd_touchfield/DisableMessage.h>
#include <gd_touchfield/EnableMessage.h>
#include <gd_touchfield/InputNode.h>

#include <gtest/gtest.h>

using namespace session_test;

TEST (InputNodeTest, disablingWhileHeldGivesOneNoteOffAtTheStartOfTheNextBlock)
{
    RecordingProcessor processor;
    gd_touchfield::InputNode node (processor, 36, true);
    StageRunner runner (node);

    runner.run (events ({ { 100, touchOn() } }));
    EXPECT_EQ (runner.gestureTexts, std::vector<juce::String> { "100:90 24 64" });

    node.handleAction (gd_touchfield::DisableMessage());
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
