/*
 * Builds the argument-free "/getDefinition" request and recognises a received one by its address
 * alone, giving an empty optional otherwise.
 */
#include "GetDefinitionMessage.h"

namespace gd_networking
{

GetDefinitionMessage::GetDefinitionMessage()
    : OSCMessage (juce::OSCAddressPattern (addressText))
{
}

std::optional<GetDefinitionMessage> GetDefinitionMessage::fromOSCMessage (const OSCMessage& message)
{
    if (! message.matchesAddress (addressText))
        return {};

    return GetDefinitionMessage();
}

} // namespace gd_networking
