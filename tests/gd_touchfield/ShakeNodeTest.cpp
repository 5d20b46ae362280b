// A held pad shaken along its axis plays its UP or DOWN branch.

#include "MapSession.h"

#include <gtest/gtest.h>

using namespace session_test;

namespace
{
    // Pad note 36 with its horizontal axis on controller 1; the up branch plays 70, the down branch 50
    juce::String shakePad (const juce::String& branches = R"(<UP pipelineId="21"><NOTE note="70"/></UP><DOWN pipelineId="22"><NOTE note="50"/></DOWN>)",
                           const char* type = "SHAKE_X")
    {
        return juce::String (R"(<PAD widgetId="1"><TOUCH pipelineId="10" note="36" ccx="1" ccy="2"><)") + type + " threshold=\"10\">"
               + branches + "</" + type + "></TOUCH></PAD>";
    }

    std::vector<std::pair<juce::int64, juce::MidiMessage>> shake (juce::int64 start, int controller, std::initializer_list<int> values)
    {
        std::vector<std::pair<juce::int64, juce::MidiMessage>> events { { start, padOn (90) } };
        auto t = start;

        for (const auto v : values)
            events.push_back ({ t += 10, juce::MidiMessage::controllerEvent (1, controller, v) });

        events.push_back ({ t + 10, padOff() });
        return events;
    }
}

TEST (ShakeNode, playsTheBranchOfEachReversalBeyondTheThresholdAtEveryBlockSize)
{
    for (const auto blockSize : { 1, 7, 32, 480 })
    {
        for (const juce::int64 start : { 0, 3, 250 })
        {
            SCOPED_TRACE (juce::String (blockSize) + " samples a block, touch at " + juce::String (start));
            MapSession session (shakePad(), blockSize);
            ASSERT_EQ (session.processor.getNumLoads(), 1);

            // 64 is the reference; 80 is 16 above it; 75 and 72 follow no new direction far enough; 60 is 20 below 80
            session.play (shake (start, 1, { 64, 70, 80, 75, 72, 60 }), start + 100);

            const auto t = [start] (int offset) { return juce::String (start + offset) + ":"; };
            EXPECT_EQ (session.take(), (std::vector<juce::String> { t (30) + "90 46 5a",
                                                                    t (60) + "80 46 00", t (60) + "90 32 5a",
                                                                    t (70) + "80 32 00" }));
        }
    }
}

TEST (ShakeNode, followsTheMotionSoTheNextShakeNeedsAReversalFromTheFurthestPoint)
{
    MapSession session (shakePad(), 64);
    session.play (shake (0, 1, { 64, 40, 20, 5, 14, 16, 30 }), 128);

    // Down at 40 (24 below 64); the reference follows down to 5; 14 is only 9 above it, 16 is 11
    EXPECT_EQ (session.take(), (std::vector<juce::String> { "20:90 32 5a", "60:80 32 00", "60:90 46 5a", "80:80 46 00" }));
}

TEST (ShakeNode, withoutAnUpBranchStillTurnsSoTheNextFallPlaysDown)
{
    MapSession session (shakePad (R"(<DOWN pipelineId="22"><NOTE note="50"/></DOWN>)"), 64);
    session.play (shake (0, 1, { 10, 40, 20, 35, 34, 22 }), 128);

    // Up at 40 plays nothing; down at 20; up at 35 (15 above 20) ends it and plays nothing; down at 22
    EXPECT_EQ (session.take(), (std::vector<juce::String> { "30:90 32 5a", "40:80 32 00", "60:90 32 5a", "70:80 32 00" }));
}

TEST (ShakeNode, aTouchWithoutAShakeEndsNothingAndTheVerticalAxisWorksAlike)
{
    MapSession session (shakePad ({}, "SHAKE_Y").replace ("<SHAKE_Y threshold=\"10\"></SHAKE_Y>",
                                                          R"(<SHAKE_Y threshold="10"><UP pipelineId="21"><NOTE note="70"/></UP><DOWN pipelineId="22"><NOTE note="50"/></DOWN></SHAKE_Y>)"), 64);
    session.play (shake (0, 2, { 64, 80 }), 64);
    session.play (shake (64, 1, { 0, 127 }), 128);      // the horizontal axis means nothing to SHAKE_Y

    EXPECT_EQ (session.take(), (std::vector<juce::String> { "20:90 46 5a", "30:80 46 00" }))
        << "the second touch plays nothing, so it has nothing to end";
    EXPECT_TRUE (session.stillSounding().empty());
}

TEST (ShakeNode, thresholdsAtTheEndsOfTheIntRangeActAsTheNearestInt)
{
    // Below 0 every reversal plays, the lowest int as -1 does; beyond the int range, from a file's digits or a
    // peer's number, no reversal is far enough, as with the highest int
    const std::vector<juce::String> everyReversal { "20:90 46 5a", "30:80 46 00", "30:90 32 5a", "40:80 32 00", "40:90 46 5a", "50:80 46 00" };

    struct Case { const char* name; juce::var threshold; std::vector<juce::String> expected; };

    const Case cases[] {
        { "-1",                     "-1",           everyReversal },
        { "the lowest int",         "-2147483648",  everyReversal },
        { "a peer's lowest number", -1.0e300,       everyReversal },
        { "a file's huge number",   "4294967297",   {} },
        { "a peer's huge number",   1.0e300,        {} },
    };

    for (const auto& c : cases)
    {
        for (const auto blockSize : { 1, 32, 441, 512 })
        {
            SCOPED_TRACE (juce::String (c.name) + ", " + juce::String (blockSize) + " samples a block");
            MapSession session (shakePad(), blockSize);
            session.plugin().getChildWithName (ids::PAD).getChildWithName (ids::TOUCH).getChildWithName (ids::SHAKE_X)
                .setProperty (ids::threshold, c.threshold, nullptr);
            ASSERT_EQ (session.processor.getNumLoads(), 2);

            session.play (shake (0, 1, { 64, 70, 60, 65 }), 60);
            EXPECT_EQ (session.take(), c.expected);
            EXPECT_TRUE (session.stillSounding().empty());
        }
    }
}

TEST (ShakeNode, aNoteItEndedIsNotEndedAgainSoAnotherPadOnThatNoteKeepsSounding)
{
    // A second pad plays the up branch's note 70 on the same kit; between the shake pad's touches it holds it
    const auto otherPad = juce::String (R"(<PAD widgetId="2"><TOUCH pipelineId="30" note="37"><NOTE note="70"/></TOUCH></PAD>)");
    const auto otherOn = juce::MidiMessage::noteOn (1, 37, (juce::uint8) 80);
    const auto otherOff = juce::MidiMessage::noteOff (1, 37, (juce::uint8) 0);

    struct Case { const char* name; std::initializer_list<int> secondTouch; std::vector<juce::String> secondPlays; };

    const Case cases[] {
        { "a touch without a shake",                 {},          {} },
        { "a touch shaken down",                     { 64, 40 },  { "520:90 32 5a", "530:80 32 00" } },
        { "a touch shaken down without a release",   { 64, 63 },  {} },
    };

    for (const auto& c : cases)
    {
        for (const auto blockSize : { 1, 7, 64, 441 })
        {
            SCOPED_TRACE (juce::String (c.name) + ", " + juce::String (blockSize) + " samples a block");
            MapSession session (shakePad() + otherPad, blockSize);
            ASSERT_EQ (session.processor.getNumLoads(), 1);

            auto events = shake (0, 1, { 64, 80 });         // up at 20, ended at 30
            events.push_back ({ 400, otherOn });
            for (const auto& e : shake (500, 1, c.secondTouch))
                events.push_back (e);
            session.play (events, 1000);

            auto expected = std::vector<juce::String> { "20:90 46 5a", "30:80 46 00", "400:90 46 50" };
            expected.insert (expected.end(), c.secondPlays.begin(), c.secondPlays.end());
            EXPECT_EQ (session.take(), expected);
            EXPECT_EQ (session.stillSounding(), std::vector<juce::String> { "1/70" }) << "the other pad's note was cut";

            session.play ({ { session.clock, otherOff } }, session.clock + 1);
            EXPECT_TRUE (session.stillSounding().empty());
        }
    }
}
