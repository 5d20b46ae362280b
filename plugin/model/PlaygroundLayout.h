#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <vector>

/** Where pads lie on the playground, in playground units. Message thread; nothing here changes the map. */
namespace PlaygroundModel
{
    /** Every free spot keeps this gap, in playground units, to its neighbours on each side */
    constexpr float freeSpotMargin = 0.014f;

    /** The rectangles of the node's direct PAD children, in child order */
    std::vector<juce::Rectangle<float>> getChildPadRects (const juce::ValueTree& node);

    /** True when the rectangle, grown by the margin, meets none of the listed rectangles grown by the margin */
    bool isFreeSpot (const std::vector<juce::Rectangle<float>>& taken, juce::Rectangle<float> candidate);

    /** True as soon as one direct child is a PAD */
    bool hasPads (const juce::ValueTree& node);

    /** The node itself when it is a GROUP, else its nearest GROUP ancestor; an invalid tree when there is none */
    juce::ValueTree findEnclosingGroup (const juce::ValueTree& node);
}
