/*
 * Converts between three int fields and OSC arguments 0, 1 and 2, either by building a message
 * from values or by reading the fields out of an existing one.
 */
#include "MakeNoteMessage.h"

namespace gd_touchfield
{

MakeNoteMessage::MakeNoteMessage (int velocityToUse, int samplePositionToUse, int durationMsToUse)
    : gd_networking::OSCMessage (juce::OSCAddressPattern (addressText)),
      velocity (velocityToUse),
      samplePosition (samplePositionToUse),
      durationMs (durationMsToUse)
{
    // The order fixes the argument indices that readArgumentsAgain and fromOSCMessage read back.
    addInt32 (velocity);
    addInt32 (samplePosition);
    addInt32 (durationMs);
}

MakeNoteMessage::MakeNoteMessage (const gd_networking::OSCMessage& prepared)
    : gd_networking::OSCMessage (prepared)
{
    readArgumentsAgain();
}

void MakeNoteMessage::readArgumentsAgain() noexcept
{
    velocity = getIntOrZero (0);
    samplePosition = getIntOrZero (1);
    // Only the field is limited, the argument stays as it came: 90000 reads as 60000, -5 as 0.
    durationMs = juce::jlimit (0, maximumDurationMs, getIntOrZero (2));
    fieldsFromArguments = true;
}

const MakeNoteMessage* MakeNoteMessage::preparedView (const gd_networking::OSCMessage& message) noexcept
{
    const auto* typed = dynamic_cast<const MakeNoteMessage*> (&message);
    // A message built from values has the flag unset, so it gives null here even though its type
    // matches.
    return typed != nullptr && typed->fieldsFromArguments ? typed : nullptr;
}

juce::Expression MakeNoteMessage::getSymbolValue (const juce::String& symbol) const
{
    if (symbol == "velocity")        return juce::Expression ((double) velocity);
    if (symbol == "samplePosition")  return juce::Expression ((double) samplePosition);
    if (symbol == "durationMs")      return juce::Expression ((double) durationMs);

    return gd_networking::OSCMessage::getSymbolValue (symbol);
}

std::optional<MakeNoteMessage> MakeNoteMessage::fromOSCMessage (const gd_networking::OSCMessage& message)
{
    if (! message.hasAddressPrefix (addressText))
        return {};

    // Goes through the value constructor, so the result's own third argument holds the limited
    // duration.
    return MakeNoteMessage (message.getIntOrZero (0), message.getIntOrZero (1),
                            juce::jlimit (0, maximumDurationMs, message.getIntOrZero (2)));
}

} // namespace gd_touchfield
