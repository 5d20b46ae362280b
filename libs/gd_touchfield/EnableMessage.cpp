/*
 * Builds a message that is nothing but its address; a received one with that address prefix yields
 * a new object.
 */
#include "EnableMessage.h"

namespace gd_touchfield
{

EnableMessage::EnableMessage()
    : gd_networking::OSCMessage (juce::OSCAddressPattern (addressText))
{
}

std::optional<EnableMessage> EnableMessage::fromOSCMessage (const gd_networking::OSCMessage& message)
{
    if (! message.hasAddressPrefix (addressText))
        return {};

    return EnableMessage();
}

} // namespace gd_touchfield
