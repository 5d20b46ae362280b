/*
 * Builds and parses a message whose single int32 says show or hide.
 */
#include "WindowMessage.h"

namespace gd_touchfield
{

WindowMessage::WindowMessage (int windowToUse)
    : gd_networking::OSCMessage (juce::OSCAddressPattern (addressText)),
      window (windowToUse)
{
    addInt32 (window);
}

std::optional<WindowMessage> WindowMessage::fromOSCMessage (const gd_networking::OSCMessage& message)
{
    if (! message.hasAddress (addressText) || ! message.isInt32At (0))
        return {};

    const auto window = message.getIntOrZero (0);

    // Other numbers are refused, so a parsed message holds 0 or 1.
    if (window != show && window != hide)
        return {};

    return WindowMessage (window);
}

} // namespace gd_touchfield
