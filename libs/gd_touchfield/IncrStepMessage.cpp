/*
 * Appends the increment, sign included, as an int32 argument; parsing constructs a fresh message
 * from argument 0 and returns nothing for another address.
 */
#include "IncrStepMessage.h"

namespace gd_touchfield
{

IncrStepMessage::IncrStepMessage (int incrementToUse)
    : gd_networking::OSCMessage (juce::OSCAddressPattern (addressText)),
      increment (incrementToUse)
{
    addInt32 (increment);
}

std::optional<IncrStepMessage> IncrStepMessage::fromOSCMessage (const gd_networking::OSCMessage& message)
{
    if (! message.hasAddress (addressText))
        return {};

    return IncrStepMessage (message.getIntOrZero (0));
}

} // namespace gd_touchfield
