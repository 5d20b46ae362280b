#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include "OpenGLLeakCheck.h"

TAVO_OPENGL_LEAK_SUPPRESSIONS

// The tests run on the main thread, which is JUCE's message thread here, so that timers and posted callbacks run
// when a test spins the message loop.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    tavo_test::keepOpenGLDriverLoaded();
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
