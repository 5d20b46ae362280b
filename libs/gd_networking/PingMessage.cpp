/*
 * Builds the argument-less ping message and recognises a received one by its address alone.
 */
#include "PingMessage.h"

namespace gd_networking
{

PingMessage::PingMessage()
    : OSCMessage (juce::OSCAddressPattern (addressText))
{
}

std::optional<PingMessage> PingMessage::fromOSCMessage (const OSCMessage& message)
{
    if (! message.matchesAddress (addressText))
        return {};

    return PingMessage();
}

} // namespace gd_networking
