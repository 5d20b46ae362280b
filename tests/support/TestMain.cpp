#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include "OpenGLLeakCheck.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

TAVO_OPENGL_LEAK_SUPPRESSIONS

namespace
{
    /** A program that hangs is killed by the test runner without a word of where it hung. With
        TAVO_TEST_HANG_SECONDS set, a program still running after that many seconds prints the test it is in and
        the stacks of all its threads (by the debugger, when there is one), then aborts. */
    class HangReport : public testing::EmptyTestEventListener
    {
    public:
        explicit HangReport (int seconds)
        {
            // The debugger is our child: it may attach even where only a process's ancestors may
           #ifdef PR_SET_PTRACER
            prctl (PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
           #endif
            // The framework deletes its listeners as the program ends: the thread touches none of ours
            std::thread ([seconds] { watch (seconds); }).detach();
        }

        void OnTestStart (const testing::TestInfo& info) override    { current.store (&info); }

    private:
        static void watch (int limit)
        {
            std::this_thread::sleep_for (std::chrono::seconds (limit));

            if (const auto* info = current.load())
                std::fprintf (stderr, "\n==== still running after %d s, in %s.%s: the stacks of its threads\n",
                              limit, info->test_suite_name(), info->name());
            else
                std::fprintf (stderr, "\n==== still running after %d s, before its first test: the stacks of its threads\n", limit);

            std::fflush (stderr);

            // Everything the child needs is made before the fork: between fork and exec it may only make calls
            // that take no lock another thread could have held
            const auto pid = std::to_string (getpid());
            // The main thread comes first and in full, should the runner keep only the start of a long output
            const char* const argv[] = { "gdb", "-p", pid.c_str(), "-batch", "-nx",
                                         "-ex", "set print frame-arguments none", "-ex", "set print address off",
                                         "-ex", "thread 1", "-ex", "bt 40", "-ex", "thread apply all bt 10", nullptr };

            if (const auto child = fork(); child == 0)
            {
                dup2 (STDERR_FILENO, STDOUT_FILENO);
                execv ("/usr/bin/gdb", const_cast<char* const*> (argv));
                _exit (127);
            }
            else if (child > 0)
            {
                int status = 0;
                waitpid (child, &status, 0);
            }

            std::fprintf (stderr, "==== aborting\n");
            std::fflush (stderr);
            std::abort();
        }

        // The framework's test records live as long as the program
        static inline std::atomic<const testing::TestInfo*> current { nullptr };
    };
}

// The tests run on the main thread, which is JUCE's message thread here, so that timers and posted callbacks run
// when a test spins the message loop.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    if (const auto* hang = std::getenv ("TAVO_TEST_HANG_SECONDS"); hang != nullptr && std::atoi (hang) > 0)
        testing::UnitTest::GetInstance()->listeners().Append (new HangReport (std::atoi (hang)));

    tavo_test::keepOpenGLDriverLoaded();
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
