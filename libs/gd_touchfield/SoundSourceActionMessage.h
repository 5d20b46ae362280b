#pragma once

#include "WrappedActionMessage.h"

namespace gd_touchfield
{

/** "/sound-source-action/<soundSourceId>/...": an action for a sound source of another instance. Its id is a text and must be one address level (OSCMessage::isValidAddressLevel); create() refuses one that is not. */
class SoundSourceActionMessage : public WrappedActionMessage
{
public:
    static constexpr const char* addressPrefix = "/sound-source-action";

    SoundSourceActionMessage (const juce::String& soundSourceId, const gd_networking::OSCMessage& inner);

    const juce::String& getSoundSourceId() const noexcept    { return soundSourceId; }

    static std::optional<SoundSourceActionMessage> create (const juce::String& soundSourceId, const gd_networking::OSCMessage& inner);

    /** Prefix match; ids from the address levels after the prefix, the inner message from the last level. */
    static std::optional<SoundSourceActionMessage> fromOSCMessage (const gd_networking::OSCMessage& message);

private:
    juce::String soundSourceId;
};

} // namespace gd_touchfield
