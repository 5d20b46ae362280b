#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include "ThreadsAtExit.h"

// The tests run on the main thread, which is JUCE's message thread here, so that timers and posted callbacks run
// when a test spins the message loop.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    int result = 0;

    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    tavo::test::waitForOtherThreadsToEnd();
    return result;
}
