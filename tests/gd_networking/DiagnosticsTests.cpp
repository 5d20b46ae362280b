#include <gd_networking/Diagnostics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using gd_networking::Diagnostics;

namespace
{
    // 2025-03-04 17:05:09.042 UTC
    constexpr juce::int64 launchMs = 1741107909042LL;
    constexpr juce::int64 dayMs = 24LL * 3600 * 1000;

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
            Diagnostics::resetForTesting ([this] { return clockMs; });
        }

        void TearDown() override
        {
            Diagnostics::resetForTesting();
            folder.deleteRecursively();

            if (oldTz.isEmpty())
                ::unsetenv ("TZ");
            else
                ::setenv ("TZ", oldTz.toRawUTF8(), 1);

            ::tzset();
        }

        juce::StringArray logNames() const
        {
            juce::StringArray names;

            for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*.log"))
                names.add (f.getFileName());

            names.sort (false);
            return names;
        }

        void relaunch()
        {
            Diagnostics::resetForTesting ([this] { return clockMs; });
            Diagnostics::initialise ("TAVO", folder);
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

    Diagnostics::log ("Peer 0123abcd started\n");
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

    EXPECT_EQ (logNames(), juce::StringArray ("TAVO 2025-03-04 17-05-09.log", "TAVO 2025-03-04 17-05-09_2.log"));
    EXPECT_EQ (Diagnostics::findLogFiles().size(), 2);
    EXPECT_EQ (Diagnostics::findLogFiles()[0].getFileName(), "TAVO 2025-03-04 17-05-09_2.log");
}

TEST_F (DiagnosticsLog, stopsAtFiveMebibytesWithALastLineThatSaysSo)
{
    Diagnostics::initialise ("TAVO", folder);
    const auto chunk = juce::String::repeatedString ("x", 64 * 1024);

    for (int i = 0; i < 90; ++i)
        Diagnostics::log (chunk);

    Diagnostics::log ("after the cap");

    const auto file = Diagnostics::getCurrentLogFile();
    const auto size = file.getSize();
    const auto lines = juce::StringArray::fromLines (file.loadFileAsString().trimEnd());

    EXPECT_EQ (lines[lines.size() - 1], "2025-03-04 17:05:09.042  (log full: nothing more is written until the next launch)");
    EXPECT_GT (size, Diagnostics::maxLogBytes - 64 * 1024 - 64);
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
        f.setLastModificationTime (juce::Time (young ? launchMs - (i + 1) * dayMs / 14 : launchMs - 20 * dayMs));

        if (young && i < 9)
            expectedKept.add (name);
    }

    folder.getChildFile ("other program 2025-01-01 10-00-00.log").replaceWithText ("not ours\n");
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

INSTANTIATE_TEST_SUITE_P (Counts, DiagnosticsPruning,
                          ::testing::Values (PruneCase { "twelveYoung", 12, 0, 9 },
                                             PruneCase { "twoYoungTenOld", 2, 10, 2 },
                                             PruneCase { "fiveYoung", 5, 0, 5 },
                                             PruneCase { "allOld", 0, 4, 0 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (DiagnosticsLog, aSettingFileSayingDisabledSwitchesLoggingOff)
{
    folder.getChildFile ("TAVO diagnostics setting.txt").replaceWithText ("disabled\n");
    Diagnostics::initialise ("TAVO", folder);

    EXPECT_FALSE (Diagnostics::isEnabled());
    Diagnostics::log ("must not appear");
    EXPECT_TRUE (logNames().isEmpty());
}

TEST_F (DiagnosticsLog, aSettingFileWithOtherContentLeavesLoggingOn)
{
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
