#pragma once

#include "WrappedActionMessage.h"

namespace gd_touchfield
{

/** "/widget-action/<pluginId>/<widgetId>/...": an action for a widget, always sent through the own peer so that it runs on the network thread like every other action. */
class WidgetActionMessage : public WrappedActionMessage
{
public:
    static constexpr const char* addressPrefix = "/widget-action";

    WidgetActionMessage (int pluginId, int widgetId, const gd_networking::OSCMessage& inner);

    int getPluginId() const noexcept    { return pluginId; }
    int getWidgetId() const noexcept    { return widgetId; }

    /** Prefix match; ids from the address levels after the prefix, the inner message from the last level. */
    static std::optional<WidgetActionMessage> fromOSCMessage (const gd_networking::OSCMessage& message);

private:
    int pluginId = 0;
    int widgetId = 0;
};

} // namespace gd_touchfield
