#include <JitterBuffer.h>

#include <gd_networking/LittleEndianBytes.h>
#include <gd_networking/MidiMessage.h>

#include <gtest/gtest.h>

#include <limits>

namespace
{
    struct JitterRecordingSink final : MidiSink
    {
        void send (const juce::MidiMessage& m) override
        {
            sent.push_back ({ std::vector<juce::uint8> (m.getRawData(), m.getRawData() + m.getRawDataSize()), *now });
        }

        struct Sent { std::vector<juce::uint8> bytes; juce::int64 at; };
        std::vector<Sent> sent;
        const juce::int64* now = nullptr;
    };

    struct JitterFixture : ::testing::Test
    {
        JitterFixture()         { sink.now = &now; }

        void arrive (const juce::Uuid& sender, juce::int64 senderTime, juce::MidiMessage midi)
        {
            buffer.push ({ std::move (midi), senderTime, sender });
        }

        // Runs the 1 ms ticks up to and including the given time
        void runUntil (juce::int64 end)
        {
            for (; now <= end; ++now)
                buffer.tick();

            --now;
        }

        std::vector<juce::int64> sendTimes() const
        {
            std::vector<juce::int64> times;

            for (const auto& s : sink.sent)
                times.push_back (s.at);

            return times;
        }

        juce::int64 now = 0;
        JitterRecordingSink sink;
        JitterBuffer buffer { sink, [this] { return now; } };
        juce::Uuid alice, bob;
    };

    juce::MidiMessage jitterCc (int value)      { return juce::MidiMessage::controllerEvent (1, 7, value); }

    /** A peer's "/midi" as the bridge reads it: its 64 bits of sender time as they came, read off the wire. */
    std::optional<gd_networking::MidiMessage> fromTheWire (juce::int64 senderTime, const juce::MidiMessage& midi)
    {
        gd_networking::OSCMessage wire { juce::OSCAddressPattern (gd_networking::MidiMessage::addressText) };
        wire.addBlob (juce::MemoryBlock (midi.getRawData(), (size_t) midi.getRawDataSize()));
        wire.addBlob (gd_networking::LittleEndianBytes::uint64Blob ((juce::uint64) senderTime));
        return gd_networking::MidiMessage::fromOSCMessage (wire);
    }
}

TEST_F (JitterFixture, evensOutLatenessToTheWorstOfTheWindow)
{
    // Sender times 0, 100, 200, 300 arriving 10, 40, 10, 10 ms late: +0, +0, +30, +30
    const juce::int64 senderBase = 50000;
    const std::pair<juce::int64, juce::int64> arrivals[] = { { 0, 10 }, { 100, 140 }, { 200, 210 }, { 300, 310 } };

    for (const auto& [sent, arrives] : arrivals)
    {
        runUntil (arrives - 1);
        ++now;
        arrive (alice, senderBase + sent, jitterCc ((int) sent / 100));
        buffer.tick();
    }

    runUntil (400);
    EXPECT_EQ (sendTimes(), (std::vector<juce::int64> { 10, 140, 240, 340 }));
}

TEST_F (JitterFixture, capsTheExtraDelayAndNeverLetsAMessageOvertake)
{
    now = 1000;
    // A message 400 ms later than the window's best sets the worst; the on-time one after it would wait
    // 400 ms: 250 at most
    arrive (alice, 1000, jitterCc (1));
    buffer.tick();
    now = 1001;
    arrive (alice, 1001 - 400, jitterCc (2));
    buffer.tick();
    now = 1002;
    arrive (alice, 1002, jitterCc (3));
    buffer.tick();
    runUntil (1300);
    EXPECT_EQ (sendTimes(), (std::vector<juce::int64> { 1000, 1001, 1252 }));

    // Overtaking: the second would be due earlier than the first, so it leaves with it, after it
    sink.sent.clear();
    now = 5000;
    arrive (bob, 5000, jitterCc (1));
    arrive (bob, 4900, jitterCc (2));       // 100 ms late: 0 delay
    arrive (bob, 5000, jitterCc (3));       // window worst is 100: this one waits 100
    arrive (bob, 4901, jitterCc (4));       // due now, yet its predecessor is due at 5100
    buffer.tick();
    runUntil (5200);

    ASSERT_EQ (sink.sent.size(), 4u);
    EXPECT_EQ (sendTimes(), (std::vector<juce::int64> { 5000, 5000, 5100, 5100 }));
    EXPECT_EQ (sink.sent[2].bytes[2], 3);
    EXPECT_EQ (sink.sent[3].bytes[2], 4);
}

TEST_F (JitterFixture, aPathThatTurnsSlowerForGoodAddsNoDelayOnceItsMessagesAllArriveAsLate)
{
    // A message every 10 ms, on time, then 100 ms later for good from the 21st on: each message that is as
    // late as every other of the window leaves as it arrives, and none of those before it waits either
    constexpr int numMessages = 80;

    for (int i = 0; i < numMessages; ++i)
    {
        const juce::int64 sent = i * 10;
        runUntil (1000 + sent + (i < 20 ? 0 : 100) - 1);
        ++now;
        arrive (alice, 70000 + sent, jitterCc (i));
        buffer.tick();
    }

    runUntil (now + 300);
    ASSERT_EQ (sink.sent.size(), (size_t) numMessages);

    for (int i = 0; i < numMessages; ++i)
        EXPECT_EQ (sink.sent[(size_t) i].at, 1000 + i * 10 + (i < 20 ? 0 : 100)) << "message " << i;
}

TEST_F (JitterFixture, senderClockJumpStartsAFreshWindow)
{
    now = 100;
    arrive (alice, 1000, jitterCc (1));     // early: offset 900
    buffer.tick();
    now = 110;
    arrive (alice, 950, jitterCc (2));      // 60 ms later than the best: window worst 60
    buffer.tick();

    now = 200;
    arrive (alice, 1090 + 5000, jitterCc (3));   // 5 s jump: a fresh window, no wait for the old worst
    buffer.tick();
    runUntil (300);

    EXPECT_EQ (sendTimes(), (std::vector<juce::int64> { 100, 110, 200 }));
}

TEST_F (JitterFixture, dropsANoteOnThatArrivesAfterItsOwnNoteOff)
{
    now = 10;
    arrive (alice, 1100, juce::MidiMessage::noteOff (1, 60));
    arrive (alice, 1000, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));     // 100 ms before its note-off: stale
    arrive (alice, 1100 - 3001, juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100));
    arrive (alice, 1100, juce::MidiMessage::noteOff (1, 61));
    arrive (alice, 1100 - 3001, juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100));  // older than 3000 ms: played
    buffer.tick();
    runUntil (400);

    ASSERT_EQ (sink.sent.size(), 4u);
    EXPECT_EQ (sink.sent[0].bytes, (std::vector<juce::uint8> { 0x80, 60, 0 }));
    EXPECT_EQ (sink.sent[1].bytes[1], 61);
    EXPECT_EQ (sink.sent[2].bytes[0], 0x80);
    EXPECT_EQ (sink.sent[3].bytes, (std::vector<juce::uint8> { 0x90, 61, 100 }));
}

TEST_F (JitterFixture, departedPeerNotesEndAfterItsLastPendingMessage)
{
    now = 100;
    arrive (alice, 1000, juce::MidiMessage::noteOn (3, 64, (juce::uint8) 90));
    arrive (alice, 1000, juce::MidiMessage::noteOn (2, 62, (juce::uint8) 90));
    buffer.tick();
    now = 101;
    arrive (alice, 901, jitterCc (5));          // 100 ms late: sets the worst
    arrive (alice, 1001, jitterCc (6));         // waits 100: pending until 201
    buffer.release ({ alice, true });
    buffer.tick();

    EXPECT_FALSE (buffer.hasWindowFor (alice));
    EXPECT_FALSE (buffer.remembersNotesOf (alice));
    runUntil (300);

    ASSERT_EQ (sink.sent.size(), 6u);
    EXPECT_EQ (sink.sent[3].bytes[2], 6);
    EXPECT_EQ (sink.sent[3].at, 201);
    // Ascending channel: channel 2 before channel 3, with the pending message's time, after it
    EXPECT_EQ (sink.sent[4].bytes, (std::vector<juce::uint8> { 0x81, 62, 0 }));
    EXPECT_EQ (sink.sent[5].bytes, (std::vector<juce::uint8> { 0x82, 64, 0 }));
    EXPECT_EQ (sink.sent[5].at, 201);
}

TEST_F (JitterFixture, pathChangeEndsHeldNotesAtOnceAndKeepsTheWindow)
{
    now = 100;
    arrive (bob, 1000, juce::MidiMessage::noteOn (1, 40, (juce::uint8) 90));
    arrive (alice, 1000, juce::MidiMessage::noteOn (1, 41, (juce::uint8) 90));
    buffer.tick();
    now = 101;
    buffer.release ({ bob, false });
    buffer.tick();

    ASSERT_EQ (sink.sent.size(), 3u);
    EXPECT_EQ (sink.sent[2].bytes, (std::vector<juce::uint8> { 0x80, 40, 0 }));
    EXPECT_EQ (sink.sent[2].at, 101);
    EXPECT_TRUE (buffer.hasWindowFor (bob));
    EXPECT_TRUE (buffer.remembersNotesOf (bob));

    // A second release finds nothing held
    buffer.release ({ bob, false });
    buffer.tick();
    EXPECT_EQ (sink.sent.size(), 3u);
}

TEST_F (JitterFixture, steadyDeliveryAddsNoDelay)
{
    for (int i = 0; i < 200; ++i)
    {
        now = 1000 + i * 7;
        arrive (alice, 500000 + i * 7, jitterCc (i % 128));
        buffer.tick();
        ASSERT_EQ (sink.sent.size(), (size_t) i + 1);
        ASSERT_EQ (sink.sent.back().at, now);
    }

    EXPECT_EQ (buffer.getNumPending(), 0u);
}

TEST_F (JitterFixture, aSenderClockAtTheEndsOfItsRangePlaysItsNotesAndEndsThem)
{
    // A note played and ended at one reading of the sender's clock, then, after a jump to another, a second
    // note: all four play, in order, within the 250 ms that a message waits at most
    constexpr auto most = std::numeric_limits<juce::int64>::max();
    constexpr auto least = std::numeric_limits<juce::int64>::min();
    struct Case { juce::int64 first, second; };

    for (const auto c : { Case { most, least }, Case { least, most }, Case { 1000, most }, Case { 1000, least },
                          Case { most - 5, most }, Case { least + 5, least } })
    {
        SCOPED_TRACE (std::to_string (c.first) + " then " + std::to_string (c.second));
        JitterRecordingSink caseSink;
        caseSink.now = &now;
        JitterBuffer caseBuffer { caseSink, [this] { return now; } };
        const auto play = [&] (juce::int64 senderTime, const juce::MidiMessage& midi)
        {
            const auto decoded = fromTheWire (senderTime, midi);
            ASSERT_TRUE (decoded.has_value());
            caseBuffer.push ({ decoded->getMidiMessage(), decoded->getSenderTime(), alice });
        };

        now = 100;
        play (c.first, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
        play (c.first, juce::MidiMessage::noteOff (1, 60));
        play (c.second, juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100));
        play (c.second, juce::MidiMessage::noteOff (1, 61));

        for (; now <= 400; ++now)
            caseBuffer.tick();

        std::vector<std::vector<juce::uint8>> played;

        for (const auto& s : caseSink.sent)
            played.push_back (s.bytes);

        EXPECT_EQ (played, (std::vector<std::vector<juce::uint8>> { { 0x90, 60, 100 }, { 0x80, 60, 0 }, { 0x90, 61, 100 }, { 0x80, 61, 0 } }));
    }
}
