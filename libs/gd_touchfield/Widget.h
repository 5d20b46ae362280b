#pragma once

#include "Actionable.h"

#include <gd_networking/TimerCallbackCaller.h>

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <tuple>

namespace gd_touchfield
{

class WidgetComponent;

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

    const juce::ValueTree& getNode() const noexcept     { return node; }

    /** The widget's place in map units: `x`, `y` (0), `width`, `height` (1); a value that is no finite number
        counts as absent.
    */
    juce::Rectangle<float> getMapBounds() const         { return mapBoundsOf (node); }
    static juce::Rectangle<float> mapBoundsOf (const juce::ValueTree& widgetNode);

    /** The same place in the map's own double numbers, which may lie beyond the float range */
    static juce::Rectangle<double> exactMapBoundsOf (const juce::ValueTree& widgetNode);

    /** The `zOrder` of the nearest GROUP above the node; 0 without one. */
    int getGroupZOrder() const;

    /** The order widgets are drawn and hit in: pluginId, group zOrder, own zOrder, widgetId, ascending. */
    bool isBefore (const Widget& other) const;

    /** The on-screen form of this widget for a touch field; none for a node type without one. */
    std::unique_ptr<WidgetComponent> createComponent() const;

    /** The `pipelineId`s of the gesture inputs (TOUCH, TOP, BOTTOM, LEFT, RIGHT children), in child order. */
    juce::Array<int> getInputPipelineIds() const;

    /** True for the node types of a widget's gesture inputs. */
    static bool isGestureInput (const juce::ValueTree& child);

private:
    /** A change of `visible` switches the widget's input pipelines on or off in the instance that plays them,
        so that a hidden widget's gestures fall silent there.
    */
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    juce::ValueTree node;
    const int pluginId;
    const int widgetId;
};

} // namespace gd_touchfield
