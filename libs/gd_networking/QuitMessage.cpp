/*
 * Builds the argument-less quit message and recognises a received one by its address alone.
 */
#include "QuitMessage.h"

namespace gd_networking
{

QuitMessage::QuitMessage()
    : OSCMessage (juce::OSCAddressPattern (addressText))
{
}

std::optional<QuitMessage> QuitMessage::fromOSCMessage (const OSCMessage& message)
{
    if (! message.matchesAddress (addressText))
        return {};

    return QuitMessage();
}

} // namespace gd_networking
