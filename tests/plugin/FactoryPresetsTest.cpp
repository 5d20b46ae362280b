/*
 * Checks how factory presets are selected by name, drawn at startup and told apart from newly
 * generated names. The tests work on real files in a temporary folder, because a preset counts as
 * present only when its file is on disk. A small controller counts the states applied to it, which
 * shows whether a selection really went through. Random numbers come from fixed seeds, so a run
 * repeats the same draws.
 */
#include <model/FactoryPresets.h>
#include <model/PresetUiController.h>
#include <TestSupport.h>

#include <sys/stat.h>

namespace
{
    struct CountingController : public PresetUiController
    {
        using PresetUiController::PresetUiController;
        juce::ValueTree getStateForPreset() override { return juce::ValueTree ("TAVO"); }
        // Counting instead of loading lets a test tell a refused selection from one that got as
        // far as applying its state.
        void applyPresetState (const juce::ValueTree&) override { ++applied; }
        int applied = 0;
    };
}

TEST (FactoryPresets, selectsAFactoryPresetOnlyWhenItsFileExists)
{
    tavo_test::TemporaryFolder temp;
    const auto factory = temp.getFile().getChildFile ("Factory Presets");
    factory.createDirectory();
    factory.getChildFile ("WELCOME.preset").replaceWithText ("<TAVO/>");

    CountingController controller (temp.getFile().getChildFile ("User Presets"), factory, ".preset");
    // There is no DRUM.preset in the factory folder, so the selection has to stop before a state
    // is applied and the count stays 0.
    EXPECT_FALSE (FactoryPresets::selectFactoryPreset (controller, "DRUM"));
    EXPECT_EQ (controller.applied, 0);
    EXPECT_TRUE (FactoryPresets::selectFactoryPreset (controller, "WELCOME"));
    EXPECT_EQ (controller.applied, 1);
    EXPECT_EQ (controller.getPresetName(), "WELCOME");
}

TEST (FactoryPresets, picksOnlyStartupPresetsThatExist)
{
    tavo_test::TemporaryFolder temp;
    juce::Random random (7);
    // With no startup preset on disk the draw still returns a name, WELCOME, although that file is
    // missing here as well.
    EXPECT_EQ (FactoryPresets::pickStartupPresetName (temp.getFile(), random), "WELCOME");

    temp.getFile().getChildFile ("TENNIS.preset").replaceWithText ("<TAVO/>");
    temp.getFile().getChildFile ("SIMPLE STARTER.preset").replaceWithText ("<TAVO/>");
    // This file exists but must not turn up below: the draw is limited to known startup names and
    // does not take whatever the folder holds.
    temp.getFile().getChildFile ("OTHER.preset").replaceWithText ("<TAVO/>");

    juce::StringArray seen;

    for (int i = 0; i < 50; ++i)
        seen.addIfNotAlreadyThere (FactoryPresets::pickStartupPresetName (temp.getFile(), random));

    seen.sort (false);
    EXPECT_EQ (seen, juce::StringArray ("SIMPLE STARTER", "TENNIS"));
}

TEST (FactoryPresets, aNamedPipeWithAStartupPresetsNameIsNeverPicked)
{
    // A pipe is no preset: picked, it loads nothing and the instance starts on an empty playground
    tavo_test::TemporaryFolder temp;
    temp.getFile().getChildFile ("TENNIS.preset").replaceWithText ("<TAVO/>");
    // The test stops here if the pipe can't be made, since without it the check below would pass
    // without having tested anything.
    ASSERT_EQ (mkfifo (temp.getFile().getChildFile ("DRUM.preset").getFullPathName().toRawUTF8(), 0600), 0);

    juce::Random random (7);
    juce::StringArray seen;

    for (int i = 0; i < 50; ++i)
        seen.addIfNotAlreadyThere (FactoryPresets::pickStartupPresetName (temp.getFile(), random));

    EXPECT_EQ (seen, juce::StringArray ("TENNIS")) << seen.joinIntoString (", ");
}

TEST (FactoryPresets, namesAPlaygroundUnlikeAnyPreset)
{
    juce::Random random (3);
    const auto first = FactoryPresets::generatePresetName ({}, random);
    EXPECT_TRUE (first.containsChar ('_'));
    EXPECT_EQ (first, first.toUpperCase());

    juce::Array<juce::File> existing;

    for (int seed = 0; seed < 20; ++seed)
    {
        juce::Random copy (seed);
        // Replaying the same seeds below would give these same names again if the existing files
        // were ignored. They are stored in lower case, so the clash has to be found without regard
        // to case.
        existing.add (juce::File ("/p/" + FactoryPresets::generatePresetName ({}, copy).toLowerCase() + ".preset"));
    }

    for (int seed = 0; seed < 20; ++seed)
    {
        juce::Random again (seed);
        const auto name = FactoryPresets::generatePresetName (existing, again);

        for (const auto& file : existing)
            EXPECT_FALSE (file.getFileNameWithoutExtension().equalsIgnoreCase (name)) << name;
    }
}
