/*
 * Supplies what the tests share: turning JUCE's message loop while waiting, a temporary folder per
 * object, paths under compile-time folders, and a file size limit that makes writes fail. The loop
 * helpers dispatch on the calling thread, so they belong on the message thread. The folder and the
 * limit are undone by their destructors.
 */
#include "TestSupport.h"

#include <csignal>
#include <cstdio>
#include <ftw.h>
#include <sys/resource.h>

namespace tavo_test
{
    bool isInPrivateNetwork()
    {
        return juce::SystemStats::getEnvironmentVariable ("TAVO_PRIVATE_NET", {}) == "1";
    }

    bool runMessageLoopUntil (const std::function<bool()>& predicate, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! predicate())
        {
            // With a timeout of 0 the predicate is still asked, but no message is dispatched.
            if (juce::Time::getMillisecondCounter() >= deadline)
                return predicate();

            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }

        return true;
    }

    void runMessageLoopFor (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    TemporaryFolder::TemporaryFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("tavo-test-" + juce::Uuid().toString()))
    {
        folder.createDirectory();
    }

    // Removed through the system's own walk, links not followed: the framework's listing writes past the end of a
    // name that is not UTF-8, and tests leave such names behind
    TemporaryFolder::~TemporaryFolder()
    {
        constexpr int openFoldersAtOnce = 64;
        ::nftw (folder.getFullPathName().toRawUTF8(),
                [] (const char* path, const struct stat*, int, FTW*)
                {
                    std::remove (path);
                    return 0;   // what cannot be removed is left, and the rest still goes
                },
                openFoldersAtOnce, FTW_DEPTH | FTW_PHYS);
    }

    juce::File toolPath (const juce::String& name)
    {
        return juce::File (TAVO_TEST_TOOLS_DIR).getChildFile (name);
    }

    juce::File sourceFolder()
    {
        return juce::File (TAVO_SOURCE_DIR);
    }

    struct DiskFullAt::Saved
    {
        rlimit limit {};
        // SIG_ERR marks a handler that was not replaced, so after an early return the destructor
        // leaves the signal alone.
        void (*handler) (int) = SIG_ERR;
    };

    DiskFullAt::DiskFullAt (juce::int64 bytes) : saved (std::make_unique<Saved>())
    {
        if (::getrlimit (RLIMIT_FSIZE, &saved->limit) != 0)
            return;

        // The copy lowers just the soft limit. The hard limit stays, so an unprivileged process
        // may raise the soft one again.
        auto small = saved->limit;
        small.rlim_cur = (rlim_t) juce::jmax ((juce::int64) 0, bytes);
        // Ignored before the limit takes hold, because the default action of SIGXFSZ ends the
        // process instead of letting the write fail.
        saved->handler = std::signal (SIGXFSZ, SIG_IGN);
        set = ::setrlimit (RLIMIT_FSIZE, &small) == 0;
    }

    DiskFullAt::~DiskFullAt()
    {
        // The limit goes back while the signal is still ignored.
        if (set)
            ::setrlimit (RLIMIT_FSIZE, &saved->limit);

        if (saved->handler != SIG_ERR)
            std::signal (SIGXFSZ, saved->handler);
    }
}
