// The processor's playground editing: our own PLUGIN, the named edit with its one rebuild and its undo
// transaction, the gesture budget's refusal, and the stacking of pads and instruments.

#include "ProcessorTestSupport.h"
#include "SamplerTestSupport.h"

#include <core/Identifiers.h>
#include <model/InstrumentFileTree.h>
#include <model/InstrumentFiles.h>
#include <model/PadOrder.h>
#include <model/SessionEditScope.h>

using namespace processor_test;

namespace
{
    // Counts the notifications that a session edit has ended. Comparing the count with 1 shows
    // that nested edits and edits that throw notify once as well.
    struct EditCounter : public gd_touchfield::SystemicProcessor::SessionEditListener
    {
        void sessionEditEnded() override    { ++ended; }
        int ended = 0;
    };

    // Group and pipeline ids of the instruments made here: every one distinct, so that the session loads the map
    int nextMapNumber = 100;

    /** An instrument GROUP of our PLUGIN with the given stacking and pads (widgetId, zOrder). */
    juce::ValueTree instrument (const juce::String& id, std::optional<int> zOrder, std::vector<std::pair<int, int>> pads = {})
    {
        // The counter runs on across the tests of one process, so the ids depend on which tests
        // ran before. Expectations should use the sound source's id or the widget ids instead.
        auto group = node (ids::GROUP, { { ids::groupId, ++nextMapNumber } });

        // Without a value the property stays off the node, which is not the same as 0:
        // hasDistinctZOrders treats a missing order as a reason for repair.
        if (zOrder.has_value())
            group.setProperty (ids::zOrder, *zOrder, nullptr);

        // The pads go in before the pipeline, so child i is pad i and the pipeline follows the
        // last pad. Several tests reach nodes by these indices.
        for (const auto& [widgetId, padZOrder] : pads)
            group.appendChild (node (ids::PAD, { { ids::widgetId, widgetId }, { ids::zOrder, padZOrder } }), nullptr);

        // The given id sits on the sound source, two levels below the group. The processor's
        // methods name an instrument by this id, not by the groupId.
        auto pipeline = node (ids::PIPELINE, { { ids::pipelineId, ++nextMapNumber } });
        pipeline.appendChild (node (ids::SOUND_SOURCE, { { ids::id, id } }), nullptr);
        group.appendChild (pipeline, nullptr);
        return group;
    }

    // Each test gets a fresh processor with the edit counter attached. Instruments go in through
    // addPlugin, and the tests then work on the nodes of the processor's map, so that changes
    // reach its listeners and its undo history.
    struct PlaygroundEditingTest : public ::testing::Test
    {
        void SetUp() override
        {
            TAVO_REQUIRE_PRIVATE_NETWORK();
            processor = std::make_unique<PluginProcessor>();
            processor->addSessionEditListener (&edits);
        }

        void TearDown() override
        {
            // GoogleTest runs TearDown even when SetUp ended early, and then there is no
            // processor. The listener has to go here because edits is declared after processor and
            // is therefore destroyed first.
            if (processor != nullptr)
                processor->removeSessionEditListener (&edits);
        }

        /** Puts our PLUGIN with these instruments into the map and gives back the one in the map. */
        juce::ValueTree addPlugin (const std::vector<juce::ValueTree>& instruments)
        {
            auto plugin = node (ids::PLUGIN, { { ids::pluginId, 0 } });

            for (const auto& group : instruments)
                plugin.appendChild (group, nullptr);

            // The tree is read back through getOwnPlugin instead of returning the local one, so
            // callers hold the node that the map really contains.
            processor->addOwnPlugin (plugin);
            return processor->getOwnPlugin();
        }

        juce::ValueTree groupOf (const juce::String& id)
        {
            // Climbs from SOUND_SOURCE over PIPELINE to GROUP. An unknown id gives an invalid tree
            // at each step, not a crash, since the parent of an invalid ValueTree is invalid too.
            return findSoundSource (processor->getOwnPlugin(), id).getParent().getParent();
        }

        std::vector<int> zOrdersOf (const std::vector<juce::String>& instrumentIds)
        {
            std::vector<int> found;

            // -99 marks an instrument or a zOrder that is missing, so it cannot be mistaken for a
            // stored 0 or for the -1 used elsewhere.
            for (const auto& id : instrumentIds)
                found.push_back ((int) groupOf (id).getProperty (ids::zOrder, -99));

            return found;
        }

        juce::UndoManager& undo()    { return processor->getUndoManager(); }

        // Members are destroyed in reverse order, so world outlives the processor.
        ProcessorWorld world;
        std::unique_ptr<PluginProcessor> processor;
        EditCounter edits;
    };
}

//==============================================================================
TEST_F (PlaygroundEditingTest, anEditOfThreeGroupsRebuildsOnceAfterTheEditHasReturned)
{
    const auto plugin = addPlugin ({ instrument ("inst_1", 0), instrument ("inst_2", 1), instrument ("inst_3", 2) });
    // Adding the PLUGIN may load the map itself, so the rebuilds are counted from here. Clearing
    // the history likewise leaves the edit below as its sole entry.
    const auto loadsBefore = processor->getNumLoads();
    undo().clearUndoHistory();
    // The count read inside the edit can't be -1, so the check below also proves that the callback
    // ran before performSessionEdit returned.
    auto loadsDuringEdit = -1;

    processor->performSessionEdit ("Move pads", [&]
    {
        for (auto group : plugin)
            group.setProperty (ids::x, 0.5, &undo());

        loadsDuringEdit = processor->getNumLoads();
    });

    EXPECT_EQ (loadsDuringEdit, loadsBefore) << "no rebuild while the edit runs";
    EXPECT_EQ (processor->getNumLoads(), loadsBefore + 1);
    EXPECT_EQ (edits.ended, 1);
    EXPECT_EQ (processor->getSessionEditDepth(), 0);
    EXPECT_EQ (undo().getUndoDescriptions(), juce::StringArray ("Move pads"));

    undo().undo();

    for (const auto& group : plugin)
        EXPECT_FALSE (group.hasProperty (ids::x)) << "one undo takes back the whole edit";
}

TEST_F (PlaygroundEditingTest, nestedEditsRebuildAndNotifyOnceAndEachNamedEditIsATransactionOfItsOwn)
{
    auto group = addPlugin ({ instrument ("inst_1", 0) }).getChild (0);
    const auto loadsBefore = processor->getNumLoads();
    undo().clearUndoHistory();

    // The depth goes from 1 for Outer to 2 for Inner and to 3 for the unnamed scope, then back
    // down. Rebuild and notification wait until it is 0 again.
    processor->performSessionEdit ("Outer", [&]
    {
        group.setProperty (ids::x, 0.1, &undo());

        processor->performSessionEdit ("Inner", [&]
        {
            // A bare scope adds to the depth but starts no transaction, so y still lands in the
            // one named Inner.
            const SessionEditScope unnamed (*processor);
            group.setProperty (ids::y, 0.2, &undo());
        });

        EXPECT_EQ (edits.ended, 0) << "an inner end neither rebuilds nor notifies";
        group.setProperty (ids::width, 0.3, &undo());
    });

    EXPECT_EQ (processor->getNumLoads(), loadsBefore + 1);
    EXPECT_EQ (edits.ended, 1);
    // The list starts with the newest transaction. Inner closes its own when it ends, so the width
    // set afterwards cannot join Outer again and forms a transaction without a name.
    EXPECT_EQ (undo().getUndoDescriptions(), juce::StringArray ({ "", "Inner", "Outer" }));
}

TEST_F (PlaygroundEditingTest, anEditThatChangesNothingNotifiesAndLeavesNoTransaction)
{
    auto group = addPlugin ({ instrument ("inst_1", 4) }).getChild (0);
    const auto loadsBefore = processor->getNumLoads();
    undo().clearUndoHistory();

    // The zOrder is 4 already, and a ValueTree records no undo action and sends no change for an
    // equal value. So there is nothing to rebuild, yet the end of the edit is still announced.
    processor->performSessionEdit ("Bring to front", [&] { group.setProperty (ids::zOrder, 4, &undo()); });

    EXPECT_EQ (edits.ended, 1);
    EXPECT_EQ (processor->getNumLoads(), loadsBefore);
    EXPECT_FALSE (undo().canUndo());

    // The name does not linger for the next change either
    group.setProperty (ids::zOrder, 5, &undo());
    EXPECT_EQ (undo().getUndoDescription(), juce::String());
}

TEST_F (PlaygroundEditingTest, aChangeAfterANamedEditStartsATransactionOfItsOwn)
{
    auto group = addPlugin ({ instrument ("inst_1", 0) }).getChild (0);
    undo().clearUndoHistory();

    // A juce::UndoManager adds actions to the current transaction until a new one begins. The
    // named edit therefore has to close its transaction at the end, or the x set next would be
    // undone together with the name.
    processor->performSessionEdit ("Rename", [&] { group.setProperty (ids::name, "Kick", &undo()); });
    group.setProperty (ids::x, 0.7, &undo());

    EXPECT_EQ (undo().getUndoDescriptions(), juce::StringArray ({ "", "Rename" }));
    undo().undo();
    EXPECT_FALSE (group.hasProperty (ids::x));
    EXPECT_EQ (group[ids::name].toString(), "Kick") << "the later change did not join the edit";
}

TEST_F (PlaygroundEditingTest, anEditThatThrowsStillClosesItsScopeAndItsTransaction)
{
    auto group = addPlugin ({ instrument ("inst_1", 0) }).getChild (0);
    const auto loadsBefore = processor->getNumLoads();
    undo().clearUndoHistory();

    // The exception has to reach the caller, while the unwinding brings the depth back to 0,
    // triggers the rebuild and notifies the listener. A depth left at 1 would hold back the
    // rebuilds of later edits.
    EXPECT_THROW (processor->performSessionEdit ("Broken", [&]
                  {
                      group.setProperty (ids::x, 0.25, &undo());
                      throw std::runtime_error ("failed");
                  }),
                  std::runtime_error);

    EXPECT_EQ (processor->getSessionEditDepth(), 0);
    EXPECT_EQ (processor->getNumLoads(), loadsBefore + 1) << "what changed before the throw is rebuilt";
    EXPECT_EQ (edits.ended, 1);

    group.setProperty (ids::y, 0.25, &undo());
    // The later y stands in a transaction of its own above Broken, so the transaction was closed
    // despite the exception.
    EXPECT_EQ (undo().getUndoDescriptions(), juce::StringArray ({ "", "Broken" }));
}

// A room's map at the size that peers accept takes no more: the session takes back a node that an edit adds. The
// undo history must not keep the step, whose undo would take whatever stands at the node's place instead
TEST_F (PlaygroundEditingTest, anAdditionThatTheSessionTakesBackLeavesNoStepThatUndoesAnotherNode)
{
    struct Command
    {
        const char* name;
        std::function<void (PluginProcessor&)> run;
    };

    const std::vector<Command> commands {
        { "New instrument", [] (PluginProcessor& p) { p.createEmptyInstrument ({ 0.5f, 0.5f }); } },
        { "Add pad", [] (PluginProcessor& p) { p.addPad ("inst_1", juce::Point<float> (0.7f, 0.7f)); } },
    };

    // Turns the PLUGIN into text, two levels deep: the type of each child, then type and widgetId
    // of its children. Other properties are left out, so a changed zOrder would not show, but a
    // lost or added pad would.
    const auto shapeOf = [] (const juce::ValueTree& plugin)
    {
        juce::StringArray shape;

        for (const auto& child : plugin)
        {
            shape.add (child.getType().toString());

            for (const auto& grandChild : child)
                shape.add ("  " + grandChild.getType().toString() + " " + grandChild[ids::widgetId].toString());
        }

        return shape.joinIntoString ("\n");
    };

    for (const auto& command : commands)
    {
        SCOPED_TRACE (command.name);
        // Each command needs a map that is not full yet, so the processor is replaced. The counter
        // is detached first and attached to the new one, which keeps TearDown valid.
        processor->removeSessionEditListener (&edits);
        processor = std::make_unique<PluginProcessor>();
        processor->addSessionEditListener (&edits);

        addPlugin ({ instrument ("inst_1", 0, { { 4, 0 } }) });
        const auto before = shapeOf (processor->getOwnPlugin());

        auto& synchroniser = processor->getSynchroniser();
        // The shape was taken before the filling and the history is cleared after it, so whatever
        // can be undone later comes from the command.
        fillRoomMapToItsLimit (*processor);
        undo().clearUndoHistory();

        const auto refusedBefore = synchroniser.getNumRefusedEdits();
        command.run (*processor);
        // Without this check a command that did nothing at all would pass the comparisons that
        // follow.
        ASSERT_GT (synchroniser.getNumRefusedEdits(), refusedBefore) << "the session took the new node back";
        EXPECT_EQ (shapeOf (processor->getOwnPlugin()), before);

        // The user's next click on undo, and on redo
        tavo_test::runMessageLoopFor (50);

        // Whether a step is left at this point is open, but undoing it must not change the
        // instrument. After the redo there must be nothing left to undo.
        if (undo().canUndo())
            undo().undo();

        EXPECT_EQ (shapeOf (processor->getOwnPlugin()), before) << "undo left the instrument as it is";

        if (undo().canRedo())
            undo().redo();

        EXPECT_EQ (shapeOf (processor->getOwnPlugin()), before) << "redo left the instrument as it is";
        EXPECT_FALSE (undo().canUndo());
    }
}

// A command whose edit the session takes back answers the way it answers its other failures: the caller would
// otherwise select, open or confirm a pad, an instrument or a choke that the map does not hold
TEST_F (PlaygroundEditingTest, aCommandWhoseEditTheSessionTakesBackAnswersThatItFailed)
{
    const auto sampleFile = world.file ("Drums/Kick 01.wav");
    // The file lies in a folder of its own, which has to exist before the WAV is written. 4800
    // samples at 48 kHz make a tenth of a second.
    sampleFile.getParentDirectory().createDirectory();
    juce::AudioBuffer<float> audio (1, 4800);
    juce::FloatVectorOperations::fill (audio.getWritePointer (0), 0.25f, audio.getNumSamples());
    sampler_test::writeWav (sampleFile, audio, 48000.0);

    const auto instrumentFile = world.file ("Snare.instrument.xml");
    ASSERT_TRUE (PlaygroundModel::writeInstrumentFile (PlaygroundModel::makeInstrumentFileTree (instrument ("inst_9", 0, { { 1, 0 } })),
                                                       instrumentFile));

    // Whether the command answered success, and whether the map holds what that answer names
    struct Answer
    {
        bool success;
        bool held;
    };

    struct Command
    {
        const char* name;
        std::function<Answer (PluginProcessor&)> run;
    };

    const auto instrumentAnswer = [] (PluginProcessor& p, const juce::String& id)
    {
        // An empty id is the failure answer. It also makes held false without a search, so a
        // correct refusal gives false for both.
        return Answer { id.isNotEmpty(), id.isNotEmpty() && findSoundSource (p.getOwnPlugin(), id).isValid() };
    };

    const auto padAnswer = [] (PluginProcessor& p, int widgetId)
    {
        // Failure is a negative widget id. A pad without the property reads as 0, so a refused
        // command cannot match one by accident.
        auto held = false;

        for (const auto& group : p.getOwnPlugin())
            for (const auto& pad : group)
                held = held || (pad.hasType (ids::PAD) && (int) pad[ids::widgetId] == widgetId);

        return Answer { widgetId >= 0, held };
    };

    const auto instrumentCount = [] (PluginProcessor& p)
    {
        int count = 0;

        for (const auto& group : p.getOwnPlugin())
            count += group.hasType (ids::GROUP) ? 1 : 0;

        return count;
    };

    // Commands that answer with an id are checked by looking that id up. Those that answer with a
    // bool name no node, so they are checked by counting: one sample file must add exactly one
    // instrument or one pad. The choke is read back from the map.
    const std::vector<Command> commands {
        { "New instrument", [&] (PluginProcessor& p) { return instrumentAnswer (p, p.createEmptyInstrument ({ 0.5f, 0.5f })); } },
        { "Add pad", [&] (PluginProcessor& p) { return padAnswer (p, p.addPad ("inst_1", juce::Point<float> (0.7f, 0.7f))); } },
        { "Duplicate pad", [&] (PluginProcessor& p) { return padAnswer (p, p.duplicatePad (4)); } },
        { "Add samples", [&] (PluginProcessor& p)
            {
                const auto before = instrumentCount (p);
                const auto added = p.createInstrumentFromSamples ({ sampleFile.getFullPathName() }, { 0.2f, 0.2f });
                return Answer { added, instrumentCount (p) == before + 1 };
            } },
        { "Import samples", [&] (PluginProcessor& p)
            {
                // groupOf looks into the fixture's processor, which is the same object as p
                // because the loop below passes *processor.
                const auto padsBefore = PlaygroundModel::getPads (groupOf ("inst_1")).size();
                const auto added = p.importSamples ("inst_1", { sampleFile.getFullPathName() }, { 0.7f, 0.2f });
                return Answer { added, PlaygroundModel::getPads (groupOf ("inst_1")).size() == padsBefore + 1 };
            } },
        { "Add instrument", [&] (PluginProcessor& p) { return instrumentAnswer (p, p.addInstrumentFromFile (instrumentFile, { 0.2f, 0.8f }, true)); } },
        { "Choke instrument", [&] (PluginProcessor& p)
            {
                const auto set = p.setInstrumentChoke ("inst_1", "inst_2", true);
                return Answer { set, p.doesInstrumentChoke ("inst_1", "inst_2") };
            } },
    };

    for (const auto& command : commands)
    {
        // The run with room left proves that the command works in this setup, so a failure in the
        // second run comes from the full map.
        for (const auto mapIsFull : { false, true })
        {
            SCOPED_TRACE (juce::String (command.name) + (mapIsFull ? ", the room's map full" : ", room left"));
            processor->removeSessionEditListener (&edits);
            processor = std::make_unique<PluginProcessor>();
            processor->addSessionEditListener (&edits);
            addPlugin ({ instrument ("inst_1", 0, { { 4, 0 } }), instrument ("inst_2", 1, { { 5, 0 } }) });

            auto& synchroniser = processor->getSynchroniser();

            // The filling has to come after addPlugin, since a full map would take back the two
            // starting instruments as well.
            if (mapIsFull)
                fillRoomMapToItsLimit (*processor);

            const auto refusedBefore = synchroniser.getNumRefusedEdits();
            const auto answer = command.run (*processor);
            // Works in both directions: a full map must refuse something, and with room left
            // nothing may be refused.
            ASSERT_EQ (synchroniser.getNumRefusedEdits() > refusedBefore, mapIsFull) << "the session took the edit back";
            EXPECT_EQ (answer.success, ! mapIsFull);
            EXPECT_EQ (answer.held, answer.success) << "the answer names what the map holds";
            tavo_test::runMessageLoopFor (20);
        }
    }
}

//==============================================================================
TEST_F (PlaygroundEditingTest, onlyThePluginWithOurUuidIsOurs)
{
    EXPECT_FALSE (processor->getOwnPlugin().isValid()) << "before the session adds our PLUGIN";

    const auto ours = addPlugin ({ instrument ("inst_1", 0) });
    ASSERT_TRUE (ours.isValid());
    auto touchfield = ours.getParent();
    // A second PLUGIN under the same parent, as another instance would have it, with a random uuid
    // in place of ours.
    auto other = node (ids::PLUGIN, { { ids::pluginId, 1 }, { ids::peerUuid, juce::Uuid().toString() } });
    other.appendChild (instrument ("inst_9", 0), nullptr);
    touchfield.appendChild (other, nullptr);

    struct Case { juce::ValueTree plugin; bool own; };

    // The peerUuid alone decides. A missing or unreadable one is not ours, while the last node
    // counts as ours although it is not in the map and has no pluginId.
    const Case cases[] {
        { ours, true },
        { other, false },
        { node (ids::PLUGIN), false },
        { node (ids::PLUGIN, { { ids::peerUuid, "not a uuid" } }), false },
        { node (ids::PLUGIN, { { ids::peerUuid, processor->getUuid().toDashedString() } }), true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (processor->isOwnPlugin (c.plugin), c.own) << c.plugin.toXmlString();

    EXPECT_EQ (processor->getOwnPlugin(), ours);
    EXPECT_FALSE (processor->belongsToOwnPlugin (ours)) << "the node itself is not tested";
    EXPECT_TRUE (processor->belongsToOwnPlugin (findSoundSource (ours, "inst_1")));
    EXPECT_TRUE (processor->belongsToOwnPlugin (ours.getChild (0)));
    EXPECT_FALSE (processor->belongsToOwnPlugin (findSoundSource (other, "inst_9")));
    // The test looks upwards from a node for our PLUGIN. The touch field lies above it, so it does
    // not belong even though it contains it.
    EXPECT_FALSE (processor->belongsToOwnPlugin (touchfield));

    juce::StringArray visited;
    processor->withOwnPlugin ([&] (juce::ValueTree soundSource) { visited.add (soundSource[ids::id].toString()); });
    EXPECT_EQ (visited, juce::StringArray ("inst_1"));
}

TEST_F (PlaygroundEditingTest, withOwnPluginVisitsOurSoundSourcesWithAnIdDepthFirst)
{
    auto first = instrument ("inst_2", 0);
    // The instrument has no pads, so child 0 is the pipeline and its child 0 the sound source.
    // That one gets a second sound source nested inside it.
    first.getChild (0).getChild (0).appendChild (node (ids::SOUND_SOURCE, { { ids::id, "inner" } }), nullptr);
    auto second = instrument ("inst_1", 1);
    // This fourth sound source has no id and must be passed over, which is why three visits are
    // expected.
    second.appendChild (node (ids::SOUND_SOURCE), nullptr);
    addPlugin ({ first, second });

    juce::StringArray visited;
    // The tree is passed by value, but a ValueTree is a handle to a shared node, so the name set
    // here ends up in the map.
    processor->withOwnPlugin ([&] (juce::ValueTree soundSource)
    {
        visited.add (soundSource[ids::id].toString());
        soundSource.setProperty (ids::name, "seen", nullptr);
    });

    // The map keeps a PLUGIN's groups in its canonical order; whatever that is, a node comes before its children
    EXPECT_EQ (visited.size(), 3);
    EXPECT_LT (visited.indexOf ("inst_2"), visited.indexOf ("inner"));
    EXPECT_EQ (findSoundSource (processor->getOwnPlugin(), "inner")[ids::name].toString(), "seen");
}

TEST_F (PlaygroundEditingTest, aNewInstrumentIdIsFreeInTheWholeRoom)
{
    // inst_1 and inst_3 are taken, so the lowest free number is 2; "drums" does not follow the
    // pattern and takes no number. Once the other PLUGIN holds inst_2, the next gap is 4.
    const auto ours = addPlugin ({ instrument ("inst_1", 0), instrument ("inst_3", 1), instrument ("drums", 2) });
    EXPECT_EQ (processor->makeUniqueInstrumentId(), "inst_2");

    auto other = node (ids::PLUGIN, { { ids::pluginId, 1 }, { ids::peerUuid, juce::Uuid().toString() } });
    other.appendChild (instrument ("inst_2", 0), nullptr);
    ours.getParent().appendChild (other, nullptr);
    EXPECT_EQ (processor->makeUniqueInstrumentId(), "inst_4") << "another instance's instrument ids are taken too";
}

//==============================================================================
TEST_F (PlaygroundEditingTest, anInstrumentThatDoesNotFitIsRefusedWithTheShortageShown)
{
    auto plugin = addPlugin ({});

    processor->performSessionEdit ("Fill", [&]
    {
        // 125 different notes leave 3 of the 128 MIDI notes. The controllers run from 1 to 119 and
        // then start again at 1, so all 119 are in use and none is left.
        for (int i = 0; i < 125; ++i)
        {
            auto pad = node (ids::PAD, { { ids::widgetId, i } });
            pad.appendChild (node (ids::TOUCH, { { ids::note, i }, { ids::ccx, 1 + (i % 119) } }), nullptr);
            plugin.appendChild (pad, &undo());
        }
    });

    juce::StringArray shown;
    processor->onUserMessage = [&] (const juce::String& text) { shown.add (text); };

    auto snares = instrument ("inst_9", {}, { { 1, 0 }, { 2, 0 }, { 3, 0 } });

    // Three notes are needed and three are left, so the instrument just fits. That 40 to 42 are in
    // use already does not matter: the budget compares amounts, not the note numbers themselves.
    for (int i = 0; i < 3; ++i)
        snares.getChild (i).appendChild (node (ids::TOUCH, { { ids::note, 40 + i } }), nullptr);

    EXPECT_TRUE (processor->checkGestureBudget (snares, "Snares"));
    EXPECT_TRUE (shown.isEmpty());

    // This raises the need to 4 notes with 3 left and 1 controller with 0 left. Both shortages
    // appear in a single message.
    snares.getChild (2).appendChild (node (ids::LEFT, { { ids::note, 50 }, { ids::ccy, 3 } }), nullptr);
    EXPECT_FALSE (processor->checkGestureBudget (snares, "Snares"));
    EXPECT_EQ (shown, juce::StringArray ("Can't add Snares: it needs 4 gesture notes (3 left) and 1 controllers (0 left) in this plugin"));

    // The callback holds a reference to the local list, and the processor lives on until after the
    // test body, so it has to be cleared in any case.
    processor->onUserMessage = nullptr;
    EXPECT_FALSE (processor->checkGestureBudget (snares, "Snares")) << "without a callback the refusal stands";
}

//==============================================================================
TEST_F (PlaygroundEditingTest, aNewPadGoesInFrontOrAtTheHintedPlace)
{
    struct Case
    {
        int pending;
        int expectedSlot;
        std::vector<int> expectedZOrders;   // of the pads with widget ids 1, 2 and 3
    };

    // The stored orders are 0, 1 and 5. Without a hint the slot is 5 + 1 = 6 and nothing is
    // rewritten. Hint 1 closes the gaps but keeps slot 1 free, giving 0, 2, 3. Hint 9 is limited
    // to the number of pads, 3, and hint 0 moves all of them up by one.
    const Case cases[] { { -1, 6, { 0, 1, 5 } }, { 1, 1, { 0, 2, 3 } }, { 9, 3, { 0, 1, 2 } }, { 0, 0, { 1, 2, 3 } } };

    for (const auto& c : cases)
    {
        addPlugin ({ instrument ("inst_1", 0, { { 1, 0 }, { 2, 1 }, { 3, 5 } }) });
        auto group = groupOf ("inst_1");
        undo().clearUndoHistory();
        processor->pendingPadZIndex = c.pending;

        // bringPadToFront only makes room and returns the slot; giving that zOrder to the new pad
        // is left to the caller. No pad is added here, so the slot stays empty.
        processor->performSessionEdit ("Add pad", [&] { EXPECT_EQ (processor->bringPadToFront (group), c.expectedSlot); });

        EXPECT_EQ (processor->pendingPadZIndex, -1) << "the hint is used once";
        std::vector<int> zOrders;

        for (const auto widgetId : { 1, 2, 3 })
            zOrders.push_back ((int) group.getChildWithProperty (ids::widgetId, widgetId)[ids::zOrder]);

        EXPECT_EQ (zOrders, c.expectedZOrders) << "pending " << c.pending;
        EXPECT_EQ (undo().canUndo(), c.pending >= 0) << "renumbering is part of the command";
    }
}

TEST_F (PlaygroundEditingTest, instrumentsMoveToAnIndexOfTheOrderAndAreNumberedByIt)
{
    addPlugin ({ instrument ("a", 0), instrument ("b", 1), instrument ("c", 2) });

    struct Step
    {
        std::function<bool()> move;
        bool changed;
        std::vector<juce::String> order;
    };

    // The steps build on each other, each starting from the order that the one before left. Index
    // 0 is the back. Indices beyond the ends are limited, so 99 means the front and -5 the back.
    // Moving the front one forward, the back one to the back or an unknown id reports no change.
    const Step steps[] {
        { [&] { return processor->setZOrderIndex ("a", 99); }, true, { "b", "c", "a" } },
        { [&] { return processor->setZOrderIndex ("a", -5); }, true, { "a", "b", "c" } },
        { [&] { return processor->moveInZOrder ("c", PluginProcessor::ZOrderMove::forward); }, false, { "a", "b", "c" } },
        { [&] { return processor->moveInZOrder ("c", PluginProcessor::ZOrderMove::backward); }, true, { "a", "c", "b" } },
        { [&] { return processor->moveInZOrder ("b", PluginProcessor::ZOrderMove::toBack); }, true, { "b", "a", "c" } },
        { [&] { return processor->moveInZOrder ("b", PluginProcessor::ZOrderMove::toFront); }, true, { "a", "c", "b" } },
        { [&] { return processor->moveInZOrder ("a", PluginProcessor::ZOrderMove::toBack); }, false, { "a", "c", "b" } },
        { [&] { return processor->moveInZOrder ("nobody", PluginProcessor::ZOrderMove::toFront); }, false, { "a", "c", "b" } },
    };

    for (const auto& step : steps)
    {
        auto changed = false;
        processor->performSessionEdit ("Arrange", [&] { changed = step.move(); });

        EXPECT_EQ (changed, step.changed);
        const auto order = processor->getZOrderIds();
        EXPECT_EQ (std::vector<juce::String> (order.begin(), order.end()), step.order);
        EXPECT_EQ (zOrdersOf (step.order), (std::vector<int> { 0, 1, 2 }));
    }

    // Edits whose move changed nothing are counted too, since the end of an edit is announced
    // regardless.
    EXPECT_EQ (edits.ended, (int) std::size (steps));
}

TEST_F (PlaygroundEditingTest, rewritingStoredOrdersCountsAsAChangeEvenInPlace)
{
    // b is at index 1 from the start, so the order stays the same. The first call still reports a
    // change because 3 and 7 become 0 and 1; the second finds them in place.
    addPlugin ({ instrument ("a", 3), instrument ("b", 7) });
    EXPECT_TRUE (processor->setZOrderIndex ("b", 1));
    EXPECT_EQ (zOrdersOf ({ "a", "b" }), (std::vector<int> { 0, 1 }));
    EXPECT_FALSE (processor->setZOrderIndex ("b", 1));
}

TEST_F (PlaygroundEditingTest, aNewInstrumentGoesToTheHintedPlaceOnceThenInFront)
{
    addPlugin ({ instrument ("a", 0), instrument ("b", 1), instrument ("new", 2) });

    // The hint 0 puts the instrument at the back and is then reset to -1. The second call finds no
    // hint and moves the same instrument to the front.
    processor->pendingInstrumentZIndex = 0;
    processor->placeInstrumentInZOrder ("new");
    EXPECT_EQ (processor->getZOrderIds(), juce::StringArray ({ "new", "a", "b" }));
    EXPECT_EQ (processor->pendingInstrumentZIndex, -1);

    processor->placeInstrumentInZOrder ("new");
    EXPECT_EQ (processor->getZOrderIds(), juce::StringArray ({ "a", "b", "new" }));
}

TEST_F (PlaygroundEditingTest, withoutOurPluginStackingDoesNothing)
{
    EXPECT_TRUE (processor->getZOrderIds().isEmpty());
    EXPECT_FALSE (processor->setZOrderIndex ("a", 0));
    EXPECT_FALSE (processor->moveInZOrder ("a", PluginProcessor::ZOrderMove::toFront));
    // With no instruments there are no two equal orders, so the answer is true and no repair is
    // called for.
    EXPECT_TRUE (processor->hasDistinctZOrders());
}

TEST_F (PlaygroundEditingTest, equalStackingOrdersAreRepairedSoonAfterTheMapArrivesWithoutUndo)
{
    // "back" has no zOrder and sorts as 0. The other two share 2, so their top pads decide: widget
    // 1 comes before widget 5. The repair then writes 0, 1 and 2 in that order.
    addPlugin ({ instrument ("first", 2, { { 1, 0 } }), instrument ("second", 2, { { 5, 0 } }), instrument ("back", {}) });
    undo().clearUndoHistory();
    // The repair waits for the message loop, so the equal orders can still be seen here.
    EXPECT_FALSE (processor->hasDistinctZOrders());

    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor->hasDistinctZOrders(); }, engineWaitMs));
    EXPECT_EQ (processor->getZOrderIds(), juce::StringArray ({ "back", "first", "second" }));
    EXPECT_EQ (zOrdersOf ({ "back", "first", "second" }), (std::vector<int> { 0, 1, 2 }));
    EXPECT_FALSE (undo().canUndo()) << "a repair is no user edit";
}

//==============================================================================
TEST_F (PlaygroundEditingTest, anInstrumentsEngineGetsTheVoiceGroupsOfItsPads)
{
    juce::AudioBuffer<float> tone (1, 4800);
    tone.clear();
    tone.setSample (0, 0, 0.5f);
    const auto sample = world.file ("click.wav");
    sampler_test::writeWav (sample, tone, sampleRate);

    // The voice group expected at the end is built from two values set here: widget id 3 counts 64
    // times and the layer of the NOTE, 2, counts once. With the base of 65 that makes 65 + 2 + 192
    // = 259.
    auto group = instrument ("inst_1", 0, { { 3, 0 } });
    auto touch = node (ids::TOUCH, { { ids::note, gestureNote }, { ids::pipelineId, 1 } });
    touch.appendChild (node (ids::NOTE, { { ids::note, playedNote }, { KitPadIds::layer, 2 } }), nullptr);
    group.getChild (0).appendChild (touch, nullptr);
    // Child 0 is the pad and child 1 the pipeline, so the kit goes into the sound source. The
    // whole tree is finished before addPlugin puts it into the map.
    group.getChild (1).getChild (0).appendChild (gatedKit (sample), nullptr);
    addPlugin ({ group });

    const auto voiceGroupOfPlayedSound = [&]
    {
        auto* engine = processor->findInstrumentEngine ("inst_1");

        // The engine and its sounds may not be there yet while the test waits. -1 stands for not
        // ready, so the polling goes on until the sound is loaded or the time is up.
        if (engine == nullptr || engine->getSoundsByChild().empty() || engine->getSoundsByChild()[0] == nullptr)
            return -1;

        return engine->getSoundsByChild()[0]->voiceGroup.load();
    };

    // Touch of the pad with widget id 3, layer 2
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return voiceGroupOfPlayedSound() == 65 + 2 + 64 * 3; }, engineWaitMs))
        << voiceGroupOfPlayedSound();
}
