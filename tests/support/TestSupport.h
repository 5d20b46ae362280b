#pragma once

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tavo_test
{
    // Tests that open sockets run only inside the private network that the test command sets up
    bool isInPrivateNetwork();

    // Runs the message loop until the predicate holds or the time is up; true when it held
    bool runMessageLoopUntil (const std::function<bool()>& predicate, int timeoutMs);

    // Runs the message loop for a fixed time
    void runMessageLoopFor (int milliseconds);

    // A fresh folder under the system's temporary folder, removed when the object goes
    class TemporaryFolder
    {
    public:
        TemporaryFolder();
        ~TemporaryFolder();

        const juce::File& getFile() const { return folder; }

    private:
        juce::File folder;
    };

    // The path of a small test program built from tests/<folder>/tools/
    juce::File toolPath (const juce::String& name);

    // The project's source folder, for data files kept beside the tests
    juce::File sourceFolder();

    // While it lives, this process writes no file past the given size, as if the disk filled there: the write
    // fails quietly (RLIMIT_FSIZE, with SIGXFSZ ignored). The old limit and handler come back when it goes
    class DiskFullAt
    {
    public:
        explicit DiskFullAt (juce::int64 bytes);
        ~DiskFullAt();

        bool isSet() const noexcept { return set; }

    private:
        struct Saved;
        std::unique_ptr<Saved> saved;
        bool set = false;

        JUCE_DECLARE_NON_COPYABLE (DiskFullAt)
    };

    // What the write returns, written as if the disk filled once a file reaches the given size
    template <typename Write>
    auto whenTheDiskFillsAt (juce::int64 bytes, Write&& write)
    {
        const DiskFullAt full (bytes);
        EXPECT_TRUE (full.isSet()) << "the file size limit could not be set";
        return write();
    }
}

#define TAVO_REQUIRE_PRIVATE_NETWORK()                                                     \
    do {                                                                                   \
        if (! tavo_test::isInPrivateNetwork())                                             \
            GTEST_SKIP() << "opens sockets: runs only inside the private test network";   \
    } while (false)
