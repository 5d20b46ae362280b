// The instance's place in the room's session: its own PLUGIN once the session starts, none in a full room, and the
// session's part of the host's state chunk.

#include "InstrumentTestSupport.h"

#include <gd_networking/SyncIds.h>
#include <model/PresetFile.h>

using namespace processor_test;

namespace
{
    // Upper limit for waits on what one instance does by itself. Waits for instances to meet over
    // the network have longer limits of their own.
    constexpr int sessionWaitMs = 2000;

    // Builds the map of a room that others already occupy. Their pluginIds run from 0 without a
    // gap, so 2 leaves id 2 as the first free one, and 16 takes the ids 0 to 15.
    juce::ValueTree touchfieldWith (int numPlugins)
    {
        auto touchfield = node (ids::TOUCHFIELD);

        for (int i = 0; i < numPlugins; ++i)
        {
            juce::uint8 bytes[16];
            // Sixteen equal bytes make a uuid that differs from PLUGIN to PLUGIN. Counting from 1
            // keeps the first from being the null uuid.
            std::fill (std::begin (bytes), std::end (bytes), (juce::uint8) (i + 1));
            touchfield.appendChild (node (ids::PLUGIN, { { ids::peerUuid, juce::Uuid (bytes).toString() }, { ids::pluginId, i } }), nullptr);
        }

        return touchfield;
    }

    // Saves the processor and parses the chunk back, so that a test can look into the saved tree
    // without restoring it into an instance.
    juce::ValueTree chunkTree (PluginProcessor& processor)
    {
        juce::MemoryBlock chunk;
        processor.getStateInformation (chunk);
        return PluginProcessor::parseStateChunk (chunk.getData(), (int) chunk.getSize());
    }
}

TEST (ProcessorSessionTest, theRoomsMapGivesTheInstanceItsOwnPluginUnderTheFirstFreeIdAndAFullRoomNone)
{
    // The number of PLUGINs that the room holds before ours, and the id ours should get, where -1
    // stands for no place.
    struct Case
    {
        int present;
        int expectedId;
    };

    TAVO_REQUIRE_PRIVATE_NETWORK();

    for (const auto& c : { Case { 2, 2 }, Case { 16, -1 } })
    {
        SCOPED_TRACE (c.present);
        ProcessorWorld world;
        PluginProcessor processor;
        EXPECT_FALSE (processor.hasPlaceInRoom());

        // The room's map arrives: the session starts with it
        processor.getMap().appendChild (touchfieldWith (c.present), nullptr);

        // A PLUGIN of our own is asked for only where an id is expected. In the full room there is
        // none to find.
        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor.getPluginId() == c.expectedId && processor.hasPlaceInRoom() == (c.expectedId >= 0)
                                                                   && (c.expectedId < 0 || processor.findOwnPlugin().isValid()); }, sessionWaitMs));
        // In the full room the instance has no place from the start, so the wait above can end
        // early. This time lets a PLUGIN added late show up in the count below.
        tavo_test::runMessageLoopFor (100);
        EXPECT_EQ (processor.isRoomFull(), c.expectedId < 0);
        // Two PLUGINs become three with ours, while sixteen stay sixteen.
        EXPECT_EQ (processor.getMap().getChildWithName (ids::TOUCHFIELD).getNumChildren(), juce::jmin (16, c.present + 1));
    }
}

TEST (ProcessorSessionTest, theStateChunkCarriesTheSessionWithItsGeometryRoundedAndARestoreBringsTheMapBack)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    ProcessorWorld world;
    const auto sample = sampler_test::makeSample (world.file ("dc.wav"), "-r 48000 -c 1 -b 16", "synth 0.1 sine 0 dcshift 0.5");
    juce::MemoryBlock chunk;
    juce::Uuid saver;

    {
        // The saving instance ends with this block, so the chunk and the uuid declared outside are
        // what is left of it for the restore.
        PluginProcessor saving;
        saving.prepareToPlay (sampleRate, 512);
        ASSERT_TRUE (addInstruments (saving, { { "inst_1", gatedKit (sample) } }));
        // Seven decimals go in and 0.12346 is expected in the chunk: saved geometry is rounded to
        // five decimals.
        saving.findOwnPlugin().getChildWithName (ids::PAD).setProperty (ids::x, 0.1234567, nullptr);
        // An integer is set on purpose: the chunk is expected to write it as 3.0, as it would a
        // floating point width.
        saving.findOwnPlugin().getChildWithName (ids::PAD).setProperty (ids::width, 3, nullptr);
        saver = saving.getOwnUuid();

        const auto tree = chunkTree (saving);
        const auto session = tree.getChildWithName (ids::SYSTEMIC_PROCESSOR);
        ASSERT_TRUE (session.isValid());
        EXPECT_EQ (session[ids::peerUuid].toString(), saver.toString());
        const auto pad = gd_touchfield::SystemicProcessor::findOwnPluginInSavedState (session).getChildWithName (ids::PAD);
        EXPECT_EQ (pad[ids::x].toString(), "0.12346");
        EXPECT_EQ (pad[ids::width].toString(), "3.0");

        saving.getStateInformation (chunk);
    }

    // The project opens again, in an instance of its own, alone on the network
    PluginProcessor reopened;
    reopened.prepareToPlay (sampleRate, 512);
    reopened.setStateInformation (chunk.getData(), (int) chunk.getSize());
    // The saved session must not stay behind as a part of the state tree. The map comes back
    // through the tick below.
    EXPECT_FALSE (reopened.getStateTree().getChildWithName (ids::SYSTEMIC_PROCESSOR).isValid());

    // Called by hand, so that the test does not depend on when a timer fires. With no peer about,
    // the session starts from what was restored.
    reopened.aloneTimerTick();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return reopened.findInstrumentEngine ("inst_1") != nullptr; }, engineWaitMs));

    const auto own = reopened.findOwnPlugin();
    EXPECT_EQ (reopened.getPluginId(), 0);
    // The saved PLUGIN now carries the uuid of the new instance in place of the saver's. The count
    // of one below shows that it was taken over and that no second PLUGIN was put beside it.
    EXPECT_EQ (own[ids::peerUuid].toString(), reopened.getOwnUuid().toString());
    EXPECT_EQ (reopened.getMap().getChildWithName (ids::TOUCHFIELD).getNumChildren(), 1);
    EXPECT_TRUE (reopened.hasPlaceInRoom());
}

// A room change carries a copy of our PLUGIN into the new room: the undo history's steps change the nodes of the map
// left behind, so an undo there would answer that it took an edit back and change nothing the user sees
TEST (ProcessorSessionTest, theStepsOfARoomLeftBehindAreNotOfferedForUndoInTheNewOne)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    ProcessorWorld world;
    PluginProcessor processor;
    processor.prepareToPlay (sampleRate, 512);
    auto& undo = processor.getUndoManager();

    processor.aloneTimerTick();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor.findOwnPlugin().isValid(); }, sessionWaitMs));
    // Whatever the start of the session still changes has to be over before the history is
    // cleared. From then on a step can come only from the edit below, which is what canUndo is
    // asked about.
    tavo_test::runMessageLoopFor (50);
    undo.clearUndoHistory();

    const auto carried = processor.createEmptyInstrument ({ 0.5f, 0.5f });
    ASSERT_TRUE (carried.isNotEmpty());
    ASSERT_TRUE (undo.canUndo());

    // Picks a room other than the present one: 4 when it is in 3, otherwise 3.
    const auto room = processor.getRoom() == 3 ? 4 : 3;
    processor.setRoom (room);
    // The old PLUGIN has to be gone first. Otherwise the wait for the carried instrument could be
    // met by the map of the room being left.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ! processor.findOwnPlugin().isValid(); }, sessionWaitMs));
    // Starts the session of the new room, which takes the carried PLUGIN in.
    processor.aloneTimerTick();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return findSoundSource (processor.findOwnPlugin(), carried).isValid(); }, sessionWaitMs))
        << "the instrument came along";
    tavo_test::runMessageLoopFor (50);
    EXPECT_EQ (processor.getRoom(), room);

    EXPECT_FALSE (undo.canUndo()) << "nothing of the old room's map is offered for undo";

    // Edits in the new room are steps as ever
    const auto added = processor.createEmptyInstrument ({ 0.2f, 0.2f });
    ASSERT_TRUE (findSoundSource (processor.findOwnPlugin(), added).isValid());
    // One undo takes back the instrument added here and leaves the carried one, so the history
    // works again with steps of this room.
    ASSERT_TRUE (undo.undo());
    EXPECT_FALSE (findSoundSource (processor.findOwnPlugin(), added).isValid());
    EXPECT_TRUE (findSoundSource (processor.findOwnPlugin(), carried).isValid());
}

// A peer that adds or removes a child of a node of our PLUGIN moves the children after it: the undo history's steps
// find children by their index, so the step of a pad added here would take away whatever now stands at its place
TEST (ProcessorSessionTest, aPeersAdditionOrRemovalInOurPluginLeavesNoStepThatUndoesAnotherNode)
{
    // An edit made in the peer's copy of the map. The function gets the group that holds our pads
    // and the widgetId of the second one.
    struct PeerEdit
    {
        const char* name;
        std::function<void (juce::ValueTree& group, int padId)> apply;
    };

    // Both edits shift what stands behind them: with the second pad gone the third moves one place
    // forward, and a pad put in at index 0 moves the others one place back. The null undo manager
    // keeps the edit out of an undo history.
    const std::vector<PeerEdit> edits {
        { "a pad removed", [] (juce::ValueTree& group, int padId) { group.removeChild (instrument_test::findPad (group, padId), nullptr); } },
        { "a pad added in front", [] (juce::ValueTree& group, int) { group.addChild (node (ids::PAD, { { ids::widgetId, 90 } }), 0, nullptr); } },
    };

    TAVO_REQUIRE_PRIVATE_NETWORK();

    for (const auto& edit : edits)
    {
        SCOPED_TRACE (edit.name);
        // Each edit gets instances of its own, so the second starts without the traces of the
        // first.
        ProcessorWorld world;
        PluginProcessor ours, peer;
        ours.prepareToPlay (sampleRate, 512);
        peer.prepareToPlay (sampleRate, 512);

        const auto inStep = [&] { return ours.getSynchroniser().getDigest() == peer.getSynchroniser().getDigest(); };
        // Equal digests alone are not enough, as two instances that have not met could agree too.
        // Both PLUGINs must therefore stand in our map as well.
        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ours.findOwnPlugin().isValid() && peer.findOwnPlugin().isValid()
                                                                   && ours.getMap().getChildWithName (ids::TOUCHFIELD).getNumChildren() == 2
                                                                   && inStep(); }, 30000)) << "the two met";

        const auto id = ours.createEmptyInstrument ({ 0.5f, 0.5f });
        const auto second = ours.addPad (id, juce::Point<float> (0.2f, 0.2f));
        // The last edit before the peer's, so the newest step in our history is the one that added
        // this pad.
        const auto third = ours.addPad (id, juce::Point<float> (0.8f, 0.8f));
        ASSERT_TRUE (second >= 0 && third >= 0);
        // The peer can only edit pads that have reached its map.
        ASSERT_TRUE (tavo_test::runMessageLoopUntil (inStep, 10000));

        // Finds the group of our instrument in either map: first our PLUGIN by its uuid, then from
        // the sound source two levels up, past the pipeline. The result is an invalid tree when
        // the map has no PLUGIN of ours.
        const auto groupOf = [&] (const juce::ValueTree& map)
        {
            for (const auto& plugin : map.getChildWithName (ids::TOUCHFIELD))
                if (plugin[ids::peerUuid].toString() == ours.getUuid().toString())
                    return findSoundSource (plugin, id).getParent().getParent();

            return juce::ValueTree();
        };

        // A ValueTree is a handle to a shared node, so the edit made through this variable changes
        // the peer's map itself.
        auto groupAtPeer = groupOf (peer.getMap());
        ASSERT_TRUE (groupAtPeer.isValid());
        edit.apply (groupAtPeer, second);
        ASSERT_TRUE (tavo_test::runMessageLoopUntil (inStep, 10000)) << "the peer's edit arrived";
        tavo_test::runMessageLoopFor (50);

        const auto group = groupOf (ours.getMap());
        // Names children by type and widgetId and not by index, since the index is what the peer's
        // edit shifts.
        const auto namesOf = [] (const juce::ValueTree& tree)
        {
            juce::StringArray names;

            for (const auto& child : tree)
                names.add (child.getType().toString() + " " + child[ids::widgetId].toString());

            return names;
        };

        const auto before = namesOf (group);

        // A history without steps is accepted as well: if the peer's edit emptied it, nothing is
        // undone and nothing can be lost.
        if (ours.getUndoManager().canUndo())
            ours.getUndoManager().undo();

        // Whatever the undo does, it takes nothing but the pad that the step added
        auto lost = before;

        // What remains are the names that were there before the undo and are not there now.
        for (const auto& kept : namesOf (group))
            lost.removeString (kept);

        // The third pad may be missing, as its step was the newest, but it need not be. If its id
        // were 2, losing PAD 2 would pass and losing PAD 1 would stay in the list and fail.
        lost.removeString ("PAD " + juce::String (third));
        EXPECT_EQ (lost.joinIntoString (", "), juce::String()) << "left: " << namesOf (group).joinIntoString (", ");
    }
}

// What other instances do in their own PLUGINs, and peers coming and going, leaves our PLUGIN's children where our
// steps found them: undo goes on taking back exactly our last edit
TEST (ProcessorSessionTest, ourUndoHistorySurvivesWhatOtherInstancesDoInTheirOwnPlugins)
{
    // One thing that happens around our edit. The first function prepares the peer or the third
    // instance ahead of it and may be empty, the second runs right after it, and the number is the
    // count of PLUGINs once the room has settled.
    struct Flow
    {
        const char* name;
        std::function<void (PluginProcessor& peer, std::optional<PluginProcessor>& third)> before;
        std::function<void (PluginProcessor& ours, PluginProcessor& peer, std::optional<PluginProcessor>& third)> after;
        int pluginsAfter;
    };

    // Static, so that the lambdas can use them without a capture: the first function of a flow
    // fills them and the second reads them, within the same flow.
    static juce::ValueTree peerPreset;
    static juce::MemoryBlock peerChunk;

    const std::vector<Flow> flows {
        { "the peer adds an instrument and a pad",
          {},
          [] (PluginProcessor&, PluginProcessor& peer, auto&)
          {
              const auto id = peer.createEmptyInstrument ({ 0.3f, 0.7f });
              peer.addPad (id, juce::Point<float> (0.6f, 0.2f));
          }, 2 },
        { "the peer removes an instrument of its own",
          [] (PluginProcessor& peer, auto&) { peer.createEmptyInstrument ({ 0.3f, 0.7f }); },
          [] (PluginProcessor&, PluginProcessor& peer, auto&)
          {
              // The first function has no way to hand over the id of the instrument it made, so it
              // is looked up here: the first sound source found under group and pipeline.
              juce::String id;

              for (const auto& group : peer.findOwnPlugin())
                  for (const auto& pipeline : group)
                      for (const auto& soundSource : pipeline)
                          if (soundSource.hasType (ids::SOUND_SOURCE) && id.isEmpty())
                              id = soundSource[ids::id].toString();

              // A failing ASSERT leaves just this lambda. The flow goes on after it, with the
              // failure recorded.
              ASSERT_TRUE (id.isNotEmpty());
              EXPECT_TRUE (peer.removeInstrument (id));
          }, 2 },
        { "the peer loads a preset",
          [] (PluginProcessor& peer, auto&)
          {
              peer.createEmptyInstrument ({ 0.3f, 0.7f });
              peerPreset = peer.getSurfaceState();
          },
          [] (PluginProcessor&, PluginProcessor& peer, auto&) { peer.loadPreset (peerPreset, true); }, 2 },
        { "the peer restores its state from the host",
          [] (PluginProcessor& peer, auto&)
          {
              peer.createEmptyInstrument ({ 0.3f, 0.7f });
              peer.getStateInformation (peerChunk);
          },
          [] (PluginProcessor&, PluginProcessor& peer, auto&) { peer.setStateInformation (peerChunk.getData(), (int) peerChunk.getSize()); }, 2 },
        { "the peer edits at the same time as we do",
          {},
          [] (PluginProcessor&, PluginProcessor& peer, auto&) { peer.createEmptyInstrument ({ 0.3f, 0.7f }); }, 2 },
        { "a third instance joins",
          {},
          [] (PluginProcessor&, PluginProcessor&, auto& third) { third.emplace(); third->prepareToPlay (sampleRate, 512); }, 3 },
        { "a third instance leaves",
          [] (PluginProcessor&, auto& third) { third.emplace(); third->prepareToPlay (sampleRate, 512); },
          [] (PluginProcessor&, PluginProcessor&, auto& third) { third.reset(); }, 2 },
        { "a peer's change gives our PLUGIN another pluginId, which ours takes back",
          {},
          [] (PluginProcessor& ours, PluginProcessor& peer, auto&)
          {
              // The loop variable is a copy of the handle, not of the node, so setting the
              // property changes the peer's map. With two PLUGINs in the room 9 is not our id, and
              // the comparison of the XML at the end holds only if ours has its old id again.
              for (auto plugin : peer.getMap().getChildWithName (ids::TOUCHFIELD))
                  if (plugin[ids::peerUuid].toString() == ours.getUuid().toString())
                      plugin.setProperty (ids::pluginId, 9, nullptr);
          }, 2 },
        { "a peer moves a pad of ours",
          {},
          [] (PluginProcessor& ours, PluginProcessor& peer, auto&)
          {
              for (auto plugin : peer.getMap().getChildWithName (ids::TOUCHFIELD))
                  if (plugin[ids::peerUuid].toString() == ours.getUuid().toString())
                      for (auto group : plugin)
                          for (auto pad : group)
                              if (pad.hasType (ids::PAD))
                                  pad.setProperty (ids::x, 0.25, nullptr);
          }, 2 },
    };

    TAVO_REQUIRE_PRIVATE_NETWORK();

    for (const auto& flow : flows)
    {
        SCOPED_TRACE (flow.name);
        ProcessorWorld world;
        // Optional, so that a flow can let the instance join or leave in the middle of the test.
        std::optional<PluginProcessor> third;
        PluginProcessor ours, peer;
        ours.prepareToPlay (sampleRate, 512);
        peer.prepareToPlay (sampleRate, 512);

        const auto pluginCount = [&] { return ours.getMap().getChildWithName (ids::TOUCHFIELD).getNumChildren(); };
        // The third instance counts only while it exists; its digest cannot be asked for after it
        // has left.
        const auto inStep = [&]
        {
            const auto digest = ours.getSynchroniser().getDigest();
            return digest == peer.getSynchroniser().getDigest()
                    && (! third.has_value() || digest == third->getSynchroniser().getDigest());
        };
        // Waits until the instances present have their PLUGINs, our map has the given number of
        // them and the digests agree. The number matters when an instance leaves: the two that
        // stay could agree on a map that still holds its PLUGIN.
        const auto met = [&] (int plugins)
        {
            return tavo_test::runMessageLoopUntil ([&] { return ours.findOwnPlugin().isValid() && peer.findOwnPlugin().isValid()
                                                               && (! third.has_value() || third->findOwnPlugin().isValid())
                                                               && pluginCount() == plugins && inStep(); }, 30000);
        };

        ASSERT_TRUE (met (2)) << "the two met";

        if (flow.before != nullptr)
            flow.before (peer, third);

        // If the preparation brought in a third instance, its arrival has to be complete here. It
        // would otherwise mix with our edit.
        ASSERT_TRUE (met (third.has_value() ? 3 : 2)) << "in step before our edit";
        tavo_test::runMessageLoopFor (100);

        auto& undo = ours.getUndoManager();
        // Taken once the room is quiet and just before our edit. As text it covers properties and
        // children alike, so the comparison after the undo also notices a changed value.
        const auto ourPluginBefore = ours.findOwnPlugin().toXmlString();
        const auto mine = ours.createEmptyInstrument ({ 0.5f, 0.5f });
        ASSERT_TRUE (mine.isNotEmpty());
        ASSERT_TRUE (undo.canUndo());

        // No message loop runs between our edit and this call, so the two changes follow directly
        // on each other.
        flow.after (ours, peer, third);
        ASSERT_TRUE (met (flow.pluginsAfter)) << "in step after the flow";

        // A digest round or two, for whatever the exchange still settles
        tavo_test::runMessageLoopFor (2500);
        // Checked again, because the room may have agreed for a moment and changed once more
        // during the pause.
        ASSERT_TRUE (met (flow.pluginsAfter));
        // The instrument must still be there now, or its absence after the undo would prove
        // nothing.
        ASSERT_TRUE (findSoundSource (ours.findOwnPlugin(), mine).isValid());

        EXPECT_TRUE (undo.canUndo()) << "our edit can still be taken back";

        // The failed expectation above does not end the test, so the undo is skipped here and the
        // flows that follow still run.
        if (undo.canUndo())
        {
            EXPECT_TRUE (undo.undo());
            EXPECT_FALSE (findSoundSource (ours.findOwnPlugin(), mine).isValid());
            EXPECT_EQ (ours.findOwnPlugin().toXmlString(), ourPluginBefore) << "undo took back exactly our edit";
        }
    }
}

TEST (ProcessorSessionTest, aProjectRestoredIntoAFullRoomKeepsItsPlaygroundForTheProjectAndForTheNextRoom)
{
    // The room has no place for the restored PLUGIN: the instance waits outside it. A save meanwhile still holds
    // the project's playground, and another room that has a place gets it
    TAVO_REQUIRE_PRIVATE_NETWORK();
    ProcessorWorld world;

    // Asks for our PLUGIN afresh at each poll, because there may be none at first and the node can
    // appear at a later time.
    const auto holdsTheInstrument = [] (PluginProcessor& processor)
    {
        return tavo_test::runMessageLoopUntil ([&] { return findSoundSource (processor.findOwnPlugin(), "inst_1").isValid(); },
                                               sessionWaitMs);
    };

    juce::MemoryBlock project;

    {
        PluginProcessor saver;
        saver.aloneTimerTick();
        // The saver needs its place in the room before the PLUGIN with the instrument is added.
        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return saver.hasPlaceInRoom(); }, sessionWaitMs));
        saver.addOwnPlugin (instrumentPlugin ({ { "inst_1", kitOfRanges ({ { 1, playedNote, playedNote } }) } }));
        ASSERT_TRUE (holdsTheInstrument (saver));
        saver.getStateInformation (project);
    }

    for (const bool toAnotherRoom : { false, true })
    {
        SCOPED_TRACE (toAnotherRoom ? "then to another room" : "saved while outside the full room");
        juce::MemoryBlock savedOutside;

        {
            PluginProcessor opener;
            // The room is full before the project is opened, so the restored PLUGIN meets sixteen
            // others and finds no id left.
            opener.getMap().appendChild (touchfieldWith (16), nullptr);
            ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return opener.isRoomFull(); }, sessionWaitMs));

            opener.setStateInformation (project.getData(), (int) project.getSize());
            // A check straight after the restore would pass even if the room took the PLUGIN a
            // moment later, so it gets time to do so.
            tavo_test::runMessageLoopFor (200);
            ASSERT_FALSE (opener.findOwnPlugin().isValid()) << "the full room took it";

            if (toAnotherRoom)
            {
                // Another room than the full one, with no peers in it, so the tick below can start
                // a session there.
                opener.setRoom (opener.getRoom() == 3 ? 4 : 3);
                opener.aloneTimerTick();
                EXPECT_TRUE (holdsTheInstrument (opener)) << "the playground did not come along";
                // This turn saved nothing, so the reopening below has no chunk to work on.
                continue;
            }

            // The map holds no PLUGIN of ours at this moment. The chunk must get the playground
            // from where it waits.
            opener.getStateInformation (savedOutside);
        }

        // The opener ended with its block, so this instance starts alone and has the playground
        // from the chunk or not at all.
        PluginProcessor reopened;
        reopened.setStateInformation (savedOutside.getData(), (int) savedOutside.getSize());
        reopened.aloneTimerTick();
        EXPECT_TRUE (holdsTheInstrument (reopened)) << "the saved project lost its playground";
    }
}

// Just after a room change, or outside a full room, the map holds no PLUGIN of ours: the playground waits for the
// room's session to take it in. A preset saved meanwhile is that playground, as the project saved meanwhile is
TEST (ProcessorSessionTest, aPresetSavedWhileTheInstanceWaitsForItsPlaceInARoomHoldsItsPlayground)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    ProcessorWorld world;

    for (const auto intoAFullRoom : { false, true })
    {
        SCOPED_TRACE (intoAFullRoom ? "outside a full room" : "just after a room change");
        PluginProcessor processor;
        processor.aloneTimerTick();
        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor.findOwnPlugin().isValid(); }, sessionWaitMs));
        ASSERT_TRUE (processor.createEmptyInstrument ({ 0.5f, 0.5f }).isNotEmpty());
        // Set on the PLUGIN itself and not on the instrument, to show that the preset keeps the
        // properties of the playground as well as its children.
        processor.findOwnPlugin().setProperty (KitPadIds::quantizeGrid, 8, nullptr);
        tavo_test::runMessageLoopFor (50);

        // No tick follows here, so no session has started in the new room and the playground is
        // still waiting when the preset is saved.
        processor.setRoom (processor.getRoom() == 3 ? 4 : 3);

        if (intoAFullRoom)
        {
            processor.getMap().appendChild (touchfieldWith (16), nullptr);
            ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor.isRoomFull(); }, sessionWaitMs));
        }

        // The condition the test is about: with a PLUGIN in the map, the preset could simply be
        // taken from there.
        ASSERT_FALSE (processor.findOwnPlugin().isValid());

        // Both turns share one world, so the file name differs and the second cannot read the
        // preset of the first.
        const auto file = world.file (juce::String (intoAFullRoom ? "full" : "moved") + ".preset");
        ASSERT_TRUE (processor.savePreset (file, {}));
        const auto surface = PresetFile::loadPresetTree (file).getChildWithName (StateIds::SURFACE);
        ASSERT_TRUE (surface.isValid());
        EXPECT_EQ (surface.getNumChildren(), 1) << "the preset holds the instrument";
        EXPECT_EQ ((int) surface[KitPadIds::quantizeGrid], 8);
    }
}

TEST (ProcessorSessionTest, anInstanceThatLeavesAFullRoomForOneWithAPlaceNoLongerCountsItsRoomFull)
{
    // Whether it had a place before the full room or not, and so carries its playground along or not
    TAVO_REQUIRE_PRIVATE_NETWORK();
    ProcessorWorld world;

    for (const auto hadAPlaceBefore : { true, false })
    {
        SCOPED_TRACE (hadAPlaceBefore ? "had a place before" : "never had a place");
        PluginProcessor processor;

        // With a place of its own first, the instance brings a playground to the door of the full
        // room. Without it, there is nothing to carry along.
        if (hadAPlaceBefore)
        {
            processor.aloneTimerTick();
            ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor.findOwnPlugin().isValid(); }, sessionWaitMs));
            processor.setRoom (processor.getRoom() == 3 ? 4 : 3);
        }

        processor.getMap().appendChild (touchfieldWith (16), nullptr);
        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor.isRoomFull(); }, sessionWaitMs));

        // Rooms 5 and 6 are apart from the 3 and 4 used above, and the choice differs from the
        // present room in either turn, so the instance really leaves the full one.
        processor.setRoom (processor.getRoom() == 5 ? 6 : 5);
        processor.aloneTimerTick();
        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor.findOwnPlugin().isValid(); }, sessionWaitMs));
        // Gives a late change time to set the full state again before it is checked.
        tavo_test::runMessageLoopFor (100);

        EXPECT_GE (processor.getPluginId(), 0);
        EXPECT_FALSE (processor.isRoomFull()) << "the new room has its place for the instance";
        // The report must agree with isRoomFull, so the text of each of its session entries is
        // searched too.
        for (const auto& [name, text] : processor.makeSessionReportEntries())
            EXPECT_FALSE (text.contains ("the room is full")) << name << " in the diagnostic report";
    }
}

// A project of two instances in one room, opened on a computer that lacks their samples: the instance restored first
// brings the whole saved map into the room, the other instance's PLUGIN with it, named as it was where the project
// was saved; the other instance adopts that PLUGIN, and its instrument still plays the sample its own chunk carried
TEST (ProcessorSessionTest, aProjectOfTwoInstancesOpenedElsewherePlaysBothInstrumentsWhicheverRestoresFirst)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    // The levels equal the shifts of the two samples below. As the files hold a constant value,
    // the level heard tells which of them is playing.
    constexpr float loudLevel = 0.5f, softLevel = 0.25f;
    juce::MemoryBlock loudChunk, softChunk;

    {
        ProcessorWorld world;
        const auto loud = sampler_test::makeSample (world.file ("loud.wav"), "-r 48000 -c 1 -b 16", "synth 0.2 sine 0 dcshift 0.5");
        const auto soft = sampler_test::makeSample (world.file ("soft.wav"), "-r 48000 -c 1 -b 16", "synth 0.2 sine 0 dcshift 0.25");
        PluginProcessor first, second;
        first.prepareToPlay (sampleRate, 512);
        second.prepareToPlay (sampleRate, 512);
        // Both instances must have their PLUGINs in the common map before the instruments go in.
        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return first.findOwnPlugin().isValid() && second.findOwnPlugin().isValid()
                                                                   && first.getMap().getChildWithName (ids::TOUCHFIELD).getNumChildren() == 2; }, 30000));
        // The two instruments have the same id in different PLUGINs, so a mix-up of the samples
        // would not show in the id, only in the level.
        ASSERT_TRUE (addInstruments (first, { { "inst_1", gatedKit (loud) } }));
        ASSERT_TRUE (addInstruments (second, { { "inst_1", gatedKit (soft) } }));
        // Each chunk has to hold the other instance's PLUGIN with its instrument, so the edits
        // must have reached both maps before the first save.
        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return first.getSynchroniser().getDigest() == second.getSynchroniser().getDigest(); }, 30000));
        first.getStateInformation (loudChunk);
        second.getStateInformation (softChunk);
    }

    // The samples went with the computer they lay on
    for (const bool loudFirst : { true, false })
    {
        SCOPED_TRACE (loudFirst ? "the loud instance restored first" : "the soft instance restored first");
        // A new world for each order, so the second turn does not start from what the first one
        // left.
        ProcessorWorld elsewhere;
        const auto& firstChunk = loudFirst ? loudChunk : softChunk;
        const auto& secondChunk = loudFirst ? softChunk : loudChunk;

        PluginProcessor first;
        first.prepareToPlay (sampleRate, 512);
        first.setStateInformation (firstChunk.getData(), (int) firstChunk.getSize());
        first.aloneTimerTick();
        // One instance is running, yet two PLUGINs are expected: the second came from the saved
        // map and waits for its owner.
        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return findSoundSource (first.findOwnPlugin(), "inst_1").isValid()
                                                                   && first.getMap().getChildWithName (ids::TOUCHFIELD).getNumChildren() == 2; }, sessionWaitMs))
            << "the whole saved map came back";

        PluginProcessor second;
        second.prepareToPlay (sampleRate, 512);
        // No tick by hand this time: the first instance is there to meet, and its map already
        // holds the PLUGIN for this one.
        second.setStateInformation (secondChunk.getData(), (int) secondChunk.getSize());
        // The count has to stay at two. A third PLUGIN would mean that the instance put its own
        // beside the saved one and did not adopt it.
        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return findSoundSource (second.findOwnPlugin(), "inst_1").isValid()
                                                                   && second.getMap().getChildWithName (ids::TOUCHFIELD).getNumChildren() == 2
                                                                   && first.getSynchroniser().getDigest() == second.getSynchroniser().getDigest(); }, 30000))
            << "the second instance took its place";
        tavo_test::runMessageLoopFor (1000);
        ASSERT_TRUE (first.findInstrumentEngine ("inst_1") != nullptr && second.findInstrumentEngine ("inst_1") != nullptr);
        // The kits must be loaded before playing, or the peak would be that of an instrument
        // without its sample.
        ASSERT_TRUE (first.waitForPendingLoads (engineWaitMs) && second.waitForPendingLoads (engineWaitMs))
            << "both instruments loaded their kits";

        // Plays a note and takes the highest output value. For a sample of constant level that is
        // the level itself, 0.5 or 0.25.
        const auto peakOf = [] (PluginProcessor& processor)
        {
            const auto output = playHostBlocks (processor, { 512 }, 4800, { { 100, true }, { 4000, false } });
            return *std::max_element (output.begin(), output.end());
        };

        // The expected levels follow the order of restoring. The tolerance of 0.01 is far below
        // the 0.25 between them, so a swapped sample fails.
        EXPECT_NEAR (peakOf (first), loudFirst ? loudLevel : softLevel, 0.01f);
        EXPECT_NEAR (peakOf (second), loudFirst ? softLevel : loudLevel, 0.01f) << "the adopted instrument lost its sample";
        // The ids must differ as well, since both instances now share one room.
        EXPECT_NE (first.getPluginId(), second.getPluginId());
    }
}
