#include "Widget.h"

#include "SetAttributeMessage.h"
#include "TouchFieldIds.h"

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

    if (! node.hasProperty (property))
        return false;

    node.setProperty (property, value, nullptr);
    return true;
}

} // namespace gd_touchfield
