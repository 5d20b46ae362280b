#include "MidiIntakeHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

// Sanitizers bring allocators of their own, which a replaced operator new would fight with
#if defined (__SANITIZE_THREAD__) || defined (__SANITIZE_ADDRESS__)
 #define TAVO_COUNTS_ALLOCATIONS 0
#elif defined (__has_feature)
 #if __has_feature (thread_sanitizer) || __has_feature (address_sanitizer)
  #define TAVO_COUNTS_ALLOCATIONS 0
 #endif
#endif

#ifndef TAVO_COUNTS_ALLOCATIONS
 #define TAVO_COUNTS_ALLOCATIONS 1
#endif

// Every allocation of this test executable goes through here; only those made while the audio path runs
// on the armed thread are counted.
namespace
{
    std::atomic<bool> armed { false };
    std::atomic<std::thread::id> armedThread;
    std::atomic<int> allocationsWhileArmed { 0 };

    void noteAllocation() noexcept
    {
        if (armed.load (std::memory_order_relaxed) && std::this_thread::get_id() == armedThread.load())
            allocationsWhileArmed.fetch_add (1);
    }

    struct ArmedScope
    {
        ArmedScope()
        {
            armedThread.store (std::this_thread::get_id());
            armed = true;
        }

        ~ArmedScope()  { armed = false; }
    };
}

#if TAVO_COUNTS_ALLOCATIONS
void* operator new (std::size_t size)
{
    noteAllocation();

    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    return operator new (size);
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return std::malloc (size == 0 ? 1 : size);
}

void* operator new[] (std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new (size, tag);
}

void operator delete (void* p) noexcept                          { std::free (p); }
void operator delete[] (void* p) noexcept                        { std::free (p); }
void operator delete (void* p, std::size_t) noexcept             { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept           { std::free (p); }
#endif

using namespace session_test;

TEST (ProcessMidiAllocationTest, theAudioPathAllocatesNothing)
{
    if (! TAVO_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "allocations are counted only without sanitizers";

    // The counter itself sees an allocation made while it is armed
    {
        allocationsWhileArmed = 0;
        ArmedScope scope;
        auto probe = std::make_unique<std::array<char, 64>>();
        EXPECT_EQ (probe->size(), 64u);
    }

    EXPECT_GE (allocationsWhileArmed.load(), 1);

    for (const auto blockSize : { 32, 512 })
    {
        SCOPED_TRACE (blockSize);
        IntakeHarness harness (blockSize, 1);
        std::vector<juce::Uuid> senders (16);

        // Warm up: every sender gets its slot and the outbox its blocks
        for (auto& sender : senders)
            harness.receive (sender, juce::MidiMessage::noteOn (1, 1, (juce::uint8) 1), 1000);

        harness.runBlocks (4);
        harness.processor->sendQueuedMessages();

        int allocations = 0;

        for (int round = 0; round < 20; ++round)
        {
            for (size_t s = 0; s < senders.size(); ++s)
            {
                const auto note = (int) (s * 4 + (size_t) round % 4);
                harness.receive (senders[s], juce::MidiMessage::noteOn (1 + (int) s % 16, note, (juce::uint8) 90), 1000 + round * 5);
                harness.receive (senders[s], juce::MidiMessage::controllerEvent (1, 1, round), 1000 + round * 5);

                if (round % 3 == 0)
                    harness.receive (senders[s], juce::MidiMessage::noteOff (1 + (int) s % 16, note), 1001 + round * 5);
            }

            if (round == 10)
                harness.processor->peerMessagesMayBeLost (senders[3]);

            if (round == 15)
                harness.processor->releaseDepartedPeer (senders[5]);

            harness.hostMidi.clear();
            harness.hostMidi.addEvent (juce::MidiMessage::noteOn (10, 100, (juce::uint8) 64), 0);
            harness.hostMidi.addEvent (juce::MidiMessage::noteOff (10, 100), blockSize - 1);

            {
                allocationsWhileArmed = 0;
                ArmedScope scope;
                harness.processor->processMidi (harness.hostMidi, blockSize, &harness.playHead);
                allocations += allocationsWhileArmed.load();
            }

            harness.processor->sendQueuedMessages();
            harness.processor->takeSent();
        }

        EXPECT_EQ (allocations, 0);
    }
}
