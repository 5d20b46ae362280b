/*
 * Checks that running MIDI blocks makes no heap calls: with messages from peers, notes through
 * node graphs, sends to various destinations, quantized steps, blocks at rest, and floods. The
 * usual course is to warm the processor up, fill the host buffer, count heap calls around the
 * block alone, and then collect what was sent or played outside the count. Most tests also compare
 * what was played, because a count of zero means little if nothing ran. Two fixtures wire their
 * graphs by hand; the later tests load a pad map through a session.
 */
#include "DirectSoundSource.h"
#include "HeapCallCounter.h"
#include "MapSession.h"
#include "MidiIntakeHarness.h"

#include <gd_touchfield/ActionNode.h>
#include <gd_touchfield/CcNode.h>
#include <gd_touchfield/InputNode.h>
#include <gd_touchfield/MakeNoteMessage.h>
#include <gd_touchfield/NoteNode.h>
#include <gd_touchfield/NoteOffMessage.h>
#include <gd_touchfield/NoteOnMessage.h>
#include <gd_touchfield/SoundSourceNode.h>
#include <gd_touchfield/SetAttributeMessage.h>
#include <gd_touchfield/TouchFieldIds.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <thread>

using namespace session_test;

namespace
{
    // Counts the heap calls made while the callable runs. The std::function is built by the caller
    // before the counter exists and destroyed after it is gone, so storage for a large capture
    // does not add to the count.
    int countArmed (const std::function<void()>& run)
    {
        const heap_calls::Counter counter;
        run();
        return counter.count();
    }
}

TEST (ProcessMidiAllocationTest, theCounterSeesEveryKindOfHeapCall)
{
    TAVO_SKIP_UNLESS_COUNTING_HEAP_CALLS();

    struct Case
    {
        const char* name;
        std::function<void()> call;
        // A lower bound, since a library may make further heap calls of its own for the same
        // operation.
        int atLeast;
    };

    // Each pointer goes through heap_calls::sink, because a compiler may drop an allocation that
    // nothing uses together with its free. The minimum counts both ends: realloc needs 3, for the
    // malloc, the realloc and the free.
    const Case cases[] = {
        { "operator new and delete", [] { auto made = std::make_unique<std::array<char, 64>>(); heap_calls::sink = made.get(); }, 2 },
        { "malloc and free",         [] { heap_calls::sink = std::malloc (100); std::free (heap_calls::sink); }, 2 },
        { "calloc and free",         [] { heap_calls::sink = std::calloc (10, 10); std::free (heap_calls::sink); }, 2 },
        { "realloc",                 [] { heap_calls::sink = std::malloc (10); heap_calls::sink = std::realloc (heap_calls::sink, 100000); std::free (heap_calls::sink); }, 3 },
        { "posix_memalign",          [] { void* memory = nullptr; juce::ignoreUnused (posix_memalign (&memory, 64, 100)); heap_calls::sink = memory; std::free (memory); }, 2 },
        { "aligned_alloc",           [] { heap_calls::sink = aligned_alloc (64, 128); std::free (heap_calls::sink); }, 2 },
        { "a juce::String",          [] { const juce::String text ("long enough to need the heap, whatever the string"); heap_calls::sink = (void*) text.toRawUTF8(); }, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_GE (countArmed (c.call), c.atLeast);
    }

    // The malloc stands outside the count, so exactly one call remains, the free.
    heap_calls::sink = std::malloc (10);
    EXPECT_EQ (countArmed ([] { std::free (heap_calls::sink); }), 1) << "a free alone is a heap call too";
}

TEST (ProcessMidiAllocationTest, theAudioPathAllocatesNothing)
{
    TAVO_SKIP_UNLESS_COUNTING_HEAP_CALLS();

    for (const auto blockSize : { 32, 512 })
    {
        SCOPED_TRACE (blockSize);
        IntakeHarness harness (blockSize, 1);
        // A default juce::Uuid is a new random one, so these are 16 different senders.
        std::vector<juce::Uuid> senders (16);

        // Warm up: every sender gets its slot and the outbox its blocks
        for (auto& sender : senders)
            harness.receive (sender, juce::MidiMessage::noteOn (1, 1, (juce::uint8) 1), 1000);

        harness.runBlocks (4);
        harness.processor->sendQueuedMessages();

        // Summed over all rounds, so an allocation in any single block fails the test.
        int allocations = 0;

        for (int round = 0; round < 20; ++round)
        {
            for (size_t s = 0; s < senders.size(); ++s)
            {
                // Gives each sender four notes of its own, repeated every four rounds: sender 2 in
                // round 7 plays 2 * 4 + 3 = 11. The highest is 15 * 4 + 3 = 63, so the notes stay
                // in the MIDI range and no two senders share one.
                const auto note = (int) (s * 4 + (size_t) round % 4);
                harness.receive (senders[s], juce::MidiMessage::noteOn (1 + (int) s % 16, note, (juce::uint8) 90), 1000 + round * 5);
                harness.receive (senders[s], juce::MidiMessage::controllerEvent (1, 1, round), 1000 + round * 5);

                // Only every third round ends its note at once. The other notes stay open across
                // blocks, so the counted blocks also run with notes held.
                if (round % 3 == 0)
                    harness.receive (senders[s], juce::MidiMessage::noteOff (1 + (int) s % 16, note), 1001 + round * 5);
            }

            // Round 10 sends no note-off (10 % 3 is 1), so this sender has a note open when the
            // loss is reported, and the counted block right after it has to cope with both.
            if (round == 10)
                harness.processor->peerMessagesMayBeLost (senders[3]);

            // This sender leaves with note 22 of round 14 still open. The loop goes on receiving
            // from it in rounds 16 to 19, so messages after the departure are counted too.
            if (round == 15)
                harness.processor->releaseDepartedPeer (senders[5]);

            // processMidi leaves its output in this same buffer, so it must be emptied before each
            // block. The two host events sit on the first and the last sample, the ends of the
            // valid range.
            harness.hostMidi.clear();
            harness.hostMidi.addEvent (juce::MidiMessage::noteOn (10, 100, (juce::uint8) 64), 0);
            harness.hostMidi.addEvent (juce::MidiMessage::noteOff (10, 100), blockSize - 1);

            {
                // The counter lives in a scope of its own, so that filling the buffer before it
                // and draining the queues after it stay out of the count.
                const heap_calls::Counter counter;
                harness.processor->processMidi (harness.hostMidi, blockSize, &harness.playHead);
                allocations += counter.count();
            }

            // Emptied after each block, so that what is queued or recorded does not pile up over
            // the rounds.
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

        // Builds the whole chain in the order its parts need: the processor, the registered sound
        // source, the nodes with their map settings, the graph, and last the preparation for the
        // block size.
        explicit PadToSoundSourceGraph (int blockSizeToUse)
            : blockSize (blockSizeToUse)
        {
            namespace ids = gd_touchfield::TouchFieldIds;

            processor = std::make_unique<RecordingProcessor>();
            processor->setPluginId (1);
            soundSource = std::make_unique<DirectSoundSource> (*processor);
            // The sound source node finds its target by this name, so it must match the id
            // property set on its map node below.
            processor->registerSoundSource ("drums", soundSource.get());

            juce::ValueTree noteMapNode (ids::NOTE), ccMapNode (ids::CCX), soundSourceMapNode (ids::SOUND_SOURCE);
            noteMapNode.setProperty (ids::note, 60, nullptr);
            ccMapNode.setProperty (ids::ccNumber, 7, nullptr);
            soundSourceMapNode.setProperty (ids::id, "drums", nullptr);

            input = std::make_unique<gd_touchfield::InputNode> (*processor, padNote, true);
            note = std::make_unique<gd_touchfield::NoteNode> (*processor, noteMapNode, padNote);
            controller = std::make_unique<gd_touchfield::CcNode> (*processor, ccMapNode, padController);
            sound = std::make_unique<gd_touchfield::SoundSourceNode> (*processor, soundSourceMapNode);

            // The entries form one line: input, note, controller, sound source, root. Each node
            // passes on what it does not change, so a note mapped by the note node still travels
            // through the controller node to the sound source.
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
                // Makes the input the entrance of pipeline 1. Without the two assignments after
                // it, host note 36 and controller 1 would not be led into this chain.
                processor->enterPipelineEntry (1, inputEntry);
                processor->setNotePipeline (padNote, 1);
                processor->setControllerPipeline (padController, 1);
            });
            processor->prepareMidi (48000.0, blockSize);
            // Reserves the host buffer up front, because a MidiBuffer that has to grow while
            // processMidi writes its output would allocate inside the count.
            hostMidi.ensureSize (gd_touchfield::SystemicProcessor::graphBufferBytes);
        }

        // Takes the name out of the processor while the sound source still exists; the members are
        // destroyed only after this body.
        ~PadToSoundSourceGraph()
        {
            processor->unregisterSoundSource ("drums");
        }

        // Replaces the host buffer with one touch: note-on, controller, note-off. The velocity 40
        // + round and the controller value round differ from block to block, so a received event
        // can be traced to its round. Rounds up to 87 keep the velocity within 127.
        void fillBlock (int round)
        {
            hostMidi.clear();
            hostMidi.addEvent (juce::MidiMessage::noteOn (1, padNote, (juce::uint8) (40 + round)), 1);
            hostMidi.addEvent (juce::MidiMessage::controllerEvent (1, padController, round), 2);
            hostMidi.addEvent (juce::MidiMessage::noteOff (1, padNote), blockSize - 1);
        }

        int blockSize;
        // Declared before the sound source and the nodes, which are built on a reference to it:
        // members are destroyed in reverse order, so the processor goes after them.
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
    TAVO_SKIP_UNLESS_COUNTING_HEAP_CALLS();

    for (const auto blockSize : { 32, 512 })
    {
        SCOPED_TRACE (blockSize);
        PadToSoundSourceGraph graph (blockSize);

        // The path is really there: a pad touch arrives as the mapped note and controller
        graph.fillBlock (0);
        graph.processor->processMidi (graph.hostMidi, blockSize, &graph.playHead);
        // Round 0 has velocity 40, hex 28, and controller value 0. Note 36 arrives as 60, hex 3c,
        // and controller 1 as 7, each on the sample where the host put it. Taking the events here
        // also leaves the source empty for the counted rounds.
        EXPECT_EQ (graph.soundSource->takeEvents(),
                   (std::vector<juce::String> { "1:90 3c 28", "2:b0 07 00", juce::String (blockSize - 1) + ":80 3c 00" }));

        int allocations = 0;
        constexpr int rounds = 40;

        // Starts at 1 because round 0 was the warm-up. The sound source is not emptied in between,
        // so its events of all 40 rounds are there for the check at the end.
        for (int round = 1; round <= rounds; ++round)
        {
            graph.fillBlock (round);

            {
                const heap_calls::Counter counter;
                graph.processor->processMidi (graph.hostMidi, blockSize, &graph.playHead);
                allocations += counter.count();
            }

            graph.processor->sendQueuedMessages();
            graph.processor->takeSent();
        }

        EXPECT_EQ (allocations, 0);

        const auto events = graph.soundSource->takeEvents();
        // Three events a round make 120. It must be an ASSERT, since the next checks read the
        // vector by index.
        ASSERT_EQ (events.size(), (size_t) rounds * 3);
        // Index 3 is the first event of the second counted round, round 2: velocity 42, hex 2a,
        // followed by controller value 2.
        EXPECT_EQ (events[3], "1:90 3c 2a");
        EXPECT_EQ (events[4], "2:b0 07 02");
        // Zero shows that the events took the direct way into the source and not the way of
        // messages.
        EXPECT_EQ (graph.soundSource->messagesHandled.load(), 0);
    }
}

namespace
{
    /** Every note of the host passes an action node whose SENDs are the case's; pipeline 2 is a pad input on
        note 60 that plays make-notes (what it plays is the graph's output), "kit" a sound source of this
        instance that takes events directly, and plugin 3 another instance.
    */
    struct SendingGraph
    {
        // Sets up pipeline 1 with the action node and pipeline 2 with the pad input, and sends
        // every host note into pipeline 1. The sends become children of one ACTION tree, which the
        // action node is built from.
        explicit SendingGraph (int blockSizeToUse, const std::vector<juce::ValueTree>& sends)
            : blockSize (blockSizeToUse)
        {
            namespace ids = gd_touchfield::TouchFieldIds;

            processor = std::make_unique<RecordingProcessor>();
            processor->setPluginId (1);
            soundSource = std::make_unique<DirectSoundSource> (*processor);
            processor->registerSoundSource ("kit", soundSource.get());

            juce::ValueTree action (ids::ACTION);

            // A ValueTree can have only one parent, and the sends of a case build a graph for each
            // block size, so the graph takes copies.
            for (const auto& send : sends)
                action.appendChild (send.createCopy(), nullptr);

            processor->rebuildGraph ([this, action]
            {
                using Kind = gd_touchfield::SystemicProcessor::EdgeKind;

                // The entries are made from the nodes while the pipelines are still held here.
                // Moving the unique_ptrs into the processor afterwards does not move the pipelines
                // themselves, so a node reference taken before stays valid.
                auto chain = std::make_unique<gd_touchfield::Pipeline>();
                chain->addNode (std::make_unique<gd_touchfield::ActionNode> (*processor, action, std::nullopt, std::nullopt, std::nullopt));
                auto* actionEntry = processor->addProcessingEntry (*chain->getNode (0));

                auto pad = std::make_unique<gd_touchfield::Pipeline>();
                pad->addNode (std::make_unique<gd_touchfield::InputNode> (*processor, 60, true));
                auto* padEntry = processor->addProcessingEntry (*pad->getNode (0));
                auto* outputEntry = processor->addProcessingEntry (padOutput);

                processor->addPipeline (1, std::move (chain));
                processor->addPipeline (2, std::move (pad));
                processor->enterPipelineEntry (1, actionEntry);
                // The action's entry is joined to the pad input by a send edge and has no flow
                // edge to the root. The host's own note therefore does not come out, and the
                // output holds just what the pad input plays.
                processor->addEdge (actionEntry, padEntry, Kind::send);
                processor->addEdge (padEntry, outputEntry, Kind::flow);
                processor->addEdge (outputEntry, processor->getRootEntry(), Kind::flow);
                // Ties plugin 3 to a peer with a random id, so that sends naming that plugin are
                // for another instance and leave as messages.
                processor->setPeerOfPlugin (3, remotePeer);

                for (int n = 0; n < 128; ++n)
                    processor->setNotePipeline (n, 1);
            });
            processor->prepareMidi (48000.0, blockSize);
            hostMidi.ensureSize (gd_touchfield::SystemicProcessor::graphBufferBytes);
        }

        // The name must be given up before the sound source is destroyed along with the members.
        ~SendingGraph()
        {
            processor->unregisterSoundSource ("kit");
        }

        /** One block with a note-on and a note-off of the host; returns the graph's output. */
        std::vector<juce::String> runBlock (int round, bool armed)
        {
            // Note 64 is hex 40. The velocity stays within 40 to 119 for any round from 0 up, and
            // round 39 gives 79, the hex 4f that the checks expect.
            hostMidi.clear();
            hostMidi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) (40 + round % 80)), 1);
            hostMidi.addEvent (juce::MidiMessage::noteOff (1, 64), blockSize - 1);

            // Only armed blocks add to the total. The texts below are made after the count has
            // ended, as building them needs the heap.
            if (armed)
                allocations += countArmed ([this] { processor->processMidi (hostMidi, blockSize, &playHead); });
            else
                processor->processMidi (hostMidi, blockSize, &playHead);

            return eventTexts (hostMidi);
        }

        /** What left the audio thread since the last call: sent messages, then widget actions. */
        void collect()
        {
            // Hands on what the blocks queued before reading it back. Messages to /replay are left
            // out, so that the remote list can be compared with the sends of the case alone. The
            // lists grow with each call until the caller clears them.
            processor->sendQueuedMessages();

            for (auto& sent : processor->takeSent())
                if (sent.message.getAddressText() != "/replay")
                    remote.push_back (sent.message.getAddressText() + " " + juce::StringArray (argumentTexts (sent.message).data(), (int) argumentTexts (sent.message).size()).joinIntoString (" "));

            for (auto& action : processor->takeWidgetActions())
                widgets.push_back (juce::String (action.pluginId) + ":" + juce::String (action.widgetId) + " "
                                   + action.message.getAddressText() + " "
                                   + juce::StringArray (argumentTexts (action.message).data(), (int) argumentTexts (action.message).size()).joinIntoString (" "));

            // Counts the entries and ignores what they say; the test just needs to see that the
            // actions were logged.
            processor->readActionLog ([this] (const auto&) { ++logged; });
        }

        // Writes each event as its sample position, a colon and its bytes in hex, such as "3:90 3c
        // 4f".
        static std::vector<juce::String> eventTexts (const juce::MidiBuffer& buffer)
        {
            std::vector<juce::String> texts;

            for (const auto e : buffer)
                texts.push_back (juce::String (e.samplePosition) + ":" + juce::String::toHexString (e.data, e.numBytes));

            return texts;
        }

        int blockSize;
        // Default construction gives a random id, so it differs from graph to graph.
        const juce::Uuid remotePeer;
        std::unique_ptr<RecordingProcessor> processor;
        std::unique_ptr<DirectSoundSource> soundSource;
        PassThroughStage padOutput;         // what the pad input plays, as the graph's output
        FakePlayHead playHead;
        juce::MidiBuffer hostMidi;
        int allocations = 0;
        int logged = 0;
        std::vector<juce::String> remote, widgets;
    };
}

TEST (ProcessMidiAllocationTest, sendsToEveryKindOfDestinationAllocateNothing)
{
    TAVO_SKIP_UNLESS_COUNTING_HEAP_CALLS();

    struct Case
    {
        const char* name;
        std::vector<juce::ValueTree> sends;
        // Runs after the last block, with the graph holding only what that block sent and the
        // output it returned.
        std::function<void (SendingGraph&, const std::vector<juce::String>& lastOutput)> check;
    };

    // The expected values follow from the last round, 39: note-on 64 with velocity 79 on sample 1,
    // and its note-off with velocity 0 on the block's last sample.
    const Case cases[] = {
        { "sound source of this instance",
          { makeSend ("note-on", "sound-source:kit", "@forward"),
            makeSend ("note-off", "plugin:1:sound-source:kit", "@forward") },
          [] (SendingGraph& g, const std::vector<juce::String>&)
          {
              // The last block's note and its note-off, on our channel, as bare events
              EXPECT_EQ (g.soundSource->takeEvents(), (std::vector<juce::String> { "1:91 40 4f", juce::String (g.blockSize - 1) + ":81 40 00" }));
              EXPECT_EQ (g.soundSource->messagesHandled.load(), 0);
          } },

        { "make-note to a pad input",
          { makeSend ("note-on", "pipeline:2:0", "make-note", { { "i", "@velocity" }, { "i", "@samplePosition + 2" }, { "i", "@min (note, 0)" } }) },
          [] (SendingGraph& g, const std::vector<juce::String>& lastOutput)
          {
              // The pad input plays note 60 at the note-on's position plus 2, with the note-on's velocity
              EXPECT_EQ (lastOutput, (std::vector<juce::String> { "3:90 3c 4f", "3:80 3c 00" }));
              juce::ignoreUnused (g);
          } },

        { "another instance",
          { makeSend ("note-on", "plugin:3:sound-source:kit", "@forward"),
            makeSend ("note-off", "plugin:3:pipeline:40:1", "make-note", { { "i", "@velocity" }, { "i", "0" }, { "i", "100" } }),
            makeSend ("note-on", "plugin:3:group:2", "set-attribute", { { "s", "note" }, { "s", "61" } }) },
          [] (SendingGraph& g, const std::vector<juce::String>&)
          {
              // The messages come in the order of the events that set them off, not of the sends:
              // both note-on sends stand before the make-note, although that is second in the
              // list.
              ASSERT_EQ (g.remote.size(), 3u);
              // Compares the address alone and leaves the arguments of the forwarded note open.
              EXPECT_EQ (g.remote[0].upToFirstOccurrenceOf (" ", false, false), "/sound-source-action/kit/note-on");
              EXPECT_EQ (g.remote[1], "/group-action/2/set-attribute s:note s:61");
              EXPECT_EQ (g.remote[2], "/pipeline-action/40/1/make-note i:0 i:0 i:100");
          } },

        { "actions that this instance's handlers read again",
          { makeSend ("note-on", "pipeline:2:0", "disable"),
            makeSend ("note-off", "pipeline:2:0", "enable"),
            makeSend ("note-on", "sound-source:kit", "choke") },
          [] (SendingGraph& g, const std::vector<juce::String>&)
          {
              // They reach their handlers from the outbox's thread; nothing goes to the room
              EXPECT_TRUE (g.remote.empty());
              EXPECT_EQ (g.soundSource->messagesHandled.load(), 0);
          } },

        { "widgets",
          { makeSend ("note-on", "widget:5", "set-attribute", { { "s", "colour" }, { "s", "red" } }),
            makeSend ("note-off", "plugin:7:widget:6", "set-attribute", { { "s", "value" }, { "f", "@note / 128" } }) },
          [] (SendingGraph& g, const std::vector<juce::String>&)
          {
              // A destination without a plugin gets this instance's id, 1. The expression is
              // worked out for the note at hand: 64 / 128 is 0.5, sent as a float.
              ASSERT_EQ (g.widgets.size(), 2u);
              EXPECT_EQ (g.widgets[0], "1:5 /set-attribute s:colour s:red");
              EXPECT_EQ (g.widgets[1], "7:6 /set-attribute s:value f:0.5");
          } },
    };

    for (const auto& c : cases)
    {
        for (const auto blockSize : { 32, 512 })
        {
            SCOPED_TRACE (juce::String (c.name) + ", block " + juce::String (blockSize));
            SendingGraph graph (blockSize, c.sends);

            // The first blocks may find the outbox's thread and the sound source's storage cold
            for (int round = 0; round < 3; ++round)
                graph.runBlock (round, false);

            // Drops what the warm-up blocks sent, so that the check does not see it. The log count
            // is not reset, as it only has to be above zero.
            graph.collect();
            graph.remote.clear();
            graph.widgets.clear();
            graph.soundSource->takeEvents();

            constexpr int rounds = 40;
            std::vector<juce::String> output;

            for (int round = 0; round < rounds; ++round)
            {
                // Overwritten each round, so the check gets the output of the last block.
                output = graph.runBlock (round, true);

                // The last round's results are kept for the check, while those of earlier rounds
                // are thrown away. Without this, the lists would hold 40 blocks and the expected
                // single events would not match.
                if (round < rounds - 1)
                {
                    graph.collect();
                    graph.remote.clear();
                    graph.widgets.clear();
                    graph.soundSource->takeEvents();
                }
            }

            EXPECT_EQ (graph.allocations, 0);

            // The sends really went where they name
            graph.collect();
            c.check (graph, output);
            EXPECT_GT (graph.logged, 0);
        }
    }
}

TEST (ProcessMidiAllocationTest, aBurstOfThreeThousandRoomEventsAllocatesNothing)
{
    TAVO_SKIP_UNLESS_COUNTING_HEAP_CALLS();

    constexpr int burst = 3000;

    for (const auto blockSize : { 32, 512 })
    {
        SCOPED_TRACE (blockSize);
        IntakeHarness harness (blockSize, 0);
        const juce::Uuid sender;

        // The sender's queue and slot are made when it is first heard (on the socket thread, here)
        harness.receive (sender, juce::MidiMessage::controllerEvent (1, 1, 1), 1000);
        harness.runBlocks (2);
        harness.processor->sendQueuedMessages();
        harness.processor->takeSent();

        // All 3000 messages carry the same time stamp and arrive before the next block. The number
        // k is spread over controller and value, so no two are alike: k = 2999 becomes controller
        // 23, value 55, on channel 8.
        for (int k = 0; k < burst; ++k)
            harness.receive (sender, juce::MidiMessage::controllerEvent (1 + k % 16, (k >> 7) & 0x7F, k & 0x7F), 1000);

        int allocations = 0;
        int played = 0;

        // The burst may be spread over many blocks, so the loop runs until all has been played.
        // The limit of 200 makes a lost event fail the comparison below instead of looping
        // forever.
        for (int block = 0; block < 200 && played < burst; ++block)
        {
            harness.hostMidi.clear();
            allocations += countArmed ([&] { harness.processor->processMidi (harness.hostMidi, blockSize, &harness.playHead); });
            // After the call the host buffer holds the block's output, and as it went in empty,
            // its events are those of the burst.
            played += harness.hostMidi.getNumEvents();
            harness.processor->sendQueuedMessages();
            harness.processor->takeSent();
        }

        EXPECT_EQ (played, burst);
        EXPECT_EQ (allocations, 0);
    }
}

TEST (ProcessMidiAllocationTest, stepsShakesSlideScalesAndTheQuantizerAllocateNothing)
{
    TAVO_SKIP_UNLESS_COUNTING_HEAP_CALLS();

    // Pad 36 through three steps (one of them quantized on its own, its note-offs too), pad 37 shaken along
    // controller 2, pad 38 sliding along controller 3; the group quantizes everything onto 512 lines a bar, so that
    // short blocks see many
    const juce::String pads = R"(
        <PAD widgetId="1"><TOUCH pipelineId="10" note="36"><STEPS loop="1" loopEnd="2">
            <STEP pipelineId="11"><NOTE note="60"/></STEP><STEP pipelineId="12"><NOTE note="62"/><QUANTIZER grid="1024" quantizeNoteOff="1"/></STEP>
            <STEP pipelineId="13"><NOTE note="64"/></STEP></STEPS></TOUCH></PAD>
        <PAD widgetId="2"><TOUCH pipelineId="20" note="37" ccx="2"><SHAKE_X threshold="5">
            <UP pipelineId="21"><NOTE note="70"/></UP><DOWN pipelineId="22"><NOTE note="50"/></DOWN></SHAKE_X></TOUCH></PAD>
        <PAD widgetId="3"><TOUCH pipelineId="30" note="38" ccx="3"><SLIDE_SCALE_X scaleUp="60 62 64 65 67" scaleDown="72 74"/></TOUCH></PAD>)";

    for (const auto blockSize : { 32, 512 })
    {
        SCOPED_TRACE (blockSize);
        session_test::MapSession session (pads, blockSize, "<QUANTIZER grid=\"512\" quantizeCc=\"1\"/>");
        // The map must have been loaded exactly once; otherwise the rounds would be measuring a
        // different graph.
        ASSERT_EQ (session.processor.getNumLoads(), 1);

        int allocations = 0;
        int played = 0;

        for (int round = 0; round < 200; ++round)
        {
            auto& host = session.host;
            host.clear();
            // Moves the events by 7 samples a round and wraps them into the block, so they fall on
            // changing positions: with 32 samples, note 36 in round 4 lands on (28 + 36) % 32 = 0.
            const auto at = [&] (int offset) { return (round * 7 + offset) % blockSize; };

            // Pressed in rounds 0, 4, 8 and so on, and released two rounds later, so each touch is
            // held across block borders while the controllers move.
            if (round % 4 == 0)
                for (const auto note : { 36, 37, 38 })
                    host.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) (60 + round % 60)), at (note));

            // Controller 2 goes 0, 46, 92, 10: large steps in both directions, far beyond the
            // shake threshold of 5. Controller 3 goes 0, 69, 10, 79, so the slide also turns
            // around.
            for (const auto controller : { 2, 3 })
                host.addEvent (juce::MidiMessage::controllerEvent (1, controller, (round * 23 * controller) % 128), at (controller * 5));

            if (round % 4 == 2)
                for (const auto note : { 36, 37, 38 })
                    host.addEvent (juce::MidiMessage::noteOff (1, note), at (note + 3));

            // Replaces the upward scale in the middle of the run. The call itself stands outside
            // the count; what the following blocks do with the new scale is inside it.
            if (round == 100)
                session.processor.findPipeline (30)->getNode (1)->handleAction (gd_touchfield::SetAttributeMessage ("scaleUp", "40 42 44"));

            // The host's tempo changes now and then: what waits for its line is placed on it again
            session.playHead.bpm = (round / 25) % 2 == 0 ? 120.0 : 150.0;
            // The play head starts where the last block ended, since the clock moves on by one
            // block a round. A position that stood still would put the blocks at the wrong place
            // against the quantizer's lines.
            session.playHead.blockStart = session.clock;

            {
                const heap_calls::Counter counter;
                session.processor.processMidi (host, blockSize, &session.playHead);
                allocations += counter.count();
            }

            session.clock += blockSize;
            played += (int) session.soundSource.takeEvents().size();
        }

        EXPECT_EQ (allocations, 0);
        // Guards the zero above: if the pads had stayed silent, it would prove nothing about the
        // step, shake and slide nodes.
        EXPECT_GT (played, 150) << "the nodes really played";
    }
}

TEST (ProcessMidiAllocationTest, aGraphAtRestAllocatesNothingWhileItsBlocksAreSkipped)
{
    TAVO_SKIP_UNLESS_COUNTING_HEAP_CALLS();

    // A pad whose touch is held, and a make-note owing its note-off, through blocks in which nothing enters
    MapSession session (R"(<PAD widgetId="1"><TOUCH pipelineId="10" note="36"><NOTE note="60"/></TOUCH></PAD>)", 32);
    // The pad gets no note-off, so its touch stays held throughout the counted blocks.
    session.play ({ { 100, padOn() } }, 4000);
    session.act (10, 1, makeNoteRequest (127, 3, 20));
    session.take();

    // Blocks may already have rested during the preparation, so the test looks at the difference.
    const auto restedBefore = session.processor.getNumBlocksAtRest();
    int allocations = 0;

    {
        // One counter spans all 200 blocks. Clearing the host buffer may stay inside, because
        // MidiBuffer keeps its storage when cleared.
        const heap_calls::Counter counter;

        for (int i = 0; i < 200; ++i)
        {
            session.host.clear();
            session.processor.processMidi (session.host, session.blockSize, &session.playHead);
        }

        allocations = counter.count();
    }

    EXPECT_EQ (allocations, 0);

    // The make-note's blocks ran until its note-off, 960 samples on; the rest of them rested
    const auto rested = session.processor.getNumBlocksAtRest() - restedBefore;
    // The note-off lies about 3 + 960 = 963 samples on, which reaches into the 31st block of 32
    // samples, so at most 31 blocks may run. The upper bound shows that not all were skipped, as
    // the note-off still had to be played.
    EXPECT_GE (rested, 200 - 31);
    EXPECT_LT (rested, 200);
}

TEST (ProcessMidiAllocationTest, theFirstActionsThatTheGraphHandsToItsNodesAfterALoadAllocateNothing)
{
    TAVO_SKIP_UNLESS_COUNTING_HEAP_CALLS();

    // Every load makes new nodes: the first block after it that hands a node an action plays it as any other
    struct Case
    {
        const char* name;
        const char* sends;      // of the NOTE of pad 36
        const char* played;     // what the action plays, besides the pad's own note
    };

    // Pipeline 20 has the pad input as node 0 and its note node as node 1. Pad 40 is never
    // touched, so note 70, hex 46, can come only from the action of pad 36.
    const Case cases[] {
        { "make-note to a pad input",
          R"(<SEND on="note-on" destination="pipeline:20:0" message="make-note"><ARG type="i" value="@velocity"/>
             <ARG type="i" value="@samplePosition"/><ARG type="i" value="10"/></SEND>)", "90 46" },
        { "notes to a note node",
          R"(<SEND on="note-on" destination="pipeline:20:1" message="@forward"/><SEND on="note-off" destination="pipeline:20:1" message="@forward"/>)",
          "90 46" },
        { "make-note to a note node",
          R"(<SEND on="note-on" destination="pipeline:20:1" message="make-note"><ARG type="i" value="@velocity"/>
             <ARG type="i" value="@samplePosition"/><ARG type="i" value="10"/></SEND>)", "90 46" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MapSession session (juce::String (R"(<PAD widgetId="1"><TOUCH pipelineId="10" note="36"><NOTE note="60">)") + c.sends
                                + R"(</NOTE></TOUCH></PAD><PAD widgetId="2"><TOUCH pipelineId="20" note="40"><NOTE note="70"/></TOUCH></PAD>)",
                            512);
        session.runBlock();

        for (int load = 1; load <= 2; ++load)
        {
            SCOPED_TRACE ("load " + juce::String (load));

            // Walks from the first PAD to its TOUCH and its NOTE and changes the velocity there.
            // The edit makes the session load the map again, so the second pass meets fresh nodes.
            if (load == 2)
                session.plugin().getChildWithName (ids::PAD).getChild (0).getChild (0).setProperty (ids::velocity, 90, nullptr);

            // If the edit had not led to a load, the second pass would run on nodes already in use
            // and miss the point of the test.
            ASSERT_EQ (session.processor.getNumLoads(), load);

            session.host.clear();
            session.host.addEvent (padOn(), 5);
            session.host.addEvent (padOff(), 100);

            // Only the block is counted; collecting its results may use the heap and comes after.
            const auto allocations = countArmed ([&] { session.processBlock(); });
            session.collectBlock();

            EXPECT_EQ (allocations, 0);
            const auto taken = session.take();
            EXPECT_TRUE (std::any_of (taken.begin(), taken.end(), [&] (const juce::String& e) { return e.contains (c.played); }))
                << "the action played";
        }
    }
}

namespace
{
    /** A host block with a pad event on every sample: a note-on on even samples (its velocity counts the notes
        of the block), a note-off on odd ones. Returns what the sound source must receive of it, in order.
    */
    std::vector<juce::String> fillWithAnEventOnEverySample (juce::MidiBuffer& host, int numSamples)
    {
        // Collects the expected bytes while the buffer is filled, so both follow the same order.
        std::vector<juce::String> expected;
        host.clear();

        for (int t = 0; t < numSamples; ++t)
        {
            // Runs from 1 to 127 and starts over, at samples 0, 252 and 254 with 1, 127 and 1. It
            // must never be 0, since a note-on with velocity 0 means a note-off in MIDI.
            const auto velocity = 1 + (t / 2) % 127;
            host.addEvent (t % 2 == 0 ? padOn (velocity) : padOff(), t);
            // The pad's events are expected as note 60, hex 3c, as its NOTE maps them. The padding
            // matters for velocities below 16, which would otherwise have one digit.
            expected.push_back (t % 2 == 0 ? "90 3c " + juce::String::toHexString (velocity).paddedLeft ('0', 2)
                                           : juce::String ("80 3c 00"));
        }

        return expected;
    }

    // Cuts off the position before the colon, for comparing events that may arrive later than they
    // were sent.
    juce::String bytesOf (const juce::String& received)     { return received.fromFirstOccurrenceOf (":", false, false).trim(); }
}

TEST (ProcessMidiAllocationTest, aHostBlockDenserThanTheBlockStorageWaitsForTheNextBlocksInOrderWithoutAllocating)
{
    TAVO_SKIP_UNLESS_COUNTING_HEAP_CALLS();

    // From some 900 events a block's storage is full: the rest waits for the next blocks, after what waited
    for (const auto blockSize : { 2048, 4096 })
    {
        SCOPED_TRACE (blockSize);
        MapSession session (R"(<PAD widgetId="1"><TOUCH pipelineId="10" note="36"><NOTE note="60"/></TOUCH></PAD>)", blockSize);
        // Plays one touch through a whole block first, so that the counted blocks do not include
        // the first use of the path.
        session.play ({ { 0, padOn() }, { 1, padOff() } }, blockSize);
        session.take();

        const auto expected = fillWithAnEventOnEverySample (session.host, blockSize);
        // Taken before the dense block runs, as the session's clock moves on with the blocks.
        const auto denseBlockStart = session.clock;
        int allocations = 0;

        // The first pass plays the dense block and the next 11 bring no new events. At some 900
        // events a block, even 4096 are through after about five blocks, so there is room to
        // spare.
        for (int block = 0; block < 12; ++block)
        {
            allocations += countArmed ([&] { session.processBlock(); });
            session.collectBlock();
            session.host.clear();
        }

        EXPECT_EQ (allocations, 0);
        // With drops ruled out, the comparison below may ask for every event.
        EXPECT_EQ (session.processor.getNumDroppedWaitingMidi(), 0);

        const auto received = session.take();
        std::vector<juce::String> bytes;
        juce::int64 last = 0;

        for (const auto& text : received)
        {
            const auto at = text.upToFirstOccurrenceOf (":", false, false).getLargeIntValue();
            // Event number k was put on sample k of the dense block, and the size of the list is
            // that k. Waiting may move an event later, but not before its own sample or before the
            // event ahead of it.
            EXPECT_GE (at, juce::jmax (last, denseBlockStart + (juce::int64) bytes.size())) << "never early, never out of order";
            last = at;
            bytes.push_back (bytesOf (text));
        }

        EXPECT_EQ (bytes, expected);
        // A last event beyond the dense block's end shows that the storage did overflow and the
        // waiting was put to use.
        EXPECT_GT (last, denseBlockStart + blockSize) << "some of it really waited";
        EXPECT_TRUE (session.stillSounding().empty());
    }
}

TEST (ProcessMidiAllocationTest, aFloodBeyondWhatCanWaitDropsEventsButNoNoteOffAndAllocatesNothing)
{
    TAVO_SKIP_UNLESS_COUNTING_HEAP_CALLS();

    // Blocks of the longest size, an event on every sample: more than can wait for later blocks
    constexpr int blockSize = gd_touchfield::SystemicProcessor::maxBlockSize;
    MapSession session (R"(<PAD widgetId="1"><TOUCH pipelineId="10" note="36"><NOTE note="60"/></TOUCH></PAD>)", blockSize);
    session.play ({ { 0, padOn() }, { 1, padOff() } }, blockSize);
    session.take();

    std::vector<juce::String> sent;
    int allocations = 0;

    // Four flooded blocks in a row, then eight empty ones in which what waits can drain.
    for (int block = 0; block < 12; ++block)
    {
        if (block < 4)
        {
            const auto events = fillWithAnEventOnEverySample (session.host, blockSize);
            sent.insert (sent.end(), events.begin(), events.end());
        }
        else
        {
            session.host.clear();
        }

        allocations += countArmed ([&] { session.processBlock(); });
        session.collectBlock();
    }

    EXPECT_EQ (allocations, 0);
    // Makes sure that the flood was big enough to force drops; without any, the test would not
    // reach the case it is for.
    EXPECT_GT (session.processor.getNumDroppedWaitingMidi(), 0);

    // What arrived is what was sent, less what was dropped, in order; and it ends every note
    const auto received = session.take();
    size_t next = 0;

    // Walks through the sent events alongside the received ones and passes over those that did not
    // arrive. If A B C D was sent and A D received, the index goes to 1, skips B and C, and ends
    // at 4. Running past the end means that an event came out of order or was never sent.
    for (const auto& text : received)
    {
        const auto bytes = bytesOf (text);

        while (next < sent.size() && sent[next] != bytes)
            ++next;

        ASSERT_LT (next, sent.size()) << bytes << " arrived out of order";
        ++next;
    }

    // back() on an empty vector is undefined, so this has to stop the test first.
    ASSERT_FALSE (received.empty());
    EXPECT_EQ (bytesOf (received.back()), "80 3c 00");
    // Looks at the whole run: a dropped note-off would leave its note sounding here.
    EXPECT_TRUE (session.stillSounding().empty());
}

TEST (ProcessMidiAllocationTest, aFloodOfNoteActionsPlaysOverTheNextBlocksInOrderWithoutAllocating)
{
    TAVO_SKIP_UNLESS_COUNTING_HEAP_CALLS();

    // A peer's note actions reach the note node from its socket thread, as many as it sends; a block takes
    // only what its buffers hold
    constexpr int pairs = 2000;
    constexpr int blockSize = 512;
    PadToSoundSourceGraph graph (blockSize);

    // All 4000 actions are handed over before the first block runs, so they have to wait in the
    // node. They name note 10, which the note node plays as 60.
    for (int i = 0; i < pairs; ++i)
    {
        graph.note->handleAction (gd_touchfield::NoteOnMessage (juce::MidiMessage::noteOn (1, 10, (juce::uint8) 100), 0));
        graph.note->handleAction (gd_touchfield::NoteOffMessage (juce::MidiMessage::noteOff (1, 10), 0));
    }

    int allocations = 0;
    std::vector<juce::String> events;

    // Ends when everything has arrived, or after 200 blocks, so that a lost event fails the size
    // check and does not hang the test.
    for (int block = 0; block < 200 && (int) events.size() < 2 * pairs; ++block)
    {
        graph.hostMidi.clear();
        allocations += countArmed ([&] { graph.processor->processMidi (graph.hostMidi, blockSize, &graph.playHead); });
        graph.processor->sendQueuedMessages();
        graph.processor->takeSent();

        // Drops the positions, as the block and sample that an action ends up on are not part of
        // what is checked.
        for (auto& e : graph.soundSource->takeEvents())
            events.push_back (e.fromFirstOccurrenceOf (":", false, false));
    }

    EXPECT_EQ (allocations, 0);
    ASSERT_EQ ((int) events.size(), 2 * pairs);

    // Strict alternation shows that no pair was merged, lost or swapped on the way. Velocity 100
    // is hex 64.
    for (size_t i = 0; i < events.size(); ++i)
        ASSERT_EQ (events[i], i % 2 == 0 ? "90 3c 64" : "80 3c 00") << i;
}

TEST (ProcessMidiAllocationTest, makeNoteRequestsThatNoBlockRunsStopPilingUpAndTheNextBlockStillPlays)
{
    TAVO_SKIP_UNLESS_COUNTING_HEAP_CALLS();

    // A host that stops running blocks (suspended, offline) while a peer keeps asking the pad input and the note
    // node for notes: what waits for the next block must not grow with what the peer sends, nor keep that
    // block busy with all of it
    constexpr int blockSize = 512;
    PadToSoundSourceGraph graph (blockSize);
    const gd_touchfield::MakeNoteMessage built (100, 0, 0);
    // Built once from the OSC message, in the way of a request that has been read from one, and
    // used for all calls below. With the address made beforehand too, the counted loop builds no
    // message or string of its own.
    const gd_touchfield::MakeNoteMessage request (static_cast<const gd_networking::OSCMessage&> (built));
    const juce::String address (gd_touchfield::MakeNoteMessage::addressText);

    // Both nodes use the same graph, one after the other. A note made by the pad input still runs
    // through the note node, so both floods end at the same sound source.
    for (auto* node : { static_cast<gd_touchfield::PipelineNode*> (graph.input.get()),
                        static_cast<gd_touchfield::PipelineNode*> (graph.note.get()) })
    {
        SCOPED_TRACE (node == graph.input.get() ? "pad input" : "note node");

        // Hands over the given number of requests without running a block and returns the heap
        // calls made meanwhile.
        const auto send = [&] (int count)
        {
            return countArmed ([&]
            {
                for (int i = 0; i < count; ++i)
                    node->handleAction (request, address);
            });
        };

        // The first 20000 may still allocate, so their count is ignored. The second 20000 must do
        // without the heap, which shows that storage for waiting requests has stopped growing
        // although no block took any out.
        send (20000);
        EXPECT_EQ (send (20000), 0) << "the requests are still taken in";

        std::vector<juce::String> events;

        // These blocks are not counted; they show whether the node still plays after the flood. A
        // few are enough, since the requests have a duration of 0.
        for (int block = 0; block < 4; ++block)
        {
            graph.hostMidi.clear();
            graph.processor->processMidi (graph.hostMidi, blockSize, &graph.playHead);

            for (auto& e : graph.soundSource->takeEvents())
                events.push_back (e.fromFirstOccurrenceOf (":", false, false));
        }

        // front() and back() below need at least one event.
        ASSERT_FALSE (events.empty());
        EXPECT_TRUE (events.front().startsWith ("90 ")) << "the flood still plays its note";
        // The last event being a note-off shows that the flood does not finish on a newly started
        // note.
        EXPECT_TRUE (events.back().startsWith ("80 "));
    }
}
