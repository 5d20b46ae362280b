#include "NodeTestSupport.h"

#include <gd_touchfield/SystemicProcessorClockTimer.h>

#include <gtest/gtest.h>

using namespace session_test;
using Processor = gd_touchfield::SystemicProcessor;

namespace
{
    struct ClockNote
    {
        juce::Uuid target;
        juce::String bytes;
        juce::int64 senderTime;
    };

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

    juce::ValueTree mapWithClock (std::initializer_list<std::pair<juce::Identifier, juce::var>> properties)
    {
        juce::ValueTree map (ids::MAP);
        map.appendChild (juce::ValueTree (ids::TOUCHFIELD), nullptr);
        map.appendChild (mapNode (ids::CLOCK, properties), nullptr);
        return map;
    }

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

    for (const auto c : { Case { 120.0, 500 }, Case { 130.0, 461 }, Case { 999.0, 60 } })
    {
        SCOPED_TRACE (c.bpm);
        processor->getMap().copyPropertiesAndChildrenFrom (mapWithClock ({ { ids::bpm, c.bpm } }), nullptr);

        ASSERT_NE (processor->getClockTimer(), nullptr);
        EXPECT_EQ (processor->getClockTimer()->getTimerInterval(), c.periodMs);
    }

    processor->getMap().copyPropertiesAndChildrenFrom (mapWithClock ({}), nullptr);
    EXPECT_EQ (processor->getClockTimer()->getTimerInterval(), 500);

    processor->getMap().removeChild (processor->getMap().getChildWithName (ids::CLOCK), nullptr);
    EXPECT_EQ (processor->getClockTimer(), nullptr);
}

TEST_F (ClockFixture, aTempoOutsideThePlayableRangeIsRefusedByTheMapCheck)
{
    LogCapture log;

    for (const auto bpm : { 0.0, -10.0, 0.5, 5000.0 })
    {
        processor->getMap().copyPropertiesAndChildrenFrom (mapWithClock ({ { ids::bpm, bpm } }), nullptr);
        EXPECT_EQ (processor->getClockTimer(), nullptr) << bpm;
    }

    EXPECT_TRUE (log.text().contains ("SystemicProcessor::loadSessionState: CLOCK: bpm"));
}

TEST_F (ClockFixture, eachBeatReachesEveryPeerOnceAndItsNoteOffFollows)
{
    Processor::ClockTimer clock (*processor, 60, 100, 50.9f);
    EXPECT_EQ (clock.getDurationMs(), 50);

    processor->nowMs = 5000;
    clock.tick();

    const auto beat = clockNotes (*processor);
    ASSERT_EQ (beat.size(), 2u);
    EXPECT_EQ (beat[0].target, smallest);
    EXPECT_EQ (beat[1].target, processor->getOwnUuid());

    for (const auto& note : beat)
    {
        EXPECT_EQ (note.bytes, "90 3c 64");
        EXPECT_EQ (note.senderTime, 5000);
    }

    processor->nowMs = 5050;
    std::vector<ClockNote> offs;
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&]
    {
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

    for (const auto c : { Case { 200, 200, "90 48 7f" }, Case { 60, -5, "90 3c 00" } })
    {
        processor->takeSent();
        Processor::ClockTimer clock (*processor, c.note, c.velocity, 50.0f);
        clock.tick();
        EXPECT_EQ (clockNotes (*processor).front().bytes, c.expected);
    }

    processor->takeSent();
}

TEST_F (ClockFixture, replacingTheClockSendsItsPendingNoteOffFirst)
{
    processor->getMap().copyPropertiesAndChildrenFrom (mapWithClock ({ { ids::bpm, 120.0 }, { ids::durationMs, 10000 } }), nullptr);
    processor->getClockTimer()->stopTimer();
    processor->getClockTimer()->tick();
    EXPECT_EQ (clockNotes (*processor).size(), 2u);

    processor->getMap().getChildWithName (ids::CLOCK).setProperty (ids::bpm, 130.0, nullptr);

    const auto offs = clockNotes (*processor);
    ASSERT_EQ (offs.size(), 2u);
    EXPECT_EQ (offs[0].bytes, "80 3c 00");
}

TEST_F (ClockFixture, onlyTheSessionHolderWithTheGreatestUuidPlaysTheClock)
{
    struct Case { Processor::MetPeer peer; bool plays; };

    const Case cases[] = {
        { { smallest, "TAVO", true }, true },
        { { greatest, "TAVO", true }, false },
        { { greatest, "Waiting...", false }, false },
        { { greatest, "GLIMMERDOVE", false }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.peer.name + " " + c.peer.uuid.toString());
        processor->metPeers = { c.peer };
        processor->takeSent();
        Processor::ClockTimer clock (*processor, 60, 100, 50.0f);
        clock.tick();
        EXPECT_EQ (clockNotes (*processor).size(), c.plays ? 2u : 0u);
    }

    processor->takeSent();
}
