/*
 * Checks how the UI timing log is switched on, buffered and kept to plain files, and that a query
 * for display changes settles down. UiTimingLog::get() fixes its answer once per process, so one
 * process cannot check both the disabled and the enabled log. A test therefore starts the test
 * program again with TAVO_UI_TIMING set, and that child runs the UiTimingProcess test, which skips
 * itself when the variable is absent. The other log tests call UiTimingLog::open() on paths of
 * their own and need no variable.
 */
#include <tavoui/Displays.h>
#include <tavoui/UiTiming.h>

#include <TestSupport.h>
#include <gtest/gtest.h>

#include <unistd.h>

namespace toolkit_services_test
{
    using namespace tavoui;

    TEST (UiTiming, isOffWithoutTheVariable)
    {
        // The test runner never sets it; the log is decided once per process
        ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("TAVO_UI_TIMING", {}).isEmpty());
        EXPECT_EQ (UiTimingLog::get(), nullptr);
        EXPECT_EQ (UiTimingLog::get(), nullptr);
        ScopedUiTimer timer ("paint.nothing");   // costs nothing and writes nothing
    }

    TEST (UiTiming, writesLinesAndFlushesEverySixtyFourth)
    {
        tavo_test::TemporaryFolder folder;
        const auto file = folder.getFile().getChildFile ("timing.log");
        file.replaceWithText ("an older run's lines\n");

        auto log = UiTimingLog::open (file);
        ASSERT_NE (log, nullptr);
        EXPECT_EQ (file.getSize(), 0);   // a fresh log

        // 63 lines are one short of a flush, so the size stays 0; the body.layout line below is
        // the 64th and brings the whole batch to disk.
        for (int i = 0; i < 63; ++i)
            log->write ("paint.waveform", 1000.0 + i, 1002.4171 + i);
        EXPECT_EQ (file.getSize(), 0);   // still buffered

        log->write ("body.layout", 2000.0, 2000.5);
        juce::StringArray lines;
        lines.addLines (file.loadFileAsString().trimEnd());
        ASSERT_EQ (lines.size(), 64);
        // The last column is end minus start with three decimals: 1002.4171 - 1000.0 = 2.4171 is
        // written as 2.417.
        EXPECT_TRUE (lines[0].endsWith (" paint.waveform 2.417")) << lines[0];
        EXPECT_TRUE (lines[63].endsWith (" body.layout 0.500")) << lines[63];

        // The start column counts from the log's opening, with one decimal
        const auto first = juce::StringArray::fromTokens (lines[0], " ", {});
        EXPECT_TRUE (first[0].containsChar ('.'));
        EXPECT_EQ (first[0].fromFirstOccurrenceOf (".", false, false).length(), 1);

        log->write ("asyncUpdate", 2001.0, 2002.0);
        log.reset();   // the rest is written when the log closes
        lines.clear();
        lines.addLines (file.loadFileAsString().trimEnd());
        EXPECT_EQ (lines.size(), 65);
    }

    TEST (UiTiming, neverFollowsALinkNorWritesIntoAFolderOrDevice)
    {
        tavo_test::TemporaryFolder folder;
        const auto target = folder.getFile().getChildFile ("precious.txt");
        target.replaceWithText ("keep me");
        const auto link = folder.getFile().getChildFile ("timing.log");
        // If the link could not be made, open() would meet an unused name and create a file there,
        // so the test stops here.
        ASSERT_EQ (symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

        EXPECT_EQ (UiTimingLog::open (link), nullptr);
        EXPECT_EQ (target.loadFileAsString(), "keep me");
        EXPECT_TRUE (link.isSymbolicLink());

        // A folder, a device and a path whose parent folder is missing each give null; open() does
        // not create the parent.
        EXPECT_EQ (UiTimingLog::open (folder.getFile()), nullptr);
        EXPECT_TRUE (folder.getFile().isDirectory());
        EXPECT_EQ (UiTimingLog::open (juce::File ("/dev/null")), nullptr);
        EXPECT_EQ (UiTimingLog::open (folder.getFile().getChildFile ("missing/timing.log")), nullptr);

        // A new file is made
        const auto fresh = folder.getFile().getChildFile ("new.log");
        EXPECT_NE (UiTimingLog::open (fresh), nullptr);
        EXPECT_TRUE (fresh.existsAsFile());
    }

    // Run by the test below in a process of its own that has the variable set
    TEST (UiTimingProcess, logsScopesToTheNamedFile)
    {
        const auto path = juce::SystemStats::getEnvironmentVariable ("TAVO_UI_TIMING", {});
        if (path.isEmpty())
            GTEST_SKIP() << "runs in a process started with TAVO_UI_TIMING";

        ASSERT_NE (UiTimingLog::get(), nullptr);
        const juce::File file (path);
        for (int i = 0; i < 63; ++i)
            ScopedUiTimer timer ("paint.editOverlay");
        EXPECT_EQ (file.getSize(), 0);

        { ScopedUiTimer timer ("rebuildInstrumentCards"); }
        juce::StringArray lines;
        lines.addLines (file.loadFileAsString().trimEnd());
        ASSERT_EQ (lines.size(), 64);
        EXPECT_TRUE (lines[63].contains (" rebuildInstrumentCards ")) << lines[63];
    }

    TEST (UiTiming, theVariableNamesTheFileOfTheProcesssLog)
    {
        tavo_test::TemporaryFolder folder;
        const auto file = folder.getFile().getChildFile ("ui timing.log");
        file.replaceWithText ("stale\n");

        // The child inherits the environment at its start, so the variable is set just before and
        // removed right after, ahead of the ASSERT that could leave the test early.
        setenv ("TAVO_UI_TIMING", file.getFullPathName().toRawUTF8(), 1);
        juce::ChildProcess child;
        const auto started = child.start (juce::StringArray {
            juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
            "--gtest_filter=UiTimingProcess.logsScopesToTheNamedFile" });
        unsetenv ("TAVO_UI_TIMING");
        ASSERT_TRUE (started);

        const auto output = child.readAllProcessOutput();
        EXPECT_EQ (child.getExitCode(), 0u) << output;
        // The exit code alone is not enough: a skipped test also exits with 0 but is not counted
        // as passed.
        EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
        EXPECT_FALSE (file.loadFileAsString().contains ("stale"));
    }

    TEST (DisplaySet, changesOnceThenHoldsStill)
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "needs a display";

        // The answer is dropped on purpose: this call takes in any pending change, so the next two
        // must report none.
        displaysChanged();   // whatever an earlier test saw
        EXPECT_FALSE (displaysChanged());
        EXPECT_FALSE (displaysChanged());
    }
}
