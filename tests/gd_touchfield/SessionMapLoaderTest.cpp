/*
 * Loads session maps into a processor and checks the graph, routing tables and widgets that come
 * out. There is no explicit call to load: the processor follows its map, so each test either
 * prepares a separate tree and copies it in with load, or edits the live map and counts the
 * rebuilds with getNumLoads. Graphs are compared as text, with describe turning entries into names
 * such as "10:1". The later tests cover what holds a rebuild back or prevents it: session edits,
 * invalid maps and edits too large for the peers.
 */
#include "MapSession.h"
#include "MidiIntakeHarness.h"
#include "NodeTestSupport.h"

#include <gd_networking/TreeHash.h>
#include <gd_touchfield/CcNode.h>
#include <gd_touchfield/InputNode.h>
#include <gd_touchfield/MidiMonitorNode.h>
#include <gd_touchfield/NoteNode.h>
#include <gd_touchfield/NoteOnMessage.h>
#include <gd_touchfield/SoundSourceNode.h>
#include <gd_touchfield/Widget.h>

#include <gtest/gtest.h>

using namespace session_test;
using Processor = gd_touchfield::SystemicProcessor;

namespace
{
    // The parent is passed by value, but a ValueTree is a handle to a shared node, so the append
    // changes the caller's tree. The handle returned refers to the node inside that tree, which
    // lets the calls be chained downwards.
    juce::ValueTree child (juce::ValueTree parent, const juce::Identifier& type,
                           std::initializer_list<std::pair<juce::Identifier, juce::var>> properties = {})
    {
        auto node = mapNode (type, properties);
        parent.appendChild (node, nullptr);
        return node;
    }

    /** Our PLUGIN 0 with two pads (one inside GROUP 5, whose pipeline ends in sound source "kit5"), a
        pipeline of its own and an SVG widget; a met peer's PLUGIN 1; a stranger's PLUGIN 2.
    */
    juce::ValueTree fixtureMap (const juce::Uuid& own, const juce::Uuid& met, const juce::Uuid& stranger)
    {
        juce::ValueTree map (ids::MAP);
        auto touchfield = child (map, ids::TOUCHFIELD);

        auto ours = child (touchfield, ids::PLUGIN, { { ids::pluginId, 0 }, { ids::peerUuid, own.toString() } });
        auto pad1 = child (ours, ids::PAD, { { ids::widgetId, 1 } });
        // The input itself is node 0 of its pipeline and its children follow in order: here TOUCH
        // is 10:0, NOTE 10:1 and CCX 10:2. The sends in the tests address nodes by these indexes.
        auto touch1 = child (pad1, ids::TOUCH, { { ids::pipelineId, 10 }, { ids::note, 36 }, { ids::ccx, 20 } });
        child (touch1, ids::NOTE, { { ids::note, 60 } });
        child (touch1, ids::CCX, { { ids::ccNumber, 7 } });
        auto top1 = child (pad1, ids::TOP, { { ids::pipelineId, 11 }, { ids::note, 37 } });
        child (top1, ids::NOTE, { { ids::note, 62 } });

        // Pad 2 and pipeline 50 share the group, so the pad's notes meet in the group's merge node
        // and go on into "kit5" instead of into the PLUGIN's own pipeline.
        auto group = child (ours, ids::GROUP, { { ids::groupId, 5 } });
        auto pad2 = child (group, ids::PAD, { { ids::widgetId, 2 } });
        auto touch2 = child (pad2, ids::TOUCH, { { ids::pipelineId, 12 }, { ids::note, 38 }, { ids::ccy, 21 } });
        child (touch2, ids::NOTE, { { ids::note, 64 } });
        child (touch2, ids::CCY, { { ids::ccNumber, 8 } });
        auto groupPipeline = child (group, ids::PIPELINE, { { ids::pipelineId, 50 } });
        child (groupPipeline, ids::SOUND_SOURCE, { { ids::id, "kit5" } });

        auto ownPipeline = child (ours, ids::PIPELINE, { { ids::pipelineId, 60 } });
        child (ownPipeline, ids::MIDI_MONITOR, { { ids::prefix, "out" } });
        child (ours, ids::SVG_WIDGET, { { ids::widgetId, 3 } });

        // Uses widgetId 1 and pipelineId 10 again on purpose: such ids need to be unique only
        // within one PLUGIN, and the loader must not mix these up with ours.
        auto theirs = child (touchfield, ids::PLUGIN, { { ids::pluginId, 1 }, { ids::peerUuid, met.toString() } });
        auto theirPad = child (theirs, ids::PAD, { { ids::widgetId, 1 } });
        auto theirTouch = child (theirPad, ids::TOUCH, { { ids::pipelineId, 10 }, { ids::note, 90 } });
        child (theirTouch, ids::NOTE, { { ids::note, 40 } });

        // This uuid is not among the fixture's metPeers, so the PLUGIN stays out of the peer table
        // and its widget is not made.
        auto strangers = child (touchfield, ids::PLUGIN, { { ids::pluginId, 2 }, { ids::peerUuid, stranger.toString() } });
        child (strangers, ids::PAD, { { ids::widgetId, 9 } });

        return map;
    }

    /** Names an entry by what it runs: "root", "pipeline:index", "group:id" or "pad". */
    juce::String describe (const Processor& processor, const Processor::ProcessingEntry* entry)
    {
        if (entry == processor.getRootEntry())
            return "root";

        // These lists hold the ids used by fixtureMap. An entry of a pipeline or group missing
        // from them would come out as "pad", so a new id in the map has to be added here too.
        for (const auto pipelineId : { 10, 11, 12, 50, 60 })
            if (auto* pipeline = processor.findPipeline (pipelineId))
                for (int i = 0; i < pipeline->getNumNodes(); ++i)
                    if (static_cast<gd_touchfield::MidiProcessor*> (pipeline->getNode (i)) == entry->stage)
                        return juce::String (pipelineId) + ":" + juce::String (i);

        // Group -1 is the merge node of the PLUGIN itself, where the pads outside a group and the
        // output of the groups come together.
        for (const auto groupId : { -1, 5 })
            if (static_cast<gd_touchfield::MidiProcessor*> (processor.findGroupNode (groupId)) == entry->stage)
                return "group:" + juce::String (groupId);

        // What is left is a pad's own merge node. Both pads get the same name, so only the
        // neighbours in an order or edge list tell them apart.
        return "pad";
    }

    // Plays PLUGIN 0, the one that fixtureMap gives to the processor's own uuid, and knows one
    // peer, the owner of PLUGIN 1.
    struct LoaderFixture : public ::testing::Test
    {
        void SetUp() override
        {
            processor = std::make_unique<RecordingProcessor>();
            processor->setPluginId (0);
            processor->metPeers = { { met, "TAVO", true } };
        }

        void load (const juce::ValueTree& map)
        {
            // Copies into the existing root, so whoever listens to the processor's map stays
            // attached and sees the change. The nodes are copies as well: after this, editing the
            // tree passed in changes nothing, and a test must find its nodes again through getMap.
            processor->getMap().copyPropertiesAndChildrenFrom (map, nullptr);
        }

        std::vector<juce::String> describedOrder() const
        {
            std::vector<juce::String> order;
            for (auto& entry : processor->getProcessingOrder())
                order.push_back (describe (*processor, entry.get()));
            return order;
        }

        std::vector<juce::String> describedEdges() const
        {
            std::vector<juce::String> edges;
            // "->" is the normal flow of MIDI from stage to stage, "=>" an edge that exists only
            // because of a SEND.
            for (auto& edge : processor->getEdges())
                edges.push_back (describe (*processor, edge.from) + (edge.kind == Processor::EdgeKind::flow ? " -> " : " => ")
                                 + describe (*processor, edge.to));
            return edges;
        }

        juce::Uuid met, stranger;
        std::unique_ptr<RecordingProcessor> processor;
    };
}

TEST_F (LoaderFixture, fixtureMapBuildsExactlyTheExpectedGraphAndTables)
{
    load (fixtureMap (processor->getOwnUuid(), met, stranger));

    // Each stage comes after the ones that feed it, and the root, which collects the result, comes
    // last. The SVG widget handles no MIDI and has no entry.
    EXPECT_EQ (describedOrder(), (std::vector<juce::String> { "10:0", "10:1", "10:2", "11:0", "11:1", "pad",
                                                              "12:0", "12:1", "12:2", "pad", "group:5", "50:0",
                                                              "group:-1", "60:0", "root" }));

    // Pad 2 reaches the PLUGIN's merge node only through group 5 and pipeline 50, while pad 1 goes
    // there directly.
    EXPECT_EQ (describedEdges(), (std::vector<juce::String> { "10:0 -> 10:1", "10:1 -> 10:2", "11:0 -> 11:1",
                                                              "10:2 -> pad", "11:1 -> pad",
                                                              "12:0 -> 12:1", "12:1 -> 12:2", "12:2 -> pad",
                                                              "pad -> group:5", "group:5 -> 50:0",
                                                              "pad -> group:-1", "50:0 -> group:-1",
                                                              "group:-1 -> 60:0", "60:0 -> root" }));

    // Incoming notes and controllers are looked up here. Both inputs of pad 1 have a pipeline of
    // their own but lead to the same widget: notes 36 and 37 go to pipelines 10 and 11, and both
    // to widget 1.
    EXPECT_EQ (processor->getNotePipelines(), (std::map<int, int> { { 36, 10 }, { 37, 11 }, { 38, 12 } }));
    EXPECT_EQ (processor->getControllerPipelines(), (std::map<int, int> { { 20, 10 }, { 21, 12 } }));
    EXPECT_EQ (processor->getNoteWidgets(), (std::map<int, int> { { 36, 1 }, { 37, 1 }, { 38, 2 } }));
    EXPECT_EQ (processor->getCcxWidgets(), (std::map<int, int> { { 20, 1 } }));
    EXPECT_EQ (processor->getCcyWidgets(), (std::map<int, int> { { 21, 2 } }));
    EXPECT_EQ (processor->getPluginToPeer(), (std::map<int, juce::Uuid> { { 0, processor->getOwnUuid() }, { 1, met } }));

    // A widget is found by plugin and widget id together: 2 exists in our PLUGIN but not in PLUGIN
    // 1. The peer's widget is made although its pipelines are not.
    for (const auto& [plugin, widget, exists] : std::vector<std::tuple<int, int, bool>> {
             { 0, 1, true }, { 0, 2, true }, { 0, 3, true }, { 1, 1, true }, { 2, 9, false }, { 1, 2, false } })
        EXPECT_EQ (processor->findWidget (plugin, widget) != nullptr, exists) << plugin << "/" << widget;

    // Only our own PLUGIN plays: the met peer's pipeline 10 is not built over ours
    ASSERT_NE (processor->findPipeline (10), nullptr);
    // Our pipeline 10 has a CCX as its third node, the peer's has only two nodes, so this tells
    // which of them was built.
    EXPECT_NE (dynamic_cast<gd_touchfield::CcNode*> (processor->findPipeline (10)->getNode (2)), nullptr);
    EXPECT_EQ (processor->getClockTimer(), nullptr);
}

TEST_F (LoaderFixture, aPadTouchReachesItsGroupsSoundSource)
{
    RecordingActionable engine (*processor);
    processor->registerSoundSource ("kit5", &engine);
    load (fixtureMap (processor->getOwnUuid(), met, stranger));
    processor->prepareMidi (48000.0, 512);

    juce::MidiBuffer host;
    host.ensureSize (4096);
    // Note 38 is pad 2's touch, whose NOTE makes it 64 on the way to "kit5". Note 36 is pad 1's,
    // which becomes 60. The different sample positions, 17 and 18, show which event went where.
    host.addEvent (juce::MidiMessage::noteOn (1, 38, (juce::uint8) 100), 17);
    host.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 18);
    // The buffer is input and output at once: the host's notes go in and are replaced by what the
    // root collected.
    processor->processMidi (host, 512, nullptr);

    const auto received = engine.takeReceived();
    // Done before the first ASSERT, because a failing one leaves the test and would keep a pointer
    // to the local engine registered.
    processor->unregisterSoundSource ("kit5");

    ASSERT_EQ (received.size(), 1u);
    const auto noteOn = gd_touchfield::NoteOnMessage::fromOSCMessage (received[0]);
    ASSERT_TRUE (noteOn.has_value());
    EXPECT_EQ (noteOn->getMidiMessage().getNoteNumber(), 64);
    EXPECT_EQ (noteOn->getSamplePosition(), 17);

    // Pad 1's note goes past the group, through the PLUGIN's own pipeline, into the result
    EXPECT_EQ (eventTexts (host), std::vector<juce::String> { "18:90 3c 64" });
}

TEST_F (LoaderFixture, aMapWithAProblemKeepsTheOldGraphAndSaysWhy)
{
    LogCapture log;
    load (fixtureMap (processor->getOwnUuid(), met, stranger));
    const auto loadsBefore = processor->getNumLoads();
    // Kept only for comparison: a rebuild would put a new pipeline in its place.
    auto* pipelineBefore = processor->findPipeline (10);

    // A second PAD with widgetId 2 makes the map invalid
    auto ours = processor->getMap().getChildWithName (ids::TOUCHFIELD).getChild (0);
    // The other widget 2 sits inside GROUP 5 while this one is directly in the PLUGIN, so widget
    // ids must be unique across groups too.
    ours.appendChild (mapNode (ids::PAD, { { ids::widgetId, 2 } }), nullptr);

    EXPECT_EQ (processor->getNumLoads(), loadsBefore);
    EXPECT_EQ (processor->findPipeline (10), pipelineBefore);
    EXPECT_EQ (processor->getProcessingOrder().size(), 15u);
    EXPECT_TRUE (log.text().contains ("SystemicProcessor::loadSessionState: PLUGIN pluginId=0: duplicate widgetId 2"));

    // Fixing it rebuilds at the next change
    ours.removeChild (ours.getNumChildren() - 1, nullptr);
    EXPECT_EQ (processor->getNumLoads(), loadsBefore + 1);
}

TEST_F (LoaderFixture, aBackwardSendIsReportedAndTheGraphRunsInBuildOrder)
{
    LogCapture log;
    auto map = fixtureMap (processor->getOwnUuid(), met, stranger);

    // From the sound source of group 5's pipeline back to group 5's merge node
    auto soundSource = map.getChildWithName (ids::TOUCHFIELD).getChild (0).getChildWithName (ids::GROUP)
                          .getChildWithName (ids::PIPELINE).getChild (0);
    // The graph already leads from group:5 to 50:0. The send adds the way back, and no order can
    // satisfy both.
    soundSource.appendChild (makeSend ("note-on", "group:5", "@forward"), nullptr);
    load (map);

    EXPECT_TRUE (log.text().contains ("SystemicProcessor::loadSessionState: cycle detected in processing graph, aborting rebuild"));
    // In a sorted graph the root comes last. Finding it first shows that the entries were left in
    // the order in which they were built.
    EXPECT_EQ (processor->getProcessingOrder().front().get(), processor->getRootEntry());
    EXPECT_EQ (describedEdges().back(), "50:0 => group:5");
}

TEST_F (LoaderFixture, aForwardSendOrdersTheGraphWithoutACycle)
{
    LogCapture log;
    auto map = fixtureMap (processor->getOwnUuid(), met, stranger);

    // From pad 1's NOTE (node 1 of pipeline 10) to node 1 of pipeline 12, a pad built later
    auto note = map.getChildWithName (ids::TOUCHFIELD).getChild (0).getChild (0).getChild (0).getChild (0);
    // The destination is pipeline 12, node 1. The arguments are velocity, sample position and
    // length of the note to be made.
    note.appendChild (makeSend ("note-on", "pipeline:12:1", "make-note", { { "i", "100" }, { "i", "@samplePosition" }, { "i", "10" } }), nullptr);
    load (map);

    EXPECT_FALSE (log.text().contains ("cycle"));
    EXPECT_EQ (describedEdges().back(), "10:1 => 12:1");

    // The receiver must run after the sender, or the note would arrive when the receiver had
    // already done its work for the block.
    const auto order = describedOrder();
    EXPECT_LT (std::find (order.begin(), order.end(), "10:1"), std::find (order.begin(), order.end(), "12:1"));
}

TEST_F (LoaderFixture, aSendToItsOwnNodeNeedsNoOrderAndLeavesTheOthersInOrder)
{
    LogCapture log;
    auto map = fixtureMap (processor->getOwnUuid(), met, stranger);

    // The top input's NOTE (node 1 of pipeline 11) moves its own note at each touch, and also plays a note on
    // the touch input's NOTE (node 1 of pipeline 10), built before it
    auto note = map.getChildWithName (ids::TOUCHFIELD).getChild (0).getChild (0).getChild (1).getChild (0);
    note.appendChild (makeSend ("note-on", "pipeline:11:1", "set-attribute", { { "s", "note" }, { "s", "63" } }), nullptr);
    note.appendChild (makeSend ("note-on", "pipeline:10:1", "make-note", { { "i", "100" }, { "i", "@samplePosition" }, { "i", "10" } }), nullptr);
    load (map);

    EXPECT_FALSE (log.text().contains ("cycle"));
    // The send to its own node leaves no edge behind, so the last edge is the one to pipeline 10.
    // As an edge from a node to itself it would count as a cycle and cost the whole graph its
    // order.
    EXPECT_EQ (describedEdges().back(), "11:1 => 10:1");

    const auto order = describedOrder();
    const auto placeOf = [&order] (const char* entry) { return std::distance (order.begin(), std::find (order.begin(), order.end(), entry)); };
    // The opposite of the build order, in which pipeline 10 comes first, so only the send can have
    // caused it.
    EXPECT_LT (placeOf ("11:1"), placeOf ("10:1"));
}

TEST (SendOrder, aSendAfterAMapNodeThatMakesNoNodeStillOrdersTheGraph)
{
    // An axis node on an input without that axis, or a sound source without an id, makes no node: the NOTE
    // after it is node 1 of the pipeline, not node 2
    const juce::String send = R"(<SEND on="note-on" message="make-note" destination="pipeline:20:1">
                                   <ARG type="i" value="100"/><ARG type="i" value="@samplePosition"/><ARG type="i" value="10"/></SEND>)";
    // This pad is placed first in the map and so is built first. Without an edge from the SEND it
    // would run before the pad that sends to it.
    const juce::String otherPad = R"(<PAD widgetId="2"><TOUCH pipelineId="20" note="37"><NOTE note="50"/></TOUCH></PAD>)";

    // The last case skips two map nodes in a row, so an index counted over the map's children
    // would be off by two, not just by one.
    for (const juce::String before : { "<CCY/>", "<SLIDE_SCALE_X/>", "<SOUND_SOURCE/>", "<CCY/><SHAKE_Y/>" })
    {
        SCOPED_TRACE (before);
        MapSession session (otherPad + R"(<PAD widgetId="1"><TOUCH pipelineId="10" note="36">)" + before + "<NOTE note=\"60\">" + send
                            + "</NOTE></TOUCH></PAD>", 960);
        ASSERT_EQ (session.processor.getNumLoads(), 1);

        // The pad is hit with velocity 90 at sample 100 and let go at 200.
        session.play ({ { 100, padOn (90) }, { 200, padOff() } }, 1920);
        auto taken = session.take();
        std::sort (taken.begin(), taken.end());     // the two pads' notes at one sample meet in the group in either order
        // The pad's own note 60 (3c) has velocity 90 (5a) and ends with the pad at 200. The sent
        // note 50 (32) has velocity 100 (64) and a length of its own: 480 samples, from 100 to
        // 580.
        EXPECT_EQ (taken, (std::vector<juce::String> { "100:90 32 64", "100:90 3c 5a", "200:80 3c 00", "580:80 32 00" }));
    }
}

TEST_F (LoaderFixture, hiddenPadStillGetsItsPipelinesWithDisabledInputs)
{
    auto map = fixtureMap (processor->getOwnUuid(), met, stranger);
    // Hides pad 1 only, so pad 2's input serves as the comparison below.
    map.getChildWithName (ids::TOUCHFIELD).getChild (0).getChild (0).setProperty (ids::visible, false, nullptr);
    load (map);

    auto* input = dynamic_cast<gd_touchfield::InputNode*> (processor->findPipeline (10)->getNode (0));
    ASSERT_NE (input, nullptr);
    // The hidden pad is silenced at its input, not by leaving its pipeline out of the graph.
    EXPECT_FALSE (input->isEnabled());
    EXPECT_TRUE (dynamic_cast<gd_touchfield::InputNode*> (processor->findPipeline (12)->getNode (0))->isEnabled());
}

TEST_F (LoaderFixture, laterInputWithTheSameNoteWinsTheRouting)
{
    auto map = fixtureMap (processor->getOwnUuid(), met, stranger);
    // Pad 1's top input, pipeline 11, now listens to note 36 like the touch input before it. The
    // table has one pipeline for a note, so the later entry replaces 10 with 11. Unlike a repeated
    // widgetId, this does not make the map invalid.
    map.getChildWithName (ids::TOUCHFIELD).getChild (0).getChild (0).getChild (1).setProperty (ids::note, 36, nullptr);
    load (map);

    EXPECT_EQ (processor->getNotePipelines().at (36), 11);
}

TEST_F (LoaderFixture, widgetPropertyChangesDoNotRebuildButPipelineChangesDo)
{
    load (fixtureMap (processor->getOwnUuid(), met, stranger));
    const auto loads = processor->getNumLoads();
    auto pad = processor->getMap().getChildWithName (ids::TOUCHFIELD).getChild (0).getChild (0);

    // The colour matters to the widget alone, while the NOTE below is part of a pipeline. Outside
    // a session edit, a change that needs a rebuild causes it at once, so the count can be read
    // straight after.
    pad.setProperty (ids::colour, "ff00ff00", nullptr);
    EXPECT_EQ (processor->getNumLoads(), loads);

    pad.getChild (0).getChild (0).setProperty (ids::note, 61, nullptr);
    EXPECT_EQ (processor->getNumLoads(), loads + 1);

    // A property of the map itself that plays no part in the graph.
    processor->getMap().setProperty (ids::sunClockShiftHours, 2.0, nullptr);
    EXPECT_EQ (processor->getNumLoads(), loads + 1);
}

TEST_F (LoaderFixture, widgetAttributesChangeOnlyWhatTheWidgetDefines)
{
    processor->recordWidgetActions = false;
    auto map = fixtureMap (processor->getOwnUuid(), met, stranger);
    map.getChildWithName (ids::TOUCHFIELD).getChild (0).getChild (0).setProperty (ids::colour, "ff000000", nullptr);
    load (map);

    auto* widget = processor->findWidget (0, 1);
    ASSERT_NE (widget, nullptr);
    auto pad = processor->getMap().getChildWithName (ids::TOUCHFIELD).getChild (0).getChild (0);

    // A pad takes a new colour but keeps its identity, and it does not accept an attribute it has
    // no use for, such as svg. The last name has spaces and cannot be a property name at all, so
    // it must be refused before it is used as one.
    EXPECT_TRUE (widget->setAttribute ("colour", "ffffffff"));
    EXPECT_FALSE (widget->setAttribute ("widgetId", "7"));
    EXPECT_FALSE (widget->setAttribute ("svg", "<svg/>"));
    EXPECT_FALSE (widget->setAttribute ("not an identifier", "x"));

    // The accepted value is written into the map, and the refused ones leave no trace there.
    EXPECT_EQ (pad[ids::colour].toString(), "ffffffff");
    EXPECT_EQ ((int) pad[ids::widgetId], 1);
    EXPECT_FALSE (pad.hasProperty (ids::svg));
}

TEST_F (LoaderFixture, widgetActionsFromOurSendsReachTheWidgetOnTheMessageThread)
{
    // With recording on, the action would be kept for takeWidgetActions instead of changing the
    // widget.
    processor->recordWidgetActions = false;
    auto map = fixtureMap (processor->getOwnUuid(), met, stranger);
    auto pad = map.getChildWithName (ids::TOUCHFIELD).getChild (0).getChild (0);
    pad.setProperty (ids::colour, "ff000000", nullptr);
    // The send hangs on the NOTE of pad 1's touch input, so note 36 sets it off when the block is
    // processed below.
    pad.getChild (0).getChild (0).appendChild (makeSend ("note-on", "widget:1", "set-attribute", { { "s", "colour" }, { "s", "ff123456" } }), nullptr);
    load (map);
    processor->prepareMidi (48000.0, 512);

    juce::MidiBuffer host;
    host.ensureSize (4096);
    host.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 0);
    processor->processMidi (host, 512, nullptr);

    // The node inside the processor's map, not the one prepared above, which load has copied.
    auto loaded = processor->getMap().getChildWithName (ids::TOUCHFIELD).getChild (0).getChild (0);
    // processMidi only hands the action over. The map changes on the message thread, so the loop
    // must run before the new colour shows.
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return loaded[ids::colour].toString() == "ff123456"; }, 3000));
}

TEST_F (LoaderFixture, nestedSessionEditsRebuildOnceWhenTheOutermostEnds)
{
    load (fixtureMap (processor->getOwnUuid(), met, stranger));
    const auto loads = processor->getNumLoads();
    auto touch = processor->getMap().getChildWithName (ids::TOUCHFIELD).getChild (0).getChild (0).getChild (0);

    // Counts how often an outermost edit ends. It is local while the processor is not, so it has
    // to be removed before the test returns.
    struct Listener : Processor::SessionEditListener
    {
        void sessionEditEnded() override    { ++ended; }
        int ended = 0;
    } listener;

    processor->addSessionEditListener (&listener);

    // Edits are counted by depth: three begins need three ends, and the first two ends only lower
    // the count.
    for (int i = 0; i < 3; ++i)
        processor->beginSessionEdit();

    touch.setProperty (ids::note, 40, nullptr);
    touch.setProperty (ids::note, 41, nullptr);
    processor->endSessionEdit();
    processor->endSessionEdit();
    EXPECT_EQ (processor->getNumLoads(), loads);
    EXPECT_EQ (listener.ended, 0);

    processor->endSessionEdit();
    // Two changes make one rebuild, and it sees the final state: note 41 is routed.
    EXPECT_EQ (processor->getNumLoads(), loads + 1);
    EXPECT_EQ (listener.ended, 1);
    EXPECT_EQ (processor->getNotePipelines().count (41), 1u);

    // An edit that changed nothing still tells the listeners that it ended, but there is nothing
    // to rebuild.
    processor->beginSessionEdit();
    processor->endSessionEdit();
    EXPECT_EQ (processor->getNumLoads(), loads + 1);
    EXPECT_EQ (listener.ended, 2);

    processor->removeSessionEditListener (&listener);
}

TEST_F (LoaderFixture, anUnbalancedEditEndIsClampedAndLogged)
{
    LogCapture log;
    load (fixtureMap (processor->getOwnUuid(), met, stranger));

    struct Listener : Processor::SessionEditListener
    {
        void sessionEditEnded() override    { ++ended; }
        int ended = 0;
    } listener;

    processor->addSessionEditListener (&listener);
    // An end without a begin leaves the depth at 0. If it went to -1, the next begin would only
    // bring it back to 0 and its edit would not be held together.
    processor->endSessionEdit();
    EXPECT_EQ (processor->getSessionEditDepth(), 0);
    EXPECT_TRUE (log.text().contains ("SystemicProcessor: a session edit ended that never began"));

    // The scope still works afterwards
    processor->beginSessionEdit();
    processor->endSessionEdit();
    // Only the proper pair was reported. The stray end did not reach the listener.
    EXPECT_EQ (listener.ended, 1);
    processor->removeSessionEditListener (&listener);
}

TEST_F (LoaderFixture, aMapEditThatPeersCouldNotTakeIsUndoneLoggedAndLeavesTheGraphAsItWas)
{
    LogCapture log;
    load (fixtureMap (processor->getOwnUuid(), met, stranger));

    // A deep copy, since a plain handle would follow the edits made below and the comparison would
    // prove nothing.
    const auto mapBefore = processor->getMap().createCopy();
    const auto orderBefore = describedOrder();
    // The clock must not move for an edit that is taken back, as there is nothing new for the
    // peers.
    const auto clockBefore = processor->getSynchroniser().getClock();

    // A user's edit, as the plug-in's commands make them: inside a session edit, on our own PLUGIN
    const auto huge = juce::String::repeatedString ("x", 5000000);
    auto ours = processor->getMap().getChildWithName (ids::TOUCHFIELD).getChild (0);

    processor->beginSessionEdit();
    // Two separate edits, a new child and a property, each too large because of five million
    // characters. They are refused one by one, hence the count of 2, even though both belong to
    // one session edit.
    ours.appendChild (mapNode (ids::PAD, { { ids::widgetId, 7 }, { "image", huge } }), nullptr);
    ours.setProperty ("name", huge, nullptr);
    processor->endSessionEdit();

    EXPECT_EQ (processor->getSynchroniser().getNumRefusedEdits(), 2);
    EXPECT_TRUE (gd_networking::haveSameContent (processor->getMap(), mapBefore));
    EXPECT_EQ (processor->getSynchroniser().getClock(), clockBefore);
    EXPECT_EQ (describedOrder(), orderBefore);
    const auto lines = juce::StringArray::fromLines (log.text());
    // Counted line by line, so that each refusal is known to have been logged once and not merely
    // at least once.
    const auto refusals = std::count_if (lines.begin(), lines.end(), [] (const juce::String& line)
    {
        return line.contains ("ValueTreeSynchroniser session-state: refused an edit that would make the state");
    });
    EXPECT_EQ (refusals, 2);
}

TEST (SessionMapLoader, aProblemOfTheMapIsLoggedWhenItAppearsNotAtEveryLaterEdit)
{
    // Every edit of the map rebuilds it: a problem that stays, under a peer that moves a value many times a
    // second, wrote its line again at each edit
    LogCapture log;
    RecordingProcessor processor;
    auto& map = processor.getMap();
    auto touchfield = child (map, ids::TOUCHFIELD);
    // A PLUGIN without a pluginId is the problem, and it is there from the first moment.
    auto plugin = child (touchfield, ids::PLUGIN, { { ids::peerUuid, juce::Uuid().toString() } });

    for (int i = 0; i < 50; ++i)
        map.setProperty ("tempo", i, nullptr);

    // Mends the map. The problem has to be gone for a while before its return counts as new.
    plugin.setProperty (ids::pluginId, 0, nullptr);

    for (int i = 0; i < 5; ++i)
        map.setProperty ("tempo", 100 + i, nullptr);

    plugin.removeProperty (ids::pluginId, nullptr);

    const auto text = log.text();
    int lines = 0;

    // Goes on one character after each find, so the number of lines is the number of times the
    // text occurs.
    for (auto at = text.indexOf ("has no pluginId"); at >= 0; at = text.indexOf (at + 1, "has no pluginId"))
        ++lines;

    // Once when it came, once when it came back after it was mended
    EXPECT_EQ (lines, 2) << text;
}
