#include "DirectSoundSource.h"
#include "MidiIntakeHarness.h"

#include <gd_touchfield/CcNode.h>
#include <gd_touchfield/InputNode.h>
#include <gd_touchfield/NoteNode.h>
#include <gd_touchfield/SoundSourceNode.h>
#include <gd_touchfield/TouchFieldIds.h>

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

namespace
{
    /** A pad input on note 36 with its axis on controller 1, through a note node (note 60) and a controller
        node (controller 7) to the sound source "drums" of this instance, which takes events directly.
    */
    struct PadToSoundSourceGraph
    {
        static constexpr int padNote = 36;
        static constexpr int padController = 1;

        explicit PadToSoundSourceGraph (int blockSizeToUse)
            : blockSize (blockSizeToUse)
        {
            namespace ids = gd_touchfield::TouchFieldIds;

            processor = std::make_unique<RecordingProcessor>();
            processor->setPluginId (1);
            soundSource = std::make_unique<DirectSoundSource> (*processor);
            processor->registerSoundSource ("drums", soundSource.get());

            juce::ValueTree noteMapNode (ids::NOTE), ccMapNode (ids::CCX), soundSourceMapNode (ids::SOUND_SOURCE);
            noteMapNode.setProperty (ids::note, 60, nullptr);
            ccMapNode.setProperty (ids::ccNumber, 7, nullptr);
            soundSourceMapNode.setProperty (ids::id, "drums", nullptr);

            input = std::make_unique<gd_touchfield::InputNode> (*processor, padNote, true);
            note = std::make_unique<gd_touchfield::NoteNode> (*processor, noteMapNode, padNote);
            controller = std::make_unique<gd_touchfield::CcNode> (*processor, ccMapNode, padController);
            sound = std::make_unique<gd_touchfield::SoundSourceNode> (*processor, soundSourceMapNode);

            processor->rebuildGraph ([this]
            {
                using Kind = gd_touchfield::SystemicProcessor::EdgeKind;
                auto* inputEntry = processor->addProcessingEntry (*input);
                auto* noteEntry = processor->addProcessingEntry (*note);
                auto* controllerEntry = processor->addProcessingEntry (*controller);
                auto* soundEntry = processor->addProcessingEntry (*sound);
                processor->addEdge (inputEntry, noteEntry, Kind::flow);
                processor->addEdge (noteEntry, controllerEntry, Kind::flow);
                processor->addEdge (controllerEntry, soundEntry, Kind::flow);
                processor->addEdge (soundEntry, processor->getRootEntry(), Kind::flow);
                processor->enterPipelineEntry (1, inputEntry);
                processor->setNotePipeline (padNote, 1);
                processor->setControllerPipeline (padController, 1);
            });
            processor->prepareMidi (48000.0, blockSize);
            hostMidi.ensureSize (gd_touchfield::SystemicProcessor::graphBufferBytes);
        }

        ~PadToSoundSourceGraph()
        {
            processor->unregisterSoundSource ("drums");
        }

        void fillBlock (int round)
        {
            hostMidi.clear();
            hostMidi.addEvent (juce::MidiMessage::noteOn (1, padNote, (juce::uint8) (40 + round)), 1);
            hostMidi.addEvent (juce::MidiMessage::controllerEvent (1, padController, round), 2);
            hostMidi.addEvent (juce::MidiMessage::noteOff (1, padNote), blockSize - 1);
        }

        int blockSize;
        std::unique_ptr<RecordingProcessor> processor;
        std::unique_ptr<DirectSoundSource> soundSource;
        std::unique_ptr<gd_touchfield::InputNode> input;
        std::unique_ptr<gd_touchfield::NoteNode> note;
        std::unique_ptr<gd_touchfield::CcNode> controller;
        std::unique_ptr<gd_touchfield::SoundSourceNode> sound;
        FakePlayHead playHead;
        juce::MidiBuffer hostMidi;
    };
}

TEST (ProcessMidiAllocationTest, padNotesReachAnInstanceSoundSourceWithoutAllocating)
{
    if (! TAVO_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "allocations are counted only without sanitizers";

    for (const auto blockSize : { 32, 512 })
    {
        SCOPED_TRACE (blockSize);
        PadToSoundSourceGraph graph (blockSize);

        // The path is really there: a pad touch arrives as the mapped note and controller
        graph.fillBlock (0);
        graph.processor->processMidi (graph.hostMidi, blockSize, &graph.playHead);
        EXPECT_EQ (graph.soundSource->takeEvents(),
                   (std::vector<juce::String> { "1:90 3c 28", "2:b0 07 00", juce::String (blockSize - 1) + ":80 3c 00" }));

        int allocations = 0;
        constexpr int rounds = 40;

        for (int round = 1; round <= rounds; ++round)
        {
            graph.fillBlock (round);

            {
                allocationsWhileArmed = 0;
                ArmedScope scope;
                graph.processor->processMidi (graph.hostMidi, blockSize, &graph.playHead);
                allocations += allocationsWhileArmed.load();
            }

            graph.processor->sendQueuedMessages();
            graph.processor->takeSent();
        }

        EXPECT_EQ (allocations, 0);

        const auto events = graph.soundSource->takeEvents();
        ASSERT_EQ (events.size(), (size_t) rounds * 3);
        EXPECT_EQ (events[3], "1:90 3c 2a");
        EXPECT_EQ (events[4], "2:b0 07 02");
        EXPECT_EQ (graph.soundSource->messagesHandled.load(), 0);
    }
}
