// Presets as the preset controller saves and applies them through the processor: the preset root with its SURFACE,
// the playground replaced as the one undoable step "Load preset", the tempo and quantize settings a preset carries.

#include "InstrumentTestSupport.h"

#include <core/MapLookups.h>
#include <gd_touchfield/LeadingInteger.h>
#include <model/GestureInputs.h>
#include <model/InstrumentChokes.h>
#include <model/InstrumentFileTree.h>
#include <model/Quantizers.h>

#include <limits>
#include <thread>

using namespace instrument_test;

namespace
{
    // One prepared processor per test, and one sample that the kits of these tests play. SetUp()
    // asks for the private network first, so the tests need not repeat that check.
    struct PresetApplicationTest : public ::testing::Test
    {
        void SetUp() override
        {
            TAVO_REQUIRE_PRIVATE_NETWORK();
            // A sine of 0 Hz shifted by 0.5 is a constant level. It lasts a tenth of a second,
            // 4800 samples at 48 kHz, so it still sounds at the end of the short stretch that is
            // rendered further down, and its loudness does not depend on where it is measured.
            dc = sampler_test::makeSample (world.file ("dc.wav"), "-r 48000 -c 1 -b 16", "synth 0.1 sine 0 dcshift 0.5");
            processor = std::make_unique<PluginProcessor>();
            processor->prepareToPlay (sampleRate, 480);
        }

        // One kit sound and one pad, tied together by playedNote: the pad plays that note and the
        // kit has the sample on it. Widget id, gesture and x are left to the caller so that
        // several instruments can lie side by side.
        juce::ValueTree instrument (const juce::String& id, int widgetId, int gesture, float x)
        {
            return makeInstrument (id, kitOf ({ { playedNote, dc } }), { { widgetId, gesture, { playedNote }, x, 0.3f } });
        }

        // Gives the ids in the order of the GROUP children and passes over other children of the
        // PLUGIN. It reads the live tree at each call, so it can serve as the condition of a wait.
        juce::StringArray instrumentIds() const
        {
            juce::StringArray found;

            for (const auto& child : processor->getOwnPlugin())
                if (child.hasType (ids::GROUP))
                    found.add (::findSoundSource (child).getProperty (ids::id).toString());

            return found;
        }

        // A SURFACE with settings but no instruments. Loading it also empties the playground,
        // because a preset's instruments replace those that are there.
        static juce::ValueTree surface (std::initializer_list<std::pair<juce::Identifier, juce::var>> properties)
        {
            return node (StateIds::SURFACE, properties);
        }

        // Declared before processor and so destroyed after it, as members go in reverse order.
        ProcessorWorld world;
        juce::File dc;
        std::unique_ptr<PluginProcessor> processor;
    };
}

TEST_F (PresetApplicationTest, aPresetBringsItsInstrumentsBackUnderFreshIdsAndOneUndoBringsTheOldPlaygroundBack)
{
    // Ids 3 and 4 rather than 1 and 2, so that fresh ids can be told from ids merely copied out of
    // the preset.
    auto plugin = addPlugin (*processor, { instrument ("inst_3", 1, 36, 0.2f), instrument ("inst_4", 2, 37, 0.6f) });
    ASSERT_TRUE (plugin.isValid());

    const auto preset = processor->getStateForPreset();
    EXPECT_TRUE (preset.hasType (StateIds::TAVO));
    EXPECT_EQ (preset.getProperty (StateIds::pluginVersion).toString(), "1.0.1");
    EXPECT_EQ ((int) preset.getProperty (StateIds::presetVersion), 1);
    // SURFACE is expected as the last child. A root without children would give an invalid tree
    // here, which the next line reports.
    const auto saved = preset.getChild (preset.getNumChildren() - 1);
    ASSERT_TRUE (saved.hasType (StateIds::SURFACE));
    EXPECT_EQ (saved.getNumChildren(), 2);
    EXPECT_EQ ((int) saved.getProperty (KitPadIds::quantizeGrid), 16);
    EXPECT_DOUBLE_EQ ((double) saved.getProperty (KitPadIds::bpm), 120.0);
    EXPECT_FALSE (saved.hasProperty (KitPadIds::quantizeSpeed));

    // Another playground, with no history, before the preset is applied
    processor->clearPluginNode (plugin);
    plugin.appendChild (instrument ("inst_9", 5, 40, 0.5f), nullptr);
    // With an empty history, whatever can be undone after the load must come from the load itself.
    processor->getUndoManager().clearUndoHistory();
    ASSERT_EQ (instrumentIds(), juce::StringArray ("inst_9"));

    processor->applyPresetState (preset);

    // New instruments of this playground: the lowest free ids, their kits and pads as saved
    EXPECT_EQ (instrumentIds(), juce::StringArray ({ "inst_1", "inst_2" }));
    EXPECT_EQ (findSoundSource (processor->getOwnPlugin(), "inst_1").getChildWithName (SoundIds::KIT).getChild (0)
                   .getProperty (SoundIds::samplePath).toString(), dc.getFullPathName());
    // The engines follow the tree later, while the message loop runs: the two new ones have to
    // appear, and the one of the replaced instrument has to go.
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&]
    {
        return processor->findInstrumentEngine ("inst_1") != nullptr && processor->findInstrumentEngine ("inst_2") != nullptr
                && processor->findInstrumentEngine ("inst_9") == nullptr;
    }, engineWaitMs));

    // The preset's own history is the one step
    EXPECT_EQ (processor->getUndoManager().getUndoDescription(), "Load preset");
    ASSERT_TRUE (processor->getUndoManager().undo());
    EXPECT_EQ (instrumentIds(), juce::StringArray ("inst_9"));
    // Would still be true if the load had been recorded as several steps.
    EXPECT_FALSE (processor->getUndoManager().canUndo());

    // Loaded twice: fresh ids again, never the preset's own
    processor->applyPresetState (preset);
    // inst_1 and inst_2 are in use when this second load starts and still come out again, so the
    // instruments being replaced must not block their ids.
    processor->applyPresetState (preset);
    EXPECT_EQ (instrumentIds(), juce::StringArray ({ "inst_1", "inst_2" }));
}

TEST_F (PresetApplicationTest, aPresetsChokesFollowItsInstrumentsToTheirNewIdsAndTargetsOutsideItAreDropped)
{
    auto plugin = addPlugin (*processor, { instrument ("inst_3", 1, 36, 0.2f), instrument ("inst_4", 2, 37, 0.5f),
                                           instrument ("inst_5", 3, 38, 0.8f) });
    ASSERT_TRUE (plugin.isValid());
    // A choke in the present form. Its target inst_5 is taken out of the preset below, so this one
    // must not survive the load.
    ASSERT_TRUE (processor->setInstrumentChoke ("inst_3", "inst_5", true));

    // The preset leaves C out; A also names B in the older `cuts` form
    auto preset = processor->getStateForPreset();
    // A juce::ValueTree refers to shared data, so the edits made through saved change the preset
    // that is applied later.
    auto saved = preset.getChildWithName (StateIds::SURFACE);

    // Runs from the last child to the first, because removeChild() moves the later children down
    // and a forward loop would skip one.
    for (auto i = saved.getNumChildren(); --i >= 0;)
    {
        auto soundSource = ::findSoundSource (saved.getChild (i));
        const auto id = soundSource.getProperty (ids::id).toString();

        // The blanks around the first name are deliberate: a reader that did not trim them would
        // find no such instrument and lose the choke. The second name tests a target outside the
        // preset in the older form as well.
        if (id == "inst_5")
            saved.removeChild (i, nullptr);
        else if (id == "inst_3")
            soundSource.setProperty ("cuts", " inst_4 ,inst_5", nullptr);
    }

    processor->clearPluginNode (plugin);
    // Cleared while the playground is empty, so undoing the load has to lead back to no
    // instruments at all.
    processor->getUndoManager().clearUndoHistory();
    processor->applyPresetState (preset);

    // A and B come back as inst_1 and inst_2: A chokes B, and nothing is aimed at the instrument left out
    const auto own = processor->getOwnPlugin();
    ASSERT_EQ (instrumentIds(), juce::StringArray ({ "inst_1", "inst_2" }));
    // inst_3 came back as inst_1 and inst_4 as inst_2, so the name inside the choke has to change
    // along with the instrument it means. Of the three targets given, one in the present form and
    // two in cuts, just this one is left.
    EXPECT_EQ (PlaygroundModel::getChokeTargets (findSoundSource (own, "inst_1")), juce::StringArray ("inst_2"));
    EXPECT_TRUE (PlaygroundModel::getChokeTargets (findSoundSource (own, "inst_2")).isEmpty());

    // The older form is turned into the present one on loading, not kept beside it.
    for (const auto& id : { "inst_1", "inst_2" })
        EXPECT_FALSE (findSoundSource (own, id).hasProperty ("cuts")) << id;

    // The chokes are part of the one "Load preset" step
    processor->getUndoManager().undo();
    EXPECT_TRUE (instrumentIds().isEmpty());
}

TEST_F (PresetApplicationTest, theTempoAndQuantizeSettingsOfAPresetAreClampedIntoRange)
{
    auto plugin = addPlugin (*processor, { instrument ("inst_1", 1, 36, 0.2f) });
    ASSERT_TRUE (plugin.isValid());

    struct Case
    {
        juce::ValueTree surface;
        double tempo;
        juce::var speed;     // void: no quantizeSpeed
    };

    // Tempo is held within 20 to 400 and speed within -1 to 1, so 1000 becomes 400 and a speed of
    // 5 becomes 1, while 5 becomes 20 and -3 becomes -1. A missing bpm means 120, not the tempo
    // that was set before. Speed 0 is stored as no property at all.
    const Case cases[] {
        { surface ({ { KitPadIds::bpm, 1000.0 }, { KitPadIds::quantizeSpeed, 5 } }), 400.0, 1 },
        { surface ({ { KitPadIds::bpm, 5.0 }, { KitPadIds::quantizeSpeed, -3 } }), 20.0, -1 },
        { surface ({ { KitPadIds::quantizeSpeed, 0 } }), 120.0, {} },
        { surface ({ { KitPadIds::bpm, 97.5 } }), 97.5, {} },
    };

    for (const auto& c : cases)
    {
        // No row expects 90, so a result of 120 can only come from the load. In the same way, a
        // missing speed shows that the load removed the 1 set on the next line.
        processor->setDefaultTempo (90.0);
        plugin.setProperty (KitPadIds::quantizeSpeed, 1, nullptr);
        processor->loadPreset (c.surface, true);

        EXPECT_DOUBLE_EQ (processor->getDefaultTempo(), c.tempo);
        // Compared as a var and not as an int: a missing property is void and would turn into 0,
        // which could not be told from a stored 0.
        EXPECT_EQ (plugin.getProperty (KitPadIds::quantizeSpeed), c.speed);
    }

    processor->loadPreset (surface ({ { KitPadIds::quantizeGrid, 12 } }), true);
    EXPECT_EQ ((int) plugin.getProperty (KitPadIds::quantizeGrid), 12);
    EXPECT_EQ (processor->getPlaygroundQuantizeGrid(), 12);

    // Setting the speed follows the same rule as loading it: 0 takes the property out, other
    // speeds are written.
    processor->setQuantizeSpeed (0);
    EXPECT_FALSE (processor->getSurfaceState().hasProperty (KitPadIds::quantizeSpeed));
    processor->setQuantizeSpeed (-1);
    EXPECT_EQ ((int) processor->getSurfaceState().getProperty (KitPadIds::quantizeSpeed), -1);
}

TEST_F (PresetApplicationTest, aPresetsFinestGridsKeepQuantizingAtEverySpeed)
{
    // A preset file may carry any grid: doubled it stops at the finest grid, halved it is half of it, and
    // neither turns quantizing off
    auto plugin = addPlugin (*processor, { instrument ("inst_1", 1, 36, 0.2f) });
    ASSERT_TRUE (plugin.isValid());

    struct Case { int grid, speed, expected; };

    // Doubling 1073741825 gives 2147483650, more than the 2147483647 an int can hold, so the limit
    // of 96 must be applied without overflowing first. Half of 2147483647 is 1073741823.5 and is
    // expected rounded up. At speed 0 the grid stays as it is, even far above 96, and 48 doubled
    // just reaches the limit.
    const Case cases[] {
        { 1073741825, 1, 96 },
        { std::numeric_limits<int>::max(), 1, 96 },
        { std::numeric_limits<int>::max(), -1, 1073741824 },
        { std::numeric_limits<int>::max(), 0, std::numeric_limits<int>::max() },
        { 48, 1, 96 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.grid) + " at speed " + juce::String (c.speed));
        // Saved afresh in each round, so the preset carries the instrument along; its quantizer is
        // what is looked at after the load.
        auto saved = processor->getStateForPreset().getChildWithName (StateIds::SURFACE);
        saved.setProperty (KitPadIds::quantizeGrid, c.grid, nullptr);
        saved.setProperty (KitPadIds::quantizeSpeed, c.speed, nullptr);
        processor->loadPreset (saved, true);

        // The playground keeps the grid as the preset gave it. Speed and limit show only in the
        // quantizer of the pad.
        EXPECT_EQ (processor->getPlaygroundQuantizeGrid(), c.grid);
        const auto group = PlaygroundModel::findInstrumentGroup (processor->getOwnPlugin(), instrumentIds()[0]);
        const auto quantizer = group.getChildWithName (ids::PAD).getChildWithName (ids::TOUCH).getChildWithName (ids::QUANTIZER);
        ASSERT_TRUE (quantizer.isValid());
        EXPECT_EQ ((int) quantizer.getProperty (ids::grid), c.expected);
    }
}

TEST_F (PresetApplicationTest, anInstrumentWhoseAnchorIsNoPlaceOnThePlaygroundIsPlacedAsOneWithoutAnAnchor)
{
    addPlugin (*processor, {});

    // What a preset's own writer never makes: an anchor that reads as no number or as an infinite one
    for (const auto* anchorText : { "nan 0.3", "0.3 inf", "-inf nan" })
    {
        SCOPED_TRACE (anchorText);
        // Made by the regular writer and then changed in one property, so that nothing but the
        // anchor can cause the outcome.
        auto tree = PlaygroundModel::makeInstrumentFileTree (instrument ("inst_5", 1, 36, 0.2f));
        // In the first two texts one coordinate is a usable 0.3. It must be dropped together with
        // the bad one, since the pad is expected at 0.5 on both axes.
        tree.getChildWithName (LayoutIds::LAYOUT).setProperty (LayoutIds::anchor, anchorText, nullptr);
        auto saved = surface ({});
        saved.appendChild (tree, nullptr);
        processor->loadPreset (saved, true);

        // Centred on the playground's middle, as an instrument whose layout has no anchor
        const auto pad = processor->getOwnPlugin().getChildWithName (ids::GROUP).getChildWithName (ids::PAD);
        const auto placed = readPadRect (pad);
        EXPECT_NEAR (placed.getCentreX(), 0.5f, 1.0e-4f);
        EXPECT_NEAR (placed.getCentreY(), 0.5f, 1.0e-4f);
    }
}

TEST_F (PresetApplicationTest, aPresetWithoutSurfaceReplacesTheStateButKeepsThePlaygroundAndAnUnreadableInstrumentIsSkipped)
{
    auto plugin = addPlugin (*processor, { instrument ("inst_1", 1, 36, 0.2f) });
    ASSERT_TRUE (plugin.isValid());
    auto withSurface = processor->getStateForPreset();

    auto bare = node (StateIds::TAVO, { { StateIds::selectedPreset, "bare" } });
    // Puts a step into the history, so that canUndo() below shows that applying a preset clears it
    // even when the preset has no SURFACE.
    processor->getUndoManager().beginNewTransaction ("Edit");
    plugin.setProperty (KitPadIds::quantizeGrid, 8, &processor->getUndoManager());

    processor->applyPresetState (bare);
    EXPECT_EQ (processor->getStateTree().getProperty (StateIds::selectedPreset).toString(), "bare");
    EXPECT_FALSE (processor->getUndoManager().canUndo());
    EXPECT_EQ (instrumentIds(), juce::StringArray ("inst_1"));

    // An instrument entry with no GROUP loads nothing; the others load
    auto savedSurface = withSurface.getChildWithName (StateIds::SURFACE);
    // Put in front of the good entry, so the test also shows that loading goes on after the one
    // that is skipped. The change reaches withSurface, as both refer to the same data.
    savedSurface.addChild (node (LayoutIds::TAVO_INSTRUMENT), 0, nullptr);
    processor->applyPresetState (withSurface);
    EXPECT_EQ (instrumentIds(), juce::StringArray ("inst_1"));
}

TEST_F (PresetApplicationTest, aLoadFromAnotherThreadWaitsForTheMessageThread)
{
    addPlugin (*processor, { instrument ("inst_1", 1, 36, 0.2f) });
    // Taken before the playground is cleared and expected to keep its instrument, so it must not
    // be a view of the live tree.
    const auto saved = processor->getSurfaceState();
    processor->clearPluginNode (processor->getOwnPlugin());
    ASSERT_TRUE (instrumentIds().isEmpty());

    // The message loop does not run while join() waits, so a load that blocked until the message
    // thread was free would hang here. Had the other thread changed the tree itself, the next
    // check would already find inst_1.
    std::thread ([&] { processor->loadPreset (saved, false); }).join();
    EXPECT_TRUE (instrumentIds().isEmpty());

    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return instrumentIds() == juce::StringArray ("inst_1"); }, engineWaitMs));
}

// Gesture notes and controllers are numbered per PLUGIN: another instance of the room using all of its own leaves
// every number free for the instruments of a preset loaded here
TEST_F (PresetApplicationTest, aPresetLoadedBesideAnotherInstanceGivesEveryPadItsGestureNumbers)
{
    PluginProcessor other;
    other.prepareToPlay (sampleRate, 480);

    std::vector<PadSpec> fullPads;

    // One pad for each gesture note from 0 up, which uses up the notes of the other PLUGIN. The
    // widget ids start at 100, clear of the 1 used by our instrument.
    for (int note = 0; note <= PlaygroundModel::highestGestureNote; ++note)
        fullPads.push_back ({ 100 + note, note, { playedNote } });

    auto full = makeInstrument ("inst_9", kitOf ({ { playedNote, dc } }), fullPads);
    int controller = PlaygroundModel::lowestController;

    // Hands out controllers in rising order until either the pads or the controllers run out.
    for (auto pad : full)
        if (pad.hasType (ids::PAD) && controller <= PlaygroundModel::highestController)
            pad.getChildWithName (ids::TOUCH).setProperty (ids::ccx, controller++, nullptr);

    addPlugin (other, { full });

    // Note 36 and controller 5 are not the lowest ones, so the 0 and 1 found after the load must
    // have been given anew.
    auto ours = instrument ("inst_1", 1, 36, 0.2f);
    instrument_test::findPad (ours, 1).getChildWithName (ids::TOUCH).setProperty (ids::ccx, 5, nullptr);
    addPlugin (*processor, { ours });
    const auto saved = processor->getSurfaceState();

    // Equal digests show that both maps agree, but not that both playgrounds are in them. That is
    // why the wait also asks for two children.
    const auto inStep = [&] { return processor->getSynchroniser().getDigest() == other.getSynchroniser().getDigest(); };
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor->findOwnPlugin().isValid() && other.findOwnPlugin().isValid()
                                                               && processor->getMap().getChildWithName (ids::TOUCHFIELD).getNumChildren() == 2
                                                               && inStep(); }, 30000)) << "the two met";
    // The premise of the test: with a note still free in the other PLUGIN, the result below would
    // say nothing about numbering per PLUGIN.
    ASSERT_EQ (PlaygroundModel::countUsedGestureNumbers (other.getOwnPlugin()).notes, PlaygroundModel::gestureNoteBudget);

    // Read before the preset is loaded, so that a higher number later means a graph built after
    // it.
    const auto loads = processor->getNumLoads();
    processor->loadPreset (saved, true);

    const auto loaded = instrumentIds();
    ASSERT_EQ (loaded.size(), 1);
    // The sound source lies two levels below its GROUP, so two getParent() calls lead to the group
    // that also holds the PAD.
    const auto touch = findSoundSource (processor->getOwnPlugin(), loaded[0]).getParent().getParent()
                           .getChildWithName (ids::PAD).getChildWithName (ids::TOUCH);
    // Compared as text because a missing property cast to int would be 0 and pass for the lowest
    // note.
    EXPECT_EQ (touch[ids::note].toString().toStdString(), "0") << "the lowest gesture note of our PLUGIN";
    EXPECT_EQ (touch[ids::ccx].toString().toStdString(), "1") << "the lowest controller of our PLUGIN";

    // The pad plays
    ASSERT_TRUE (instrument_test::waitForSounds (*processor, loaded[0], 1));
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor->getNumLoads() > loads; }, engineWaitMs)) << "the graph is rebuilt";
    // Plugin ids count from 0 and MIDI channels from 1. The note goes out on the channel of our
    // own PLUGIN, with the gesture number its pad has just been given.
    const auto channel = gd_touchfield::readPluginId (processor->getOwnPlugin(), 0) + 1;
    const auto played = renderBlocks (*processor, 4 * 480, 480, { juce::MidiMessage::noteOn (channel, 0, (juce::uint8) 127) });
    // Leaves out the first of the four blocks, so that latency or a soft start of the sound does
    // not matter.
    EXPECT_GT (played.getMagnitude (0, 480, 3 * 480), 0.1f);
}

// A preset shows itself as modified from the first change of its playground on, whoever makes it, and its own load
// and the asynchronous work after it (engines, sample loads) do not count as one
TEST_F (PresetApplicationTest, aPlaygroundChangedAfterItsPresetWasSelectedShowsThePresetAsModified)
{
    // apply gets the processor and the PLUGIN, since some edits go through the processor's methods
    // and others write straight into the tree, as a change from elsewhere would.
    struct Edit
    {
        const char* name;
        std::function<void (PluginProcessor&, juce::ValueTree&)> apply;
    };

    // The edits name inst_1 and inst_2 although the playground is saved with inst_3 and inst_4:
    // each round selects the preset first, and that load gives new ids.
    const std::vector<Edit> edits {
        { "a sound's gain changed", [] (PluginProcessor&, juce::ValueTree& plugin)
          { findSoundSource (plugin, "inst_1").getChildWithName (SoundIds::KIT).getChild (0).setProperty (SoundIds::gainDb, -6.0, nullptr); } },
        { "a pad deleted", [] (PluginProcessor& p, juce::ValueTree& plugin)
          {
              const auto widgetId = (int) findSoundSource (plugin, "inst_2").getParent().getParent().getChildWithName (ids::PAD)[ids::widgetId];
              p.performSessionEdit ("Delete pad", [&] { EXPECT_TRUE (p.deletePad (widgetId)); });
          } },
        { "an instrument removed", [] (PluginProcessor& p, juce::ValueTree&) { EXPECT_TRUE (p.removeInstrument ("inst_2")); } },
        { "a choke set", [] (PluginProcessor& p, juce::ValueTree&) { EXPECT_TRUE (p.setInstrumentChoke ("inst_1", "inst_2", true)); } },
        { "the quantize grid changed", [] (PluginProcessor&, juce::ValueTree& plugin) { plugin.setProperty (KitPadIds::quantizeGrid, 8, nullptr); } },
        { "the load undone", [] (PluginProcessor& p, juce::ValueTree&) { EXPECT_TRUE (p.getUndoManager().undo()); } },
    };

    addPlugin (*processor, { instrument ("inst_3", 1, 36, 0.2f), instrument ("inst_4", 2, 37, 0.6f) });
    const auto file = ApplicationFolders::getUserPresetsFolder().getChildFile ("Groove.preset");
    ASSERT_TRUE (processor->savePreset (file, {}));

    for (const auto& edit : edits)
    {
        SCOPED_TRACE (edit.name);
        // Selecting the file again undoes the effect of the previous round's edit, so the edits do
        // not add up and each starts from an unmodified preset.
        ASSERT_TRUE (processor->selectPreset (file));
        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&]
        {
            return processor->findInstrumentEngine ("inst_1") != nullptr && processor->findInstrumentEngine ("inst_2") != nullptr;
        }, engineWaitMs));
        // Waits past the arrival of the engines, so that the unmodified state is checked after the
        // late work of the load and not before it.
        tavo_test::runMessageLoopFor (200);
        EXPECT_FALSE (processor->isDirty()) << "the preset as it was loaded";

        auto plugin = processor->getOwnPlugin();
        edit.apply (*processor, plugin);
        EXPECT_TRUE (processor->isDirty());

        juce::MemoryBlock chunk;
        // The state is plain XML text, so it can be parsed directly without getXmlFromBinary().
        processor->getStateInformation (chunk);
        const auto saved = juce::parseXML (chunk.toString());
        ASSERT_NE (saved, nullptr);
        EXPECT_EQ (saved->getStringAttribute ("selectedPreset"), "Groove.preset");
        EXPECT_TRUE (saved->getBoolAttribute ("presetIsDirty")) << "the project remembers the preset as modified";
    }
}

// Another instance of the room, its playground edited and the room's map brought in step: our preset is as loaded
TEST_F (PresetApplicationTest, anEditOfAnotherInstancesPlaygroundLeavesOurPresetUnmodified)
{
    PluginProcessor other;
    other.prepareToPlay (sampleRate, 480);
    // An instrument under another id than ours, so that it can be found in the shared map without
    // mistaking it for one of the preset's.
    addPlugin (other, { instrument ("inst_9", 9, 40, 0.5f) });

    addPlugin (*processor, { instrument ("inst_3", 1, 36, 0.2f) });
    const auto file = ApplicationFolders::getUserPresetsFolder().getChildFile ("Groove.preset");
    ASSERT_TRUE (processor->savePreset (file, {}));

    const auto inStep = [&] { return processor->getSynchroniser().getDigest() == other.getSynchroniser().getDigest(); };
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor->findOwnPlugin().isValid() && other.findOwnPlugin().isValid()
                                                               && processor->getMap().getChildWithName (ids::TOUCHFIELD).getNumChildren() == 2
                                                               && inStep(); }, 30000)) << "the two met";

    ASSERT_TRUE (processor->selectPreset (file));
    // Loading the preset changes our part of the room's map, so both sides have to agree again
    // before the starting state is checked.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil (inStep, 30000));
    tavo_test::runMessageLoopFor (200);
    ASSERT_FALSE (processor->isDirty());

    findSoundSource (other.getOwnPlugin(), "inst_9").getChildWithName (SoundIds::KIT).getChild (0).setProperty (SoundIds::gainDb, -6.0, nullptr);
    // Asks for the new gain itself and not just for equal digests, so the wait cannot end before
    // the edit is in our map. Without that, an unmodified preset would prove nothing.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&]
    {
        return inStep() && (double) findSoundSource (processor->getMap(), "inst_9").getChildWithName (SoundIds::KIT).getChild (0)[SoundIds::gainDb] == -6.0;
    }, 30000)) << "the edit reached our map";
    EXPECT_FALSE (processor->isDirty());
}
