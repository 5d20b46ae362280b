#pragma once

#include <juce_core/juce_core.h>

/** Starts a program as a process of its own: no shell, no search of PATH, in a session of its own, with none of
    our open files and its output going nowhere, so that it outlives the host and holds none of its sockets; every
    signal at its default and none blocked, whatever the host does with them.
    True once the program runs; false when it could not be started. */
bool launchDetachedProgram (const juce::File& program);

/** The same with arguments, each handed to the program whole, as one argument. */
bool launchDetachedProgram (const juce::File& program, const juce::StringArray& arguments);

/** The program of that name in the first folder of PATH that holds a runnable one (absolute folders only);
    none when no folder does. */
juce::File findProgramOnPath (const juce::String& name);
