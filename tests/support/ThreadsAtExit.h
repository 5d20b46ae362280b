#pragma once

#include <chrono>
#include <filesystem>
#include <thread>

namespace tavo::test
{
    /** JUCE threads are detached: stopThread() returns once the thread's function has ended, while the thread itself
        may still be unwinding. A test program that returns at once can reach LeakSanitizer's exit check with such a
        thread half gone, and its tracer then crashes. Waiting until this thread is the process's last one keeps the
        exit check away from threads that are still ending. */
    inline void waitForOtherThreadsToEnd (std::chrono::milliseconds limit = std::chrono::seconds (5))
    {
        const auto countThreads = []
        {
            std::error_code error;
            auto count = 0;

            for (std::filesystem::directory_iterator it ("/proc/self/task", error), end; ! error && it != end; it.increment (error))
                ++count;

            return error ? 1 : count;
        };

        const auto deadline = std::chrono::steady_clock::now() + limit;

        while (countThreads() > 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}
