#pragma once

#include <core/MapLookups.h>

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

namespace PlaygroundModel
{
    /** The numbers that tell an instrument apart inside one PLUGIN are handed out over these ranges */
    constexpr int highestWidgetId = 1000000;
    constexpr int highestGroupId = 1000000;

    /** Gives the node and every node below it that has a pipelineId a free one of the set (a node before its
        children, children in order), without undo */
    void renumberPipelineIds (juce::ValueTree node, std::set<int>& pipelineIds);

    /** Makes a detached instrument GROUP unique in the PLUGIN whose numbers the sets hold, in place and without
        undo: a new group id, slot record dropped, the new instrument id (with the SENDs aimed at the old one
        following it), new pipeline ids, and its pads moved by the offset with new widget ids, gesture notes and
        controllers (a number none is left for is removed). Every number taken is added to the sets. */
    void adoptInstrument (juce::ValueTree group, juce::Point<float> offset, MapIdSets& ids,
                          const juce::String& newInstrumentId);
}
