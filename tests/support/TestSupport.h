#pragma once

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <functional>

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
}

#define TAVO_REQUIRE_PRIVATE_NETWORK()                                                     \
    do {                                                                                   \
        if (! tavo_test::isInPrivateNetwork())                                             \
            GTEST_SKIP() << "opens sockets: runs only inside the private test network";   \
    } while (false)
