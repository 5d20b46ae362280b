// The names of macros as the user sets them, and the shelf of saved kits: tags, default names, whether the live
// kit still equals its preset, saving, renaming and deleting presets, and moving a sound within its kit. Edits run
// on the processor's own map as named edits; one undo restores the map, and a refused edit changes nothing.

#include "InstrumentTestSupport.h"

#include <core/Identifiers.h>
#include <core/Macros.h>
#include <model/KitPresetEdits.h>
#include <model/KitPresets.h>
#include <model/MacroNames.h>

using namespace instrument_test;
using namespace PlaygroundModel;

namespace
{
    // The sound lies on a single note, because minNote and maxNote get the same value: makeSound
    // (2, 61) gives "sound 2" on note 61 with USER_LIB/2.wav. The gain is the number 0.0, which
    // the comparison cases in KitModified set against texts such as "0.0".
    juce::ValueTree makeSound (int soundId, int note)
    {
        return node (SoundIds::SOUND, { { SoundIds::soundId, soundId }, { SoundIds::minNote, note }, { SoundIds::maxNote, note },
                                        { SoundIds::samplePath, "USER_LIB/" + juce::String (soundId) + ".wav" },
                                        { SoundIds::name, "sound " + juce::String (soundId) }, { SoundIds::sampleGainDb, 0.0 } });
    }

    /** Our PLUGIN with instrument "inst_k" of three sounds on notes 60, 61, 62; pad p + 1 plays note 60 + p */
    juce::ValueTree makeKitPlugin()
    {
        auto plugin = node (ids::PLUGIN, { { ids::pluginId, 0 } });
        auto group = node (ids::GROUP, { { ids::groupId, 1 } });

        for (int p = 0; p < 3; ++p)
        {
            auto pad = node (ids::PAD, { { ids::widgetId, p + 1 }, { ids::zOrder, p } });
            // TOUCH has a note of its own, p, besides the one in its NOTE child, 60 + p. The
            // child's note is the one that matches a sound, and the one the move test reads.
            auto touch = node (ids::TOUCH, { { ids::pipelineId, 100 + p }, { ids::note, p } });
            touch.appendChild (node (ids::NOTE, { { ids::note, 60 + p } }), nullptr);
            pad.appendChild (touch, nullptr);
            group.appendChild (pad, nullptr);
        }

        auto pipeline = node (ids::PIPELINE, { { ids::pipelineId, 200 } });
        // The label is there so that a save can be seen to remove it.
        auto soundSource = node (ids::SOUND_SOURCE, { { ids::id, "inst_k" }, { KitIds::kitLabel, "Kit 1" } });
        auto kit = node (SoundIds::KIT);

        // Ids count from 1 and notes from 60, so a sound's child index is its note minus 60. The
        // move test relies on this to get from a pad's note to its sound.
        for (int i = 0; i < 3; ++i)
            kit.appendChild (makeSound (i + 1, 60 + i), nullptr);

        soundSource.appendChild (kit, nullptr);
        pipeline.appendChild (soundSource, nullptr);
        group.appendChild (pipeline, nullptr);
        plugin.appendChild (group, nullptr);
        return plugin;
    }

    struct KitPresetEditsTest : public ::testing::Test
    {
        void SetUp() override
        {
            TAVO_REQUIRE_PRIVATE_NETWORK();
            processor = std::make_unique<PluginProcessor>();
            processor->addOwnPlugin (makeKitPlugin());
            // Adding the plugin must not count as a step: the tests undo their own edits and then
            // expect canUndo() to be false.
            undo().clearUndoHistory();
        }

        juce::ValueTree instrument()    { return findSoundSource (processor->getOwnPlugin(), "inst_k"); }
        juce::ValueTree kit()           { return instrument().getChildWithName (SoundIds::KIT); }
        // Invalid until the first save, since makeKitPlugin builds no KITS node.
        juce::ValueTree kits()          { return instrument().getChildWithName (KitIds::KITS); }

        // Runs the change as one named edit of the processor. An edit that changes something is
        // taken back by a single undo, and one that is refused leaves no step, so the tests can
        // count steps.
        void edit (const std::function<void()>& change)     { processor->performSessionEdit ("Kit edit", change); }

        // The whole map as text, so comparing two of them also shows changes outside the
        // instrument under test.
        juce::String map() const        { return processor->getMap().toXmlString(); }
        juce::UndoManager& undo()       { return processor->getUndoManager(); }

        ProcessorWorld world;
        std::unique_ptr<PluginProcessor> processor;
    };

    // Names come in shelf order, so comparing the list checks the place of each preset as well as
    // its name.
    juce::StringArray presetNames (const juce::ValueTree& soundSource)
    {
        juce::StringArray names;

        for (const auto& preset : getKitPresets (soundSource))
            names.add (getKitPresetName (preset));

        return names;
    }
}

TEST_F (KitPresetEditsTest, aUserNameForAMacroComesInOneStepAndAnEmptyOneBringsBackTheNumber)
{
    const auto before = map();
    // The ends are trimmed and the inner tab becomes a space, which gives "Big Room".
    edit ([&] { renameMacroByUser (instrument(), 3, "  Big\tRoom\n ", &undo()); });

    const auto macro = findMacro (instrument(), 3);
    EXPECT_EQ (macro[MacroIds::name].toString(), "Big Room");
    EXPECT_EQ (macro[MacroIds::nameBy].toString(), "user");
    EXPECT_EQ (getMacroDisplayName (instrument(), 3), "Big Room");

    // A blank name removes the property instead of storing an empty text, so the display name
    // falls back to "Macro 3".
    edit ([&] { renameMacroByUser (instrument(), 3, "   ", &undo()); });
    EXPECT_FALSE (findMacro (instrument(), 3).hasProperty (MacroIds::name));
    EXPECT_EQ (findMacro (instrument(), 3)[MacroIds::nameBy].toString(), "user") << "the mark stays";
    EXPECT_EQ (getMacroDisplayName (instrument(), 3), "Macro 3");
    EXPECT_EQ (getMacroDisplayName (instrument(), 5), "Macro 5");

    // Macros without MACROS: the new node came complete, in one undoable insertion
    ASSERT_TRUE (undo().undo());
    // One undo for the clearing and one for the first rename. The second also takes away the node
    // that the rename had to create, or the map would differ from before.
    ASSERT_TRUE (undo().undo());
    EXPECT_EQ (map(), before);
    EXPECT_FALSE (undo().canUndo());

    // None of these numbers belongs to a macro, so no node may appear and no undo step may be
    // left.
    for (auto refused : { 0, 9, -1 })
        edit ([&] { renameMacroByUser (instrument(), refused, "Name", &undo()); });

    EXPECT_EQ (map(), before);
    EXPECT_FALSE (undo().canUndo());
}

TEST (KitPresetTags, areStoredUpperCaseEachOnceAndReadBackTrimmed)
{
    struct Case
    {
        juce::StringArray entered;
        juce::var stored;     // void: no tag property
    };

    // Entries are trimmed, upper-cased and joined with ", "; blanks drop out and a repeat is
    // ignored. In the second row DARK and lofi repeat earlier entries once case is gone, which
    // leaves "DARK, LOFI" in order of first appearance.
    const Case cases[] {
        { { "kick", " Kick ", "" },           "KICK" },
        { { "dark", "LoFi", "DARK", "lofi" }, "DARK, LOFI" },
        { { " ", "\t" },                      juce::var() },
        { {},                                 juce::var() },
    };

    for (const auto& c : cases)
    {
        // Starting from a tag proves that a list without any real entry removes the property,
        // rather than just not writing it.
        auto preset = node (KitIds::KIT_PRESET, { { KitIds::tag, "OLD" } });
        juce::UndoManager undo;
        setKitPresetTags (preset, c.entered, &undo);
        EXPECT_EQ (preset[KitIds::tag], c.stored) << c.entered.joinIntoString ("|");

        undo.undo();
        EXPECT_EQ (preset[KitIds::tag].toString(), "OLD");
    }

    // Only commas separate tags. The two blank pieces vanish, while the space inside "Lo Fi"
    // belongs to the tag and stays.
    auto preset = node (KitIds::KIT_PRESET, { { KitIds::tag, " kick,, Snare ,  ,Lo Fi" } });
    EXPECT_EQ (getKitPresetTags (preset), juce::StringArray ({ "KICK", "SNARE", "LO FI" }));
    EXPECT_TRUE (getKitPresetTags (juce::ValueTree()).isEmpty());

    // Setting a single tag replaces the whole list: three tags go in, only HAT remains.
    setKitPresetTag (preset, "hat", nullptr);
    EXPECT_EQ (preset[KitIds::tag].toString(), "HAT");

    // The node type is checked, so a KITS node gets no tag.
    auto notAPreset = node (KitIds::KITS);
    setKitPresetTag (notAPreset, "hat", nullptr);
    EXPECT_FALSE (notAPreset.hasProperty (KitIds::tag));
}

TEST_F (KitPresetEditsTest, savingLiveTwiceKeepsItsTagsAndItsPlaceAndMakesItCurrent)
{
    EXPECT_EQ (makeDefaultKitName (instrument()), "default kit");
    const auto before = map();

    edit ([&] { saveCurrentKit (instrument(), makeDefaultKitName (instrument()), &undo()); });
    EXPECT_EQ (undo().getUndoDescriptions().size(), 1);
    // One undo must take back everything the save did: the new KITS node, the preset, the current
    // mark and the removed kitLabel.
    ASSERT_TRUE (undo().undo());
    EXPECT_EQ (map(), before) << "the first save brings its shelf in one step";

    edit ([&] { saveCurrentKit (instrument(), "default kit", &undo()); });
    // "default kit" is now taken on the shelf, so the next suggestion gets the number 2.
    EXPECT_EQ (makeDefaultKitName (instrument()), "default kit 2");
    // The name is stored trimmed, which is why the later save as "Live" meets this preset instead
    // of adding a fourth.
    edit ([&] { saveCurrentKit (instrument(), " Live ", &undo()); });
    edit ([&] { saveCurrentKit (instrument(), "Other", &undo()); });
    edit ([&] { setKitPresetTags (findKitPreset (instrument(), "Live"), { "kick" }, &undo()); });
    EXPECT_EQ (presetNames (instrument()), juce::StringArray ({ "default kit", "Live", "Other" }));
    EXPECT_FALSE (instrument().hasProperty (KitIds::kitLabel));

    // Changed without the undo manager, so this is no step of its own. The undo at the end then
    // goes back to the map with the new path already in it.
    kit().getChild (0).setProperty (SoundIds::samplePath, "USER_LIB/new.wav", nullptr);
    const auto beforeSecondSave = map();
    juce::ValueTree stored;
    // Saving under an existing name refreshes that preset where it stands. Its tags survive, and
    // current moves from "Other", the last one saved, to "Live".
    edit ([&] { stored = saveCurrentKit (instrument(), "Live", &undo()); });

    EXPECT_EQ (presetNames (instrument()), juce::StringArray ({ "default kit", "Live", "Other" }));
    // ValueTree equality means the same underlying node, so the save returns the preset on the
    // shelf and not a copy of it.
    EXPECT_EQ (stored, findKitPreset (instrument(), "Live"));
    EXPECT_EQ (getKitPresetTags (stored), juce::StringArray ("KICK"));
    EXPECT_EQ (stored.getChild (0)[SoundIds::samplePath].toString(), "USER_LIB/new.wav");
    EXPECT_EQ (getCurrentKitPresetName (instrument()), "Live");
    EXPECT_FALSE (isKitModified (instrument()));

    ASSERT_TRUE (undo().undo());
    EXPECT_EQ (map(), beforeSecondSave);
}

TEST_F (KitPresetEditsTest, savingGivesSoundsWithoutAnIdTheNextOnes)
{
    // Ids 1 and 3 are left. The save hands out 4, one above the highest, and does not fill the gap
    // at 2.
    kit().getChild (1).removeProperty (SoundIds::soundId, nullptr);
    edit ([&] { saveCurrentKit (instrument(), "Numbered", &undo()); });

    EXPECT_EQ ((int) kit().getChild (1)[SoundIds::soundId], 4);
    // A snapshot skips sounds without an id, so three samples here mean that the live sound was
    // numbered before the preset was made.
    EXPECT_EQ (countKitSamples (findKitPreset (instrument(), "Numbered")), 3);
    EXPECT_EQ (countSoundNodes (kit()), 3);
}

TEST_F (KitPresetEditsTest, refusedShelfEditsChangeNothing)
{
    edit ([&] { saveCurrentKit (instrument(), "A", &undo()); });
    edit ([&] { saveCurrentKit (instrument(), "B", &undo()); });
    const auto before = map();
    // The descriptions are kept as well as the map, because a refused edit that left an empty undo
    // step would not show in the map.
    const auto history = undo().getUndoDescriptions();

    juce::ValueTree stored;
    edit ([&] { stored = saveCurrentKit (instrument(), "   ", &undo()); });
    EXPECT_FALSE (stored.isValid());
    edit ([&] { stored = saveCurrentKit (juce::ValueTree(), "C", &undo()); });
    EXPECT_FALSE (stored.isValid());

    const auto a = findKitPreset (instrument(), "A");
    // Starts as true so that the first expected false has to come from the call itself.
    bool renamed = true;
    edit ([&] { renamed = renameKitPreset (instrument(), a, "B", &undo()); });
    EXPECT_FALSE (renamed) << "another preset has the name";
    edit ([&] { renamed = renameKitPreset (instrument(), a, " ", &undo()); });
    EXPECT_FALSE (renamed);
    edit ([&] { renamed = renameKitPreset (instrument(), kit(), "Z", &undo()); });
    EXPECT_FALSE (renamed) << "not a kit preset";
    // After trimming this is the preset's present name. The call answers true but writes nothing,
    // as the unchanged map and history confirm below.
    edit ([&] { renamed = renameKitPreset (instrument(), a, " A ", &undo()); });
    EXPECT_TRUE (renamed) << "its own name: nothing to do";

    // It has the name of a preset on the shelf but is not a child of KITS. Deleting goes by the
    // node, so the real "B" stays.
    auto elsewhere = node (KitIds::KIT_PRESET, { { KitIds::name, "B" } });
    edit ([&] { deleteKitPreset (instrument(), elsewhere, &undo()); });

    EXPECT_EQ (map(), before);
    EXPECT_EQ (undo().getUndoDescriptions(), history);
}

TEST_F (KitPresetEditsTest, renamingOrDeletingTheCurrentPresetCarriesCurrentAlong)
{
    edit ([&] { saveCurrentKit (instrument(), "A", &undo()); });
    edit ([&] { saveCurrentKit (instrument(), "B", &undo()); });

    bool renamed = false;
    edit ([&] { renamed = renameKitPreset (instrument(), findKitPreset (instrument(), "A"), " First ", &undo()); });
    EXPECT_TRUE (renamed);
    EXPECT_EQ (getCurrentKitPresetName (instrument()), "B") << "renaming another preset leaves current";

    // Current is stored as a preset name, so renaming the current preset has to rewrite that too;
    // otherwise it would point to a name no preset has.
    edit ([&] { renameKitPreset (instrument(), findKitPreset (instrument(), "B"), "Second", &undo()); });
    EXPECT_EQ (presetNames (instrument()), juce::StringArray ({ "First", "Second" }));
    EXPECT_EQ (getCurrentKitPresetName (instrument()), "Second");

    edit ([&] { deleteKitPreset (instrument(), findKitPreset (instrument(), "First"), &undo()); });
    EXPECT_EQ (getCurrentKitPresetName (instrument()), "Second");

    const auto before = map();
    // With its preset gone the current property is removed, not passed on to another preset.
    edit ([&] { deleteKitPreset (instrument(), findKitPreset (instrument(), "Second"), &undo()); });
    EXPECT_TRUE (presetNames (instrument()).isEmpty());
    EXPECT_FALSE (kits().hasProperty (KitIds::current));

    // Preset and current mark come back together in a single undo.
    ASSERT_TRUE (undo().undo());
    EXPECT_EQ (map(), before);
}

TEST (KitModified, comparesTheLiveKitWithItsCurrentPreset)
{
    struct Case
    {
        const char* what;
        // Both arguments are handles to the nodes in the tree, so what a case changes through them
        // is what isKitModified sees.
        std::function<void (juce::ValueTree& kit, juce::ValueTree& preset)> change;
        bool modified;
    };

    // Values that read as numbers compare as numbers, whatever type they are stored in: 0.0 equals
    // "0.0", but not "0.5". Other texts compare as text. A setting found on one side only counts
    // as a difference.
    const std::vector<Case> cases {
        { "as saved",                      [] (auto&, auto&) {}, false },
        { "0 against 0.0",                 [] (auto&, auto& p) { p.getChild (0).setProperty (SoundIds::sampleGainDb, "0.0", nullptr); }, false },
        { "0 against 0 as text",           [] (auto& k, auto& p) { k.getChild (0).setProperty (SoundIds::sampleGainDb, "0", nullptr);
                                                                   p.getChild (0).setProperty (SoundIds::sampleGainDb, 0.0, nullptr); }, false },
        { "another gain",                  [] (auto&, auto& p) { p.getChild (0).setProperty (SoundIds::sampleGainDb, "0.5", nullptr); }, true },
        { "another sample",                [] (auto& k, auto&) { k.getChild (1).setProperty (SoundIds::samplePath, "USER_LIB/x.wav", nullptr); }, true },
        { "another sample name",           [] (auto& k, auto&) { k.getChild (1).setProperty (SoundIds::name, "renamed", nullptr); }, true },
        { "a pitch only the kit has",      [] (auto& k, auto&) { k.getChild (2).setProperty (SoundIds::samplePitch, 2.0, nullptr); }, true },
        { "a sound gone",                  [] (auto& k, auto&) { k.removeChild (2, nullptr); }, true },
        { "a new sound with a sample",     [] (auto& k, auto&) { k.appendChild (makeSound (9, 70), nullptr); }, true },
        { "a new sound without a sample",  [] (auto& k, auto&) { auto s = makeSound (9, 70);
                                                                 // A snapshot never records a sound without a sample,
                                                                 // so this one does not make the kit modified,
                                                                 // although the kit now has four sounds.
                                                                 s.removeProperty (SoundIds::samplePath, nullptr);
                                                                 k.appendChild (s, nullptr); }, false },
        { "a text that is no number",      [] (auto& k, auto& p) { k.getChild (0).setProperty (SoundIds::sampleStart, "a", nullptr);
                                                                   p.getChild (0).setProperty (SoundIds::sampleStart, "a", nullptr); }, false },
    };

    for (const auto& c : cases)
    {
        // Each case gets a new instrument, so no change carries over to the next.
        auto soundSource = findSoundSource (makeKitPlugin(), "inst_k");
        auto kits = node (KitIds::KITS, { { KitIds::current, "Mine" } });
        // The snapshot is taken before the change, so both sides start equal.
        auto preset = makeKitPreset (soundSource, "Mine");
        kits.appendChild (preset, nullptr);
        soundSource.appendChild (kits, nullptr);
        auto kit = soundSource.getChildWithName (SoundIds::KIT);

        c.change (kit, preset);
        EXPECT_EQ (isKitModified (soundSource), c.modified) << c.what;

        // Without a current preset there is nothing to compare with, so the answer is false even
        // for the cases that were modified a moment ago.
        kits.removeProperty (KitIds::current, nullptr);
        EXPECT_FALSE (isKitModified (soundSource)) << c.what << ": without a current preset";
    }
}

TEST_F (KitPresetEditsTest, movingASoundCountsPlacesBeforeTheMoveAndTheNotesFollow)
{
    struct Case
    {
        // Both are child indexes counted while the sound is still in its old place; "to" names the
        // gap in front of the child at that index.
        int from, to;
        std::vector<int> order;     // soundIds in child order afterwards
    };

    // Moving 0 to 2 puts sound 1 in front of sound 3, giving 2, 1, 3. Moving 0 to 1 is the gap
    // right behind the sound itself, so nothing changes. Targets outside the kit are clamped: 99
    // means the end, -4 the front.
    const Case cases[] {
        { 0, 3, { 2, 3, 1 } },  { 0, 2, { 2, 1, 3 } },  { 0, 1, { 1, 2, 3 } },  { 0, 0, { 1, 2, 3 } },
        { 2, 0, { 3, 1, 2 } },  { 1, 99, { 1, 3, 2 } }, { 2, -4, { 3, 1, 2 } },
    };

    for (const auto& c : cases)
    {
        const auto before = map();
        const auto history = undo().getUndoDescriptions().size();
        // The plugin is passed along because the pads lie outside the kit and their notes have to
        // be rewritten with it.
        edit ([&] { moveSoundToIndex (kit(), kit().getChild (c.from), c.to, processor->getOwnPlugin(), &undo()); });

        std::vector<int> order;

        for (const auto& sound : kit())
            order.push_back ((int) sound[SoundIds::soundId]);

        EXPECT_EQ (order, c.order) << c.from << " to " << c.to;

        // Each pad still plays its own sound, now on the note of the sound's new place
        for (int p = 0; p < 3; ++p)
        {
            // After 0 to 3 the order is 2, 3, 1, so sound 1 lies on note 62. Pad 1 must now play
            // 62, and child 62 - 60 = 2 is sound 1 again.
            const auto padNote = (int) findPad (processor->getOwnPlugin(), p + 1).getChildWithName (ids::TOUCH).getChild (0)[ids::note];
            const auto sound = kit().getChild (padNote - 60);
            EXPECT_EQ ((int) sound[SoundIds::soundId], p + 1) << c.from << " to " << c.to << ", pad " << p + 1;
            EXPECT_EQ ((int) sound[SoundIds::minNote], padNote);
        }

        // Only a real move left a step. An undo after an unmoved sound would find no step to take
        // back.
        if (order != std::vector<int> { 1, 2, 3 })
        {
            ASSERT_TRUE (undo().undo());
        }

        EXPECT_EQ (map(), before);
        EXPECT_EQ (undo().getUndoDescriptions().size(), history) << "an unmoved sound leaves no step";
    }

    const auto before = map();
    // This sound is not a child of the kit, so the move is refused instead of inserting it.
    auto stranger = makeSound (7, 90);
    edit ([&] { moveSoundToIndex (kit(), stranger, 0, processor->getOwnPlugin(), &undo()); });
    EXPECT_EQ (map(), before);
}
