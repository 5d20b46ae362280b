/*
 * Tests the clock that a processor runs from the CLOCK child of its map: which values it accepts,
 * which peer plays it, and what becomes of a sounding beat when the map changes. A test writes
 * into the processor's map, which loads it and creates, keeps or drops the clock. Many tests then
 * stop the timer and call tick by hand, so that beats come when the test wants them. What was sent
 * is taken out of the processor's record, so leftovers have to be dropped before a beat is
 * measured. The last two tests run the message loop in real time and measure when notes leave.
 */
#include "NodeTestSupport.h"

#include <gd_touchfield/SystemicProcessorClockTimer.h>

#include <gtest/gtest.h>

using namespace session_test;
using Processor = gd_touchfield::SystemicProcessor;

namespace
{
    // One MIDI message as sent to one receiver. A beat therefore yields as many of these as it has
    // receivers.
    struct ClockNote
    {
        juce::Uuid target;
        juce::String bytes;
        juce::int64 senderTime;
    };

    // Empties the processor's record, so a second call returns just what was sent since the first.
    // Messages that do not hold MIDI are skipped and lost.
    std::vector<ClockNote> clockNotes (RecordingProcessor& processor)
    {
        std::vector<ClockNote> notes;

        for (const auto& sent : processor.takeSent())
        {
            const auto midi = gd_networking::MidiMessage::fromOSCMessage (sent.message);

            if (midi.has_value())
                notes.push_back ({ sent.target,
                                   juce::String::toHexString (midi->getMidiMessage().getRawData(), midi->getMidiMessage().getRawDataSize()),
                                   midi->getSenderTime() });
        }

        return notes;
    }

    // The tree serves as a source to copy from: copyPropertiesAndChildrenFrom clones the children
    // into the processor's own map, whose node and listeners stay in place. The TOUCHFIELD gives
    // the map a part outside the clock that a test can edit.
    juce::ValueTree mapWithClock (std::initializer_list<std::pair<juce::Identifier, juce::var>> properties)
    {
        juce::ValueTree map (ids::MAP);
        map.appendChild (juce::ValueTree (ids::TOUCHFIELD), nullptr);
        map.appendChild (mapNode (ids::CLOCK, properties), nullptr);
        return map;
    }

    // The one peer met has the smallest uuid, so this processor is the one that plays. Each beat
    // then goes out twice, to that peer and to the processor itself.
    struct ClockFixture : public ::testing::Test
    {
        void SetUp() override
        {
            processor = std::make_unique<RecordingProcessor>();
            processor->setPluginId (0);
            processor->metPeers = { { smallest, "TAVO", true } };
        }

        std::unique_ptr<RecordingProcessor> processor;
    };
}

TEST_F (ClockFixture, periodFollowsTheTempoInSinglePrecision)
{
    struct Case { double bpm; int periodMs; };

    // The period is 60000 / bpm with the fraction cut off: 60000 / 130 is 461.5 and becomes 461,
    // 60000 / 999 is 60.06 and becomes 60.
    for (const auto c : { Case { 120.0, 500 }, Case { 130.0, 461 }, Case { 999.0, 60 } })
    {
        SCOPED_TRACE (c.bpm);
        processor->getMap().copyPropertiesAndChildrenFrom (mapWithClock ({ { ids::bpm, c.bpm } }), nullptr);

        ASSERT_NE (processor->getClockTimer(), nullptr);
        EXPECT_EQ (processor->getClockTimer()->getTimerInterval(), c.periodMs);
    }

    // A CLOCK without bpm runs at 120, which makes 500 ms.
    processor->getMap().copyPropertiesAndChildrenFrom (mapWithClock ({}), nullptr);
    EXPECT_EQ (processor->getClockTimer()->getTimerInterval(), 500);

    // Without a CLOCK in the map there is no timer at all, so callers of getClockTimer must expect
    // null.
    processor->getMap().removeChild (processor->getMap().getChildWithName (ids::CLOCK), nullptr);
    EXPECT_EQ (processor->getClockTimer(), nullptr);
}

TEST_F (ClockFixture, whateverAPeerWroteIsBroughtIntoRangeAndTheMapStillLoads)
{
    struct Case
    {
        const char* name;
        std::initializer_list<std::pair<juce::Identifier, juce::var>> properties;
        int periodMs;               // 0: no clock
        const char* noteOn;
        int durationMs;
    };

    // The period stays within 60 and 120000 ms: 0.01 bpm would need 6000000 ms and gets 120000. A
    // positive tempo too small for a float still gets the slowest clock, while zero, negative and
    // non-numeric ones get none. The note keeps its low seven bits, so 200 becomes 72 (48) and -1
    // becomes 127 (7f), whereas the velocity is clamped to 0 and 127. The length is clamped to 0
    // and 60000 ms and loses its fraction.
    const Case cases[] = {
        { "defaults", {}, 500, "90 3c 64", 50 },
        { "a beat every two minutes", { { ids::bpm, 0.5 } }, 120000, "90 3c 64", 50 },
        { "slower than that", { { ids::bpm, 0.01 } }, 120000, "90 3c 64", 50 },
        { "faster than 999 bpm", { { ids::bpm, 5000.0 } }, 60, "90 3c 64", 50 },
        { "faster than a float holds", { { ids::bpm, 1.0e39 } }, 60, "90 3c 64", 50 },
        { "slower than a float holds", { { ids::bpm, 1.0e-50 } }, 120000, "90 3c 64", 50 },
        { "a tempo given as text", { { ids::bpm, "130" } }, 461, "90 3c 64", 50 },
        { "no tempo: the clock stands still", { { ids::bpm, 0.0 } }, 0, "", 0 },
        { "a negative tempo", { { ids::bpm, -10.0 } }, 0, "", 0 },
        { "a tempo that is no number", { { ids::bpm, "fast" } }, 0, "", 0 },
        { "note and velocity above MIDI", { { ids::note, 200 }, { ids::velocity, 200 } }, 500, "90 48 7f", 50 },
        { "note and velocity below MIDI", { { ids::note, -1 }, { ids::velocity, -5 } }, 500, "90 7f 00", 50 },
        { "note and velocity beyond int", { { ids::note, 1.0e12 }, { ids::velocity, -1.0e12 } }, 500, "90 7f 00", 50 },
        { "a note-off before its note", { { ids::durationMs, -5.0 } }, 500, "90 3c 64", 0 },
        { "a note-off after a day", { { ids::durationMs, 1.0e12 } }, 500, "90 3c 64", 60000 },
        { "a note-off later than a float holds", { { ids::durationMs, 1.0e39 } }, 500, "90 3c 64", 60000 },
        { "a fractional length", { { ids::durationMs, 50.9 } }, 500, "90 3c 64", 50 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Drops the clock of the case before, so that a clock found later, or its absence, comes
        // from this case. The loads are counted after this, because the removal may cause one too.
        processor->getMap().removeAllChildren (nullptr);
        const auto loadsBefore = processor->getNumLoads();
        processor->getMap().copyPropertiesAndChildrenFrom (mapWithClock (c.properties), nullptr);

        // Without this, a map that was turned down as a whole would look like a case that rightly
        // has no clock.
        EXPECT_GT (processor->getNumLoads(), loadsBefore) << "the map got past its check";

        auto* clock = processor->getClockTimer();

        if (c.periodMs == 0)
        {
            EXPECT_EQ (clock, nullptr);
            continue;
        }

        ASSERT_NE (clock, nullptr);
        EXPECT_EQ (clock->getTimerInterval(), c.periodMs);
        EXPECT_EQ (clock->getDurationMs(), c.durationMs);

        // The timer is stopped before the record is emptied; the other way round, a beat could
        // slip in between the two.
        clock->stopTimer();
        processor->takeSent();
        clock->tick();

        // A beat of the timer's own may have come first: its note-off then leads
        const auto sent = clockNotes (*processor);
        const auto noteOn = std::find_if (sent.begin(), sent.end(), [] (const ClockNote& n) { return n.bytes.startsWith ("90"); });
        ASSERT_NE (noteOn, sent.end());
        EXPECT_EQ (noteOn->bytes, c.noteOn);
    }

    // The last clock may still have a note to end. Removing it settles that now, and the record is
    // emptied afterwards.
    processor->getMap().removeAllChildren (nullptr);
    processor->takeSent();
}

TEST_F (ClockFixture, eachBeatReachesEveryPeerOnceAndItsNoteOffFollows)
{
    // This clock is built by hand and is not the one of the map; the length 50.9 is cut to 50.
    Processor::ClockTimer clock (*processor, 60, 100, 50.9f);
    EXPECT_EQ (clock.getDurationMs(), 50);

    // The processor's time is set by the test, so the sender time in the messages can be compared
    // exactly.
    processor->nowMs = 5000;
    clock.tick();

    const auto beat = clockNotes (*processor);
    ASSERT_EQ (beat.size(), 2u);
    // The peers met come first and the processor itself last.
    EXPECT_EQ (beat[0].target, smallest);
    EXPECT_EQ (beat[1].target, processor->getOwnUuid());

    for (const auto& note : beat)
    {
        EXPECT_EQ (note.bytes, "90 3c 64");
        EXPECT_EQ (note.senderTime, 5000);
    }

    // The time moves on before the loop runs, because the note-off carries the time at which it is
    // sent, not that of its beat.
    processor->nowMs = 5050;
    std::vector<ClockNote> offs;
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&]
    {
        // Each look empties the record, so the notes are gathered across looks; otherwise two
        // note-offs seen in separate looks would never add up to two.
        for (auto& n : clockNotes (*processor))
            offs.push_back (n);
        return offs.size() >= 2;
    }, 3000));

    ASSERT_EQ (offs.size(), 2u);
    EXPECT_EQ (offs[0].bytes, "80 3c 00");
    EXPECT_EQ (offs[0].senderTime, 5050);
    EXPECT_FALSE (clock.isNoteOffPending());
}

TEST_F (ClockFixture, noteAndVelocityAreKeptInMidiRange)
{
    struct Case { int note; int velocity; const char* expected; };

    // The note wraps to its low seven bits, 200 to 72 (hex 48), but the velocity is clamped, 200
    // to 127 (hex 7f) and -5 to 0.
    for (const auto c : { Case { 200, 200, "90 48 7f" }, Case { 60, -5, "90 3c 00" } })
    {
        // Drops whatever the clock of the round before may have sent as it was destroyed, since
        // front below has to be the new note-on.
        processor->takeSent();
        Processor::ClockTimer clock (*processor, c.note, c.velocity, 50.0f);
        clock.tick();
        EXPECT_EQ (clockNotes (*processor).front().bytes, c.expected);
    }

    processor->takeSent();
}

TEST_F (ClockFixture, replacingTheClockSendsItsPendingNoteOffFirst)
{
    // A length of 10 s keeps the note-off from falling due on its own during the test, so one that
    // appears was brought on by the change of tempo.
    processor->getMap().copyPropertiesAndChildrenFrom (mapWithClock ({ { ids::bpm, 120.0 }, { ids::durationMs, 10000 } }), nullptr);
    processor->getClockTimer()->stopTimer();
    processor->getClockTimer()->tick();
    EXPECT_EQ (clockNotes (*processor).size(), 2u);

    // The new tempo replaces the clock within this call, and the note-offs are expected right
    // after it, without running the message loop.
    processor->getMap().getChildWithName (ids::CLOCK).setProperty (ids::bpm, 130.0, nullptr);

    const auto offs = clockNotes (*processor);
    // One note-off for each of the two receivers of the beat.
    ASSERT_EQ (offs.size(), 2u);
    EXPECT_EQ (offs[0].bytes, "80 3c 00");
}

namespace
{
    /** The bridge: a peer of the room that keeps no PLUGIN of its own. */
    class BridgeProcessor : public RecordingProcessor
    {
    public:
        gd_networking::PeerVersion getPeerVersion() override
        {
            // The rest of the base's answer is kept, so a bridge differs from a session holder by
            // its name and the flag alone.
            auto version = RecordingProcessor::getPeerVersion();
            version.name = "GLIMMERDOVE";
            version.isSessionHolder = false;
            return version;
        }
    };
}

TEST (ClockTimer, onlyTheSessionHolderWithTheGreatestUuidPlaysTheClock)
{
    struct Case
    {
        const char* name;
        bool ownSessionHolder;
        std::vector<Processor::MetPeer> peers;
        bool plays;
    };

    // The clock plays if this processor is a session holder and no greater peer stands in its way.
    // A greater holder does, and so does a greater peer still named "Waiting...", although its
    // flag is false: until it is known, it may turn out to be a holder. A greater bridge does not
    // count. A processor that is itself a bridge stays silent in every case, even alone.
    const std::vector<Case> cases {
        { "a holder alone", true, {}, true },
        { "a holder beside a smaller holder", true, { { smallest, "TAVO", true } }, true },
        { "a holder beside a greater holder", true, { { greatest, "TAVO", true } }, false },
        { "a holder beside a greater peer still being met", true, { { greatest, "Waiting...", false } }, false },
        { "a holder beside a greater bridge", true, { { greatest, "GLIMMERDOVE", false } }, true },
        { "a bridge alone", false, {}, false },
        { "a bridge beside a smaller holder", false, { { smallest, "TAVO", true } }, false },
        { "a bridge beside a greater holder", false, { { greatest, "TAVO", true } }, false },
        { "a bridge beside a smaller bridge", false, { { smallest, "GLIMMERDOVE", false } }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::unique_ptr<RecordingProcessor> processor;

        if (c.ownSessionHolder)
            processor = std::make_unique<RecordingProcessor>();
        else
            processor = std::make_unique<BridgeProcessor>();

        processor->metPeers = c.peers;

        // Through the loader, as every peer of the room loads the same CLOCK
        processor->getMap().copyPropertiesAndChildrenFrom (mapWithClock ({}), nullptr);
        auto* clock = processor->getClockTimer();
        // A processor that does not play has a clock all the same; it is the tick that sends
        // nothing.
        ASSERT_NE (clock, nullptr);
        clock->stopTimer();
        processor->takeSent();

        clock->tick();
        // A beat goes to every peer met and to the processor itself: beside one smaller holder
        // that makes 2 messages, alone it makes 1.
        EXPECT_EQ (clockNotes (*processor).size(), c.plays ? c.peers.size() + 1 : 0u);
        processor->getMap().removeAllChildren (nullptr);
        processor->takeSent();
    }
}

TEST_F (ClockFixture, rebuildsThatKeepTheTempoKeepTheClockAndChangeOnlyTheNextBeat)
{
    // sameClock tells whether the edit keeps the timer object. The edits add up, so nextNoteOn and
    // durationMs also show what earlier cases changed: velocity 90 stays as 5a and note 62 as 3e
    // to the end.
    struct Case
    {
        const char* name;
        std::function<void (juce::ValueTree& clock)> edit;
        bool sameClock;
        const char* nextNoteOn;
        int durationMs;
    };

    // One edit after the other; 0.5 bpm, so that no beat of the timer's own comes between those of the test
    const std::vector<Case> cases {
        { "an edit elsewhere in the map", [] (juce::ValueTree& clock) { clock.getParent().getChildWithName (ids::TOUCHFIELD).appendChild (mapNode (ids::PLUGIN, { { ids::pluginId, 1 } }), nullptr); }, true, "90 3c 64", 10000 },
        { "a new velocity", [] (juce::ValueTree& clock) { clock.setProperty (ids::velocity, 90, nullptr); }, true, "90 3c 5a", 10000 },
        { "a new note", [] (juce::ValueTree& clock) { clock.setProperty (ids::note, 62, nullptr); }, true, "90 3e 5a", 10000 },
        { "a new length", [] (juce::ValueTree& clock) { clock.setProperty (ids::durationMs, 80.0, nullptr); }, true, "90 3e 5a", 80 },
        { "the same tempo written as text", [] (juce::ValueTree& clock) { clock.setProperty (ids::bpm, "0.5", nullptr); }, true, "90 3e 5a", 80 },
        { "a new tempo", [] (juce::ValueTree& clock) { clock.setProperty (ids::bpm, 1.0, nullptr); }, false, "90 3e 5a", 80 },
    };

    // The long length leaves the note sounding during the first edits, so there is something to
    // end.
    processor->getMap().copyPropertiesAndChildrenFrom (mapWithClock ({ { ids::bpm, 0.5 }, { ids::durationMs, 10000.0 } }), nullptr);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto* before = processor->getClockTimer();
        ASSERT_NE (before, nullptr);

        // A beat sounds while the map changes: its note-off must end the note that was played
        processor->takeSent();
        before->tick();
        // Takes the note number out of the bytes, "3c" from "90 3c 64", before the edit can change
        // it. From the second round on, the first message may be the note-off of the last round's
        // beat, but it names the same note, as nothing has changed it since.
        const auto sounding = clockNotes (*processor).front().bytes.substring (3, 5);

        const auto loads = processor->getNumLoads();
        auto clock = processor->getMap().getChildWithName (ids::CLOCK);
        c.edit (clock);
        // The load happens inside setProperty, so the clock can be looked at straight away.
        ASSERT_GT (processor->getNumLoads(), loads);

        // A clock that is replaced ends its beat at once; one that is kept ends it with its next beat
        auto notes = clockNotes (*processor);
        // A replaced clock has sent its note-offs by now, while a kept one has sent nothing yet.
        EXPECT_EQ (notes.empty(), c.sameClock);

        auto* after = processor->getClockTimer();
        ASSERT_NE (after, nullptr);
        // 0.5 bpm makes 120000 ms, and the 1.0 bpm of the last case makes 60000 ms.
        EXPECT_EQ (after->getTimerInterval(), c.sameClock ? 120000 : 60000);
        EXPECT_EQ (after->getDurationMs(), c.durationMs);

        after->tick();

        for (const auto& n : clockNotes (*processor))
            notes.push_back (n);

        // Both ways add up to four: two note-offs, one for each receiver, then two note-ons. That
        // puts the first note-off at index 0 and the first note-on at index 2. With a new note,
        // the former still names the old one, "80 3c 00" before "90 3e 5a".
        ASSERT_EQ (notes.size(), 4u);
        EXPECT_EQ (notes[0].bytes, "80 " + sounding + " 00");
        EXPECT_EQ (notes[2].bytes, c.nextNoteOn);
    }

    processor->getMap().removeAllChildren (nullptr);
    processor->takeSent();
}

namespace
{
    /** Stamps each clock note-on and note-off with the steady time at which it left. */
    class StampingProcessor : public RecordingProcessor
    {
    public:
        struct Stamp
        {
            double ms;
            bool noteOn;
        };

        // Takes the note-offs out along with the note-ons and drops them, so a test needing both
        // has to call takeStamps instead.
        std::vector<double> takeBeatTimes()
        {
            std::vector<double> beatTimes;

            for (const auto& stamp : takeStamps())
                if (stamp.noteOn)
                    beatTimes.push_back (stamp.ms);

            return beatTimes;
        }

        std::vector<Stamp> takeStamps()
        {
            std::lock_guard<std::mutex> lock (stampLock);
            // Hands the stamps over and leaves an empty list, both under the lock, so no stamp is
            // lost or returned twice.
            return std::exchange (stamps, {});
        }

    protected:
        void sendToPeer (const gd_networking::OSCMessage& message, const juce::Uuid& target) override
        {
            const auto midi = gd_networking::MidiMessage::fromOSCMessage (message);

            // A beat is sent to every receiver; counting the copy to the processor itself gives
            // one stamp per note, however many peers there are.
            if (midi.has_value() && target == getOwnUuid())
            {
                // The lock covers just the list and is released before the base class is called.
                std::lock_guard<std::mutex> lock (stampLock);
                stamps.push_back ({ juce::Time::getMillisecondCounterHiRes(), midi->getMidiMessage().isNoteOn() });
            }

            RecordingProcessor::sendToPeer (message, target);
        }

    private:
        std::mutex stampLock;
        std::vector<Stamp> stamps;
    };
}

TEST (ClockTimer, editsEveryHundredMillisecondsKeepTwoBeatsASecond)
{
    StampingProcessor processor;
    processor.setPluginId (0);
    processor.getMap().copyPropertiesAndChildrenFrom (mapWithClock ({ { ids::bpm, 120.0 } }), nullptr);

    // 2.25 s of edits, each one a rebuild: beats due at 0.5, 1.0, 1.5 and 2.0 s
    const auto start = juce::Time::getMillisecondCounterHiRes();
    // The end lies between the beat due at 2.0 s and the one due at 2.5 s, so a little delay does
    // not change the number of beats expected.
    constexpr double editingMs = 2250.0;

    for (int edit = 0; juce::Time::getMillisecondCounterHiRes() - start < editingMs; ++edit)
    {
        auto clock = processor.getMap().getChildWithName (ids::CLOCK);
        // Writing an equal value to a ValueTree notifies nobody. The remainder makes neighbouring
        // rounds differ, 90, 91 up to 99 and then 90 again, so every round really changes the map.
        clock.setProperty (ids::velocity, 90 + edit % 10, nullptr);
        clock.setProperty (ids::durationMs, 40.0 + edit % 10, nullptr);
        // The timer's beats arrive through the message loop, so the waiting has to be done by
        // running it.
        tavo_test::runMessageLoopFor (100);
    }

    const auto loads = processor.getNumLoads();
    // The clock goes before the beats are read, so that none is added while they are counted.
    processor.getMap().removeAllChildren (nullptr);

    const auto beats = processor.takeBeatTimes();
    // About 22 rounds of 100 ms fit into the editing time; fewer than 20 loads would mean that the
    // edits hardly put the clock to the test.
    EXPECT_GE (loads, 20);
    ASSERT_GE (beats.size(), 3u) << "a clock restarted by every edit never beats";
    EXPECT_LE (beats.size(), 5u);

    // The beats keep their 500 ms apart: the timer was never restarted
    std::vector<double> gaps;

    for (size_t i = 1; i < beats.size(); ++i)
        gaps.push_back (beats[i] - beats[i - 1]);

    std::sort (gaps.begin(), gaps.end());
    // The middle gap is taken because one late beat lengthens the gap before it and shortens the
    // one after it. Gaps of 430, 500 and 570 ms still give 500.
    EXPECT_NEAR (gaps[gaps.size() / 2], 500.0, 50.0);
}

TEST (ClockTimer, aBeatSoundsForItsLengthOrUntilTheNextBeat)
{
    // 600 bpm, a beat every 100 ms: a note that is longer is ended by the next beat
    struct Case { double durationMs; double soundsMs; };

    // The sounding time is the smaller of the length and the 100 ms between beats: 90 stays 90,
    // and 150 is cut to 100.
    for (const auto c : { Case { 20.0, 20.0 }, Case { 50.0, 50.0 }, Case { 90.0, 90.0 }, Case { 150.0, 100.0 } })
    {
        SCOPED_TRACE (c.durationMs);
        StampingProcessor processor;
        processor.setPluginId (0);
        processor.getMap().copyPropertiesAndChildrenFrom (mapWithClock ({ { ids::bpm, 600.0 }, { ids::durationMs, c.durationMs } }), nullptr);
        tavo_test::runMessageLoopFor (1000);

        // Removing the clock ends the beat it sounds at once
        const auto removedMs = juce::Time::getMillisecondCounterHiRes();
        processor.getMap().removeAllChildren (nullptr);

        const auto stamps = processor.takeStamps();
        // One second holds about ten beats, or twenty stamps. Asking for ten leaves room for a
        // slow machine and still gives the loop several pairs to check.
        ASSERT_GE (stamps.size(), 10u);

        // Every note-on is followed by its note-off, never sooner than the note's length; a late one is only late
        for (size_t i = 0; i + 1 < stamps.size() && stamps[i + 1].ms < removedMs; i += 2)
        {
            // Note-ons sit at even indices and note-offs at odd ones, which the steps of two rely
            // on. The loop ends at the first note-off stamped at or after the removal, because
            // that one may have cut its note short.
            ASSERT_TRUE (stamps[i].noteOn);
            ASSERT_FALSE (stamps[i + 1].noteOn);
            // One millisecond is allowed for the coarseness of the timer: a note of 20 ms has to
            // sound for at least 19, one of 150 ms for at least 99.
            EXPECT_GE (stamps[i + 1].ms - stamps[i].ms, c.soundsMs - 1.0) << "the note-off of beat " << i / 2;
        }
    }
}
