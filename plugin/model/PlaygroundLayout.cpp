#include "PlaygroundLayout.h"

#include <core/MapLookups.h>
#include <gd_touchfield/TouchFieldIds.h>

namespace PlaygroundModel
{
namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;
}

std::vector<juce::Rectangle<float>> getChildPadRects (const juce::ValueTree& node)
{
    std::vector<juce::Rectangle<float>> rects;

    for (const auto& child : node)
        if (child.hasType (ids::PAD))
            rects.push_back (readPadRect (child));

    return rects;
}

bool isFreeSpot (const std::vector<juce::Rectangle<float>>& taken, juce::Rectangle<float> candidate)
{
    const auto grown = candidate.expanded (freeSpotMargin);

    for (const auto& rect : taken)
        if (grown.intersects (rect.expanded (freeSpotMargin)))
            return false;

    return true;
}

bool hasPads (const juce::ValueTree& node)
{
    for (const auto& child : node)
        if (child.hasType (ids::PAD))
            return true;

    return false;
}

juce::ValueTree findEnclosingGroup (const juce::ValueTree& node)
{
    auto candidate = node;

    while (candidate.isValid() && ! candidate.hasType (ids::GROUP))
        candidate = candidate.getParent();

    return candidate;
}
}
