#include "NodeTestSupport.h"

#include <gd_touchfield/MakeNoteScheduler.h>

#include <gtest/gtest.h>

using namespace session_test;
using gd_touchfield::MakeNoteScheduler;

namespace
{
    struct SchedulerRunner
    {
        SchedulerRunner()    { scheduler.prepare (48000.0); }

        std::vector<juce::String> runBlocks (int count, int blockSize = 512)
        {
            std::vector<juce::String> all;

            for (int b = 0; b < count; ++b)
            {
                juce::MidiBuffer buffer;
                scheduler.run (buffer, blockSize, MakeNoteScheduler::NoteChoice { 60, -1, 0 });

                for (const auto e : buffer)
                    all.push_back (juce::String (clock + e.samplePosition) + ":" + juce::String::toHexString (e.data, e.numBytes));

                clock += blockSize;
            }

            return all;
        }

        MakeNoteScheduler scheduler;
        juce::int64 clock = 0;
    };
}

TEST (MakeNoteSchedulerTest, noteOffIsCarriedToTheRightSampleOfALaterBlock)
{
    SchedulerRunner runner;
    runner.scheduler.push ({ 100, 100, 20 });      // 20 ms = 960 samples

    EXPECT_EQ (runner.runBlocks (4), (std::vector<juce::String> { "100:90 3c 64", "1060:80 3c 00" }));
}

TEST (MakeNoteSchedulerTest, zeroDurationEndsTheNoteInTheSameBlockAfterItsNoteOn)
{
    SchedulerRunner runner;
    runner.scheduler.push ({ 100, 40, 0 });

    EXPECT_EQ (runner.runBlocks (1), (std::vector<juce::String> { "40:90 3c 64", "40:80 3c 00" }));
}

TEST (MakeNoteSchedulerTest, aSecondRequestForASoundingNoteIsDropped)
{
    SchedulerRunner runner;
    runner.scheduler.push ({ 100, 0, 30 });
    runner.runBlocks (1);
    runner.scheduler.push ({ 50, 10, 5 });

    const auto out = runner.runBlocks (4);
    EXPECT_EQ (out, std::vector<juce::String> { "1440:80 3c 00" });
}

TEST (MakeNoteSchedulerTest, durationIsClampedToOneMinuteAndNeverNegative)
{
    struct Case { int durationMs; juce::int64 expectedOff; };

    for (const auto c : { Case { 2000000000, 2880000 }, Case { 60001, 2880000 }, Case { -500, 0 } })
    {
        SCOPED_TRACE (c.durationMs);
        SchedulerRunner runner;
        runner.scheduler.push ({ 100, 0, c.durationMs });

        juce::int64 offAt = -1;
        for (const auto& text : runner.runBlocks (2880000 / 512 + 2))
            if (text.contains (":80"))
                offAt = text.upToFirstOccurrenceOf (":", false, false).getLargeIntValue();

        EXPECT_EQ (offAt, c.expectedOff);
    }
}

TEST (MakeNoteSchedulerTest, velocityIsClampedIntoMidiRange)
{
    struct Case { int velocity; const char* expected; };

    for (const auto c : { Case { 200, "0:90 3c 7f" }, Case { -3, "0:90 3c 00" }, Case { 64, "0:90 3c 40" } })
    {
        SchedulerRunner runner;
        runner.scheduler.push ({ c.velocity, 0, 10 });
        EXPECT_EQ (runner.runBlocks (1).front(), c.expected);
    }
}

TEST (MakeNoteSchedulerTest, positionsOutsideTheBlockAreKeptInside)
{
    struct Case { int position; const char* expected; };

    for (const auto c : { Case { -20, "0:90 3c 64" }, Case { 100000, "511:90 3c 64" } })
    {
        SchedulerRunner runner;
        runner.scheduler.push ({ 100, c.position, 1 });
        EXPECT_EQ (runner.runBlocks (1).front(), c.expected);
    }
}
