/*
 * Checks how a processor takes in MIDI from its host and from peers: channel mapping, filtering,
 * timing, the release of held notes, replay to the room and the limits of the per-sender queues.
 * Most tests feed an IntakeHarness, run blocks and compare absolute sample times and bytes; the
 * last one plays a pad through a whole MapSession. Peer events carry the sender's own time in
 * milliseconds, which influences when they play. Tests of a busy graph hold the pipeline lock
 * through an ExclusiveHolder and release it before the block that should play.
 */
#include "MapSession.h"
#include "MidiIntakeHarness.h"
#include "NodeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace session_test;

namespace
{
    // Builds an expected event from a message, with the sample counted from the start of the
    // session.
    TimedEvent at (juce::int64 sample, const juce::MidiMessage& m)  { return { sample, bytesOf (m) }; }
}

TEST (MidiIntakeTest, hostChannelMessagesPlayOnOurChannel)
{
    // Plugin id 3 plays on channel 4, so channels 10 and 1 both end up there, with their positions
    // and data bytes unchanged.
    IntakeHarness harness (512, 3);

    const auto out = harness.runBlock ({ { 5, hostNoteOn (64, 10) },
                                         { 6, juce::MidiMessage::controllerEvent (1, 7, 99) },
                                         { 7, hostNoteOff (64, 10) } });

    EXPECT_EQ (out, (std::vector<TimedEvent> { at (5, hostNoteOn (64, 4)),
                                               at (6, juce::MidiMessage::controllerEvent (4, 7, 99)),
                                               at (7, hostNoteOff (64, 4)) }));
}

TEST (MidiIntakeTest, hostSystemMessagesAreRemoved)
{
    IntakeHarness harness (512, 0);
    const juce::uint8 sysex[] = { 0xF0, 0x7E, 0x01, 0xF7 };

    // The sysex and the clock message vanish, while the note behind them keeps its position 3.
    const auto out = harness.runBlock ({ { 1, juce::MidiMessage (sysex, 4) },
                                         { 2, juce::MidiMessage::midiClock() },
                                         { 3, hostNoteOn (60) } });

    EXPECT_EQ (out, (std::vector<TimedEvent> { at (3, hostNoteOn (60)) }));
}

TEST (MidiIntakeTest, withoutPluginIdNothingIsTouchedAndRoomMidiWaits)
{
    IntakeHarness harness (512, -1);
    const juce::Uuid sender;
    const juce::uint8 sysex[] = { 0xF0, 0x01, 0xF7 };

    // This peer event arrives while the processor has no id. It must stay queued through the block
    // below and play once an id is set.
    harness.receive (sender, hostNoteOn (61), 1000);
    const auto out = harness.runBlock ({ { 2, juce::MidiMessage (sysex, 3) }, { 4, hostNoteOn (60, 10) } });

    // The host's buffer comes back as it went in: the sysex is still there, and the note keeps
    // channel 10.
    EXPECT_EQ (out.size(), 2u);
    EXPECT_EQ (out[1], at (4, hostNoteOn (60, 10)));
    // The clock has not moved, which is why the waiting note later plays at sample 0.
    EXPECT_EQ (harness.processor->getSampleClock(), 0);

    harness.processor->setPluginId (0);
    EXPECT_EQ (harness.runBlock(), (std::vector<TimedEvent> { at (0, hostNoteOn (61)) }));
}

TEST (MidiIntakeTest, noteOnSentShortlyBeforeItsAlreadyArrivedNoteOffIsDropped)
{
    struct Case { juce::int64 noteOnTime; bool plays; };

    // The note-off is stamped 10000. A note-on stamped up to 3000 ms earlier counts as overtaken
    // by it: 7000 is just inside and dropped, 6999 just outside and played. One with the same
    // stamp is a new touch and plays.
    for (const auto c : { Case { 9990, false }, Case { 7000, false }, Case { 6999, true }, Case { 10000, true } })
    {
        SCOPED_TRACE (c.noteOnTime);
        IntakeHarness harness (512);
        const juce::Uuid sender;

        harness.receive (sender, hostNoteOff (60), 10000);
        harness.receive (sender, hostNoteOn (60), c.noteOnTime);
        // Forty blocks are 20480 samples, about 427 ms, which leaves room for an event that is
        // held back before it plays.
        const auto out = harness.runBlocks (40);

        int noteOns = 0;
        // Velocity 0 is left out, because a note-on with it means a note-off in MIDI.
        for (const auto& e : out)
            noteOns += (e.bytes[0] == 0x90 && e.bytes[2] != 0) ? 1 : 0;

        EXPECT_EQ (noteOns, c.plays ? 1 : 0);
    }
}

TEST (MidiIntakeTest, departedPeerGetsOneNoteOffPerHeldNoteInChannelThenNoteOrder)
{
    IntakeHarness harness (512);
    const juce::Uuid sender;

    // Sent out of order on purpose: the releases must come sorted by channel and then by note, not
    // in the order of arrival. Note 61 is already off again and must get no second note-off.
    harness.receive (sender, hostNoteOn (64, 2), 1000);
    harness.receive (sender, hostNoteOn (70, 1), 1000);
    harness.receive (sender, hostNoteOn (60, 1), 1000);
    harness.receive (sender, hostNoteOn (61, 1), 1000);
    harness.receive (sender, hostNoteOff (61, 1), 1000);
    harness.runBlock();

    harness.processor->releaseDepartedPeer (sender);
    const auto out = harness.runBlock();

    // The departure is handled in the second block, so the releases fall on its first sample, 512.
    // They keep the channel on which the peer played each note.
    EXPECT_EQ (out, (std::vector<TimedEvent> { at (512, hostNoteOff (60, 1)),
                                               at (512, hostNoteOff (70, 1)),
                                               at (512, hostNoteOff (64, 2)) }));

    // Nothing is held any more: a second departure releases nothing
    harness.processor->releaseDepartedPeer (sender);
    EXPECT_TRUE (harness.runBlock().empty());
}

TEST (MidiIntakeTest, heldNotesAreReleasedNoEarlierThanTheLastScheduledEvent)
{
    IntakeHarness harness (512);
    const juce::Uuid sender;

    // The differing stamps set up a delay: the two notes stamped 600 look 400 ms slower than the
    // others, and the fourth is then held back by 250 ms, which is 12000 samples at 48 kHz.
    harness.receive (sender, hostNoteOn (1), 1000);
    harness.receive (sender, hostNoteOn (2), 600);
    harness.receive (sender, hostNoteOn (3), 600);
    harness.receive (sender, hostNoteOn (4), 1000);        // released at sample 12000
    harness.runBlock();
    // The peer leaves at sample 512, while its fourth note is still waiting to play.
    harness.processor->releaseDepartedPeer (sender);

    std::vector<juce::int64> noteOffTimes;
    for (const auto& e : harness.runBlocks (30))
        if (e.bytes[0] == 0x80)
            noteOffTimes.push_back (e.sample);

    // The releases of all four notes wait for the last scheduled event. Sent at 512, the fourth
    // note's release would come before its note-on and leave it sounding.
    EXPECT_EQ (noteOffTimes, (std::vector<juce::int64> { 12000, 12000, 12000, 12000 }));
}

TEST (MidiIntakeTest, lostMessagesReleaseNotesButKeepTheWindowWhileDepartureForgetsIt)
{
    struct Case { bool departed; juce::int64 expectedSample; };

    // Two blocks have run when the last note arrives, so the clock stands at 1024. With the timing
    // window kept, the note is delayed by 12000 samples; with the window forgotten, it plays at
    // once.
    for (const auto c : { Case { false, 12000 + 1024 }, Case { true, 1024 } })
    {
        SCOPED_TRACE (c.departed);
        IntakeHarness harness (512);
        const juce::Uuid sender;

        harness.receive (sender, hostNoteOn (1), 1000);
        harness.receive (sender, hostNoteOn (2), 600);
        harness.receive (sender, hostNoteOn (3), 600);
        harness.runBlock();

        if (c.departed)
            harness.processor->releaseDepartedPeer (sender);
        else
            harness.processor->peerMessagesMayBeLost (sender);

        // Counted over both runs below, so that a release that comes late or twice changes the
        // total of three.
        int noteOffs = 0;

        for (const auto& e : harness.runBlock())
            if (e.bytes[0] == 0x80)
                ++noteOffs;

        harness.receive (sender, hostNoteOn (4), 1000 + 11);   // still 400 ms ahead of the two slow ones

        // Stays at -1 if the note never plays.
        juce::int64 played = -1;

        for (const auto& e : harness.runBlocks (30))
        {
            if (e.bytes[0] == 0x90 && e.bytes[1] == 4)
                played = e.sample;
            if (e.bytes[0] == 0x80)
                ++noteOffs;
        }

        EXPECT_EQ (noteOffs, 3);
        EXPECT_EQ (played, c.expectedSample);
    }
}

TEST (MidiIntakeTest, hostMidiOfABlockWithABusyPipelineIsKeptForTheNextBlock)
{
    IntakeHarness harness (512);
    ExclusiveHolder holder (harness.processor->getPipelineLock());

    // The graph cannot run while the lock is held, so both host events are set aside instead of
    // being played or lost.
    harness.runBlock ({ { 7, hostNoteOn (60) }, { 9, hostNoteOff (60) } });
    EXPECT_EQ (harness.processor->getSampleClock(), 0);

    holder.release();

    // No new host events go in here. The kept ones come out at their old positions, and since the
    // clock stood still, these are also their absolute times.
    EXPECT_EQ (harness.runBlock(), (std::vector<TimedEvent> { at (7, hostNoteOn (60)), at (9, hostNoteOff (60)) }));
}

TEST (MidiIntakeTest, notesAndControllersAreReplayedToTheRoom)
{
    IntakeHarness harness (512, 2);
    const juce::Uuid sender;

    harness.receive (sender, hostNoteOn (61), 1000);
    // Three host events, of which the program change is neither a note nor a controller and must
    // not show up among the replays.
    harness.runBlock ({ { 3, hostNoteOn (60) }, { 4, juce::MidiMessage::controllerEvent (1, 1, 5) },
                        { 5, juce::MidiMessage::programChange (1, 3) } });
    // The block only queues its replays; this call sends them, so it has to come before takeSent.
    harness.processor->sendQueuedMessages();

    std::vector<std::vector<juce::String>> replays;

    for (const auto& sent : harness.processor->takeSent())
    {
        // A null target means that the replay is not addressed to one particular peer.
        EXPECT_TRUE (sent.target.isNull());
        EXPECT_EQ (sent.message.getAddressText(), "/replay");
        replays.push_back (argumentTexts (sent.message));
    }

    // The peer's note is replayed on its own channel (status 90), the host's events on the channel
    // of plugin id 2 (status 92 and b2).
    EXPECT_EQ (replays, (std::vector<std::vector<juce::String>> { { "b:90 3d 64" }, { "b:92 3c 64" }, { "b:b2 01 05" } }));
}

TEST (MidiIntakeTest, eventsWithoutAPipelineStillReplayButFeedNothing)
{
    IntakeHarness harness (512, 0);
    // Replaces the harness's graph with an empty one, in which no note has a pipeline.
    harness.processor->rebuildGraph ([] {});

    EXPECT_TRUE (harness.runBlock ({ { 3, hostNoteOn (60) } }).empty());
    harness.processor->sendQueuedMessages();
    // The note reached no output, yet its replay is still sent, so replaying does not depend on
    // routing.
    EXPECT_EQ (harness.processor->takeSent().size(), 1u);
}

TEST (MidiIntakeTest, aBurstIsPlayedCompletelyInOrderOverTheFollowingBlocks)
{
    constexpr int burst = 3000;
    using Processor = gd_touchfield::SystemicProcessor;

    for (const auto blockSize : { 32, 512 })
    {
        SCOPED_TRACE (blockSize);
        IntakeHarness harness (blockSize, 0);
        const juce::Uuid flooding, quiet;
        std::vector<TimedEvent> sent;

        for (int k = 0; k < burst; ++k)
        {
            // Spreads k over the controller number and its value, so that each event of the burst
            // differs and any swap is noticed. For k = 300 the controller is 2 and the value 44.
            const auto event = juce::MidiMessage::controllerEvent (1, (k >> 7) & 0x7F, k & 0x7F);
            harness.receive (flooding, event, 1000);
            // The sample is a placeholder; the comparison below uses the bytes alone.
            sent.push_back ({ 0, bytesOf (event) });
        }

        // Another sender's event is not held back behind the whole burst
        harness.receive (quiet, juce::MidiMessage::noteOn (1, 100, (juce::uint8) 1), 1000);

        std::vector<std::vector<juce::uint8>> played;
        int blocks = 0, quietPlayedInBlock = -1;

        while ((int) played.size() < burst + 1 && blocks < 1000)
        {
            const auto out = harness.runBlock();
            // The limit per block holds for what all senders put in together.
            EXPECT_LE ((int) out.size(), Processor::maxIncomingMidiPerBlock);

            for (const auto& e : out)
            {
                // The quiet sender's event is the one note among controllers, so its status byte
                // is enough to tell the two senders apart.
                if (e.bytes[0] == 0x90)
                    quietPlayedInBlock = blocks;
                else
                    played.push_back (e.bytes);
            }

            ++blocks;
            // Takes the replays away after each block, so that they do not pile up during the run.
            harness.processor->sendQueuedMessages();
            harness.processor->takeSent();
        }

        // Stops here if the count is wrong, because the loop below indexes played up to the size
        // of the burst.
        ASSERT_EQ ((int) played.size(), burst);

        for (int k = 0; k < burst; ++k)
            ASSERT_EQ (played[(size_t) k], sent[(size_t) k].bytes) << "event " << k;

        EXPECT_GE (blocks, burst / Processor::maxIncomingMidiPerBlock);
        // The quiet event arrived after 3000 others but plays in the very first block, so senders
        // are served side by side and not in order of arrival.
        EXPECT_EQ (quietPlayedInBlock, 0);
        EXPECT_EQ (harness.processor->getNumDroppedMidi(), 0);
        EXPECT_TRUE (harness.runBlocks (4).empty());
    }
}

TEST (MidiIntakeTest, anOverfullSenderQueueCountsAndLogsItsDropsAndLeavesOthersAlone)
{
    LogCapture log;

    IntakeHarness harness (512, 0);
    const juce::Uuid flooding, other;
    constexpr int extra = 10;
    const auto capacity = gd_touchfield::SystemicProcessor::pendingMidiCapacity;

    // Fills the queue to its capacity and sends ten more, all without running a block, so that
    // nothing is taken out in between and exactly those ten are dropped.
    for (int k = 0; k < capacity + extra; ++k)
        harness.receive (flooding, juce::MidiMessage::controllerEvent (1, 1, k & 0x7F), 1000);

    harness.receive (other, juce::MidiMessage::controllerEvent (1, 2, 5), 1000);
    EXPECT_EQ (harness.processor->getNumDroppedMidi(), extra);

    int fromFlooding = 0, fromOther = 0;

    // Enough blocks to empty a full queue at the limit per block, with four to spare. The
    // controller number tells the senders apart: 1 is the flooding one, 2 the other.
    for (const auto& e : harness.runBlocks (capacity / gd_touchfield::SystemicProcessor::maxIncomingMidiPerBlock + 4))
        (e.bytes[1] == 1 ? fromFlooding : fromOther) += 1;

    // Everything the queue held plays; what came after it was full is gone
    EXPECT_EQ (fromFlooding, capacity);
    EXPECT_EQ (fromOther, 1);

    // The next event that fits ends the run of drops, and the log tells how many
    harness.receive (flooding, juce::MidiMessage::controllerEvent (1, 1, 1), 1000);
    EXPECT_EQ (harness.runBlock().size(), 1u);

    const auto text = log.text();
    EXPECT_TRUE (text.contains ("/midi queue of " + flooding.toString() + " is full (4096 events): dropping")) << text;
    EXPECT_TRUE (text.contains ("/midi queue of " + flooding.toString() + " dropped 10 events")) << text;
    // The sender whose events all fitted must not be named in the log.
    EXPECT_FALSE (text.contains (other.toString()));
}

TEST (MidiIntakeTest, aSenderThatKeepsItsQueueFullIsToldOfAtMostOnceASecondWithEveryDropCounted)
{
    // A peer sending faster than its events play keeps its queue at the brim: every block frees a block's worth,
    // the next events fill it and the one after is dropped, a run of drops that starts and ends at every block
    LogCapture log;

    IntakeHarness harness (512, 0);
    const juce::Uuid flooding;
    const auto capacity = gd_touchfield::SystemicProcessor::pendingMidiCapacity;
    const auto perBlock = gd_touchfield::SystemicProcessor::maxIncomingMidiPerBlock;
    constexpr int blocks = 200;

    // Real time, not the sample clock: the limit on log lines goes by seconds that pass, while the
    // blocks run as fast as the machine allows.
    const auto started = juce::Time::getMillisecondCounterHiRes();

    // One event more than the queue holds gives the first drop, before any block has run.
    for (int k = 0; k < capacity + 1; ++k)
        harness.receive (flooding, juce::MidiMessage::controllerEvent (1, 1, k & 0x7F), 1000);

    for (int b = 0; b < blocks; ++b)
    {
        harness.runBlock();

        // A block frees room for perBlock events and one more than that arrives, so each round
        // adds exactly one drop.
        for (int k = 0; k < perBlock + 1; ++k)
            harness.receive (flooding, juce::MidiMessage::controllerEvent (1, 1, k & 0x7F), 1000);
    }

    const auto elapsedSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    // 200 rounds and the drop before them make 201. The sums below rely on this number, hence the
    // assert.
    ASSERT_EQ (harness.processor->getNumDroppedMidi(), blocks + 1);

    // What is still held is told by the sender's next event that fits once a second has passed
    harness.runBlocks (capacity / perBlock + 4);
    // Waits beyond the one-second limit, so that the next event may log the drops that have not
    // been reported yet.
    juce::Thread::sleep (1100);
    harness.receive (flooding, juce::MidiMessage::controllerEvent (1, 1, 1), 1000);
    harness.runBlock();

    const auto prefix = "/midi queue of " + flooding.toString() + " ";
    int lines = 0;
    juce::int64 toldDropped = 0;

    // Picks out the log lines about this sender's queue; the text after the prefix tells a report
    // of a finished run from the notice that the queue is full.
    for (const auto& line : juce::StringArray::fromLines (log.text()))
    {
        const auto at = line.indexOf (prefix);

        if (at < 0)
            continue;

        ++lines;
        const auto rest = line.substring (at + prefix.length());

        // getLargeIntValue reads the leading digits and stops at the words after them, so "dropped
        // 10 events" adds 10.
        if (rest.startsWith ("dropped "))
            toldDropped += rest.fromFirstOccurrenceOf ("dropped ", false, false).getLargeIntValue();
    }

    // A pair of lines a second at most, however many blocks the flood lasts, and the counts add up to every drop
    EXPECT_LE (lines, 2 * (2 + (int) elapsedSeconds)) << log.text();
    EXPECT_EQ (toldDropped, blocks + 1) << log.text();
}

TEST (MidiIntakeTest, aNoteOffLostToAFullSenderQueueStillEndsItsNote)
{
    // While the host does not run the instance (a track suspended, a laptop asleep) a peer's touches fill its
    // queue; a note-off that finds it full must not leave the note that was queued before it sounding
    const auto capacity = gd_touchfield::SystemicProcessor::pendingMidiCapacity;

    // Both forms of a note-off are tried: status 0x80, and a note-on with velocity 0.
    for (const auto noteOff : { hostNoteOff (60), juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0) })
    {
        SCOPED_TRACE (juce::String::toHexString (noteOff.getRawData(), noteOff.getRawDataSize()));
        IntakeHarness harness (512, 0);
        const juce::Uuid flooding, other;

        // A note held by another sender, to show that the drop releases nothing but the notes of
        // the sender it happened to.
        harness.receive (other, hostNoteOn (70), 1000);
        harness.receive (flooding, hostNoteOn (60), 1000);

        // Starts at 1 because the note-on already takes the first place, so the queue is exactly
        // full afterwards. The stamps advance by 1 ms every 100 events, as those of a steady
        // stream would.
        for (int k = 1; k < capacity; ++k)
            harness.receive (flooding, juce::MidiMessage::controllerEvent (1, 1, k & 0x7F), 1000 + k / 100);

        harness.receive (flooding, noteOff, 1000 + capacity / 100);
        // The one event dropped is the note-off, so the release found below must come from the
        // processor itself.
        ASSERT_EQ (harness.processor->getNumDroppedMidi(), 1);

        juce::int64 on60 = -1, off60 = -1;
        int offs70 = 0;

        for (const auto& e : harness.runBlocks (capacity / gd_touchfield::SystemicProcessor::maxIncomingMidiPerBlock + 40))
        {
            // Masks out the channel, so that only the kind of message counts.
            const auto status = e.bytes[0] & 0xF0;
            const auto isOn = status == 0x90 && e.bytes[2] > 0;
            const auto isOff = status == 0x80 || (status == 0x90 && e.bytes[2] == 0);

            if (e.bytes[1] == 60 && isOn)
                on60 = e.sample;
            else if (e.bytes[1] == 60 && isOff)
                off60 = e.sample;
            else if (e.bytes[1] == 70 && isOff)
                ++offs70;
        }

        EXPECT_GE (on60, 0);
        // The release has to follow the queued note-on. If it were sent when the drop happened, it
        // would come first and the note would hang.
        EXPECT_GT (off60, on60);

        // The other sender lost nothing: its note is still held
        EXPECT_EQ (offs70, 0);
    }
}

TEST (MidiIntakeTest, hostMidiOfSeveralBusyBlocksKeepsItsOrderAheadOfTheNextBlocksOwn)
{
    IntakeHarness harness (512);
    ExclusiveHolder holder (harness.processor->getPipelineLock());

    // A note-on late in one busy block, its note-off early in the next, and a new note early in the first
    // block the graph runs again: none may overtake another
    harness.runBlock ({ { 300, hostNoteOn (60) } });
    harness.runBlock ({ { 100, hostNoteOff (60) } });
    holder.release();

    // Each event moves up to at least the position of the one before it, so 100 and 50 both become
    // 300. At equal positions the buffer keeps the order of insertion.
    EXPECT_EQ (harness.runBlock ({ { 50, hostNoteOn (62) } }),
               (std::vector<TimedEvent> { at (300, hostNoteOn (60)), at (300, hostNoteOff (60)), at (300, hostNoteOn (62)) }));
    // With the backlog played, positions count as given again. The busy blocks did not advance the
    // clock, so this block starts at 512.
    EXPECT_EQ (harness.runBlock ({ { 40, hostNoteOff (62) } }), (std::vector<TimedEvent> { at (512 + 40, hostNoteOff (62)) }));
}

TEST (MidiIntakeTest, hostEventsOutsideTheirBlockEndTheirNotes)
{
    // A pad's note played through the whole graph (its input, its note node, the group pipeline's sound source),
    // by hosts whose events may lie outside the block they come in, and whose blocks change size while the
    // loader rebuilds
    struct Block
    {
        int numSamples;
        std::vector<std::pair<int, juce::MidiMessage>> events;
        bool busy = false;      // the loader rebuilds while the block plays
    };

    // The blocks play in the order listed, each with its own size, so that an event kept from a
    // long block may lie beyond the end of the next one.
    struct Case
    {
        const char* name;
        std::vector<Block> blocks;
    };

    // In the fourth case the note-on is kept at position 300 and then meets a block of 128
    // samples, with its note-off at 10. It has to be moved inside that block, and the note-off
    // must stay behind it.
    const Case cases[] {
        { "a note-off on the sample after the block",         { { 64, { { 3, padOn() } } }, { 64, { { 64, padOff() } } } } },
        { "a note-off far beyond the block",                   { { 64, { { 3, padOn() } } }, { 64, { { 1000, padOff() } } } } },
        { "a note-off before the block",                       { { 64, { { 3, padOn() } } }, { 64, { { -5, padOff() } } } } },
        { "a busy block, then a shorter one",                  { { 512, { { 300, padOn() } }, true }, { 128, { { 10, padOff() } } } } },
        { "a busy block, then shorter ones with a new touch",  { { 512, { { 300, padOn() }, { 400, padOff() } }, true },
                                                                 { 128, { { 10, padOn() } } }, { 128, { { 20, padOff() } } } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MapSession session (R"(<PAD widgetId="1"><TOUCH pipelineId="10" note="36"><NOTE note="60"/></TOUCH></PAD>)", 512);
        std::vector<juce::String> heard;

        // Drops the sample number and keeps the bytes, because what counts here is the order of
        // the events and not their exact time.
        const auto hear = [&]
        {
            for (const auto& text : session.soundSource.takeEvents())
                heard.push_back (text.fromFirstOccurrenceOf (":", false, false));
        };

        for (const auto& block : c.blocks)
        {
            session.host.clear();

            for (const auto& [position, message] : block.events)
                session.host.addEvent (message, position);

            // Lives for one pass of the loop, so that the lock is held during this block and is
            // free again for the next.
            std::optional<ExclusiveHolder> loader;

            if (block.busy)
                loader.emplace (session.processor.getPipelineLock());

            // Calls the processor directly, because MapSession::play uses one fixed block size and
            // places events inside their block, which is what these cases must avoid.
            session.processor.processMidi (session.host, block.numSamples, nullptr);
            hear();
        }

        // Whatever waits plays out
        for (int i = 0; i < 8; ++i)
        {
            // Eight empty blocks of 128 samples give kept or postponed events time to come out
            // before the counts are checked.
            session.host.clear();
            session.processor.processMidi (session.host, 128, nullptr);
            hear();
        }

        // Finds notes left on. The count after it also catches surplus note-offs, since the total
        // must be exactly twice the number of note-ons.
        EXPECT_TRUE (stillSounding (heard).empty());
        EXPECT_EQ ((int) heard.size(), 2 * (int) std::count_if (heard.begin(), heard.end(), [] (const juce::String& e) { return e.startsWith ("90"); }))
            << "every note-on has its note-off";
        // Guards front() below, and keeps a case in which nothing was heard from passing, as the
        // two checks above hold for an empty list.
        ASSERT_FALSE (heard.empty());
        EXPECT_TRUE (heard.front().startsWith ("90")) << "no note-off overtakes its note-on";
    }
}
