#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

namespace gd_touchfield
{

/** What one PLUGIN's walk has seen so far. */
struct SessionMapIdRecord
{
    juce::String label;
    juce::Array<int> widgetIds;
    juce::Array<int> pipelineIds;
    juce::Array<int> groupIds;
};

/** The problems that would make a loaded session map differ from what it says, or harm the peers that load
    it, one sentence each, in map order; empty when the map is fine. A map with any problem is not loaded.
    Reads the map only.
*/
juce::StringArray validateSessionMap (const juce::ValueTree& map);

/** Appends the problems found below one node, walking in pre-order. */
void validateSubtree (const juce::ValueTree& node, const juce::String& context, SessionMapIdRecord& record,
                      juce::StringArray& problems);

/** "<PAD widgetId="3" x="0.5">": the type and whichever of widgetId, pipelineId, groupId, note, x and y the
    node has.
*/
juce::String describeNode (const juce::ValueTree& node);

/** Destinations of the PLUGIN's SENDs that name a sound source of this plugin which no SOUND_SOURCE of the
    PLUGIN declares.
*/
juce::StringArray findUndeclaredSoundSources (const juce::ValueTree& plugin);

/** The id of every SOUND_SOURCE with one in the subtree, the node itself first, then depth first. */
void collectSoundSourceIds (const juce::ValueTree& node, juce::StringArray& ids);

/** Calls the function with the destination of every SEND with one in the subtree, in the same order. */
void forEachSendDestination (const juce::ValueTree& node, const std::function<void (const juce::String&)>& function);

/** True for the pipeline node types that the loader builds into a node, today every one of them. A pipeline
    that held a type the loader skips would be a map problem: built without it, every later node would answer
    to another index.
*/
bool isBuiltPipelineNodeType (const juce::Identifier& nodeType);

//==============================================================================
// Limits on values from the map that later code compiles. (The CLOCK's values are brought into range where
// the clock is made, never refused: see SystemicProcessor::ClockTimer::readSettings.)

/** A SEND argument is compiled as an expression; the parser recurses once per nesting level. */
constexpr int maximumArgumentValueLength = 256;

} // namespace gd_touchfield
