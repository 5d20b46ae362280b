#include <core/ApplicationFolders.h>
#include <core/Constants.h>
#include <core/Identifiers.h>
#include <TestSupport.h>

namespace
{
    struct FoldersFixture : public ::testing::Test
    {
        void useRoots (juce::String factorySetting = {})
        {
            ApplicationFolders::Roots roots;
            roots.userApplicationData = temp.getFile().getChildFile ("home/.config");
            roots.commonApplicationData = temp.getFile().getChildFile ("opt");
            roots.readSetting = [factorySetting] (const juce::String& name)
            {
                return name == "FACTORY_LIB_DIRECTORY" ? factorySetting : juce::String();
            };
            ApplicationFolders::setRootsForTesting (roots);
        }

        void TearDown() override { ApplicationFolders::setRootsForTesting (std::nullopt); }

        juce::File at (const juce::String& relative) const { return temp.getFile().getChildFile (relative); }

        tavo_test::TemporaryFolder temp;
    };
}

TEST_F (FoldersFixture, appDataFolderIsMakerThenProductAndIsCreated)
{
    useRoots();
    const auto folder = ApplicationFolders::getAppDataFolder();
    EXPECT_EQ (folder, at ("home/.config/Glimmerdove/TAVO"));
    EXPECT_TRUE (folder.isDirectory());
}

TEST_F (FoldersFixture, subFoldersAreCreatedOnlyWhereTheyShouldBe)
{
    useRoots();

    struct Case { juce::File (*get)(); const char* path; bool created; };
    const Case cases[] = {
        { ApplicationFolders::getUserInstrumentsFolder, "home/.config/Glimmerdove/TAVO/User Instruments", true },
        { ApplicationFolders::getUserPresetsFolder,     "home/.config/Glimmerdove/TAVO/User Presets",     true },
        { ApplicationFolders::getImportedSamplesFolder, "home/.config/Glimmerdove/TAVO/Imported Samples", false },
        { ApplicationFolders::getDicePicksFolder,       "home/.config/Glimmerdove/TAVO/Dice Picks",       false },
        { ApplicationFolders::getSessionSamplesFolder,  "home/.config/Glimmerdove/TAVO/Session Samples",  false },
        { ApplicationFolders::getFactoryPresetsFolder,  "opt/Glimmerdove/TAVO/Factory Presets",           true },
        { ApplicationFolders::getFactorySamplesFolder,  "opt/Glimmerdove/TAVO/Factory Samples",           true },
    };

    for (const auto& c : cases)
    {
        const auto folder = c.get();
        EXPECT_EQ (folder, at (c.path));
        EXPECT_EQ (folder.isDirectory(), c.created) << c.path;
    }
}

TEST_F (FoldersFixture, factoryLibraryFollowsItsSettingOnlyWhenTheFolderExists)
{
    const auto configured = at ("factory");
    configured.createDirectory();

    useRoots (configured.getFullPathName());
    EXPECT_EQ (ApplicationFolders::getFactoryLibraryFolder(), configured);

    useRoots (at ("missing").getFullPathName());
    EXPECT_EQ (ApplicationFolders::getFactoryLibraryFolder(), at ("opt/Glimmerdove/TAVO"));
    EXPECT_TRUE (at ("opt/Glimmerdove/TAVO").isDirectory());
    EXPECT_FALSE (at ("missing").exists());

    useRoots ("relative/path");
    EXPECT_EQ (ApplicationFolders::getFactoryLibraryFolder(), at ("opt/Glimmerdove/TAVO"));
}

TEST (Constants, defaultSettingsHoldExactlyTheTwoSwitches)
{
    const auto settings = Constants::makeDefaultSettings();
    EXPECT_EQ (settings.getType(), StateIds::SETTINGS);
    EXPECT_EQ (settings.getNumProperties(), 2);
    EXPECT_TRUE ((bool) settings[StateIds::checkForUpdates]);
    EXPECT_TRUE ((bool) settings[StateIds::enableOpenGL]);
    EXPECT_TRUE (settings[StateIds::checkForUpdates].isBool());
}

TEST (Constants, releaseNotesAddressEndsWithTheLowerCaseProductWord)
{
    EXPECT_TRUE (Constants::getReleaseNotesUrl().toString (false).endsWith ("/tavoReleaseNotes.json"));
}

TEST (Identifiers, sharedTextsAreOneIdentifierAndCaseMatters)
{
    EXPECT_EQ (StateIds::name, KitIds::name);
    EXPECT_EQ (StateIds::name, DeviceIds::name);
    EXPECT_EQ (StateIds::value, MacroIds::value);
    EXPECT_NE (LayoutIds::color, juce::Identifier ("colour"));
    EXPECT_NE (juce::Identifier ("Color"), LayoutIds::color);
    EXPECT_EQ (StateIds::TAVO.toString(), "TAVO");
    EXPECT_EQ (PresetFileIds::presetEntryName, "preset.xml");
    EXPECT_EQ (PresetFileIds::sampleEntryPrefix, "samples/");
}
