// Kit presets: snapshots keyed by soundId, applied onto the sounds that have those ids, picked at random
// without the current one, and the labels of rolled kits.

#include <core/Identifiers.h>
#include <core/SoundIds.h>
#include <gd_touchfield/TouchFieldIds.h>
#include <model/KitPresets.h>

#include <gtest/gtest.h>

using namespace PlaygroundModel;

namespace kit_presets_test
{
    // The id serves as the note too. sampleGainDb is a sample setting that snapshots record, while
    // gainDecay and minNote belong to the sound and must stay out of them.
    juce::ValueTree makeSound (int soundId, const juce::String& path)
    {
        juce::ValueTree sound (SoundIds::SOUND);
        sound.setProperty (SoundIds::soundId, soundId, nullptr);
        sound.setProperty (SoundIds::samplePath, path, nullptr);
        sound.setProperty (SoundIds::name, "sound " + juce::String (soundId), nullptr);
        sound.setProperty (SoundIds::sampleGainDb, -3.0, nullptr);
        sound.setProperty (SoundIds::gainDecay, 150.0, nullptr);
        sound.setProperty (SoundIds::minNote, soundId, nullptr);
        return sound;
    }

    /** An instrument with sounds 1, 2, 3 and presets of the given names. */
    juce::ValueTree makeInstrument (const std::vector<const char*>& presetNames = {}, const char* current = nullptr)
    {
        juce::ValueTree soundSource (gd_touchfield::TouchFieldIds::SOUND_SOURCE);
        juce::ValueTree kit (SoundIds::KIT);

        for (int id = 1; id <= 3; ++id)
            kit.appendChild (makeSound (id, "USER_LIB/" + juce::String (id) + ".wav"), nullptr);

        soundSource.appendChild (kit, nullptr);

        // Without names and without a current there is no KITS node at all, which some tests need.
        if (presetNames.size() > 0 || current != nullptr)
        {
            juce::ValueTree kits (KitIds::KITS);

            for (const auto* name : presetNames)
                kits.appendChild (makeKitPreset (soundSource, name), nullptr);

            if (current != nullptr)
                kits.setProperty (KitIds::current, current, nullptr);

            soundSource.appendChild (kits, nullptr);
        }

        return soundSource;
    }

    // Holds just an id and a path. The settings it lacks show what applying does to a sound that
    // has them.
    juce::ValueTree sample (int soundId, const juce::String& path)
    {
        juce::ValueTree made (KitIds::KIT_SAMPLE);
        made.setProperty (SoundIds::soundId, soundId, nullptr);
        made.setProperty (SoundIds::samplePath, path, nullptr);
        return made;
    }

    // Takes the child index, not the soundId: child 1 is sound 2.
    juce::ValueTree soundOf (const juce::ValueTree& soundSource, int child)
    {
        return soundSource.getChildWithName (SoundIds::KIT).getChild (child);
    }
}

using namespace kit_presets_test;

TEST (KitPresets, aSnapshotRecordsOnlySampleSettingsOfSoundsWithASample)
{
    auto soundSource = makeInstrument();
    // Sound 2 loses its sample and sound 3 its id. Either is enough to keep a sound out of the
    // snapshot, so only sound 1 is recorded.
    soundOf (soundSource, 1).setProperty (SoundIds::samplePath, "", nullptr);
    soundOf (soundSource, 2).removeProperty (SoundIds::soundId, nullptr);

    const auto preset = makeKitPreset (soundSource, "A");
    ASSERT_EQ (preset.getNumChildren(), 1);
    const auto recorded = preset.getChild (0);

    EXPECT_EQ (preset.getProperty (KitIds::name), juce::var ("A"));
    EXPECT_EQ (recorded.getProperty (SoundIds::soundId), juce::var (1));
    EXPECT_EQ (recorded.getProperty (SoundIds::samplePath), juce::var ("USER_LIB/1.wav"));
    EXPECT_EQ (recorded.getProperty (SoundIds::sampleGainDb), juce::var (-3.0));
    EXPECT_FALSE (recorded.hasProperty (SoundIds::gainDecay));
    EXPECT_FALSE (recorded.hasProperty (SoundIds::minNote));
}

TEST (KitPresets, applyingCountsMatchedSoundsAndLeavesOtherSettings)
{
    auto soundSource = makeInstrument ({ "A" });
    soundSource.setProperty (KitIds::kitLabel, "Kit 1", nullptr);

    // This preset is not on the instrument's shelf, which holds only "A". It can be applied all
    // the same.
    juce::ValueTree preset (KitIds::KIT_PRESET);
    preset.setProperty (KitIds::name, "B", nullptr);
    preset.appendChild (sample (2, "USER_LIB/x.wav"), nullptr);
    preset.appendChild (sample (3, "USER_LIB/y.wav"), nullptr);
    // No sound has id 7, so this entry is passed over and the count is 2, not 3.
    preset.appendChild (sample (7, "USER_LIB/z.wav"), nullptr);

    juce::UndoManager undo;
    EXPECT_EQ (applyKitPreset (soundSource, preset, &undo), 2);

    const auto second = soundOf (soundSource, 1);
    EXPECT_EQ (second.getProperty (SoundIds::samplePath), juce::var ("USER_LIB/x.wav"));
    EXPECT_FALSE (second.hasProperty (SoundIds::sampleGainDb));     // the preset had none
    EXPECT_FALSE (second.hasProperty (SoundIds::name));
    // Only sample settings are replaced or removed. Decay and note keep their values, so a kit
    // change does not move sounds to other notes.
    EXPECT_EQ (second.getProperty (SoundIds::gainDecay), juce::var (150.0));
    EXPECT_EQ (second.getProperty (SoundIds::minNote), juce::var (2));
    // Sound 1 has no entry in the preset and keeps its own sample.
    EXPECT_EQ (soundOf (soundSource, 0).getProperty (SoundIds::samplePath), juce::var ("USER_LIB/1.wav"));
    // The name is recorded because a KITS node exists, even though no preset on the shelf is
    // called "B".
    EXPECT_EQ (getCurrentKitPresetName (soundSource), "B");
    EXPECT_FALSE (soundSource.hasProperty (KitIds::kitLabel));

    undo.undo();
    // The handle taken before the undo still refers to the live sound, so it shows the restored
    // gain.
    EXPECT_EQ (second.getProperty (SoundIds::sampleGainDb), juce::var (-3.0));
    EXPECT_EQ (soundSource.getProperty (KitIds::kitLabel), juce::var ("Kit 1"));
}

TEST (KitPresets, applyingWithoutKitsRecordsNoCurrentAndAnUnmatchedPresetStillClearsTheLabel)
{
    auto soundSource = makeInstrument();
    soundSource.setProperty (KitIds::kitLabel, "Kit 1", nullptr);

    juce::ValueTree preset (KitIds::KIT_PRESET);
    preset.setProperty (KitIds::name, "B", nullptr);
    // Id 9 matches none of the sounds 1 to 3.
    preset.appendChild (sample (9, "USER_LIB/x.wav"), nullptr);

    EXPECT_EQ (applyKitPreset (soundSource, preset, nullptr), 0);
    // Applying does not create the shelf just to record a current name.
    EXPECT_FALSE (soundSource.getChildWithName (KitIds::KITS).isValid());
    EXPECT_FALSE (soundSource.hasProperty (KitIds::kitLabel));
    // A node of another type is not taken as a preset and matches nothing.
    EXPECT_EQ (applyKitPreset (soundSource, juce::ValueTree ("OTHER"), nullptr), 0);
}

TEST (KitPresets, anEmptySampleSoundIsLeftAloneWhenItsSnapshotIsApplied)
{
    auto soundSource = makeInstrument ({}, "");
    soundOf (soundSource, 0).setProperty (SoundIds::samplePath, "", nullptr);
    // Taken while sound 1 has no sample, so the preset holds entries for sounds 2 and 3 only.
    const auto preset = makeKitPreset (soundSource, "A");
    soundOf (soundSource, 0).setProperty (SoundIds::samplePath, "USER_LIB/later.wav", nullptr);

    // Sound 1 gets its sample after the snapshot. With no entry for it, applying changes the other
    // two and must not clear the later sample.
    EXPECT_EQ (applyKitPreset (soundSource, preset, nullptr), 2);
    EXPECT_EQ (soundOf (soundSource, 0).getProperty (SoundIds::samplePath), juce::var ("USER_LIB/later.wav"));
}

TEST (KitPresets, findingAndCurrentIndexCompareNamesExactly)
{
    const auto soundSource = makeInstrument ({ "A", "", "a", "A" }, "a");

    EXPECT_FALSE (findKitPreset (soundSource, "").isValid());
    // Two presets are called "A"; the first on the shelf is found.
    EXPECT_EQ (findKitPreset (soundSource, "A"), soundSource.getChildWithName (KitIds::KITS).getChild (0));
    // The lookup does not trim, so callers have to pass the name as it is stored.
    EXPECT_FALSE (findKitPreset (soundSource, "A ").isValid());
    // Case counts: "a" is the third preset, index 2, and neither "A" is taken for it.
    EXPECT_EQ (getCurrentKitPresetIndex (soundSource), 2);
    // A current name that no preset has gives -1, the same answer as an instrument without a
    // shelf.
    EXPECT_EQ (getCurrentKitPresetIndex (makeInstrument ({ "A" }, "gone")), -1);
    EXPECT_EQ (getCurrentKitPresetIndex (makeInstrument()), -1);
    EXPECT_TRUE (getKitPresets (makeInstrument()).empty());
}

TEST (KitPresets, aRandomPickNeverAnswersTheCurrentPreset)
{
    // "only" is the one preset that may be picked, or null when no pick is possible.
    struct Case { std::vector<const char*> names; const char* current; const char* only; };

    // A lone preset that is current leaves nothing to pick. With "B" as current and only "A" on
    // the shelf, nothing is excluded, so "A" is the answer.
    const Case cases[] { { {}, nullptr, nullptr }, { { "A" }, "A", nullptr }, { { "A" }, nullptr, "A" },
                         { { "A" }, "B", "A" }, { { "A", "B" }, "A", "B" } };

    for (const auto& c : cases)
    {
        // A fixed seed gives the same draws in every run.
        juce::Random random (1);
        const auto soundSource = makeInstrument (c.names, c.current);

        for (int draw = 0; draw < 20; ++draw)
        {
            const auto picked = pickRandomKitPreset (soundSource, random);
            EXPECT_EQ (picked.isValid(), c.only != nullptr);

            if (picked.isValid())
                EXPECT_EQ (getKitPresetName (picked), juce::String (c.only));
        }
    }

    const auto three = makeInstrument ({ "A", "B", "C" }, "B");
    juce::Random random (7);
    std::set<juce::String> seen;

    // Two candidates over 100 draws: both have to turn up, and "B", the current one, never. This
    // shows that the pick is not stuck on one neighbour of current.
    for (int draw = 0; draw < 100; ++draw)
        seen.insert (getKitPresetName (pickRandomKitPreset (three, random)));

    EXPECT_EQ (seen, (std::set<juce::String> { "A", "C" }));
}

TEST (KitPresets, kitLabelsTakeTheTypeAndTheFirstFreeNumber)
{
    struct Case { const char* type; std::vector<const char*> presets; const char* expected; };

    // The type is trimmed, its first letter made upper case and the rest lower; without a type the
    // word is "Kit". The number is the lowest one free, so "Hat 2" still leaves "Hat 1". Names are
    // compared with case, so a preset "kick 1" does not block "Kick 1".
    const Case cases[] { { "snare", { "Snare 1", "Snare 2" }, "Snare 3" }, { "", {}, "Kit 1" },
                         { "  hat ", { "Hat 2" }, "Hat 1" }, { "HI HAT", {}, "Hi hat 1" }, { "kick", { "kick 1" }, "Kick 1" } };

    for (const auto& c : cases)
    {
        auto soundSource = makeInstrument();
        soundSource.setProperty (gd_touchfield::TouchFieldIds::type, c.type, nullptr);
        juce::ValueTree kits (KitIds::KITS);

        for (const auto* name : c.presets)
            kits.appendChild (makeKitPreset (soundSource, name), nullptr);

        soundSource.appendChild (kits, nullptr);
        EXPECT_EQ (makeKitLabel (soundSource), juce::String (c.expected)) << c.type;
    }
}

TEST (KitPresets, aRolledKitGetsALabelAndNoCurrentPreset)
{
    // The instrument has no type, so its labels start with "Kit". A preset already uses "Kit 1",
    // so the rolled kit becomes "Kit 2".
    auto soundSource = makeInstrument ({ "Kit 1" }, "Kit 1");
    relabelRolledKit (soundSource, nullptr);

    EXPECT_EQ (soundSource.getProperty (KitIds::kitLabel), juce::var ("Kit 2"));
    // The rolled kit is no longer the preset it came from, so current is removed rather than left
    // pointing there.
    EXPECT_FALSE (soundSource.getChildWithName (KitIds::KITS).hasProperty (KitIds::current));
}

TEST (KitPresets, removingASoundTakesItOutOfEveryPreset)
{
    const auto soundSource = makeInstrument ({ "A", "B" });
    // The 2 is a soundId, not a child index, so the entries left in each preset are 1 and 3.
    removeSoundFromKitPresets (soundSource, 2, nullptr);

    for (const auto& preset : getKitPresets (soundSource))
    {
        ASSERT_EQ (preset.getNumChildren(), 2);
        EXPECT_EQ (preset.getChild (0).getProperty (SoundIds::soundId), juce::var (1));
        EXPECT_EQ (preset.getChild (1).getProperty (SoundIds::soundId), juce::var (3));
    }
}

TEST (KitPresets, refreshingTheCurrentPresetKeepsItsPlaceAndTags)
{
    auto soundSource = makeInstrument ({ "A", "B", "C" }, "B");
    auto kits = soundSource.getChildWithName (KitIds::KITS);
    // Written straight to the node in lower case, so the check below also shows that refreshing
    // leaves the tag text as it was.
    kits.getChild (1).setProperty (KitIds::tag, "dark", nullptr);
    // Changes the live kit only; the three presets still hold USER_LIB/1.wav for this sound.
    soundOf (soundSource, 0).setProperty (SoundIds::samplePath, "USER_LIB/new.wav", nullptr);

    // Records the live kit again in the preset named by current, here "B".
    refreshCurrentKitPreset (soundSource);

    // Fetched again by index, so the checks look at whatever node now stands in the second place.
    const auto refreshed = kits.getChild (1);
    EXPECT_EQ (getKitPresetName (refreshed), "B");
    EXPECT_EQ (refreshed.getProperty (KitIds::tag), juce::var ("dark"));
    EXPECT_EQ (refreshed.getChild (0).getProperty (SoundIds::samplePath), juce::var ("USER_LIB/new.wav"));
    // "A" keeps the old path: only the current preset is refreshed.
    EXPECT_EQ (kits.getChild (0).getChild (0).getProperty (SoundIds::samplePath), juce::var ("USER_LIB/1.wav"));
    EXPECT_EQ (kits.getNumChildren(), 3);
}
