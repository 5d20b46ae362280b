#pragma once

#include "Actionable.h"

#include <gd_networking/TimerCallbackCaller.h>

#include <juce_data_structures/juce_data_structures.h>

namespace gd_touchfield
{

/** The action target of one widget of the session map (a pad, an SVG widget, a progress bar, a text). Its
    attribute changes go into the shared map, so every peer sees them.
*/
class Widget : public Actionable,
               private juce::ValueTree::Listener,
               public gd_networking::TimerCallbackCaller
{
public:
    Widget (SystemicProcessor& owner, const juce::ValueTree& widgetNode, int pluginId, int widgetId);
    ~Widget() override;

    int getPluginId() const noexcept     { return pluginId; }
    int getWidgetId() const noexcept     { return widgetId; }

    /** Message thread: sets one attribute the widget defines. Ids and properties the node does not carry
        are refused, so that an action can restyle a widget but never restructure the map.
    */
    bool setAttribute (const juce::String& attribute, const juce::String& value);

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override {}

    juce::ValueTree node;
    const int pluginId;
    const int widgetId;
};

} // namespace gd_touchfield
