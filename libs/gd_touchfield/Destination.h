#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace gd_touchfield
{

/** Where a SEND hands its message: a node of a pipeline, the merge node of a group, a widget or a sound
    source, of this plugin (pluginId -1) or of the plugin with the given pluginId.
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

    /** True when the destination names no plugin or the given one (our own). */
    bool isLocalTo (int ownPluginId) const noexcept   { return pluginId == -1 || pluginId == ownPluginId; }

    bool operator== (const Destination& other) const;
};

/** Reads a destination text such as "sound-source:12", "pipeline:40:1", "group:3", "widget:5", each
    optionally behind "plugin:<pluginId>:". Empty when the text names no destination.
*/
std::optional<Destination> parseDestination (const juce::String& text);

} // namespace gd_touchfield
