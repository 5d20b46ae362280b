#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <set>
#include <vector>

/** What a playground holds, read for the commands that renew it: its instruments by id and type, the widget ids in
    use and the SENDs that would point at nothing once lesson widgets are gone. Message thread; nothing changes. */
namespace PlaygroundModel
{
    struct PlaygroundInstrument
    {
        juce::String soundSourceId;
        juce::String type;
    };

    /** For each direct GROUP child of the PLUGIN whose sound source has an id: that id and its type (empty when
        absent), in child order */
    std::vector<PlaygroundInstrument> listPlaygroundInstruments (const juce::ValueTree& plugin);

    /** Every widgetId of the tree and its descendants */
    std::set<int> collectWidgetIds (const juce::ValueTree& tree);

    /** A SEND whose destination is "pipeline:<n>..." or "widget:<n>..." (n digits only) naming a pipeline or widget
        that is not in the given sets; any other destination never dangles */
    bool isDanglingDestination (const juce::ValueTree& send, const std::set<int>& pipelineIds, const std::set<int>& widgetIds);

    /** The dangling SENDs at or below the node's children; the children of a dangling SEND are not looked into */
    std::vector<juce::ValueTree> collectDanglingSends (const juce::ValueTree& node, const std::set<int>& pipelineIds,
                                                       const std::set<int>& widgetIds);
}
