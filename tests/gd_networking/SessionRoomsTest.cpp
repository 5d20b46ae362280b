/*
 * Checks an on/off switch kept as a small text file: how its content is read, how it is replaced,
 * where it lives and how a Watcher reports changes. The fixture and the write test point
 * SessionRooms at a file in a temporary folder through a process-wide override. The folder tests
 * set environment variables instead and need that override cleared, so whoever sets it must also
 * reset it.
 */
#include <gd_networking/SessionRooms.h>
#include <ScopedEnvironment.h>
#include <TestSupport.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

using gd_networking::SessionRooms;
using tavo_test::ScopedEnvironment;

namespace
{
    // Gives a test its own flag path for as long as it runs. The path is only named here: neither
    // the folder nor the file exists until the test or setEnabled creates them.
    struct SessionRoomsFixture : public ::testing::Test
    {
        SessionRoomsFixture()  { SessionRooms::setFlagFileForTesting (flag); }
        // Runs before the members are destroyed, so the override is gone before the temporary
        // folder is.
        ~SessionRoomsFixture() override { SessionRooms::setFlagFileForTesting ({}); }

        // Must stay declared before flag, whose initialiser uses it; members are initialised in
        // order of declaration.
        tavo_test::TemporaryFolder temp;
        juce::File flag = temp.getFile().getChildFile ("GLIMMERDOVE/session rooms enabled.txt");
    };
}

TEST_F (SessionRoomsFixture, readsOnlyATrimmedOneAsOn)
{
    EXPECT_FALSE (SessionRooms::isEnabled());   // no file

    struct Case { const char* content; bool on; };
    // The whole trimmed text has to match: " 1\r\n  " counts as on, while "11" does not, although
    // it starts with the right digit.
    for (const auto& c : { Case { "1", true }, Case { " 1\r\n  ", true }, Case { "true", false },
                           Case { "0", false }, Case { "", false }, Case { "11", false } })
    {
        // The file is written directly here, not through setEnabled, so its folder has to be made
        // first; on later rounds it already exists.
        flag.getParentDirectory().createDirectory();
        flag.replaceWithText (c.content);
        EXPECT_EQ (SessionRooms::isEnabled(), c.on) << c.content;
    }
}

TEST_F (SessionRoomsFixture, setEnabledWritesTheBareDigitAndCreatesTheFolder)
{
    SessionRooms::setEnabled (true);
    EXPECT_EQ (flag.loadFileAsString(), "1");
    SessionRooms::setEnabled (false);
    EXPECT_EQ (flag.loadFileAsString(), "0");
}

TEST_F (SessionRoomsFixture, watcherCallsOncePerChangeAndNotForAChangeUndoneWithinOnePeriod)
{
    juce::Array<bool> calls;
    SessionRooms::Watcher watcher ([&calls] (bool on) { calls.add (on); });

    // The state found at the start is not reported as a change: with no file the switch is off,
    // and the callback stays silent.
    watcher.poll();
    EXPECT_TRUE (calls.isEmpty());

    SessionRooms::setEnabled (true);
    watcher.poll();
    watcher.poll();
    EXPECT_EQ (calls, juce::Array<bool> { true });
    EXPECT_TRUE (watcher.getLastKnown());

    // A poll compares the present state with the last known one. Off and on again between two
    // polls leaves true against true, so the list keeps its single entry.
    SessionRooms::setEnabled (false);
    SessionRooms::setEnabled (true);
    watcher.poll();
    EXPECT_EQ (calls, juce::Array<bool> { true });
}

namespace
{
    /** Where the flag file goes, made from a fresh temporary folder; what setEnabled must answer. */
    struct FlagTarget
    {
        const char* name;
        // Prepares the starting state inside root and returns the flag path. It runs once for on
        // and once for off, with a new root each time.
        std::function<juce::File (const juce::File& root)> make;
        bool writable;
    };

    // Lists names directly inside the folder, hidden ones included, so that a leftover temporary
    // file with a dot name is noticed too. The first pass skips hidden files and the second picks
    // up dot names; sorting makes two listings comparable whatever order the file system returns.
    juce::StringArray childNames (const juce::File& folder)
    {
        juce::StringArray names;

        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false, "*"))
            names.add (f.getFileName());

        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, ".*"))
            names.addIfNotAlreadyThere (f.getFileName());

        names.sort (false);
        return names;
    }
}

TEST (SessionRoomsWrite, setEnabledReportsWhetherTheFlagFileWasWritten)
{
    const FlagTarget targets[] = {
        { "existing folder", [] (const juce::File& root) { return root.getChildFile ("flag.txt"); }, true },
        { "missing folders", [] (const juce::File& root) { return root.getChildFile ("a/b/flag.txt"); }, true },
        { "existing file", [] (const juce::File& root)
            {
                root.getChildFile ("flag.txt").replaceWithText ("0");
                return root.getChildFile ("flag.txt");
            }, true },
        { "folder is a regular file", [] (const juce::File& root)
            {
                root.getChildFile ("blocker").replaceWithText ("not a folder");
                return root.getChildFile ("blocker/flag.txt");
            }, false },
        { "path runs through a regular file", [] (const juce::File& root)
            {
                root.getChildFile ("blocker").replaceWithText ("not a folder");
                return root.getChildFile ("blocker/GLIMMERDOVE/flag.txt");
            }, false },
        { "flag path is an empty folder", [] (const juce::File& root)
            {
                root.getChildFile ("flag.txt").createDirectory();
                return root.getChildFile ("flag.txt");
            }, false },
        { "flag path is a folder with a file in it", [] (const juce::File& root)
            {
                // Creating the inner file also creates flag.txt as its parent folder.
                root.getChildFile ("flag.txt/inside.txt").create();
                return root.getChildFile ("flag.txt");
            }, false },
    };

    for (const auto& t : targets)
    {
        for (const auto on : { true, false })
        {
            SCOPED_TRACE (juce::String (t.name) + (on ? ", on" : ", off"));
            tavo_test::TemporaryFolder temp;
            const auto root = temp.getFile();
            const auto flag = t.make (root);
            // Taken after make, so that what the target itself sets up does not count as a change.
            const auto before = childNames (root);
            // Targets without a blocker read the same missing file before and after, so the later
            // comparison holds for them as well.
            const auto blockerBefore = root.getChildFile ("blocker").loadFileAsString();

            SessionRooms::setFlagFileForTesting (flag);
            const auto written = SessionRooms::setEnabled (on);
            // Cleared before the checks, which use the local path, so the override does not
            // outlive this round's temporary folder.
            SessionRooms::setFlagFileForTesting ({});

            EXPECT_EQ (written, t.writable);

            if (t.writable)
            {
                EXPECT_TRUE (flag.existsAsFile());
                EXPECT_EQ (flag.loadFileAsString(), on ? "1" : "0");
                // Looks in the flag's own folder, which for "missing folders" is a/b and not root.
                EXPECT_EQ (childNames (flag.getParentDirectory()), juce::StringArray (flag.getFileName()))
                    << "nothing but the flag file is left beside it";
            }
            else
            {
                EXPECT_EQ (childNames (root), before) << "nothing added or removed";
                EXPECT_EQ (root.getChildFile ("blocker").loadFileAsString(), blockerBefore);

                // The listing of root does not descend, so anything left inside a folder at the
                // flag path would show up only here.
                if (flag.isDirectory())
                    EXPECT_EQ (childNames (flag), flag.getChildFile ("inside.txt").exists() ? juce::StringArray ("inside.txt")
                                                                                             : juce::StringArray());
            }
        }
    }
}

TEST_F (SessionRoomsFixture, setEnabledReplacesTheFileInsteadOfWritingIntoIt)
{
    ASSERT_TRUE (SessionRooms::setEnabled (false));

    // A second name for the old file keeps its content only when the new content went into a new file.
    const auto secondName = temp.getFile().getChildFile ("old flag");
    // A hard link makes both names refer to one file, and it needs both on the same file system,
    // hence the shared temporary folder.
    ASSERT_EQ (::link (flag.getFullPathName().toRawUTF8(), secondName.getFullPathName().toRawUTF8()), 0);

    ASSERT_TRUE (SessionRooms::setEnabled (true));
    EXPECT_EQ (flag.loadFileAsString(), "1");
    // Writing in place would show "1" under this name too.
    EXPECT_EQ (secondName.loadFileAsString(), "0");
}

TEST (SessionRoomsFolder, theFlagLivesInTheUsersConfigFolder)
{
    tavo_test::TemporaryFolder temp;
    const auto home = temp.getFile().getFullPathName();
    const auto config = temp.getFile().getChildFile ("xdg").getFullPathName();

    {
        // With XDG_CONFIG_HOME unset, the path falls back to .config under HOME; in the next block
        // the variable is set and takes precedence over HOME.
        ScopedEnvironment env ({ { "HOME", home.toRawUTF8() }, { "XDG_CONFIG_HOME", nullptr } });
        EXPECT_EQ (SessionRooms::getFlagFile(), temp.getFile().getChildFile (".config/GLIMMERDOVE/session rooms enabled.txt"));
    }

    {
        ScopedEnvironment env ({ { "HOME", home.toRawUTF8() }, { "XDG_CONFIG_HOME", config.toRawUTF8() } });
        EXPECT_EQ (SessionRooms::getFlagFile(), temp.getFile().getChildFile ("xdg/GLIMMERDOVE/session rooms enabled.txt"));
        // The xdg folder does not exist yet, so this also shows that the real path gets its
        // folders created.
        EXPECT_TRUE (SessionRooms::setEnabled (true));
        EXPECT_TRUE (SessionRooms::isEnabled());
    }
}

TEST (SessionRoomsFolder, withoutASettingsFolderTheSwitchIsOffAndNothingIsWritten)
{
    tavo_test::TemporaryFolder temp;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // Any relative path would now resolve inside the temporary folder, where the checks after the
    // loop can see what was touched.
    temp.getFile().setAsCurrentWorkingDirectory();

    // A flag file where a relative path would have put it must not count either.
    temp.getFile().getChildFile ("GLIMMERDOVE").createDirectory();
    temp.getFile().getChildFile ("GLIMMERDOVE/session rooms enabled.txt").replaceWithText ("1");
    const auto before = temp.getFile().findChildFiles (juce::File::findFilesAndDirectories, true, "*").size();

    // The cast gives the list one element type; a bare nullptr beside string literals would not
    // compile.
    for (const auto* home : { (const char*) nullptr, "", "relative/home" })
    {
        SCOPED_TRACE (home == nullptr ? "no HOME" : home);
        // Both variables get the same unusable value, so neither can stand in for the other.
        ScopedEnvironment env ({ { "HOME", home }, { "XDG_CONFIG_HOME", home } });

        EXPECT_EQ (SessionRooms::getFlagFile(), juce::File());
        EXPECT_FALSE (SessionRooms::isEnabled());
        EXPECT_FALSE (SessionRooms::setEnabled (true));
        EXPECT_FALSE (SessionRooms::setEnabled (false));

        juce::Array<bool> calls;
        SessionRooms::Watcher watcher ([&calls] (bool on) { calls.add (on); });
        watcher.poll();
        EXPECT_FALSE (watcher.getLastKnown());
        EXPECT_TRUE (calls.isEmpty());
    }

    EXPECT_EQ (before, temp.getFile().findChildFiles (juce::File::findFilesAndDirectories, true, "*").size());
    // The count above catches added files; this catches an overwrite, since setEnabled (false)
    // would have left "0" here.
    EXPECT_EQ (temp.getFile().getChildFile ("GLIMMERDOVE/session rooms enabled.txt").loadFileAsString(), "1");
    // The working directory belongs to the whole process and must be put back before the temporary
    // folder goes away.
    cwd.setAsCurrentWorkingDirectory();
}
