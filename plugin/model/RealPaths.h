#pragma once

#include <juce_core/juce_core.h>

namespace RealPaths
{
    /** The path with every link on the way followed, so that a folder reached through a link is known as the
        folder it is; the path as given when it cannot be resolved. */
    juce::String realPathOf (const juce::File& file);
}
