/*
 * Builds and parses an OSC message with two string arguments, the attribute first and the value
 * second; the parser reads them back in that order and returns nothing for another address.
 */
#include "SetAttributeMessage.h"

namespace gd_touchfield
{

SetAttributeMessage::SetAttributeMessage (const juce::String& attributeToUse, const juce::String& valueToUse)
    : gd_networking::OSCMessage (juce::OSCAddressPattern (addressText)),
      attribute (attributeToUse),
      value (valueToUse)
{
    addString (attribute);
    addString (value);
}

std::optional<SetAttributeMessage> SetAttributeMessage::fromOSCMessage (const gd_networking::OSCMessage& message)
{
    if (! message.hasAddressPrefix (addressText))
        return {};

    return SetAttributeMessage (message.getStringOrEmpty (0), message.getStringOrEmpty (1));
}

} // namespace gd_touchfield
