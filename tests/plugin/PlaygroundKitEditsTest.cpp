// The processor's kit commands: a kit edit that leaves every pad note its own sound, drops sounds no pad plays
// and carries cuts over, as one undo step; switching kit presets; and the repair of loaded kits and colours.

#include "ProcessorTestSupport.h"

#include <core/Identifiers.h>
#include <model/KitPresets.h>
#include <model/KitSounds.h>

using namespace processor_test;

namespace playground_kit_edits_test
{
    // The zone covers a single note, since minNote and maxNote are equal, so a pad's NOTE with
    // that number picks out this sound. The sample path is built from soundId (id 1 gives
    // "USER_LIB/1.wav"), which lets a test tell whose copy a sound is even after it got another
    // id.
    juce::ValueTree makeKitSound (int soundId, int note, const char* cuts = nullptr)
    {
        auto sound = node (SoundIds::SOUND, { { SoundIds::soundId, soundId }, { SoundIds::minNote, note }, { SoundIds::maxNote, note },
                                              { SoundIds::samplePath, "USER_LIB/" + juce::String (soundId) + ".wav" } });

        // Without cuts the property stays absent. sounds() reads an absent property as "", so
        // expected rows write "" for it.
        if (cuts != nullptr)
            sound.setProperty (SoundIds::cuts, cuts, nullptr);

        return sound;
    }

    /** Our PLUGIN with instrument "inst_k": pad p (widgetId p + 1) plays the sound notes padNotes[p] */
    juce::ValueTree makeKitPlugin (std::vector<juce::ValueTree> sounds, const std::vector<std::vector<int>>& padNotes)
    {
        auto plugin = node (ids::PLUGIN, { { ids::pluginId, 0 } });
        auto group = node (ids::GROUP, { { ids::groupId, 1 } });

        // Pads are appended before the PIPELINE, so pad p is child p of the GROUP. pad (index) in
        // the fixture relies on this order.
        for (size_t p = 0; p < padNotes.size(); ++p)
        {
            auto pad = node (ids::PAD, { { ids::widgetId, (int) p + 1 }, { ids::zOrder, (int) p } });
            auto touch = node (ids::TOUCH, { { ids::pipelineId, 100 + (int) p }, { ids::note, (int) p } });

            for (const auto note : padNotes[p])
                touch.appendChild (node (ids::NOTE, { { ids::note, note } }), nullptr);

            pad.appendChild (touch, nullptr);
            group.appendChild (pad, nullptr);
        }

        auto pipeline = node (ids::PIPELINE, { { ids::pipelineId, 200 } });
        auto soundSource = node (ids::SOUND_SOURCE, { { ids::id, "inst_k" } });
        auto kit = node (SoundIds::KIT);

        // appendChild takes the node itself, not a copy, so each sound passed in must not have a
        // parent yet. The order of the list becomes the order of the KIT, which the tests compare.
        for (auto& sound : sounds)
            kit.appendChild (sound, nullptr);

        soundSource.appendChild (kit, nullptr);
        pipeline.appendChild (soundSource, nullptr);
        group.appendChild (pipeline, nullptr);
        plugin.appendChild (group, nullptr);
        return plugin;
    }

    struct PlaygroundKitEditsTest : public ::testing::Test
    {
        void SetUp() override
        {
            TAVO_REQUIRE_PRIVATE_NETWORK();
            processor = std::make_unique<PluginProcessor>();
        }

        // Clearing the history after adding the PLUGIN means the undo descriptions a test reads
        // come from the command under test, not from the set-up.
        void addPlugin (const juce::ValueTree& plugin)
        {
            processor->addOwnPlugin (plugin);
            undo().clearUndoHistory();
        }

        // These getters look the nodes up again on each call instead of keeping handles, so they
        // still answer correctly after a command or an undo has put another node in place.
        juce::ValueTree group() const          { return processor->getOwnPlugin().getChild (0); }
        juce::ValueTree soundSource() const    { return findSoundSource (processor->getOwnPlugin(), "inst_k"); }
        juce::ValueTree kit() const            { return soundSource().getChildWithName (SoundIds::KIT); }
        juce::ValueTree pad (int index) const  { return group().getChild (index); }

        // One row per sound: id, lowest note, cuts. Rows come in child order, so comparing them
        // also checks where a copied or added sound was put.
        std::vector<std::tuple<int, int, juce::String>> sounds() const
        {
            std::vector<std::tuple<int, int, juce::String>> found;

            for (const auto& sound : kit())
                found.emplace_back ((int) sound[SoundIds::soundId], (int) sound[SoundIds::minNote], sound[SoundIds::cuts].toString());

            return found;
        }

        std::vector<int> notesOf (int padIndex) const
        {
            std::vector<int> found;

            // The type check is needed because a TOUCH can hold a QUANTIZER next to its NOTE
            // children once an edit has run.
            for (const auto& child : pad (padIndex).getChildWithName (ids::TOUCH))
                if (child.hasType (ids::NOTE))
                    found.push_back ((int) child[ids::note]);

            return found;
        }

        // The whole PLUGIN as text. Two equal texts mean that no property or child node was left
        // changed, which is how the tests prove an undo or a refused command.
        juce::String mapText() const    { return processor->getOwnPlugin().createXml()->toString(); }
        juce::UndoManager& undo()       { return processor->getUndoManager(); }

        // Members are destroyed in reverse order, so the processor goes before the world it runs
        // in. Keep world declared first.
        ProcessorWorld world;
        std::unique_ptr<PluginProcessor> processor;
    };

    using Sounds = std::vector<std::tuple<int, int, juce::String>>;
}

using namespace playground_kit_edits_test;

TEST_F (PlaygroundKitEditsTest, aSoundNoPadPlaysAfterTheEditLeavesAndASharedOneIsCopied)
{
    // Sound 5 has note 38, which neither pad plays. It separates "no longer played because of this
    // edit" from "not played before either".
    addPlugin (makeKitPlugin ({ makeKitSound (1, 36), makeKitSound (2, 37), makeKitSound (5, 38) }, { { 36 }, { 37 } }));
    const auto before = mapText();

    // Pad 2 now plays pad 1's sound: it gets a copy of its own, and sound 2 goes; sound 5 was never played and stays
    processor->performSessionEditWith ("inst_k", "Paste sound", [&]
    {
        // The change must go through the processor's undo manager, otherwise it would not be part
        // of the step that undo() takes back below.
        pad (1).getChildWithName (ids::TOUCH).getChild (0).setProperty (ids::note, 36, &undo());
    });

    // The copy gets id 6, one above the highest id 5, and not the id 2 that has just gone. It has
    // the note 37 and the second place that sound 2 had.
    EXPECT_EQ (sounds(), (Sounds { { 1, 36, "" }, { 6, 37, "" }, { 5, 38, "" } }));
    EXPECT_EQ (notesOf (0), std::vector<int> { 36 });
    EXPECT_EQ (notesOf (1), std::vector<int> { 37 });
    // The path still names sound 1, which shows that sound 6 was copied from it.
    EXPECT_EQ (kit().getChild (1)[SoundIds::samplePath], juce::var ("USER_LIB/1.wav"));
    EXPECT_TRUE (pad (1).getChildWithName (ids::TOUCH).getChildWithName (ids::QUANTIZER).isValid()) << "the quantizers follow";
    // Pad note, copy and removal are listed under one description, so a single undo has to restore
    // the complete text.
    EXPECT_EQ (undo().getUndoDescriptions(), juce::StringArray ("Paste sound"));

    undo().undo();
    EXPECT_EQ (mapText(), before);
}

TEST_F (PlaygroundKitEditsTest, aPadsNewSoundTakesOverTheCutsOfItsEarlierOnes)
{
    addPlugin (makeKitPlugin ({ makeKitSound (1, 36, "2"), makeKitSound (2, 37, "1") }, { { 36 }, { 37 } }));

    processor->performSessionEditWith ("inst_k", "Add layer", [&]
    {
        // The new sound comes back with its note already chosen, here 38 with id 3. Pad 2 plays it
        // once a NOTE with that number is in its TOUCH, so both writes belong in the same edit.
        // Sound 2 remains, as pad 2 keeps its NOTE 37.
        const auto added = PlaygroundModel::addSound (kit(), &undo());
        pad (1).getChildWithName (ids::TOUCH).appendChild (node (ids::NOTE, { { ids::note, added[SoundIds::minNote] } }), &undo());
    });

    // Sound 1 cut pad 2's sound 2, so it cuts the new sound 3 too; sound 2 cut 1, and so does 3 now
    EXPECT_EQ (sounds(), (Sounds { { 1, 36, "2,3" }, { 2, 37, "1" }, { 3, 38, "1" } }));
    EXPECT_EQ (undo().getUndoDescriptions(), juce::StringArray ("Add layer"));
}

TEST_F (PlaygroundKitEditsTest, aKitEditOfAnUnknownInstrumentRunsTheEditAlone)
{
    // Both pads share note 36 on purpose: in a kit edit of "inst_k" the pads would be given
    // separate sounds, so an unchanged note shows that this kit was not touched.
    addPlugin (makeKitPlugin ({ makeKitSound (1, 36), makeKitSound (2, 36) }, { { 36 }, { 36 } }));
    auto ran = false;

    processor->performSessionEditWith ("inst_none", "Paste sound", [&] { ran = true; });

    EXPECT_TRUE (ran);
    EXPECT_EQ (notesOf (1), std::vector<int> { 36 }) << "no other instrument is brought in line";
    // The edit itself writes nothing, so an undoable step here could come only from the processor.
    EXPECT_FALSE (undo().canUndo());
}

TEST_F (PlaygroundKitEditsTest, switchingKitsIsOneStepAndAnUnknownPresetChangesNothing)
{
    addPlugin (makeKitPlugin ({ makeKitSound (1, 36), makeKitSound (2, 37) }, { { 36 } }));
    auto kits = node (KitIds::KITS);
    // The preset is made from the current sound source and then given another path for its first
    // sound, so that path tells the two kits apart after the switch.
    auto other = PlaygroundModel::makeKitPreset (soundSource(), "Other");
    other.getChild (0).setProperty (SoundIds::samplePath, "USER_LIB/other.wav", nullptr);
    kits.appendChild (other, nullptr);
    soundSource().appendChild (kits, nullptr);
    // The preset was added without an undo manager. Clearing here as well leaves the switch as the
    // one step in the history.
    undo().clearUndoHistory();
    const auto before = mapText();

    // Two ways to fail: a known instrument with an unknown preset, and an unknown instrument with
    // a preset name that exists elsewhere. Both must return false and leave tree and history
    // alone.
    EXPECT_FALSE (processor->switchKitPreset ("inst_k", "Missing"));
    EXPECT_FALSE (processor->switchKitPreset ("inst_none", "Other"));
    EXPECT_EQ (mapText(), before);
    EXPECT_FALSE (undo().canUndo());

    EXPECT_TRUE (processor->switchKitPreset ("inst_k", "Other"));
    EXPECT_EQ (kit().getChild (0)[SoundIds::samplePath], juce::var ("USER_LIB/other.wav"));
    EXPECT_EQ (PlaygroundModel::getCurrentKitPresetName (soundSource()), "Other");
    EXPECT_EQ (undo().getUndoDescriptions(), juce::StringArray ("Switch kit"));

    undo().undo();
    // The text covers the KIT, the KITS and the record of the current preset, so one undo has to
    // bring back the name along with the sounds.
    EXPECT_EQ (mapText(), before);
}

TEST_F (PlaygroundKitEditsTest, loadedKitsAndOldColoursAreRepairedOnceWithoutUndo)
{
    auto plugin = makeKitPlugin ({ makeKitSound (4, 36), makeKitSound (1, 37), makeKitSound (2, 40) }, { { 36 }, { 37 } });
    auto loadedKit = plugin.getChild (0).getChildWithName (ids::PIPELINE).getChild (0).getChildWithName (SoundIds::KIT);
    // With this id removed, 4 and 2 remain. The repair gives the next one after the highest, 4 + 1
    // = 5, and not the free 1 or 3.
    loadedKit.getChild (1).removeProperty (SoundIds::soundId, nullptr);
    loadedKit.getChild (2).removeProperty (SoundIds::maxNote, nullptr);
    // The sound source keeps its colour under LayoutIds::color, the pads under ids::colour. The
    // repair has to cover both properties.
    plugin.getChild (0).getChildWithName (ids::PIPELINE).getChild (0).setProperty (LayoutIds::color, "c85159", nullptr);
    plugin.getChild (0).getChild (0).setProperty (ids::colour, "80ff2d55", nullptr);
    plugin.getChild (0).getChild (1).setProperty (ids::colour, "ff4f79ff", nullptr);
    addPlugin (plugin);

    // The repair is awaited by running the message loop until the missing id is there, so the
    // checks below must stay after this wait. kit() is called afresh on each try.
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return kit().getChild (1).hasProperty (SoundIds::soundId); }, engineWaitMs));

    EXPECT_EQ (kit().getChild (1)[SoundIds::soundId], juce::var (5));
    EXPECT_EQ (kit().getChild (2)[SoundIds::maxNote], juce::var (127)) << "the sampler's reading, now written down";
    EXPECT_EQ (soundSource()[LayoutIds::color], juce::var ("fffd004b")) << "six digits are an opaque colour";
    // The alpha digits 80 are kept and only the colour digits change, from ff2d55 to fd004b. The
    // colour of the second pad below is not one to be replaced and stays as it was.
    EXPECT_EQ (pad (0)[ids::colour], juce::var ("80fd004b"));
    EXPECT_EQ (pad (1)[ids::colour], juce::var ("ff4f79ff"));
    EXPECT_FALSE (undo().canUndo()) << "a repair is no user edit";
}
