// The detached launcher as the plug-in uses it to start the bridge, in a host started with some of its standard
// files closed: the pipe that tells a failed start then takes their numbers.

#include <NoThreads.h>
#include <TestSupport.h>
#include <ui/BridgeLauncher.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

TEST (BridgeLauncher, saysWhetherTheProgramRanWhateverStandardFilesTheHostHasClosed)
{
    struct Case
    {
        const char* name;
        const char* script;
        bool executable;
        bool runs;
    };

    tavo_test::TemporaryFolder folder;
    const auto program = folder.getFile().getChildFile ("bridge");
    const auto mark = folder.getFile().getChildFile ("bridge.ran");

    for (const auto closed : { std::vector<int> {}, std::vector<int> { 1, 2 }, std::vector<int> { 0, 1, 2 } })
    {
        for (const auto& c : { Case { "runs", "#!/bin/sh\necho ran > \"$0.ran\"\n", true, true },
                               Case { "not executable", "#!/bin/sh\necho ran > \"$0.ran\"\n", false, false },
                               Case { "no interpreter", "#!/nonexistent/sh\n", true, false } })
        {
            SCOPED_TRACE (juce::String (c.name) + ", closed " + juce::String ((int) closed.size()));
            mark.deleteFile();
            ASSERT_TRUE (program.replaceWithText (c.script, false, false, "\n"));
            ASSERT_TRUE (program.setExecutePermission (c.executable));

            // Kept out of the way while closed, and put back at once, before anything else may take the numbers
            std::vector<std::pair<int, int>> saved;

            for (const auto fd : closed)
                saved.emplace_back (fd, ::fcntl (fd, F_DUPFD_CLOEXEC, 100));

            for (const auto fd : closed)
                ::close (fd);

            const auto launched = launchDetachedProgram (program);

            for (const auto& [fd, copy] : saved)
            {
                ::dup2 (copy, fd);
                ::close (copy);
            }

            EXPECT_EQ (launched, c.runs);

            if (c.runs)
                EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return mark.existsAsFile(); }, 5000));
        }
    }
}

TEST (BridgeLauncher, saysTheProgramDidNotRunWhenNoProcessCanBeMadeForIt)
{
    TAVO_REQUIRE_PROCESS_REFUSAL();

    tavo_test::TemporaryFolder folder;
    const auto program = folder.getFile().getChildFile ("bridge");
    const auto mark = folder.getFile().getChildFile ("bridge.ran");
    ASSERT_TRUE (program.replaceWithText ("#!/bin/sh\necho ran > \"$0.ran\"\n", false, false, "\n"));
    ASSERT_TRUE (program.setExecutePermission (true));

    // None at all, and the first fork given but not the one that detaches the program from it
    for (const auto given : { 0, 1 })
    {
        SCOPED_TRACE ("forks given: " + juce::String (given));
        bool launched = false;

        {
            const tavo_test::NoProcessesToBeHad refusal (given);
            launched = launchDetachedProgram (program);
        }

        EXPECT_FALSE (launched);
        EXPECT_FALSE (tavo_test::runMessageLoopUntil ([&] { return mark.existsAsFile(); }, 500));
    }

    // Once processes are to be had again, it runs
    EXPECT_TRUE (launchDetachedProgram (program));
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return mark.existsAsFile(); }, 5000));
}
