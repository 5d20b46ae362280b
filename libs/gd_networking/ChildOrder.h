#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

namespace gd_networking
{

/** How the children of one node of a synchronised tree are ordered, as its owner tells the merge.
    Reached as ValueTreeSynchroniser::ChildOrder. */
struct ChildOrder
{
    enum Mode : int
    {
        unordered = 0,  // children pair by identity; remote newcomers are appended; nothing is reordered
        sorted    = 1,  // as unordered, then stably sorted with compare
        ordered   = 2   // the child list is a sequence: merged pairwise when both sides hold the same one,
                        // otherwise kept or replaced whole
    };

    Mode mode = unordered;

    /** True when the first child sorts before the second; used with sorted only, may be empty. */
    std::function<bool (const juce::ValueTree&, const juce::ValueTree&)> compare;
};

} // namespace gd_networking
