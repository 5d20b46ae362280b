/*
 * Checks how requested notes turn into timed note-on and note-off bytes. Most tests push a request
 * into a bare scheduler at 48 kHz and step it through SchedulerRunner, which turns block positions
 * into absolute samples; the last two drive a whole MapSession with pipeline actions or pad
 * touches. A request is pushed before the block that is to start it. Expected values are strings
 * of the form "absolute sample:hex bytes", so that timing and content are compared together.
 */
#include "MapSession.h"

#include <gd_touchfield/MakeNoteScheduler.h>

#include <gtest/gtest.h>

#include <limits>

using namespace session_test;
using gd_touchfield::MakeNoteScheduler;

namespace
{
    // Keeps the clock between calls, so that a second runBlocks continues where the first one
    // ended and a note-off can be followed across blocks.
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

                // Buffer positions count from the start of their block. The third block of 512
                // starts at 1024, so a note-off at position 36 in it is written as 1060.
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

    // Four blocks reach sample 2047, far enough for a repeated note-off to show up as well.
    EXPECT_EQ (runner.runBlocks (4), (std::vector<juce::String> { "100:90 3c 64", "1060:80 3c 00" }));
}

TEST (MakeNoteSchedulerTest, zeroDurationEndsTheNoteInTheSameBlockAfterItsNoteOn)
{
    SchedulerRunner runner;
    runner.scheduler.push ({ 100, 40, 0 });

    // Both events share sample 40, so their order is the order of insertion, which
    // juce::MidiBuffer keeps for equal positions. The other way round, the note would be left
    // sounding.
    EXPECT_EQ (runner.runBlocks (1), (std::vector<juce::String> { "40:90 3c 64", "40:80 3c 00" }));
}

TEST (MakeNoteSchedulerTest, aSecondRequestForASoundingNoteIsDropped)
{
    SchedulerRunner runner;
    runner.scheduler.push ({ 100, 0, 30 });
    runner.runBlocks (1);
    // Played, this would start at 512 + 10 = 522 and end 240 samples later, at 762. Neither shows
    // up, and the first note still ends at 30 ms * 48 = 1440.
    runner.scheduler.push ({ 50, 10, 5 });

    const auto out = runner.runBlocks (4);
    EXPECT_EQ (out, std::vector<juce::String> { "1440:80 3c 00" });
}

TEST (MakeNoteSchedulerTest, durationIsClampedToOneMinuteAndNeverNegative)
{
    // One minute is 60000 ms * 48 = 2880000 samples. 60001 tries the edge just above the limit,
    // and 2000000000 a length whose sample count no longer fits into an int.
    struct Case { int durationMs; juce::int64 expectedOff; };

    for (const auto c : { Case { 2000000000, 2880000 }, Case { 60001, 2880000 }, Case { -500, 0 } })
    {
        SCOPED_TRACE (c.durationMs);
        SchedulerRunner runner;
        runner.scheduler.push ({ 100, 0, c.durationMs });

        juce::int64 offAt = -1;
        // 2880000 / 512 is exactly 5625, so the longest note ends on the first sample of the block
        // after those; the two extra blocks take it in.
        for (const auto& text : runner.runBlocks (2880000 / 512 + 2))
            if (text.contains (":80"))
                offAt = text.upToFirstOccurrenceOf (":", false, false).getLargeIntValue();

        EXPECT_EQ (offAt, c.expectedOff);
    }
}

TEST (MakeNoteSchedulerTest, velocityIsClampedIntoMidiRange)
{
    struct Case { int velocity; const char* expected; };

    // The request of -3 becomes velocity 0 but keeps the note-on status 0x90.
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

    // A position past the end moves to the last sample of the block, 511 of 512, and a negative
    // one to the first.
    for (const auto c : { Case { -20, "0:90 3c 64" }, Case { 100000, "511:90 3c 64" } })
    {
        SchedulerRunner runner;
        runner.scheduler.push ({ 100, c.position, 1 });
        EXPECT_EQ (runner.runBlocks (1).front(), c.expected);
    }
}

TEST (MakeNoteSchedulerTest, theHighestVelocitiesOfAMapOrAPeerPlayTheLoudestNote)
{
    // However large a velocity a peer's "/make-note" or the map asks for, the note plays at 127: the highest
    // ints must not come out of the scaling as silence
    constexpr auto highest = std::numeric_limits<int>::max();

    struct Case { const char* name; const char* noteAttributes; int node; int requested; };

    const Case cases[] {
        { "a peer's request to the pad",    "note=\"60\"",                           0, highest },
        { "a peer's request to the note",   "note=\"60\"",                           1, highest },
        { "the map's velocity",             "note=\"60\" velocity=\"2147483647\"", 1, 50 },
    };

    for (const auto& c : cases)
    {
        for (const auto blockSize : { 1, 32, 441, 512 })
        {
            SCOPED_TRACE (juce::String (c.name) + ", " + juce::String (blockSize) + " samples a block");
            MapSession session ("<PAD widgetId=\"1\"><TOUCH pipelineId=\"10\" note=\"36\"><NOTE " + juce::String (c.noteAttributes)
                                + "/></TOUCH></PAD>", blockSize);
            // Moves the clock to the first block boundary at or after sample 9, so that the
            // request does not start at 0: 9 for blocks of one sample, 32 for blocks of 32.
            session.play ({}, 9);
            const auto start = session.clock;
            session.act (10, c.node, makeNoteRequest (c.requested, 0, 0));
            session.play ({}, start + 1);

            EXPECT_EQ (session.take(), (std::vector<juce::String> { juce::String (start) + ":90 3c 7f", juce::String (start) + ":80 3c 00" }));
            EXPECT_TRUE (session.stillSounding().empty());
        }
    }

    // And a touch through the map's velocity
    MapSession session (R"(<PAD widgetId="1"><TOUCH pipelineId="10" note="36"><NOTE note="60" velocity="2147483647"/></TOUCH></PAD>)", 441);
    // The pad itself is struck at velocity 100, so the 7f expected below comes from the map's
    // value.
    session.play ({ { 3, padOn() }, { 9, padOff() } }, 10);
    EXPECT_EQ (session.take(), (std::vector<juce::String> { "3:90 3c 7f", "9:80 3c 00" }));
}

TEST (MakeNoteSchedulerTest, aNoteKeepsItsLengthWhenTheHostPreparesAtAnotherRate)
{
    // A one-second note asked of the pad input or of its note node at 48 kHz; the host prepares at another rate a
    // quarter of a second in, or near the note's end: the note still lasts a second. The session's clock
    // counts samples at 48 kHz up to the change and at the new rate after it
    for (const auto node : { 0, 1 })
    {
        for (const auto newRate : { 96000.0, 24000.0, 44100.0 })
        {
            for (const auto changeSeconds : { 0.25, 0.9 })
            {
                for (const auto blockSize : { 1, 7, 64, 441, 4096 })
                {
                    SCOPED_TRACE ("node " + juce::String (node) + ", " + juce::String (newRate) + " Hz after " + juce::String (changeSeconds)
                                  + " s, " + juce::String (blockSize) + " samples a block");
                    MapSession session (R"(<PAD widgetId="1"><TOUCH pipelineId="10" note="36"><NOTE note="60"/></TOUCH></PAD>)", blockSize);
                    session.play ({}, 100);
                    const auto start = session.clock;
                    session.act (10, node, makeNoteRequest (100, 0, 1000));

                    // Rounds the moment of the change up to a block boundary, since the rate can
                    // change only between blocks. With 4096 samples a block the note starts at
                    // 4096, and 0.25 s later is 16096, which becomes 16384. Even after 0.9 s the
                    // rounding adds less than 0.1 s, so the note is still sounding.
                    const auto change = (start + (juce::int64) (changeSeconds * MapSession::sampleRate) + blockSize - 1) / blockSize * blockSize;
                    session.play ({}, change);
                    EXPECT_EQ (session.take(), (std::vector<juce::String> { juce::String (start) + ":90 3c 64" }));

                    session.processor.prepareMidi (newRate, blockSize);
                    // Two seconds at the new rate outlast whatever is left of the one-second note.
                    session.play ({}, change + (juce::int64) newRate * 2);

                    // The part already played is counted at the old rate, the rest at the new one.
                    // From 4096 to 16384 is 0.256 s; the remaining 0.744 s at 96 kHz are 71424
                    // samples, so the note ends at 87808.
                    const auto end = change + std::llround (((double) (start - change) / MapSession::sampleRate + 1.0) * newRate);
                    EXPECT_EQ (session.take(), (std::vector<juce::String> { juce::String (end) + ":80 3c 00" }));
                    EXPECT_TRUE (session.stillSounding().empty());
                }
            }
        }
    }
}
