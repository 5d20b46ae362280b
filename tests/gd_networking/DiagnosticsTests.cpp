/*
 * Checks the log that Diagnostics keeps: file names and line format, the size cap, pruning at
 * launch, the on/off setting, the escaping of received text and the behaviour under a stalled disk
 * or a vanished folder. Diagnostics is static, so a launch is played by resetForTesting() followed
 * by initialise(), with a clock that the test moves by hand. log() stamps and queues a line, a
 * thread of the log writes it, and flush() has to come between logging and looking at the folder.
 */
#include <gd_networking/Diagnostics.h>

#include <TestSupport.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <thread>

#include <unistd.h>

using gd_networking::Diagnostics;

namespace
{
    // 2025-03-04 17:05:09.042 UTC
    constexpr juce::int64 launchMs = 1741107909042LL;
    constexpr juce::int64 dayMs = 24LL * 3600 * 1000;

    // Each test gets its own folder, the time zone UTC and a clock that stands still at launchMs
    // until the test moves it, so whole lines and file names can be compared. initialise() is left
    // to the test, since some prepare the folder first.
    class DiagnosticsLog : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            oldTz = std::getenv ("TZ") != nullptr ? juce::String (std::getenv ("TZ")) : juce::String();
            ::setenv ("TZ", "UTC", 1);
            ::tzset();

            // Unique per test: tests run side by side in separate processes.
            folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getChildFile ("diagnostics-test-" + juce::Uuid().toString());
            folder.createDirectory();
            // The lambda reads clockMs at the time of the call, so adding to clockMs is enough to
            // move the time of later lines.
            Diagnostics::resetForTesting ([this] { return clockMs; });
        }

        void TearDown() override
        {
            // The reset comes before the folder is deleted, so that the log is closed by then. It
            // also replaces the clock, which refers to this fixture and must not outlive it.
            Diagnostics::resetForTesting();
            folder.deleteRecursively();

            if (oldTz.isEmpty())
                ::unsetenv ("TZ");
            else
                ::setenv ("TZ", oldTz.toRawUTF8(), 1);

            ::tzset();
        }

        // Flushes first, so that files for lines still in the queue are counted. The pattern
        // leaves out the setting file, and sorting is needed because a folder search promises no
        // order.
        juce::StringArray logNames() const
        {
            Diagnostics::flush();
            juce::StringArray names;

            for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*.log"))
                names.add (f.getFileName());

            names.sort (false);
            return names;
        }

        void relaunch()
        {
            relaunchIn (folder);
        }

        void relaunchIn (const juce::File& logsFolder)
        {
            Diagnostics::resetForTesting ([this] { return clockMs; });
            Diagnostics::initialise ("TAVO", logsFolder);
        }

        juce::File folder;
        juce::String oldTz;
        juce::int64 clockMs = launchMs;
    };
}

TEST_F (DiagnosticsLog, writesOneFileNamedAfterTheProgramAndStartWithTimestampedLines)
{
    Diagnostics::initialise ("TAVO", folder);
    EXPECT_TRUE (Diagnostics::isEnabled());
    EXPECT_TRUE (logNames().isEmpty()) << "no log before the first line";

    // The line break here and the spaces at the end of the second line are trimmed, as the
    // expected lines show.
    Diagnostics::log ("Peer 0123abcd started\n");
    // 1001 ms take 09.042 to 10.043, so both the second and the millisecond have to change in the
    // second stamp.
    clockMs += 1001;
    Diagnostics::log ("Discovery: heard 198.18.0.2   ");

    ASSERT_EQ (logNames(), juce::StringArray ("TAVO 2025-03-04 17-05-09.log"));

    const auto lines = juce::StringArray::fromLines (folder.getChildFile ("TAVO 2025-03-04 17-05-09.log").loadFileAsString());
    ASSERT_GE (lines.size(), 5);
    EXPECT_EQ (lines[0], "TAVO diagnostics log, started 2025-03-04 17:05:09.042");
    EXPECT_TRUE (lines[1].startsWith (juce::SystemStats::getOperatingSystemName() + ", "));
    EXPECT_EQ (lines[2], "");
    EXPECT_EQ (lines[3], "2025-03-04 17:05:09.042  Peer 0123abcd started");
    EXPECT_EQ (lines[4], "2025-03-04 17:05:10.043  Discovery: heard 198.18.0.2");
}

TEST_F (DiagnosticsLog, linesBeforeInitialiseAreDropped)
{
    Diagnostics::log ("too early");
    Diagnostics::initialise ("TAVO", folder);
    Diagnostics::log ("in time");

    // No flush() stands before this read, so the test relies on getCurrentLogFile() to have the
    // queued lines written before it returns.
    const auto text = Diagnostics::getCurrentLogFile().loadFileAsString();
    EXPECT_FALSE (text.contains ("too early"));
    EXPECT_TRUE (text.contains ("in time"));
}

TEST_F (DiagnosticsLog, aSecondLaunchInTheSameSecondTakesTheNextFreeName)
{
    Diagnostics::initialise ("TAVO", folder);
    Diagnostics::log ("first launch");
    relaunch();
    Diagnostics::log ("second launch");

    // The clock has not moved, so both launches want the same name and the second gets "_2". In
    // this sort "." comes before "_", which puts the first launch first.
    EXPECT_EQ (logNames(), juce::StringArray ("TAVO 2025-03-04 17-05-09.log", "TAVO 2025-03-04 17-05-09_2.log"));
    EXPECT_EQ (Diagnostics::findLogFiles().size(), 2);
    // findLogFiles() lists the newest first, the reverse of the order above.
    EXPECT_EQ (Diagnostics::findLogFiles()[0].getFileName(), "TAVO 2025-03-04 17-05-09_2.log");
}

TEST_F (DiagnosticsLog, stopsAtFiveMebibytesWithALastLineThatSaysSo)
{
    Diagnostics::initialise ("TAVO", folder);
    // 90 lines of 64 KiB come to more than 5.6 MiB, so the cap is reached well before the loop
    // ends and the later lines must be refused.
    const auto chunk = juce::String::repeatedString ("x", 64 * 1024);

    for (int i = 0; i < 90; ++i)
        Diagnostics::log (chunk);

    Diagnostics::log ("after the cap");

    const auto file = Diagnostics::getCurrentLogFile();
    const auto size = file.getSize();
    const auto lines = juce::StringArray::fromLines (file.loadFileAsString().trimEnd());

    EXPECT_EQ (lines[lines.size() - 1], "2025-03-04 17:05:09.042  (log full: nothing more is written until the next launch)");
    // The log stops when the next line does not fit, so less than one line of room is left over.
    // Such a line takes 64 KiB plus 26 bytes for the time stamp, the two spaces and the line
    // break, which the 64 covers.
    EXPECT_GT (size, Diagnostics::maxLogBytes - 64 * 1024 - 64);
    // The closing line may go past the cap. It takes 83 bytes with its line break, hence the
    // allowance of 100.
    EXPECT_LE (size, Diagnostics::maxLogBytes + 100);
    EXPECT_FALSE (file.loadFileAsString().contains ("after the cap"));

    // Everything but the last line fits under the cap.
    const auto withoutLast = size - (juce::int64) (lines[lines.size() - 1].length() + 1);
    EXPECT_LE (withoutLast, Diagnostics::maxLogBytes);
}

namespace
{
    struct PruneCase
    {
        const char* name;
        int youngLogs;   // the newest ones, a day old each
        int oldLogs;     // the rest, 20 days old
        int expectedLeft;
    };

    // GoogleTest finds this function by its argument type and prints the case's name instead of
    // its raw bytes.
    void PrintTo (const PruneCase& c, std::ostream* out)
    {
        *out << c.name;
    }
}

class DiagnosticsPruning : public DiagnosticsLog, public ::testing::WithParamInterface<PruneCase>
{
};

TEST_P (DiagnosticsPruning, keepsTheNineNewestThatAreYoungerThanFourteenDays)
{
    const auto& c = GetParam();
    const auto total = c.youngLogs + c.oldLogs;
    juce::StringArray expectedKept;

    for (int i = 0; i < total; ++i)
    {
        // Log i was started i + 1 days before this launch; names sort by start time.
        const auto started = launchMs - (i + 1) * dayMs;
        const auto name = "TAVO " + juce::Time (started).formatted ("%Y-%m-%d %H-%M-%S") + ".log";
        const auto f = folder.getChildFile (name);
        f.replaceWithText ("old\n");
        const auto young = i < c.youngLogs;
        // The age that counts here is the modification time. Young log i is (i + 1) / 14 of a day
        // old, so even the twelfth is less than a day old, although its name says twelve days. The
        // others are 20 days old, past the limit of 14.
        f.setLastModificationTime (juce::Time (young ? launchMs - (i + 1) * dayMs / 14 : launchMs - 20 * dayMs));

        if (young && i < 9)
            expectedKept.add (name);
    }

    // Another program's log in the same folder: it is old, but its name does not start with
    // "TAVO", so it must stay.
    folder.getChildFile ("other program 2025-01-01 10-00-00.log").replaceWithText ("not ours\n");
    // Pruning happens in here. No line is logged, so this launch has no file of its own among
    // those counted below.
    Diagnostics::initialise ("TAVO", folder);

    juce::StringArray left;

    for (const auto& f : Diagnostics::findLogFiles())
        left.add (f.getFileName());

    left.sort (false);
    expectedKept.sort (false);
    EXPECT_EQ (left.size(), c.expectedLeft);
    EXPECT_EQ (left, expectedKept);
    EXPECT_TRUE (folder.getChildFile ("other program 2025-01-01 10-00-00.log").existsAsFile());
}

// Twelve young logs meet the limit of nine. With two young and ten old, age decides: the old ones
// go even though nine places are not filled.
INSTANTIATE_TEST_SUITE_P (Counts, DiagnosticsPruning,
                          ::testing::Values (PruneCase { "twelveYoung", 12, 0, 9 },
                                             PruneCase { "twoYoungTenOld", 2, 10, 2 },
                                             PruneCase { "fiveYoung", 5, 0, 5 },
                                             PruneCase { "allOld", 0, 4, 0 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (DiagnosticsLog, aSettingFileSayingDisabledSwitchesLoggingOff)
{
    // The setting has to be there before initialise(), which reads it. The line break at the end
    // must not keep "disabled" from being recognised.
    folder.getChildFile ("TAVO diagnostics setting.txt").replaceWithText ("disabled\n");
    Diagnostics::initialise ("TAVO", folder);

    EXPECT_FALSE (Diagnostics::isEnabled());
    Diagnostics::log ("must not appear");
    EXPECT_TRUE (logNames().isEmpty());
}

TEST_F (DiagnosticsLog, aSettingFileWithOtherContentLeavesLoggingOn)
{
    // Text that is not a known setting counts as no setting, and the default, on, stays.
    folder.getChildFile ("TAVO diagnostics setting.txt").replaceWithText ("maybe");
    Diagnostics::initialise ("TAVO", folder);

    EXPECT_TRUE (Diagnostics::isEnabled());
    Diagnostics::log ("written");
    EXPECT_EQ (logNames().size(), 1);
}

TEST_F (DiagnosticsLog, switchingOffDeletesTheLogsAndSwitchingOnStartsANewOne)
{
    folder.getChildFile ("TAVO 2025-03-01 08-00-00.log").replaceWithText ("earlier launch\n");
    Diagnostics::initialise ("TAVO", folder);
    Diagnostics::log ("before");
    ASSERT_EQ (logNames().size(), 2);

    Diagnostics::setEnabled (false);
    EXPECT_FALSE (Diagnostics::isEnabled());
    EXPECT_TRUE (logNames().isEmpty());
    EXPECT_EQ (folder.getChildFile ("TAVO diagnostics setting.txt").loadFileAsString(), "disabled");

    Diagnostics::log ("while off");
    EXPECT_TRUE (logNames().isEmpty());

    // Two seconds on, the new log gets a name of its own, 17-05-11 instead of 17-05-09, which
    // shows that the deleted file was not taken up again.
    clockMs += 2000;
    Diagnostics::setEnabled (true);
    EXPECT_EQ (folder.getChildFile ("TAVO diagnostics setting.txt").loadFileAsString(), "enabled");
    Diagnostics::log ("after");

    ASSERT_EQ (logNames(), juce::StringArray ("TAVO 2025-03-04 17-05-11.log"));
    const auto text = folder.getChildFile ("TAVO 2025-03-04 17-05-11.log").loadFileAsString();
    EXPECT_TRUE (text.startsWith ("TAVO diagnostics log, started 2025-03-04 17:05:11.042\n"));
    EXPECT_TRUE (text.endsWith ("2025-03-04 17:05:11.042  after\n"));
    EXPECT_FALSE (text.contains ("while off"));
}

//==============================================================================
namespace
{
    // One place for the setting file. makeLogsFolder prepares root and returns the logs folder to
    // use, which need not exist or even be a folder. writable is the result expected from
    // setEnabled().
    struct SettingTarget
    {
        const char* name;
        std::function<juce::File (const juce::File& root)> makeLogsFolder;   // the setting file goes into it
        bool writable;
    };

    juce::StringArray allChildNames (const juce::File& folder)
    {
        juce::StringArray names;

        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.add (f.getFileName());

        // A second search for names with a leading dot, so that a hidden temporary file counts as
        // a leftover too. A name that both searches find is added once.
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, ".*"))
            names.addIfNotAlreadyThere (f.getFileName());

        names.sort (false);
        return names;
    }

    const juce::String settingName ("TAVO diagnostics setting.txt");
}

TEST_F (DiagnosticsLog, setEnabledReportsWhetherTheSettingFileWasWritten)
{
    const SettingTarget targets[] = {
        { "existing folder", [] (const juce::File& root) { return root; }, true },
        { "existing setting", [] (const juce::File& root)
            {
                root.getChildFile (settingName).replaceWithText ("enabled");
                return root;
            }, true },
        { "logs folder is a regular file", [] (const juce::File& root)
            {
                root.getChildFile ("blocker").replaceWithText ("not a folder");
                return root.getChildFile ("blocker");
            }, false },
        { "logs folder path runs through a regular file", [] (const juce::File& root)
            {
                root.getChildFile ("blocker").replaceWithText ("not a folder");
                return root.getChildFile ("blocker/logs");
            }, false },
        { "setting path is an empty folder", [] (const juce::File& root)
            {
                // An empty folder is the tricky case, because a plain delete can remove it and
                // make room for the file. It has to stay.
                root.getChildFile (settingName).createDirectory();
                return root;
            }, false },
        { "setting path is a folder with a file in it", [] (const juce::File& root)
            {
                // create() makes the missing parent folders too, so the setting path itself
                // becomes a folder here.
                root.getChildFile (settingName).getChildFile ("inside.txt").create();
                return root;
            }, false },
    };

    for (const auto& t : targets)
    {
        for (const auto on : { true, false })
        {
            SCOPED_TRACE (juce::String (t.name) + (on ? ", on" : ", off"));
            const auto root = folder.getChildFile (juce::Uuid().toString());
            ASSERT_TRUE (root.createDirectory().wasOk());
            const auto logsFolder = t.makeLogsFolder (root);
            const auto setting = logsFolder.getChildFile (settingName);

            // Relaunched before the listing is taken, so that "before" shows the state just ahead
            // of setEnabled() and the comparison covers that call alone.
            relaunchIn (logsFolder);
            const auto before = allChildNames (root);
            // A missing file reads as empty text, so this comparison also holds for the cases that
            // have no blocker.
            const auto blockerBefore = root.getChildFile ("blocker").loadFileAsString();

            EXPECT_EQ (Diagnostics::setEnabled (on), t.writable);
            EXPECT_EQ (Diagnostics::isEnabled(), on) << "the choice holds for this launch either way";

            if (t.writable)
            {
                EXPECT_TRUE (setting.existsAsFile());
                EXPECT_EQ (setting.loadFileAsString(), on ? "enabled" : "disabled");
                EXPECT_EQ (allChildNames (logsFolder), juce::StringArray (settingName))
                    << "nothing but the setting file is left beside it";
            }
            else
            {
                EXPECT_EQ (allChildNames (root), before) << "nothing added or removed";
                EXPECT_EQ (root.getChildFile ("blocker").loadFileAsString(), blockerBefore);

                // The listing of root does not go into subfolders, so the content of a folder at
                // the setting path is checked by itself.
                if (setting.isDirectory())
                    EXPECT_EQ (allChildNames (setting), setting.getChildFile ("inside.txt").exists() ? juce::StringArray ("inside.txt")
                                                                                                      : juce::StringArray());
            }
        }
    }
}

TEST_F (DiagnosticsLog, setEnabledBeforeInitialiseHasNoFileToWrite)
{
    // True although nothing is written: with no folder given yet there is no write that could
    // fail, and the choice still holds.
    EXPECT_TRUE (Diagnostics::setEnabled (false));
    EXPECT_FALSE (Diagnostics::isEnabled());
    EXPECT_TRUE (allChildNames (folder).isEmpty());
}

TEST_F (DiagnosticsLog, setEnabledReplacesTheSettingFileInsteadOfWritingIntoIt)
{
    Diagnostics::initialise ("TAVO", folder);
    ASSERT_TRUE (Diagnostics::setEnabled (true));

    // A second name for the old file keeps its content only when the new content went into a new file.
    const auto setting = folder.getChildFile (settingName);
    const auto secondName = folder.getChildFile ("old setting");
    // A hard link gives one file two names. Writing into the file would change the text under
    // both, while a replacement leaves the old file to the second name.
    ASSERT_EQ (::link (setting.getFullPathName().toRawUTF8(), secondName.getFullPathName().toRawUTF8()), 0);

    ASSERT_TRUE (Diagnostics::setEnabled (false));
    EXPECT_EQ (setting.loadFileAsString(), "disabled");
    EXPECT_EQ (secondName.loadFileAsString(), "enabled");
}

TEST (DiagnosticsReceivedText, isEscapedAndBounded)
{
    const juce::String sixtyFour = juce::String::repeatedString ("a", 64);
    const juce::String cut (Diagnostics::receivedTextCutMark);

    struct Case { juce::String in, out; };
    // The limit of 64 counts characters after escaping, and an escape is not split. Of 40 line
    // breaks, 32 fit as "\\n" with 2 characters each. After 63 letters one place is left, too
    // little for "\\n", so the text ends at 63 and gets the mark. Exactly 64 letters get no mark.
    // Printable letters beyond ASCII stay as they are.
    const Case cases[] = {
        { "TAVO", "TAVO" },
        { "", "" },
        { "evil\nPeer 123: forged", "evil\\nPeer 123: forged" },
        { "a\r\nb", "a\\r\\nb" },
        { "tab\there", "tab\\there" },
        { "back\\slash", "back\\\\slash" },
        { juce::String ("nul") + juce::String::charToString (1) + "x", "nul\\x01x" },
        { "esc\x1b[2J", "esc\\x1b[2J" },
        { "del\x7f", "del\\x7f" },
        { juce::String ("nel") + juce::String::charToString (0x85), "nel\\x85" },
        { juce::String ("ls") + juce::String::charToString (0x2028) + juce::String::charToString (0x2029), "ls\\u2028\\u2029" },
        { juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f" "e"), juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f" "e") },
        { sixtyFour, sixtyFour },
        { sixtyFour + "b", sixtyFour + cut },
        { juce::String::repeatedString ("\n", 40), juce::String::repeatedString ("\\n", 32) + cut },
        { juce::String::repeatedString ("a", 63) + "\n", juce::String::repeatedString ("a", 63) + cut },
        { juce::String::repeatedString ("x", 100000), juce::String::repeatedString ("x", 64) + cut },
    };

    for (const auto& c : cases)
    {
        const auto out = Diagnostics::receivedText (c.in);
        EXPECT_EQ (out, c.out) << c.in.substring (0, 80);
        EXPECT_LE (out.length(), Diagnostics::maxReceivedTextLength + cut.length());

        // Goes through the characters, not the bytes: no control character and neither of the
        // Unicode line and paragraph separators may be left, as these could break a line in a
        // viewer.
        for (auto p = out.getCharPointer(); ! p.isEmpty(); ++p)
            EXPECT_FALSE (*p < 0x20 || (*p >= 0x7f && *p <= 0x9f) || *p == 0x2028 || *p == 0x2029) << c.in.substring (0, 80);
    }
}

TEST_F (DiagnosticsLog, aReceivedNameWithALineBreakStaysOnItsLine)
{
    Diagnostics::initialise ("TAVO", folder);
    // Just the received part goes through receivedText(). The log's own words around it are
    // written as they are.
    Diagnostics::log ("new peer " + Diagnostics::receivedText ("evil\nPeer 123: forged") + "-v1.0.0@x");

    const auto lines = juce::StringArray::fromLines (Diagnostics::getCurrentLogFile().loadFileAsString().trimEnd());
    ASSERT_EQ (lines.size(), 4);   // two header lines, a blank line, our line
    EXPECT_EQ (lines[3], "2025-03-04 17:05:09.042  new peer evil\\nPeer 123: forged-v1.0.0@x");
}

//==============================================================================
// The log's own thread writes the lines: a stalled disk holds up nobody who logs.

TEST_F (DiagnosticsLog, aStalledDiskHoldsUpNoCallerAndTheLinesFollowInOrderWithTheirOwnTimes)
{
    Diagnostics::initialise ("TAVO", folder);
    Diagnostics::holdWritesForTesting (true);

    std::atomic<bool> logged { false };
    // Logging runs on a second thread, so that a log() that waits for the disk shows as a failed
    // check below instead of blocking the test here.
    std::thread socketThread ([&]
    {
        for (int i = 0; i < 3; ++i)
            Diagnostics::log ("Peer line " + juce::String (i));

        logged = true;
    });

    for (int waited = 0; waited < 2000 && ! logged.load(); ++waited)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    EXPECT_TRUE (logged.load()) << "logging waited for the disk";
    // logNames() calls flush(), so flush() has to return while writes are held, with nothing
    // written yet.
    EXPECT_TRUE (logNames().isEmpty());

    // The clock moves before the writes are released. Lines stamped when written would show
    // 17:05:14, while the checks expect the 17:05:09 of the call to log().
    clockMs += 5000;
    Diagnostics::holdWritesForTesting (false);
    socketThread.join();

    const auto lines = juce::StringArray::fromLines (Diagnostics::getCurrentLogFile().loadFileAsString().trimEnd());
    ASSERT_EQ (lines.size(), 6);
    EXPECT_EQ (lines[3], "2025-03-04 17:05:09.042  Peer line 0");
    EXPECT_EQ (lines[5], "2025-03-04 17:05:09.042  Peer line 2");
}

TEST_F (DiagnosticsLog, linesBeyondAFullQueueAreDroppedCountedAndMentionedInTheLog)
{
    Diagnostics::initialise ("TAVO", folder);
    Diagnostics::holdWritesForTesting (true);

    constexpr int beyond = 7;

    // Nothing leaves the queue while writes are held, so it takes maxQueuedLines lines and the
    // last 7 find no room.
    for (int i = 0; i < Diagnostics::maxQueuedLines + beyond; ++i)
        Diagnostics::log ("line " + juce::String (i));

    EXPECT_EQ (Diagnostics::getDroppedLineCount(), beyond);
    Diagnostics::holdWritesForTesting (false);

    const auto lines = juce::StringArray::fromLines (Diagnostics::getCurrentLogFile().loadFileAsString().trimEnd());
    ASSERT_EQ (lines.size(), 3 + Diagnostics::maxQueuedLines + 1);
    // The last line kept is the one that filled the queue, so it is the newest lines that are
    // dropped, not the oldest. The note about them follows it.
    EXPECT_EQ (lines[3 + Diagnostics::maxQueuedLines - 1], "2025-03-04 17:05:09.042  line " + juce::String (Diagnostics::maxQueuedLines - 1));
    EXPECT_EQ (lines[lines.size() - 1], "2025-03-04 17:05:09.042  Diagnostics: 7 lines lost: they came faster than the log could write them");

    // Room again: the next line is written
    Diagnostics::log ("after");
    EXPECT_TRUE (Diagnostics::getCurrentLogFile().loadFileAsString().endsWith ("  after\n"));
}

TEST_F (DiagnosticsLog, linesStillQueuedWhenTheProgramEndsAreWritten)
{
    // A program that logs behind a stalled disk and ends at once, the way a host quits
    juce::ChildProcess probe;
    // A separate process is needed, because what is tested is the end of a program. It gets the
    // logs folder and the number of lines to write.
    ASSERT_TRUE (probe.start (juce::StringArray { tavo_test::toolPath ("log_probe").getFullPathName(), folder.getFullPathName(), "500" }));
    ASSERT_TRUE (probe.waitForProcessToFinish (20000));
    EXPECT_EQ (probe.getExitCode(), 0u);

    const auto logs = folder.findChildFiles (juce::File::findFiles, false, "log_probe *.log");
    ASSERT_EQ (logs.size(), 1);
    const auto lines = juce::StringArray::fromLines (logs[0].loadFileAsString().trimEnd());
    ASSERT_EQ (lines.size(), 3 + 500);
    EXPECT_TRUE (lines[3].endsWith ("  line 0"));
    EXPECT_TRUE (lines[lines.size() - 1].endsWith ("  line 499"));
}

TEST_F (DiagnosticsLog, anotherLaunchStartingKeepsTheLogThisLaunchStillWrites)
{
    // This launch runs on while the program starts again and again elsewhere, as hosts that run each plug-in in a
    // process of its own do: nine later launches left their logs, and one more starts and prunes the folder
    Diagnostics::initialise ("log_probe", folder);
    Diagnostics::log ("before the other launches");
    const auto mine = Diagnostics::getCurrentLogFile();
    ASSERT_TRUE (mine.existsAsFile());

    // These names are a day later than this launch's log, which makes it older than as many logs
    // as are kept. By age order alone the next launch would delete it.
    for (int i = 0; i < Diagnostics::keptLogCount; ++i)
        ASSERT_TRUE (folder.getChildFile ("log_probe 2025-03-05 10-00-0" + juce::String (i) + ".log").replaceWithText ("later\n"));

    const auto endedEarlier = folder.getChildFile ("log_probe 2025-03-01 10-00-00.log");
    ASSERT_TRUE (endedEarlier.replaceWithText ("earlier\n"));

    juce::ChildProcess probe;
    ASSERT_TRUE (probe.start (juce::StringArray { tavo_test::toolPath ("log_probe").getFullPathName(), folder.getFullPathName(), "1" }));
    ASSERT_TRUE (probe.waitForProcessToFinish (20000));
    EXPECT_EQ (probe.getExitCode(), 0u);

    Diagnostics::log ("after the other launches");
    Diagnostics::flush();

    // Read from the path noted at the start. Had the other launch deleted the file, the text would
    // be empty here, even if this launch went on writing to its open file.
    const auto lines = juce::StringArray::fromLines (mine.loadFileAsString());
    EXPECT_TRUE (lines[0].startsWith ("log_probe diagnostics log, started ")) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines.contains ("2025-03-04 17:05:09.042  before the other launches")) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines.contains ("2025-03-04 17:05:09.042  after the other launches")) << lines.joinIntoString ("\n");

    // The log of a launch that ended is pruned as before
    EXPECT_FALSE (endedEarlier.existsAsFile());
}

TEST_F (DiagnosticsLog, aLogsFolderRemovedWhileTheProgramRunsIsMadeAgainForTheNextLines)
{
    // The user clears the program's folder, or the logs folder alone, while a long-running program logs: the lines
    // after that go into a new log in a new folder, not nowhere for the rest of the launch
    Diagnostics::initialise ("TAVO", folder);
    Diagnostics::log ("before the folder went");
    // logNames() flushes, so the file is really there before the folder is removed.
    ASSERT_EQ (logNames().size(), 1);

    ASSERT_TRUE (folder.deleteRecursively());
    clockMs += 60 * 1000;
    Diagnostics::log ("after the folder went");
    Diagnostics::log ("and one more");

    const auto current = Diagnostics::getCurrentLogFile();
    ASSERT_TRUE (current.existsAsFile()) << current.getFullPathName();
    EXPECT_EQ (current.getParentDirectory(), folder);

    const auto lines = juce::StringArray::fromLines (current.loadFileAsString());
    EXPECT_TRUE (lines[0].startsWith ("TAVO diagnostics log, started ")) << lines[0];
    EXPECT_TRUE (lines.contains ("2025-03-04 17:06:09.042  after the folder went")) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines.contains ("2025-03-04 17:06:09.042  and one more")) << lines.joinIntoString ("\n");
}

TEST_F (DiagnosticsLog, anotherLaunchSwitchingLoggingOffEndsThisLaunchsLogToo)
{
    // Two hosts run the program; the user switches logging off in the second, which writes the shared setting and
    // deletes the program's logs. The first keeps no log from then on either, rather than writing its own again.
    Diagnostics::initialise ("TAVO", folder);
    Diagnostics::log ("before");
    ASSERT_EQ (logNames().size(), 1);

    clockMs += 1000;
    // This plays the other process: the setting and the files change on disk, and nothing in this
    // process is called that would tell its Diagnostics.
    ASSERT_TRUE (Diagnostics::replaceFileContent (folder.getChildFile (settingName), "disabled"));
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "TAVO *.log"))
        ASSERT_TRUE (f.deleteFile());

    Diagnostics::log ("after the other launch switched logging off");
    Diagnostics::log ("and later");
    // Asked before isEnabled(), because the flush inside logNames() lets the log's thread deal
    // with the queued lines, and it is while handling them that this launch can notice the change.
    EXPECT_TRUE (logNames().isEmpty());
    EXPECT_FALSE (Diagnostics::isEnabled());

    // Switched on here again, this launch logs anew
    clockMs += 1000;
    ASSERT_TRUE (Diagnostics::setEnabled (true));
    Diagnostics::log ("on again");
    ASSERT_EQ (logNames().size(), 1);
    EXPECT_TRUE (Diagnostics::getCurrentLogFile().loadFileAsString().contains ("on again"));
}

TEST_F (DiagnosticsLog, withoutALogsFolderNothingIsReadOrWritten)
{
    // A program that has no folder of its user's to keep logs in passes none: its logs went to the file system's
    // root, where a child of no folder lies
    const auto appName = "NoFolder" + juce::Uuid().toString();
    const auto atRoot = [&appName]
    {
        return juce::File ("/").findChildFiles (juce::File::findFilesAndDirectories, false, appName + "*");
    };

    Diagnostics::initialise (appName, {});
    Diagnostics::log ("a line with nowhere to go");
    Diagnostics::flush();

    EXPECT_EQ (Diagnostics::getCurrentLogFile().getFullPathName().toStdString(), "");
    EXPECT_TRUE (Diagnostics::findLogFiles().isEmpty());
    // False, unlike before initialise(): here the program has started without a folder, so the
    // setting cannot be kept for the next launch.
    EXPECT_FALSE (Diagnostics::setEnabled (true));
    Diagnostics::log ("another line");
    Diagnostics::flush();

    const auto strays = atRoot();
    EXPECT_TRUE (strays.isEmpty()) << strays[0].getFullPathName();

    // Removes what a failing run left at the root, after the check has recorded it.
    for (const auto& stray : strays)
        stray.deleteRecursively();
}
