/*
 * Builds a message that has only an address, and recognises a received one by that address,
 * returning a fresh object.
 */
#include "DisableMessage.h"

namespace gd_touchfield
{

DisableMessage::DisableMessage()
    : gd_networking::OSCMessage (juce::OSCAddressPattern (addressText))
{
}

std::optional<DisableMessage> DisableMessage::fromOSCMessage (const gd_networking::OSCMessage& message)
{
    if (! message.hasAddressPrefix (addressText))
        return {};

    return DisableMessage();
}

} // namespace gd_touchfield
