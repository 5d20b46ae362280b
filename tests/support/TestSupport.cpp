#include "TestSupport.h"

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

    TemporaryFolder::~TemporaryFolder()
    {
        folder.deleteRecursively();
    }

    juce::File toolPath (const juce::String& name)
    {
        return juce::File (TAVO_TEST_TOOLS_DIR).getChildFile (name);
    }

    juce::File sourceFolder()
    {
        return juce::File (TAVO_SOURCE_DIR);
    }
}
