/*
 * Checks the queue that carries OSC messages and raw MIDI replays to a consumer: what is pushed
 * comes out in order and intact, what does not fit is refused and counted, and the consumer sleeps
 * while nothing is queued. The tests push records and read them back with drainAll, which copies
 * what drain hands to its callback. The last test runs the consumer on a thread of its own,
 * alternating between draining and waiting.
 */
#include <gd_touchfield/Outbox.h>

#include "SessionTestDoubles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using gd_touchfield::Outbox;
using namespace session_test;

namespace
{
    // Holds copies, so a test can look at a record after drain has returned instead of relying on
    // the callback's pointers.
    struct Read
    {
        Outbox::Record record;
        std::optional<gd_networking::OSCMessage> message;
        juce::String text;
        std::vector<juce::uint8> replay;
    };

    std::vector<Read> drainAll (Outbox& outbox)
    {
        std::vector<Read> all;

        outbox.drain ([&] (const Outbox::Record& record, const gd_networking::OSCMessage* message,
                           const juce::String& text, const juce::MidiMessage* replay)
        {
            Read read { record, {}, text, {} };

            // A record carries a message or a replay, and the pointer for the other is null, so
            // both are tested before use.
            if (message != nullptr)
                read.message.emplace (*message);

            if (replay != nullptr)
                read.replay.assign (replay->getRawData(), replay->getRawData() + replay->getRawDataSize());

            all.push_back (std::move (read));
        });

        return all;
    }
}

TEST (OutboxTest, messagesComeOutAsTheyWentInWithTheirRecords)
{
    Outbox outbox (4096);
    const juce::Uuid peer;

    gd_networking::OSCMessage message (juce::OSCAddressPattern ("/set-attribute"));
    // The arguments differ in type and length, with a negative int, non-ASCII text, a three-byte
    // blob and an empty string. OSC pads strings and blobs to four bytes, so a slip in a length
    // would shift what follows.
    message.addInt32 (-5);
    message.addFloat32 (0.25f);
    message.addString (juce::String::fromUTF8 ("gr\xc3\xbcn"));
    message.addBlob (juce::MemoryBlock ("\x90\x3c\x64", 3));
    message.addString ({});
    message.addColour (juce::OSCColour::fromInt32 (0x11223344));

    Outbox::Record record;
    record.kind = Outbox::Kind::soundSourceAction;
    record.target = peer;
    record.first = 40;
    record.second = -1;

    ASSERT_TRUE (outbox.push (record, message.getAddressText(), message, "kit"));
    const juce::uint8 replay[] = { 0xB2, 1, 5 };
    ASSERT_TRUE (outbox.pushReplay (replay, 3));

    const auto all = drainAll (outbox);
    ASSERT_EQ (all.size(), 2u);

    EXPECT_EQ (all[0].record.kind, Outbox::Kind::soundSourceAction);
    EXPECT_EQ (all[0].record.target, peer);
    EXPECT_EQ (all[0].record.first, 40);
    EXPECT_EQ (all[0].record.second, -1);
    EXPECT_EQ (all[0].text, "kit");
    ASSERT_TRUE (all[0].message.has_value());
    // Comparing the bytes covers the address, the argument types and the values at once.
    EXPECT_EQ (all[0].message->toBytes(), message.toBytes());

    EXPECT_EQ (all[1].record.kind, Outbox::Kind::replayToAll);
    EXPECT_EQ (all[1].replay, (std::vector<juce::uint8> { 0xB2, 1, 5 }));
    EXPECT_TRUE (outbox.isEmpty());
}

TEST (OutboxTest, aFullOutboxDropsAndCountsWhatDoesNotFitAndKeepsTheRest)
{
    // Ten blobs of 200 bytes are 2000 bytes, so they cannot all fit in 1024, while the first ones
    // can.
    Outbox outbox (1024);
    gd_networking::OSCMessage message (juce::OSCAddressPattern ("/x"));
    message.addBlob (juce::MemoryBlock (200, true));

    int pushed = 0;

    for (int i = 0; i < 10; ++i)
        pushed += outbox.push ({}, "/x", message) ? 1 : 0;

    EXPECT_LT (pushed, 10);
    EXPECT_GT (pushed, 0);
    // Each refused push counts once, and the drain that follows must find exactly the accepted
    // ones.
    EXPECT_EQ (outbox.getNumDropped(), 10 - pushed);
    EXPECT_EQ ((int) drainAll (outbox).size(), pushed);

    // Room again once read, also across the ring's end
    for (int round = 0; round < 20; ++round)
    {
        // Twenty rounds move at least 4000 bytes through 1024, so the write position passes the
        // end several times.
        ASSERT_TRUE (outbox.push ({}, "/x", message));
        const auto all = drainAll (outbox);
        ASSERT_EQ (all.size(), 1u);
        EXPECT_EQ (all[0].message->toBytes(), message.toBytes());
    }
}

TEST (OutboxTest, theConsumerSleepsUntilARecordIsQueuedAndWakesForIt)
{
    Outbox outbox (4096);
    std::atomic<bool> running { true };
    std::atomic<int> wakes { 0 }, read { 0 };

    std::thread consumer ([&]
    {
        while (running)
        {
            // A record pushed after this drain but before the wait must still end the wait, or it
            // would lie unread until the deadline below.
            read += (int) drainAll (outbox).size();
            outbox.waitForRecords();
            ++wakes;
        }
    });

    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    // wakes rises when waitForRecords() returns, so a wait that timed out and polled would show up
    // here.
    EXPECT_EQ (wakes.load(), 0) << "nothing queued: the consumer sleeps";

    gd_networking::OSCMessage message (juce::OSCAddressPattern ("/note-on"));
    message.addInt32 (60);

    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE (outbox.push ({}, "/note-on", message));
        // A deadline turns a lost wake-up into a failed check instead of a test that hangs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (2);

        while (read.load() < i + 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        EXPECT_EQ (read.load(), i + 1) << "each record wakes the consumer";
    }

    // Cleared before the wake: a consumer woken first could still see true, go back to sleep and
    // leave join() waiting.
    running = false;
    outbox.wakeConsumer();
    consumer.join();
}
