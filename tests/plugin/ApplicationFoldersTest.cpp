/*
 * Checks where the application keeps its files and settings, along with the default settings, the
 * release notes address and the shared identifiers. The fixture tests redirect the user and
 * machine-wide roots into a temporary folder and compare the folders that come back, including
 * which ones get created by asking. The system tests leave the roots alone and change environment
 * variables and the working directory instead, which belong to the whole process and so have to be
 * put back before a test ends.
 */
#include <core/ApplicationFolders.h>
#include <core/Constants.h>
#include <core/Identifiers.h>
#include <ScopedEnvironment.h>
#include <TestSupport.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{
    struct FoldersFixture : public ::testing::Test
    {
        // Can be called more than once in a test, since each call replaces the roots set before.
        // The setting is captured by value because the function is called later, after this
        // parameter has gone.
        void useRoots (juce::String factorySetting = {})
        {
            ApplicationFolders::Roots roots;
            roots.userApplicationData = temp.getFile().getChildFile ("home/.config");
            roots.commonApplicationData = temp.getFile().getChildFile ("opt");
            roots.readSetting = [factorySetting] (const juce::String& name)
            {
                // Any other name reads as an empty string, so only the factory library setting can
                // influence these tests.
                return name == "FACTORY_LIB_DIRECTORY" ? factorySetting : juce::String();
            };
            ApplicationFolders::setRootsForTesting (roots);
        }

        // The roots are global state. Clearing them here keeps a later test from resolving folders
        // inside a temporary folder that no longer exists.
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

    // The getters are held as plain function pointers, so they must stay static and free of
    // parameters. The flag tells whether asking for the folder is expected to create it.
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
        // The getter has to run before the directory check, because creating the folder is a side
        // effect of the call. By the time the rows marked false run, the earlier rows have already
        // created their parent folder, so a missing folder there means that the getter itself left
        // it alone.
        const auto folder = c.get();
        EXPECT_EQ (folder, at (c.path));
        EXPECT_EQ (folder.isDirectory(), c.created) << c.path;
    }
}

TEST_F (FoldersFixture, factoryLibraryFollowsItsSettingOnlyWhenTheFolderExists)
{
    const auto configured = at ("factory");
    // The folder must exist before the getter is asked, as a setting that names a missing folder
    // is not followed.
    configured.createDirectory();

    useRoots (configured.getFullPathName());
    EXPECT_EQ (ApplicationFolders::getFactoryLibraryFolder(), configured);

    // A path that does not exist falls back to the machine-wide product folder. That fallback is
    // created, while the missing folder is not, so a mistyped setting leaves no stray folder
    // behind.
    useRoots (at ("missing").getFullPathName());
    EXPECT_EQ (ApplicationFolders::getFactoryLibraryFolder(), at ("opt/Glimmerdove/TAVO"));
    EXPECT_TRUE (at ("opt/Glimmerdove/TAVO").isDirectory());
    EXPECT_FALSE (at ("missing").exists());

    useRoots ("relative/path");
    EXPECT_EQ (ApplicationFolders::getFactoryLibraryFolder(), at ("opt/Glimmerdove/TAVO"));
}

namespace
{
    using tavo_test::ScopedEnvironment;

    // Finds the home folder without looking at HOME, which gives the tests below an independent
    // value to compare with. An empty file stands for a user without an entry or without a home.
    juce::File passwordDatabaseHome()
    {
        const auto* entry = ::getpwuid (::getuid());
        return entry != nullptr && entry->pw_dir != nullptr ? juce::File (juce::String::fromUTF8 (entry->pw_dir)) : juce::File();
    }
}

TEST (ApplicationFoldersFromSystem, aHomeThatNamesNoAbsoluteFolderLeavesTheUsersFilesWhereTheyAre)
{
    // An empty HOME put the settings, presets and logs under the file system's root, a relative one under
    // whatever folder the host was started in, so that they seemed lost the next time it started elsewhere; and
    // a "TAVO.conf" in that folder chose the factory library
    if (passwordDatabaseHome() == juce::File())
        GTEST_SKIP() << "this user has no home in the password database";

    tavo_test::TemporaryFolder temp;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // A relative HOME would now resolve inside the temporary folder, where the assertions can
    // recognise it.
    temp.getFile().setAsCurrentWorkingDirectory();

    // Both relative values of HOME in the loop lead to this file from the new working directory.
    // Its value is the temporary folder's own path, so reading that back would show that the file
    // had been used.
    const auto planted = temp.getFile().getChildFile ("relative/home/.config/Glimmerdove/TAVO.conf");
    planted.getParentDirectory().createDirectory();
    planted.replaceWithText ("FACTORY_LIB_DIRECTORY=" + temp.getFile().getFullPathName() + "\n");

    // Taken before the environment is changed, for the comparison at the end of the test.
    const auto expected = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);

    for (const auto* home : { "", "relative/home", "./relative/home" })
    {
        SCOPED_TRACE (juce::String ("HOME=\"") + home + "\"");
        // With XDG_CONFIG_HOME unset, the user folder has to come from the home folder.
        // XDG_CONFIG_DIRS names a folder that is not created, which keeps the settings of the
        // machine running the test out of the result.
        const ScopedEnvironment scoped ({ { "HOME", home }, { "XDG_CONFIG_HOME", nullptr },
                                          { "XDG_CONFIG_DIRS", temp.getFile().getChildFile ("etc").getFullPathName().toRawUTF8() } });
        const auto roots = ApplicationFolders::Roots::fromSystem();

        EXPECT_EQ (roots.userApplicationData.getFullPathName().toStdString(),
                   passwordDatabaseHome().getChildFile (".config").getFullPathName().toStdString());
        EXPECT_FALSE (roots.userApplicationData.isAChildOf (temp.getFile()));
        EXPECT_NE (ApplicationFolders::readInstallationSetting ("FACTORY_LIB_DIRECTORY").toStdString(),
                   temp.getFile().getFullPathName().toStdString());
    }

    {
        // HOME unset: the framework's own fallback, the same folder
        const ScopedEnvironment scoped ({ { "HOME", nullptr } });
        EXPECT_EQ (ApplicationFolders::Roots::fromSystem().userApplicationData.getFullPathName().toStdString(),
                   passwordDatabaseHome().getChildFile (".config").getFullPathName().toStdString());
    }

    // Both scopes have ended here, so the system folder must be what it was at the start.
    EXPECT_EQ (ApplicationFolders::Roots::fromSystem().userApplicationData, expected);
    // Goes back before the temporary folder is destroyed at the end of the test, so that the
    // process isn't left in a deleted directory.
    cwd.setAsCurrentWorkingDirectory();
}

TEST (ApplicationFoldersFromSystem, theMachineWideSettingIsReadFromEveryFolderOfTheConfigurationList)
{
    // XDG_CONFIG_DIRS is a list, most wanted first: desktops put a folder of their own before /etc/xdg (Ubuntu's
    // is "/etc/xdg/xdg-ubuntu:/etc/xdg"), and only the first was read, so the factory library and the bridge
    // that an installation named in /etc/xdg were not found
    tavo_test::TemporaryFolder temp;
    const auto conf = [&temp] (const juce::String& folder, const juce::String& value)
    {
        const auto file = temp.getFile().getChildFile (folder).getChildFile ("Glimmerdove/TAVO.conf");
        file.getParentDirectory().createDirectory();
        file.replaceWithText ("GLIMMERDOVE_PROGRAM=" + value + "\n");
    };

    // This folder exists but holds no settings file, so the search has to move on past it.
    temp.getFile().getChildFile ("desktop").createDirectory();
    conf ("etc-xdg", "/machine/bridge");
    conf ("preferred", "/preferred/bridge");
    conf ("user", "/user/bridge");

    const auto at = [&temp] (const char* folder) { return temp.getFile().getChildFile (folder).getFullPathName(); };

    struct Case
    {
        juce::String dirs;
        const char* expected;
    };

    // The first row passes over the folder without a file, and the second takes the earlier of two
    // files. The third skips empty and relative entries. In the last row no listed folder has the
    // setting, so the user's file answers.
    const Case cases[] = {
        { at ("desktop") + ":" + at ("etc-xdg"),                           "/machine/bridge" },
        { at ("preferred") + ":" + at ("etc-xdg"),                         "/preferred/bridge" },
        { ":relative/xdg:" + at ("desktop") + "::" + at ("etc-xdg") + ":", "/machine/bridge" },
        { at ("desktop"),                                                  "/user/bridge" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.dirs);
        // The user's file is present for each row, so the first three also show that the
        // machine-wide list comes before it.
        const ScopedEnvironment scoped ({ { "XDG_CONFIG_DIRS", c.dirs.toRawUTF8() },
                                          { "XDG_CONFIG_HOME", at ("user").toRawUTF8() } });
        EXPECT_EQ (ApplicationFolders::readInstallationSetting ("GLIMMERDOVE_PROGRAM").toStdString(), c.expected);
    }
}

TEST (Constants, defaultSettingsHoldExactlyTheTwoSwitches)
{
    const auto settings = Constants::makeDefaultSettings();
    EXPECT_EQ (settings.getType(), StateIds::SETTINGS);
    // A third default setting makes this fail, so it has to be added here as well.
    EXPECT_EQ (settings.getNumProperties(), 2);
    EXPECT_TRUE ((bool) settings[StateIds::checkForUpdates]);
    EXPECT_TRUE ((bool) settings[StateIds::enableOpenGL]);
    // A number would also convert to true, so the stored type is checked separately.
    EXPECT_TRUE (settings[StateIds::checkForUpdates].isBool());
}

TEST (Constants, releaseNotesAddressEndsWithTheLowerCaseProductWord)
{
    // The false leaves query parameters out of the text, so the address is compared by its path.
    EXPECT_TRUE (Constants::getReleaseNotesUrl().toString (false).endsWith ("/tavoReleaseNotes.json"));
}

TEST (Identifiers, sharedTextsAreOneIdentifierAndCaseMatters)
{
    // The same text declared in different groups has to compare equal, because a property written
    // through one is read through another.
    EXPECT_EQ (StateIds::name, KitIds::name);
    EXPECT_EQ (StateIds::name, DeviceIds::name);
    EXPECT_EQ (StateIds::value, MacroIds::value);
    EXPECT_NE (LayoutIds::color, juce::Identifier ("colour"));
    EXPECT_NE (juce::Identifier ("Color"), LayoutIds::color);
    EXPECT_EQ (StateIds::TAVO.toString(), "TAVO");
    EXPECT_EQ (PresetFileIds::presetEntryName, "preset.xml");
    EXPECT_EQ (PresetFileIds::sampleEntryPrefix, "samples/");
}
