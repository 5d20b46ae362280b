#pragma once

#include <juce_core/juce_core.h>

namespace RealPaths
{
    /** The path with every link on the way followed, so that a folder reached through a link is known as the
        folder it is; the path as given when it cannot be resolved. */
    juce::String realPathOf (const juce::File& file);

    /** A text that names the folder itself, whatever path it was reached by, for walks that enter each folder
        once: its device and node where the system gives them, else its real path. Resolving the real path looks
        at every folder on the way, again for each folder the walk enters, so a walk down a tree a thousand
        folders deep took seconds on the host's message thread; a folder's node costs one look-up. */
    juce::String folderIdentityOf (const juce::File& folder);

    /** The file of that name in the folder. The framework's getChildFile takes a name that begins with "~" for a
        path from a home folder: "~Groove.preset" in a folder named a file of no folder at all, and every write to
        it failed. */
    juce::File childNamed (const juce::File& folder, const juce::String& name);

    /** The file's sibling of the step-th numbered name, numbered as the framework numbers free names ("Kick(2).wav"
        at step 1, a "Kick(2).wav" going on with "Kick(3).wav"), for names of any first character */
    juce::File numberedSiblingOf (const juce::File& file, int step);
}
