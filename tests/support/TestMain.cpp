#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

// The tests run on the main thread, which is JUCE's message thread here, so that timers and posted callbacks run
// when a test spins the message loop.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
