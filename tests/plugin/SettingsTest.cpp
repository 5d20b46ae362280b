/*
 * Runs the plug-in's settings against real files in a temporary folder and checks what is loaded,
 * merged, saved and set aside. A fixture points the process-wide folder roots at that folder
 * before each test and clears them afterwards. Many tests follow one path: put a settings.xml in
 * place, build a Settings object that reads it, edit its tree, let the object's end write the
 * file, then read the result from disk. The inner braces therefore matter, since they fix the
 * moment of that write. Later tests cover two holders of the same file, in one process and in two,
 * and the small file that keeps the last room.
 */
#include <model/Settings.h>
#include <model/FileWriting.h>
#include <core/ApplicationFolders.h>
#include <core/Identifiers.h>
#include <TestSupport.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace
{
    struct SettingsFixture : public ::testing::Test
    {
        // The roots have to be in place before a test builds its first Settings or asks for a
        // path, as both depend on them.
        void SetUp() override
        {
            ApplicationFolders::Roots roots;
            roots.userApplicationData = temp.getFile().getChildFile ("config");
            roots.commonApplicationData = temp.getFile().getChildFile ("common");
            roots.readSetting = [] (const juce::String&) { return juce::String(); };
            ApplicationFolders::setRootsForTesting (roots);
        }

        // The roots are shared by the whole process, so an override left in place would reach the
        // next test. This runs while temp still exists, because members are destroyed only after
        // TearDown.
        void TearDown() override { ApplicationFolders::setRootsForTesting (std::nullopt); }

        juce::File appData() const { return ApplicationFolders::getAppDataFolder(); }
        // Worked out afresh on each call, so it follows whichever roots are set at that moment.
        juce::File settingsFile() const { return appData().getChildFile ("settings.xml"); }

        tavo_test::TemporaryFolder temp;
    };
}

TEST_F (SettingsFixture, startsFromUpdateChecksAndOpenGlWhenThereIsNoFile)
{
    const auto tree = Settings::load();
    EXPECT_EQ (tree.getType(), StateIds::SETTINGS);
    // The exact count makes a new default fail here until the test names it.
    EXPECT_EQ (tree.getNumProperties(), 2);
    EXPECT_TRUE ((bool) tree.getProperty (StateIds::checkForUpdates));
    EXPECT_TRUE ((bool) tree.getProperty (StateIds::enableOpenGL));
}

TEST_F (SettingsFixture, dropsLegacyKeysOnLoadAndSavesWithoutThem)
{
    settingsFile().replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                    "<SETTINGS duophonicEnabled=\"1\" onboardingUpdate1_0_3Completed=\"1\"\r\n"
                                    "          lastMapFilename=\"x.map\" darkMode=\"1\"/>\r\n");
    {
        // Nothing calls save() here: the legacy keys leave the tree on load, and the end of this
        // scope writes the file that is read below.
        Settings settings;
        EXPECT_FALSE (settings.tree.hasProperty ("duophonicEnabled"));
        EXPECT_FALSE (settings.tree.hasProperty ("onboardingUpdate1_0_3Completed"));
        EXPECT_FALSE (settings.tree.hasProperty ("lastMapFilename"));
        EXPECT_EQ ((int) settings.tree.getProperty (StateIds::darkMode), 1);
    }

    const auto text = settingsFile().loadFileAsString();
    EXPECT_FALSE (text.contains ("duophonicEnabled"));
    EXPECT_FALSE (text.contains ("lastMapFilename"));
    EXPECT_TRUE (text.contains ("darkMode=\"1\""));
    // The bytes are checked as well as the values: CR LF line ends and the XML declaration have to
    // survive the rewrite.
    EXPECT_TRUE (text.contains ("\r\n"));
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
}

TEST_F (SettingsFixture, keepsAChangeToAKeyThatTheFileNamesTwice)
{
    // Both keys stand twice in the one element. After loading, one darkMode and helpOpened remain,
    // hence the count of 2. Had the old darkMode="0" stayed in the file beside the new 1, the next
    // load could pick up the stale value.
    settingsFile().replaceWithText ("<SETTINGS darkMode=\"0\" duophonicEnabled=\"1\" darkMode=\"0\"\r\n"
                                    "          duophonicEnabled=\"1\" helpOpened=\"1\"/>\r\n");
    {
        Settings settings;
        EXPECT_FALSE (settings.tree.hasProperty ("duophonicEnabled"));
        EXPECT_EQ (settings.tree.getNumProperties(), 2);
        settings.tree.setProperty (StateIds::darkMode, 1, nullptr);
    }

    const auto stored = Settings::load();
    EXPECT_EQ ((int) stored.getProperty (StateIds::darkMode), 1) << settingsFile().loadFileAsString();
    EXPECT_TRUE ((bool) stored.getProperty (StateIds::helpOpened));
    EXPECT_FALSE (settingsFile().loadFileAsString().contains ("duophonicEnabled"));
}

TEST_F (SettingsFixture, setsAnUnreadableFileAsideAndKeepsTheNextChanges)
{
    settingsFile().replaceWithText ("this is not xml");

    {
        Settings settings;
        // An ASSERT, because the lines after it read and change the tree and mean nothing without
        // a valid one.
        ASSERT_TRUE (settings.tree.isValid());
        EXPECT_TRUE (settings.isUpdateCheckEnabled());
        settings.tree.setProperty (StateIds::helpOpened, true, nullptr);
    }

    EXPECT_EQ (appData().getChildFile ("settings.xml.unreadable").loadFileAsString(), "this is not xml");
    EXPECT_TRUE ((bool) Settings::load().getProperty (StateIds::helpOpened));
}

TEST_F (SettingsFixture, keepsEachUnreadableFileItSetsAside)
{
    // The second text starts as proper settings and breaks off, so a file cut short is set aside
    // just like plain text.
    const juce::StringArray contents { "first broken", "<SETTINGS darkMode=\"1\"><", "third broken" };

    for (const auto& content : contents)
    {
        settingsFile().replaceWithText (content);
        // Ends with each round and leaves a fresh settings.xml, which the next round overwrites
        // with its own broken text. Three rounds must leave three set-aside files, none replacing
        // an earlier one.
        Settings settings;
        ASSERT_TRUE (settings.isUpdateCheckEnabled());
    }

    juce::StringArray setAside;

    // The "?" demands at least one character after "settings.xml", which keeps the live file out
    // of the list.
    for (const auto& file : appData().findChildFiles (juce::File::findFiles, false, "settings.xml?*"))
        setAside.add (file.loadFileAsString());

    // Files are found in no promised order, so both lists are sorted before they are compared.
    setAside.sort (false);
    auto expected = contents;
    expected.sort (false);
    EXPECT_EQ (setAside.joinIntoString (" / ").toStdString(), expected.joinIntoString (" / ").toStdString());
}

TEST_F (SettingsFixture, readsAnAbsentUpdateCheckKeyAsOn)
{
    // The file exists but lacks the key, unlike the case with no file at all. Absent reads as on,
    // while a stored false reads as off.
    settingsFile().replaceWithText ("<SETTINGS darkMode=\"0\"/>");
    Settings settings;
    EXPECT_TRUE (settings.isUpdateCheckEnabled());

    settings.tree.setProperty (StateIds::checkForUpdates, false, nullptr);
    EXPECT_FALSE (settings.isUpdateCheckEnabled());
}

TEST_F (SettingsFixture, sharesOneObjectWhileHeldAndSavesWhenTheLastHolderLetsGo)
{
    SettingsHolder holder;
    auto first = getSettings (holder);
    auto second = getSettings (holder);
    EXPECT_EQ (first.get(), second.get());

    first->tree.setProperty (StateIds::scaleFactor, 1.5, nullptr);
    first.reset();
    // The second holder still keeps the object alive, so letting go of the first must not write
    // anything yet.
    EXPECT_FALSE (settingsFile().existsAsFile());

    second.reset();
    EXPECT_TRUE (settingsFile().loadFileAsString().contains ("scaleFactor=\"1.5\""));

    // Taken after the last holder let go, so 1.5 has to come back through the file.
    const auto reloaded = getSettings (holder);
    EXPECT_DOUBLE_EQ ((double) reloaded->tree.getProperty (StateIds::scaleFactor), 1.5);
}

TEST_F (SettingsFixture, leavesNoTemporaryFileBesideTheSettings)
{
    Settings settings;
    ASSERT_TRUE (settings.save());
    // The pattern takes in every file name, so any helper file that a save leaves behind raises
    // the count above 1.
    const auto files = appData().findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no);
    ASSERT_EQ (files.size(), 1);
    EXPECT_EQ (files[0].getFileName(), "settings.xml");
}

TEST_F (SettingsFixture, rewritesTheFileOnlyWhenItsBytesWouldChange)
{
    // A date far in the past makes a rewrite visible however coarse the file system's clock is.
    // The month counts from 0, so this is 1 January 2001.
    const juce::Time longAgo (2001, 0, 1, 0, 0);
    Settings settings;
    ASSERT_TRUE (settings.save());

    struct Case
    {
        const char* what;
        std::function<void()> change;
        bool rewritten;
    };

    const auto otherLineEnds = [&] { settingsFile().replaceWithText (settingsFile().loadFileAsString(), false, false, "\n"); };
    const auto removed = [&] { settingsFile().deleteFile(); };
    const auto changed = [&] { settings.tree.setProperty (StateIds::scaleFactor, 2.0, nullptr); };

    // The order counts, as all cases share one Settings and one file. The last case expects no
    // rewrite precisely because the case before it has already stored the scale of 2.0.
    const Case cases[] = {
        { "nothing changed",              [] {},         false },
        { "the file has other line ends", otherLineEnds, true },
        { "the file was removed",         removed,       true },
        { "a setting changed",            changed,       true },
        { "nothing changed since",        [] {},         false },
    };

    for (const auto& c : cases)
    {
        c.change();

        // After the "removed" case there is no file to date. A missing file's time also differs
        // from longAgo, so it is the content check below that proves the file was written again.
        if (settingsFile().existsAsFile())
            ASSERT_TRUE (settingsFile().setLastModificationTime (longAgo)) << c.what;

        ASSERT_TRUE (settings.save()) << c.what;
        EXPECT_EQ (settingsFile().getLastModificationTime() != longAgo, c.rewritten) << c.what;
        EXPECT_EQ (settingsFile().loadFileAsString(), FileWriting::withCrLfLineEnds (settings.tree.createXml()->toString())) << c.what;
    }
}

TEST_F (SettingsFixture, keepsWhatAnotherProgramSavedWhileThisOneHeldItsOwnTree)
{
    // Two hosts that run the plug-in each hold the settings they read at their start: one saves its changes, then
    // the other saves, with or without changes of its own. Each change survives, the later one where both changed
    // the same setting (but the finished tours of both), and a setting one of them removed stays removed.
    using Edit = std::function<void (juce::ValueTree&)>;
    const auto set = [] (const juce::Identifier& name, juce::var value) -> Edit
    {
        // Captured by value, since the Edit is called long after the arguments of set have gone.
        return [name, value] (juce::ValueTree& tree) { tree.setProperty (name, value, nullptr); };
    };
    const auto remove = [] (const juce::Identifier& name) -> Edit
    {
        return [name] (juce::ValueTree& tree) { tree.removeProperty (name, nullptr); };
    };
    const Edit nothing = [] (juce::ValueTree&) {};

    struct Case
    {
        const char* what;
        Edit other, ours;
        std::vector<std::pair<juce::Identifier, juce::var>> expected;   // a void value: absent
    };

    // The finished tours are joined, not replaced: our list comes first in its own order, then
    // those of the other that we lack. Ours "Record MIDI|Shape your playground" and the other's
    // "Quick tour|Record MIDI" give "Record MIDI|Shape your playground|Quick tour", with the
    // shared tour once.
    const Case cases[] = {
        { "the other switched update checks off, we changed nothing",
          set (StateIds::checkForUpdates, false), nothing,
          { { StateIds::checkForUpdates, false }, { StateIds::enableOpenGL, true } } },
        { "the other finished the onboarding, we changed the theme",
          set (StateIds::onboardingCompleted, true), set (StateIds::darkMode, 1),
          { { StateIds::onboardingCompleted, true }, { StateIds::darkMode, 1 } } },
        { "both changed the window's scale",
          set (StateIds::scaleFactor, 1.5), set (StateIds::scaleFactor, 2.0),
          { { StateIds::scaleFactor, 2.0 } } },
        { "the other removed the last notice's time, we opened the help",
          remove (StateIds::lastUpdateCheck), set (StateIds::helpOpened, true),
          { { StateIds::lastUpdateCheck, {} }, { StateIds::helpOpened, true } } },
        { "we removed the last notice's time, the other switched OpenGL off",
          set (StateIds::enableOpenGL, false), remove (StateIds::lastUpdateCheck),
          { { StateIds::lastUpdateCheck, {} }, { StateIds::enableOpenGL, false } } },
        { "each finished a tour of its own",
          set (StateIds::helpToursDone, "Record MIDI"), set (StateIds::helpToursDone, "Quick tour"),
          { { StateIds::helpToursDone, "Quick tour|Record MIDI" } } },
        { "the other finished two tours, we one of them and another",
          set (StateIds::helpToursDone, "Quick tour|Record MIDI"), set (StateIds::helpToursDone, "Record MIDI|Shape your playground"),
          { { StateIds::helpToursDone, "Record MIDI|Shape your playground|Quick tour" } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        settingsFile().deleteFile();

        {
            // Gives each case the same starting file, with a lastUpdateCheck that either side can
            // remove. It must end before the next two objects load.
            Settings first;
            first.tree.setProperty (StateIds::lastUpdateCheck, "2026-01-01T00:00:00.000+00:00", nullptr);
        }

        {
            // Both objects load before either saves, so ours still holds the old state when the
            // other's change reaches the disk. Built after other.save(), it would simply read that
            // change and nothing would need merging.
            Settings ours;
            Settings other;
            c.other (other.tree);
            ASSERT_TRUE (other.save());

            c.ours (ours.tree);
            ASSERT_TRUE (ours.save());
        }

        // Read after both objects have ended, so their closing writes must not undo the merge
        // either.
        const auto stored = Settings::load();

        for (const auto& [name, value] : c.expected)
        {
            // Values come back from XML as text, so both sides are compared as text: false is "0"
            // on each.
            if (value.isVoid())
                EXPECT_FALSE (stored.hasProperty (name)) << name.toString();
            else
                EXPECT_EQ (stored[name].toString(), value.toString()) << name.toString();
        }
    }
}

TEST_F (SettingsFixture, keepsEveryChangeWhenAnotherHostSavesAtTheSameTime)
{
    // Another host, a program of its own, finds the settings where the plug-in does: in the home folder's
    // configuration
    const auto home = temp.getFile().getChildFile ("home");
    // Replaces the roots from SetUp for this test; TearDown clears these in the same way.
    ApplicationFolders::Roots roots;
    roots.userApplicationData = home.getChildFile (".config");
    roots.commonApplicationData = temp.getFile().getChildFile ("common");
    roots.readSetting = [] (const juce::String&) { return juce::String(); };
    ApplicationFolders::setRootsForTesting (roots);

    // A child process inherits the environment as it stands when it starts, so HOME has to be
    // changed before other.start(). The destructor puts it back even when an ASSERT leaves the
    // test early.
    struct HomeForChildren
    {
        explicit HomeForChildren (const juce::File& folder)
        {
            // Copied into a string, because the pointer from getenv may no longer hold the old
            // value after setenv.
            if (const auto* old = std::getenv ("HOME"))
                before = old;

            ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        }

        ~HomeForChildren()
        {
            if (before.has_value())
                ::setenv ("HOME", before->c_str(), 1);
            else
                ::unsetenv ("HOME");
        }

        // Empty means HOME was not set at all, in which case it is unset again rather than set to
        // an empty text.
        std::optional<std::string> before;
    } homeForChildren { home };

    // Each host changes one setting after another and saves after each change, both at once
    constexpr int changesPerHost = 300;
    // Only the path is handed to the child at first; the file itself is created once our own
    // Settings has been built.
    const auto start = temp.getFile().getChildFile ("start");
    juce::ChildProcess other;
    ASSERT_TRUE (other.start (juce::StringArray { tavo_test::toolPath ("settings_save_probe").getFullPathName(),
                                                  start.getFullPathName(), "theirs", juce::String (changesPerHost) }));

    // A failed ASSERT returns from the test at once, and this then stops a child that is still
    // running. Declared after the process it refers to, it is destroyed before it.
    struct EndsWithTheTest
    {
        juce::ChildProcess& process;
        ~EndsWithTheTest() { if (process.isRunning()) process.kill(); }
    } endsWithTheTest { other };

    {
        Settings settings;
        ASSERT_TRUE (start.create().wasOk());

        for (int i = 0; i < changesPerHost; ++i)
        {
            // Each round adds a key of its own, mine0 to mine299, so a save that overwrites the
            // other host's work shows up as a missing name.
            settings.tree.setProperty ("mine" + juce::String (i), i, nullptr);
            EXPECT_TRUE (settings.save());
        }
    }

    // Waits up to a minute. The exit code and the stored file are final only once the child has
    // ended.
    ASSERT_TRUE (other.waitForProcessToFinish (60000));
    EXPECT_EQ (other.getExitCode(), 0u);

    const auto stored = Settings::load();
    juce::StringArray lost;

    // Looks for 600 names in all, 300 from each host, and collects the missing ones so that a
    // failure can show the first eight.
    for (const auto* host : { "mine", "theirs" })
        for (int i = 0; i < changesPerHost; ++i)
            if (const auto name = host + juce::String (i); ! stored.hasProperty (name))
                lost.add (name);

    EXPECT_TRUE (lost.isEmpty()) << lost.size() << " changes lost, among them " << lost.joinIntoString (" ", 0, 8);
}

TEST_F (SettingsFixture, readsTheLastRoomOnlyFromDigits)
{
    struct Case { const char* content; int room; };
    // Blanks around the number are dropped; anything else that is not purely digits gives 1, as
    // does an empty file. 0 is a room of its own, not the fallback. Numbers too large stop at
    // 2147483647: 4294967298 is 2^32 + 2 and would wrap to 2 in 32 bits. The long row of zeros
    // before the 7 shows that length alone does not count as too large.
    const Case cases[] = {
        { " 7\r\n", 7 }, { "7a", 1 }, { "-3", 1 }, { "0", 0 }, { "", 1 }, { "  ", 1 }, { "12", 12 }, { "1 2", 1 },
        { "2147483647", 2147483647 }, { "2147483648", 2147483647 }, { "4294967298", 2147483647 },
        { "99999999999999999999", 2147483647 }, { "000000000000000000007", 7 },
    };

    // Has to come before the loop, which creates the file.
    EXPECT_EQ (readLastRoom(), 1) << "missing file";

    for (const auto& c : cases)
    {
        getLastRoomFile().replaceWithText (c.content);
        EXPECT_EQ (readLastRoom(), c.room) << "\"" << c.content << "\"";
    }
}

TEST_F (SettingsFixture, writesTheLastRoomAsBareDigits)
{
    ASSERT_TRUE (writeLastRoom (3));
    // Compared as a whole, so a line end or blank after the digit would fail, though reading would
    // accept it.
    EXPECT_EQ (getLastRoomFile().loadFileAsString(), "3");
    EXPECT_EQ (readLastRoom(), 3);
}

// Needs no folders, hence no fixture. The number is written out here, so raising the build's
// version means changing this line too.
TEST (SettingsVersion, isTheBuildVersion)
{
    EXPECT_EQ (getVersionString(), "1.0.1");
}
