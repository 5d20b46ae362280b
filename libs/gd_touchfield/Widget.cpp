/*
 * Applies attribute changes to one node of a shared map and derives bounds, stacking order, screen
 * component and input pipelines from that node. A SetAttributeMessage is queued to the message
 * thread, where setAttribute filters it and writes the node. The object listens to that same node,
 * so a changed `visible` leads into valueTreePropertyChanged, which messages the peer found for
 * pluginId. Bounds and order are read from the node on each call and never cached.
 */
#include "Widget.h"

#include "DisableMessage.h"
#include "Pad.h"
#include "EnableMessage.h"
#include "LeadingInteger.h"
#include "PipelineActionMessage.h"
#include "Progress.h"
#include "SVGWidget.h"
#include "SetAttributeMessage.h"
#include "SystemicProcessor.h"
#include "Text.h"
#include "TouchFieldIds.h"

#include <cmath>

namespace gd_touchfield
{

Widget::Widget (SystemicProcessor& o, const juce::ValueTree& widgetNode, int p, int w)
    : Actionable (o), node (widgetNode), pluginId (p), widgetId (w)
{
    addHandler<SetAttributeMessage> ([this] (const SetAttributeMessage& m)
    {
        // Any thread: the map belongs to the message thread
        callbackTimer.enqueue ([this, attribute = m.getAttribute(), value = m.getValue()]
        {
            setAttribute (attribute, value);
        });
    });

    node.addListener (this);
}

Widget::~Widget()
{
    // Queued callbacks capture `this`, so they are dropped before the node they would write to
    // goes away.
    callbackTimer.cancelAll();
    node.removeListener (this);
}

bool Widget::setAttribute (const juce::String& attribute, const juce::String& value)
{
    namespace ids = TouchFieldIds;

    if (attribute.isEmpty() || ! juce::Identifier::isValidIdentifier (attribute))
        return false;

    const juce::Identifier property (attribute);

    for (const auto& key : { ids::widgetId, ids::pluginId, ids::groupId, ids::pipelineId, ids::id, ids::peerUuid })
        if (property == key)
            return false;

    // An absent `visible` reads as shown, yet it still cannot be set here: a node without the
    // property refuses the attribute.
    if (! node.hasProperty (property))
        return false;

    node.setProperty (property, value, nullptr);
    return true;
}

juce::Rectangle<float> Widget::mapBoundsOf (const juce::ValueTree& widgetNode)
{
    return exactMapBoundsOf (widgetNode).toFloat();
}

juce::Rectangle<double> Widget::exactMapBoundsOf (const juce::ValueTree& widgetNode)
{
    namespace ids = TouchFieldIds;

    // NaN and infinity survive the cast to double, so they are swapped for the fallback here: an
    // infinite width becomes 1.
    const auto number = [&widgetNode] (const juce::Identifier& property, double fallback)
    {
        const auto value = (double) widgetNode.getProperty (property, fallback);
        return std::isfinite (value) ? value : fallback;
    };

    return { number (ids::x, 0.0), number (ids::y, 0.0), number (ids::width, 1.0), number (ids::height, 1.0) };
}

int Widget::getGroupZOrder() const
{
    // Starts at the parent and stops at the first GROUP, so with nested groups the outer zOrder
    // has no effect.
    for (auto above = node.getParent(); above.isValid(); above = above.getParent())
        if (above.hasType (TouchFieldIds::GROUP))
            return readZOrder (above);

    return 0;
}

bool Widget::isBefore (const Widget& other) const
{
    // Tuples compare left to right: (0, 1, 9, 4) comes before (0, 2, 0, 3), because the group's
    // zOrder settles it before the widget's own is reached.
    const auto key = [] (const Widget& w)
    {
        return std::make_tuple (w.pluginId, w.getGroupZOrder(), readZOrder (w.node), w.widgetId);
    };

    return key (*this) < key (other);
}

std::unique_ptr<WidgetComponent> Widget::createComponent() const
{
    namespace ids = TouchFieldIds;

    if (! node.isValid())
        return {};

    if (node.hasType (ids::PAD))
        return std::make_unique<Pad> (owner, node, pluginId, widgetId);

    if (node.hasType (ids::SVG_WIDGET))
        return std::make_unique<SVGWidget> (owner, node, pluginId, widgetId);

    if (node.hasType (ids::PROGRESS))
        return std::make_unique<Progress> (owner, node, pluginId, widgetId);

    if (node.hasType (ids::TEXT_WIDGET))
        return std::make_unique<Text> (owner, node, pluginId, widgetId);

    return {};
}

bool Widget::isGestureInput (const juce::ValueTree& child)
{
    namespace ids = TouchFieldIds;

    return child.hasType (ids::TOUCH) || child.hasType (ids::TOP) || child.hasType (ids::BOTTOM)
        || child.hasType (ids::LEFT) || child.hasType (ids::RIGHT);
}

juce::Array<int> Widget::getInputPipelineIds() const
{
    juce::Array<int> ids;

    for (const auto& child : node)
        if (isGestureInput (child) && child.hasProperty (TouchFieldIds::pipelineId))
            ids.add (readPipelineId (child));

    return ids;
}

void Widget::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // A ValueTree listener also hears changes in child nodes; comparing the tree keeps a child's
    // own `visible` from switching the pipelines.
    if (property != TouchFieldIds::visible || tree != node)
        return;

    const auto owningPeer = owner.findPeerOfPlugin (pluginId);

    if (! owningPeer.has_value())
        return;

    // Removing the property also lands here, and the default then enables the pipelines again.
    const auto visible = (bool) node.getProperty (TouchFieldIds::visible, true);

    for (const auto pipeline : getInputPipelineIds())
    {
        if (visible)
            owner.sendMessageTo (PipelineActionMessage (pipeline, 0, EnableMessage()), *owningPeer);
        else
            owner.sendMessageTo (PipelineActionMessage (pipeline, 0, DisableMessage()), *owningPeer);
    }
}

} // namespace gd_touchfield
