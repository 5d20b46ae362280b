#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace gd_touchfield
{

/** Where a SEND of the session map delivers: node nodeIndex of a pipeline, a group's merge node, a widget or
    a sound source, of this plugin (pluginId -1) or of the plugin with that pluginId.
*/
struct Destination
{
    enum class Kind
    {
        pipeline,
        group,
        widget,
        soundSource
    };

    Kind kind = Kind::pipeline;
    int pluginId = -1;
    int pipelineId = 0;
    int nodeIndex = 0;
    int groupId = 0;
    int widgetId = 0;
    juce::String soundSourceId;

    /** "sound-source:12", "pipeline:40:1", "group:3", "widget:5", each optionally after "plugin:<n>:".
        Tokens split at ":" except inside double quotes; empty when the kind is unknown or a sound source
        has no id.
    */
    static std::optional<Destination> parse (const juce::String& text);
};

/** A sound source that a send names: of this plugin (pluginId -1) or of the plugin with that pluginId. */
struct SoundSourceAddress
{
    int pluginId = -1;
    juce::String id;

    bool operator< (const SoundSourceAddress& other) const
    {
        return pluginId != other.pluginId ? pluginId < other.pluginId : id < other.id;
    }
};

/** The same as Destination::parse, under the name the pipeline code uses. */
std::optional<Destination> parseDestination (const juce::String& text);

} // namespace gd_touchfield
