/*
 * Checks when incoming notes are played, given the sender's clock reading in milliseconds and the
 * moment they arrive. IntakeHarness takes events through receive and moves time on in blocks,
 * returning what was played with its sample position. Events received without a block in between
 * arrive together, so a lower sender reading means a later event: 980 next to 1000 is 20 ms
 * behind. The expected positions follow from how far the slower events lag, with a limit of 250
 * ms, and from the rule that a sender's events keep their order.
 */
#include "MidiIntakeHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <limits>

using namespace session_test;

namespace
{
    std::map<int, juce::int64> noteOnTimes (const std::vector<TimedEvent>& events)
    {
        std::map<int, juce::int64> times;

        // A note-on with velocity 0 is a note-off in MIDI and is skipped. Times are keyed by note
        // number, so a test needs a different note for each event it wants to look up.
        for (const auto& e : events)
            if ((e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] != 0)
                times[e.bytes[1]] = e.sample;

        return times;
    }
}

TEST (JitterWindowTest, constantNetworkDelayPlaysEveryEventWithoutWaiting)
{
    struct Case { int blockSize; int blocksPerEvent; juce::int64 msPerEvent; };

    // Both cases keep the sender's clock in step with the samples at 48 kHz: 32 * 15 = 480 samples
    // are 10 ms, and 512 * 3 = 1536 samples are 32 ms.
    for (const auto c : { Case { 32, 15, 10 }, Case { 512, 3, 32 } })
    {
        SCOPED_TRACE (c.blockSize);
        IntakeHarness harness (c.blockSize);
        const juce::Uuid sender;

        for (int k = 0; k < 40; ++k)
        {
            harness.receive (sender, hostNoteOn (k % 100), 5000 + k * c.msPerEvent);
            const auto out = harness.runBlock();

            ASSERT_EQ (out.size(), 1u);
            EXPECT_EQ (out[0].sample, (juce::int64) k * c.blocksPerEvent * c.blockSize) << "event " << k;

            // One block has already run for this event, so the remainder brings the clock exactly
            // to the next event's arrival.
            harness.runBlocks (c.blocksPerEvent - 1);
        }
    }
}

TEST (JitterWindowTest, waitIsCappedAtTwoHundredFiftyMilliseconds)
{
    for (const auto blockSize : { 32, 512 })
    {
        SCOPED_TRACE (blockSize);
        IntakeHarness harness (blockSize);
        const juce::Uuid sender;

        harness.receive (sender, hostNoteOn (1), 1000);
        harness.receive (sender, hostNoteOn (2), 600);     // 400 ms behind the fastest
        harness.receive (sender, hostNoteOn (3), 600);     // a second slow one: the window now expects 400 ms
        harness.receive (sender, hostNoteOn (4), 1000);

        // Note 4 would wait 400 ms but is capped at 250 ms, which is 12000 samples. The two extra
        // blocks make up for the rounded-down division: 12000 / 512 gives 23, and 25 blocks reach
        // sample 12800.
        const auto times = noteOnTimes (harness.runBlocks (12000 / blockSize + 2));

        EXPECT_EQ (times.at (1), 0);
        EXPECT_EQ (times.at (2), 0);
        EXPECT_EQ (times.at (3), 0);
        EXPECT_EQ (times.at (4), 12000);
    }
}

TEST (JitterWindowTest, oneSlowEventAloneHoldsNobodyBack)
{
    IntakeHarness harness (32);
    const juce::Uuid sender;

    harness.receive (sender, hostNoteOn (1), 1000);
    harness.receive (sender, hostNoteOn (2), 980);         // 20 ms late, alone
    harness.receive (sender, hostNoteOn (3), 1000);

    // 40 blocks of 32 cover 1280 samples, so a note wrongly held back by 20 ms would still appear,
    // at 960, and fail the comparison instead of being missing.
    const auto times = noteOnTimes (harness.runBlocks (40));
    EXPECT_EQ (times.at (1), 0);
    EXPECT_EQ (times.at (2), 0);
    EXPECT_EQ (times.at (3), 0);
}

TEST (JitterWindowTest, twoSlowEventsHoldTheFasterOnesBackByTheirDelay)
{
    IntakeHarness harness (32);
    const juce::Uuid sender;

    harness.receive (sender, hostNoteOn (1), 1000);
    harness.receive (sender, hostNoteOn (2), 980);
    harness.receive (sender, hostNoteOn (3), 980);
    harness.receive (sender, hostNoteOn (4), 1000);

    const auto times = noteOnTimes (harness.runBlocks (60));
    EXPECT_EQ (times.at (4), 960);                      // 20 ms at 48 kHz
}

TEST (JitterWindowTest, aClockJumpOfMoreThanOneSecondStartsAFreshWindow)
{
    struct Case { juce::int64 jumpMs; juce::int64 expectedSample; };

    // The jump is measured from the fastest reading, 1000, and not from the latest: 1999 lies 1399
    // ms after the 600 before it and still keeps the window, so note 4 gets the full capped wait
    // of 12000 samples. At 2001 the window starts afresh and the note plays at once.
    for (const auto c : { Case { 999, 12000 }, Case { 1001, 0 } })
    {
        SCOPED_TRACE (c.jumpMs);
        IntakeHarness harness (512);
        const juce::Uuid sender;

        harness.receive (sender, hostNoteOn (1), 1000);
        harness.receive (sender, hostNoteOn (2), 600);
        harness.receive (sender, hostNoteOn (3), 600);
        harness.receive (sender, hostNoteOn (4), 1000 + c.jumpMs);

        const auto times = noteOnTimes (harness.runBlocks (30));
        EXPECT_EQ (times.at (4), c.expectedSample);
    }
}

TEST (JitterWindowTest, eventsOfOneSenderNeverOvertakeEachOther)
{
    IntakeHarness harness (32);
    const juce::Uuid sender;

    harness.receive (sender, hostNoteOn (1), 1000);
    harness.receive (sender, hostNoteOn (2), 980);
    harness.receive (sender, hostNoteOn (3), 980);
    harness.receive (sender, hostNoteOn (4), 1000);        // waits 20 ms
    harness.receive (sender, hostNoteOn (5), 980);         // would play at once, but not before note 4

    const auto out = harness.runBlocks (60);
    const auto times = noteOnTimes (out);
    EXPECT_EQ (times.at (4), 960);
    EXPECT_EQ (times.at (5), 960);

    // Notes 4 and 5 share sample 960, so their times cannot show which came first; the order of
    // the output does.
    std::vector<int> order;
    for (const auto& e : out)
        order.push_back (e.bytes[1]);

    EXPECT_EQ (order, (std::vector<int> { 1, 2, 3, 4, 5 }));
}

TEST (JitterWindowTest, sendersHaveWindowsOfTheirOwn)
{
    IntakeHarness harness (32);
    const juce::Uuid slow, fast;

    harness.receive (slow, hostNoteOn (1), 1000);
    harness.receive (slow, hostNoteOn (2), 980);
    harness.receive (slow, hostNoteOn (3), 980);
    harness.receive (slow, hostNoteOn (4), 1000);
    harness.receive (fast, hostNoteOn (10), 1000);

    // Note 10 arrives while note 4 of the other sender is being held. With a shared window it
    // would wait until 960 as well.
    const auto times = noteOnTimes (harness.runBlocks (60));
    EXPECT_EQ (times.at (4), 960);
    EXPECT_EQ (times.at (10), 0);
}

TEST (JitterWindowTest, aSenderClockAtTheEndsOfItsRangePlaysItsNotesAndEndsThem)
{
    // The sender's clock comes from the peer as any 64 bits. Each case: a note played and ended at one reading,
    // then, after a jump to another, a second note; all four events play within the wait's 250 ms, in order
    constexpr auto most = std::numeric_limits<juce::int64>::max();
    constexpr auto least = std::numeric_limits<juce::int64>::min();
    struct Case { juce::int64 first, second; };

    // The differences between these readings are the hard part: from least to most does not fit in
    // 64 bits, and 2^62 minus -2^62 is 2^63, one more than the largest value. The pairs that are 5
    // apart make a small step right at the edge, where adding a margin to the reading could
    // overflow.
    for (const auto c : { Case { most, least }, Case { least, most }, Case { 1000, most }, Case { 1000, least },
                          Case { most - 5, most }, Case { least + 5, least }, Case { (juce::int64) 1 << 62, -((juce::int64) 1 << 62) } })
    {
        SCOPED_TRACE (std::to_string (c.first) + " then " + std::to_string (c.second));

        for (const auto blockSize : { 32, 512 })
        {
            SCOPED_TRACE (blockSize);
            IntakeHarness harness (blockSize);
            const juce::Uuid sender;

            harness.receive (sender, hostNoteOn (1), c.first);
            harness.receive (sender, hostNoteOff (1), c.first);
            harness.receive (sender, hostNoteOn (2), c.second);
            harness.receive (sender, hostNoteOff (2), c.second);

            std::vector<std::vector<juce::uint8>> played;

            for (const auto& e : harness.runBlocks (12000 / blockSize + 2))
                played.push_back (e.bytes);

            // Comparing the full list of bytes covers loss, duplicates and order at once; a
            // missing note-off would leave a note sounding.
            EXPECT_EQ (played, (std::vector<std::vector<juce::uint8>> { bytesOf (hostNoteOn (1)), bytesOf (hostNoteOff (1)),
                                                                        bytesOf (hostNoteOn (2)), bytesOf (hostNoteOff (2)) }));
        }
    }
}

TEST (JitterWindowTest, aNoteOffAfterTheHostPreparesAgainNeverOvertakesItsWaitingNoteOn)
{
    // Note 4 waits 20 ms for its place in the sender's window when the host prepares again, at its rate or at
    // another; its note-off, sent 10 ms after it, comes in afterwards: the window starts afresh, but the
    // note-off still follows the note-on, or the note would sound on
    for (const auto rate : { IntakeHarness::sampleRate, 44100.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        IntakeHarness harness (32);
        const juce::Uuid sender;

        harness.receive (sender, hostNoteOn (1), 1000);
        harness.receive (sender, hostNoteOn (2), 980);
        harness.receive (sender, hostNoteOn (3), 980);
        harness.receive (sender, hostNoteOn (4), 1000);
        // One block plays notes 1 to 3 and takes in note 4, which is then still waiting when the
        // host prepares again.
        auto out = harness.runBlock();

        harness.processor->prepareMidi (rate, harness.blockSize);
        harness.receive (sender, hostNoteOff (4), 1010);

        for (const auto& e : harness.runBlocks (60))
            out.push_back (e);

        std::vector<TimedEvent> ofNote4;
        std::copy_if (out.begin(), out.end(), std::back_inserter (ofNote4), [] (const TimedEvent& e) { return e.bytes[1] == 4; });

        // Both events must come out within the 60 blocks. They are listed in the order played, so
        // the first has to be the note-on; sharing a sample is allowed.
        ASSERT_EQ (ofNote4.size(), 2u);
        EXPECT_EQ (ofNote4[0].bytes, bytesOf (hostNoteOn (4))) << ofNote4[0] << ", then " << ofNote4[1];
        EXPECT_EQ (ofNote4[1].bytes, bytesOf (hostNoteOff (4)));
        EXPECT_GE (ofNote4[1].sample, ofNote4[0].sample);
    }
}

TEST (JitterWindowTest, aSenderWhosePathTurnsSlowerForGoodWaitsNoLongerOnceItsFastEventsHaveLeftTheWindow)
{
    // One event every 10 ms; from event 21 on each arrives 100 ms later than before, for good. The slow events
    // are late only behind the fast ones: once those have left the window there is nothing to wait for, and
    // every event plays as it comes in. Block sizes that divide 10 ms take every event in exactly at its arrival
    constexpr int numEvents = 60, firstSlow = 21;
    // At 48 kHz, 480 samples are the 10 ms between events and 4800 are the added 100 ms. Event 20
    // arrives at 9600 and event 21 at 21 * 480 + 4800 = 14880.
    constexpr juce::int64 eventSamples = 480, slowerBy = 4800;

    for (const auto blockSize : { 32, 160, 480, 512 })
    {
        SCOPED_TRACE (blockSize);
        IntakeHarness harness (blockSize);
        const juce::Uuid sender;
        // Blocks of 32, 160 and 480 divide 480, so arrivals fall on block starts and no delay is
        // tolerated. With 512 an event is taken in at the next block start, and two blocks, 1024
        // samples, are allowed.
        const juce::int64 slack = eventSamples % blockSize == 0 ? 0 : 2 * blockSize;
        std::vector<TimedEvent> out;

        for (int k = 0; k < numEvents; ++k)
        {
            const auto arrival = k * eventSamples + (k >= firstSlow ? slowerBy : 0);

            while (harness.processor->getSampleClock() < arrival)
            {
                auto some = harness.runBlock();
                out.insert (out.end(), some.begin(), some.end());
            }

            // The sender's clock keeps its steady 10 ms step; only the arrival shifts, which is
            // how the slower path shows itself to the window.
            harness.receive (sender, hostNoteOn (k), 5000 + k * 10);
        }

        // About 20000 further samples exceed the longest wait of 12000, so an event that was held
        // back still comes out and fails on its time, not on the count.
        auto rest = harness.runBlocks (20000 / blockSize);
        out.insert (out.end(), rest.begin(), rest.end());

        const auto times = noteOnTimes (out);
        ASSERT_EQ (times.size(), (size_t) numEvents);

        for (int k = 0; k < numEvents; ++k)
        {
            const auto arrival = k * eventSamples + (k >= firstSlow ? slowerBy : 0);
            EXPECT_LE (times.at (k) - arrival, slack) << "event " << k;
        }
    }
}
