/*
 * Builds and recognises the choke message; a match yields a fresh message, so received arguments
 * are dropped.
 */
#include "ChokeMessage.h"

ChokeMessage::ChokeMessage()
    : gd_networking::OSCMessage (juce::OSCAddressPattern (addressText))
{
}

std::optional<ChokeMessage> ChokeMessage::fromOSCMessage (const gd_networking::OSCMessage& message)
{
    if (! message.hasAddress (addressText))
        return {};

    return ChokeMessage();
}
