/*
 * Supplies the program's entry point; JUCE creates the application object and runs its message
 * loop.
 */
#include "FingerloomDaemonApplication.h"

START_JUCE_APPLICATION (FingerloomDaemonApplication)
