/*
 * Packs a plugin id and a widget id into the address of a wrapped message and reads them back.
 */
#include "WidgetActionMessage.h"

#include "LeadingInteger.h"

namespace gd_touchfield
{

WidgetActionMessage::WidgetActionMessage (int pluginIdToUse, int widgetIdToUse, const gd_networking::OSCMessage& inner)
    : WrappedActionMessage (addressPrefix, "/" + juce::String (pluginIdToUse) + "/" + juce::String (widgetIdToUse), inner),
      pluginId (pluginIdToUse),
      widgetId (widgetIdToUse)
{
}

std::optional<WidgetActionMessage> WidgetActionMessage::fromOSCMessage (const gd_networking::OSCMessage& message)
{
    const auto received = read (message, addressPrefix);

    if (! received.has_value())
        return {};

    // "/widget-action/2/7/x" splits into "", "widget-action", "2", "7", "x", so the ids sit at 2
    // and 3.
    return WidgetActionMessage (readLeadingInt (received->element (2)), readLeadingInt (received->element (3)), received->inner);
}

} // namespace gd_touchfield
