#pragma once

// A named pipe that carries a sample's name, for tests of code that must never open one as a sample.

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavo_test
{
    /** A named pipe with a sample's name. Opening it for reading waits for a writer: should the code under test
        open it, a watchdog opens the other end after a while, so that the test ends and tells that it had to. */
    class PipeNamedLikeASample
    {
    public:
        explicit PipeNamedLikeASample (const juce::File& fileToMake) : file (fileToMake)
        {
            file.getParentDirectory().createDirectory();
            made = mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0;
        }

        ~PipeNamedLikeASample()    { file.deleteFile(); }

        bool wasMade() const       { return made; }

        /** Runs the action; true when it finished without the pipe having been opened and left waiting. */
        bool runsWithoutWaitingOnIt (const std::function<void()>& action)
        {
            std::mutex lock;
            std::condition_variable finished;
            bool done = false;
            std::atomic<bool> released { false };

            std::thread watchdog ([&]
            {
                std::unique_lock<std::mutex> guard (lock);

                if (finished.wait_for (guard, std::chrono::milliseconds (1500), [&] { return done; }))
                    return;

                // A reader waits in its open: opening the writing end lets it go on and read an empty file
                while (! done)
                {
                    guard.unlock();
                    const auto writer = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);

                    if (writer >= 0)
                    {
                        released = true;
                        ::close (writer);
                    }

                    guard.lock();
                    finished.wait_for (guard, std::chrono::milliseconds (20), [&] { return done; });
                }
            });

            action();

            {
                const std::lock_guard<std::mutex> guard (lock);
                done = true;
            }

            finished.notify_all();
            watchdog.join();
            return ! released;
        }

        const juce::File file;

    private:
        bool made = false;
    };
}
