#include "SoundSourceActionMessage.h"

namespace gd_touchfield
{

namespace
{
    /** An id that is no single address level gets a blank, which no address may hold: the message then comes
        out invalid instead of addressing extra levels or a wildcard.
    */
    juce::String idLevel (const juce::String& id)
    {
        return "/" + (gd_networking::OSCMessage::isValidAddressLevel (id) ? id : juce::String (" "));
    }
}

SoundSourceActionMessage::SoundSourceActionMessage (const juce::String& soundSourceIdToUse, const gd_networking::OSCMessage& inner)
    : WrappedActionMessage (addressPrefix, idLevel (soundSourceIdToUse), inner),
      soundSourceId (soundSourceIdToUse)
{
}

std::optional<SoundSourceActionMessage> SoundSourceActionMessage::create (const juce::String& soundSourceId,
                                                                          const gd_networking::OSCMessage& inner)
{
    SoundSourceActionMessage message (soundSourceId, inner);

    if (! message.isValid())
        return {};

    return message;
}

std::optional<SoundSourceActionMessage> SoundSourceActionMessage::fromOSCMessage (const gd_networking::OSCMessage& message)
{
    const auto received = read (message, addressPrefix);

    if (! received.has_value() || ! isValidAddressLevel (received->element (2)))
        return {};

    return SoundSourceActionMessage (received->element (2), received->inner);
}

} // namespace gd_touchfield
