/*
 * Calls the processor's message handlers directly, as a receiving thread would, and checks what
 * reaches the recording nodes, the level cells or the map. The fixture builds pipeline 40 with two
 * nodes through rebuildGraph, the same way in which a test swaps in other pipelines or peers.
 * Pipeline actions run at once while the pipeline lock is free; while it is held they wait in
 * order and are delivered later by the message loop. Reading what a node received also empties its
 * record, so each check sees only what came since the one before.
 */
#include "NodeTestSupport.h"

#include <gd_touchfield/GroupActionMessage.h>
#include <gd_touchfield/InstrumentLevelsMessage.h>
#include <gd_touchfield/NoteOffMessage.h>
#include <gd_touchfield/NoteOnMessage.h>
#include <gd_touchfield/SetAttributeMessage.h>
#include <gd_touchfield/PipelineActionMessage.h>
#include <gd_touchfield/SoundSourceActionMessage.h>
#include <gd_touchfield/WidgetActionMessage.h>

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

using namespace session_test;

namespace
{
    gd_networking::OSCMessage noteOnAction()
    {
        return gd_touchfield::NoteOnMessage (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 3);
    }

    // Plays PLUGIN 0 with a hand-built graph instead of one loaded from a map, so pipeline ids and
    // node indexes are known exactly.
    struct HandlersFixture : public ::testing::Test
    {
        void SetUp() override
        {
            processor = std::make_unique<RecordingProcessor>();
            processor->setPluginId (0);
            processor->rebuildGraph ([this]
            {
                auto pipeline = std::make_unique<gd_touchfield::Pipeline>();

                for (int i = 0; i < 2; ++i)
                {
                    // The raw pointer is kept before the node moves into its pipeline. The
                    // pipeline owns the node, so the entries of nodes hold only as long as
                    // pipeline 40 stays in the graph.
                    auto node = std::make_unique<RecordingActionable> (*processor);
                    nodes.push_back (node.get());
                    pipeline->addNode (std::move (node));
                }

                processor->addPipeline (40, std::move (pipeline));
            });
        }

        std::unique_ptr<RecordingProcessor> processor;
        std::vector<RecordingActionable*> nodes;
        // A default juce::Uuid is a new random one, never null, so it passes as a known sender.
        const juce::Uuid metPeer;
    };
}

TEST_F (HandlersFixture, pipelineActionsReachOnlyNodesThatExist)
{
    struct Case { int pipelineId; int nodeIndex; int expectedNode; };

    // Indexes 0 and 1 exist. One below, one above and an unknown pipeline 41 must each be dropped
    // without touching either node, which an expectedNode of -1 stands for.
    for (const auto c : { Case { 40, 0, 0 }, Case { 40, 1, 1 }, Case { 40, -1, -1 }, Case { 40, 2, -1 }, Case { 41, 0, -1 } })
    {
        SCOPED_TRACE (juce::String (c.pipelineId) + "/" + juce::String (c.nodeIndex));
        processor->handlePipelineAction (gd_touchfield::PipelineActionMessage (c.pipelineId, c.nodeIndex, noteOnAction()), metPeer);

        for (int i = 0; i < 2; ++i)
            EXPECT_EQ (nodes[(size_t) i]->takeReceived().size(), i == c.expectedNode ? 1u : 0u);
    }
}

TEST_F (HandlersFixture, actionsFromNobodyKnownAreDropped)
{
    RecordingActionable engine (*processor);
    processor->registerSoundSource ("kit", &engine);

    // A null uuid is what a sender without a known identity looks like. The same sound source
    // action gets through below once it carries a real uuid, so it is the sender that decides.
    processor->handlePipelineAction (gd_touchfield::PipelineActionMessage (40, 0, noteOnAction()), juce::Uuid::null());
    processor->handleSoundSourceAction (gd_touchfield::SoundSourceActionMessage ("kit", noteOnAction()), juce::Uuid::null());
    EXPECT_TRUE (nodes[0]->takeReceived().empty());
    EXPECT_TRUE (engine.takeReceived().empty());

    processor->handleSoundSourceAction (gd_touchfield::SoundSourceActionMessage ("kit", noteOnAction()), metPeer);
    EXPECT_EQ (engine.takeReceived().size(), 1u);
    // The engine is local to the test while the processor belongs to the fixture and outlives it,
    // so the registration has to go first.
    processor->unregisterSoundSource ("kit");
}

TEST_F (HandlersFixture, actionsWhileTheLoaderRebuildsAreNotWaitedForAndNotLost)
{
    // Stands in for a loader in the middle of a rebuild by keeping the pipeline lock.
    ExclusiveHolder holder (processor->getPipelineLock());


    // A socket thread must not wait for the loader; the actions keep their order behind it
    for (int i = 0; i < 3; ++i)
        processor->handlePipelineAction (gd_touchfield::PipelineActionMessage (40, i % 2, noteOnAction()), metPeer);

    EXPECT_TRUE (nodes[0]->takeReceived().empty());
    holder.release();

    // One turn of the loop may deliver only part of the queue, and takeReceived empties the
    // record, so the messages are gathered across turns. With i % 2 node 0 gets actions 0 and 2,
    // node 1 gets action 1.
    std::vector<gd_networking::OSCMessage> first, second;

    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&]
    {
        for (auto& m : nodes[0]->takeReceived()) first.push_back (m);
        for (auto& m : nodes[1]->takeReceived()) second.push_back (m);
        return first.size() == 2 && second.size() == 1;
    }, 2000));

    processor->handlePipelineAction (gd_touchfield::PipelineActionMessage (40, 1, noteOnAction()), metPeer);
    EXPECT_EQ (nodes[1]->takeReceived().size(), 1u) << "with the lock free, an action runs at once";
}

TEST_F (HandlersFixture, widgetActionsAreTakenOnlyFromOurselves)
{
    const gd_touchfield::WidgetActionMessage action (0, 5, gd_touchfield::SetAttributeMessage ("colour", "red"));

    processor->handleWidgetActionMessage (action, false);
    EXPECT_TRUE (processor->takeWidgetActions().empty());

    processor->handleWidgetActionMessage (action, true);
    const auto actions = processor->takeWidgetActions();
    ASSERT_EQ (actions.size(), 1u);
    EXPECT_EQ (actions[0].widgetId, 5);
    EXPECT_EQ (actions[0].message.getAddressText(), "/set-attribute");
}

TEST_F (HandlersFixture, instrumentLevelsOfOtherInstancesLightTheirCellsButOurOwnAreIgnored)
{
    // A cell is found by pluginId, instrument and note, where -1 stands for the instrument as a
    // whole. The cells are fetched before the messages come and must show the new levels through
    // the same pointers.
    auto theirs = processor->getInstrumentLevels().getCell (3, "kit", -1);
    auto theirNote = processor->getInstrumentLevels().getCell (3, "kit", 60);
    auto ours = processor->getInstrumentLevels().getCell (0, "kit", -1);

    gd_touchfield::InstrumentLevelEntry entry;
    entry.instrumentId = "kit";
    entry.level = 0.5f;
    entry.notes.push_back ({ 60, 0.25f, 0.75f });

    // Each instance speaks for the PLUGIN it owns; ours comes back to us through the loopback
    processor->rebuildGraph ([this]
    {
        processor->setPeerOfPlugin (3, metPeer);
        processor->setPeerOfPlugin (0, processor->getOwnUuid());
    });

    processor->handleInstrumentLevels (gd_touchfield::InstrumentLevelsMessage (3, { entry }), metPeer);
    processor->handleInstrumentLevels (gd_touchfield::InstrumentLevelsMessage (0, { entry }), processor->getOwnUuid());

    EXPECT_FLOAT_EQ (theirs->level.load(), 0.5f);
    EXPECT_FLOAT_EQ (theirNote->level.load(), 0.25f);
    EXPECT_FLOAT_EQ (theirNote->aux.load(), 0.75f);
    EXPECT_FLOAT_EQ (ours->level.load(), 0.0f);
}

TEST_F (HandlersFixture, levelsGoToTheRoomWhileSomethingSoundsAndOnceAfter)
{
    auto levels = [] (float level, bool withNote)
    {
        gd_touchfield::InstrumentLevelEntry entry;
        entry.instrumentId = "kit";
        entry.level = level;

        if (withNote)
            entry.notes.push_back ({ 60, 0.5f, 0.0f });

        return std::vector<gd_touchfield::InstrumentLevelEntry> { entry };
    };

    auto cell = processor->getInstrumentLevels().getCell (0, "kit", -1);
    std::vector<size_t> sentPerCall;

    // The 0.001 already counts as silence: it is the one closing message, which is why the 0.0
    // after it sends nothing. A sounding note counts even when the instrument's own level is 0, so
    // the fourth call sends, and the fifth closes again.
    for (const auto& call : { levels (0.5f, false), levels (0.001f, false), levels (0.0f, false), levels (0.0f, true), levels (0.0f, false) })
    {
        processor->publishInstrumentLevels (call);
        sentPerCall.push_back (processor->takeSent().size());
    }

    EXPECT_EQ (sentPerCall, (std::vector<size_t> { 1, 1, 0, 1, 1 }));
    EXPECT_FLOAT_EQ (cell->level.load(), 0.0f);
}

TEST_F (HandlersFixture, sunClockPropertiesComeAndGoWithoutARebuild)
{
    processor->getMap().appendChild (juce::ValueTree (ids::TOUCHFIELD), nullptr);
    // Counted after the TOUCHFIELD goes in, so that a load caused by it is not blamed on the sun
    // clock.
    const auto loads = processor->getNumLoads();

    processor->setSunClock (2.5f, 600);
    EXPECT_DOUBLE_EQ ((double) processor->getMap()[ids::sunClockShiftHours], 2.5);
    EXPECT_EQ ((juce::int64) processor->getMap()[ids::sunClockLockedMinute], 600);

    // Zero is the default and is stored by removing the property, not by writing 0.
    processor->setSunClock (0.0f, 0);
    EXPECT_FALSE (processor->getMap().hasProperty (ids::sunClockShiftHours));
    EXPECT_FALSE (processor->getMap().hasProperty (ids::sunClockLockedMinute));
    EXPECT_EQ (processor->getNumLoads(), loads);
}

TEST_F (HandlersFixture, viewportsAreMadeOnce)
{
    const auto first = processor->getOrCreateViewports();
    const auto second = processor->getOrCreateViewports();

    // Comparing two ValueTrees asks whether they are the same node, not whether their contents
    // match. The count below also rules out a second VIEWPORTS left in the map.
    EXPECT_EQ (first, second);
    int count = 0;
    for (const auto& child : processor->getMap())
        count += child.hasType (ids::VIEWPORTS) ? 1 : 0;

    EXPECT_EQ (count, 1);
}

TEST_F (HandlersFixture, childOrdersFollowTheNodeType)
{
    // A bare node of the type is enough, since neither properties nor a place in the map are
    // needed for the answer.
    EXPECT_EQ (processor->getChildOrder (juce::ValueTree (ids::SOUND_SOURCE)).mode, gd_networking::ChildOrder::sorted);
    EXPECT_EQ (processor->getChildOrder (juce::ValueTree (ids::STEP)).mode, gd_networking::ChildOrder::ordered);
    EXPECT_EQ (processor->getChildOrder (juce::ValueTree (ids::VIEWPORT)).mode, gd_networking::ChildOrder::unordered);
}

TEST_F (HandlersFixture, anActionNeverOvertakesTheWaitingOneThatIsBeingRun)
{
    // A note-on waited for the loader and is being handed to its node on the message thread, the queue of waiting
    // actions already empty, when the peer's note-off comes in on a socket thread: it must not reach the node first
    gd_touchfield::Pipeline* pipeline = nullptr;
    RecordingActionable* node = nullptr;
    // A promise takes its value and gives its future only once, so this test can run just one
    // note-on and one note-off through the handlers.
    std::promise<void> noteOnEntered, noteOffSent;
    std::mutex orderLock;
    std::vector<juce::String> order;

    processor->rebuildGraph ([&]
    {
        auto made = std::make_unique<gd_touchfield::Pipeline>();
        auto recording = std::make_unique<RecordingActionable> (*processor, juce::StringArray {});
        node = recording.get();

        node->addHandlerFor ("/note-off", [&] (const gd_networking::OSCMessage&)
        {
            const std::lock_guard<std::mutex> lock (orderLock);
            order.push_back ("/note-off");
        });

        node->addHandlerFor ("/note-on", [&] (const gd_networking::OSCMessage&)
        {
            noteOnEntered.set_value();
            // Holds the note-on open until the socket thread has handed in its note-off. The time
            // limit keeps the two threads from waiting for each other for ever if that call should
            // block until the note-on is done.
            noteOffSent.get_future().wait_for (std::chrono::seconds (2));
            // Locked only after the wait: a note-off that did overtake could then write its entry
            // first and show up in the order.
            const std::lock_guard<std::mutex> lock (orderLock);
            order.push_back ("/note-on");
        });

        made->addNode (std::move (recording));
        pipeline = made.get();
        processor->addPipeline (41, std::move (made));
    });

    ASSERT_NE (pipeline, nullptr);

    {
        // With the lock held the note-on has to queue. The end of this block releases the lock,
        // and the note-on runs once the message loop turns below.
        ExclusiveHolder holder (processor->getPipelineLock());
        processor->handlePipelineAction (gd_touchfield::PipelineActionMessage (41, 0, noteOnAction()), metPeer);
    }

    std::thread socket ([&]
    {
        // Gives up when the note-on never arrives, so that join cannot hang.
        if (noteOnEntered.get_future().wait_for (std::chrono::seconds (2)) != std::future_status::ready)
            return;

        processor->handlePipelineAction (gd_touchfield::PipelineActionMessage (41, 0,
                                             gd_touchfield::NoteOffMessage (juce::MidiMessage::noteOff (1, 60), 3)), metPeer);
        noteOffSent.set_value();
    });

    // The note-on handler may block this thread for up to two seconds, so the limit here is longer
    // than that.
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&]
    {
        const std::lock_guard<std::mutex> lock (orderLock);
        return order.size() >= 2;
    }, 4000));

    socket.join();
    EXPECT_EQ (order, (std::vector<juce::String> { "/note-on", "/note-off" }));
}
