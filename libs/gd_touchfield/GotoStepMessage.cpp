/*
 * Builds the message by appending the step as an int32 argument, and parses by constructing a
 * fresh one, so further received arguments are dropped.
 */
#include "GotoStepMessage.h"

namespace gd_touchfield
{

GotoStepMessage::GotoStepMessage (int stepToUse)
    : gd_networking::OSCMessage (juce::OSCAddressPattern (addressText)),
      step (stepToUse)
{
    addInt32 (step);
}

std::optional<GotoStepMessage> GotoStepMessage::fromOSCMessage (const gd_networking::OSCMessage& message)
{
    if (! message.hasAddress (addressText))
        return {};

    return GotoStepMessage (message.getIntOrZero (0));
}

} // namespace gd_touchfield
