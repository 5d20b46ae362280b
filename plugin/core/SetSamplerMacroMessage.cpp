/*
 * Converts between a macro number with its value and an OSC message. The constructor fills the
 * fields and the arguments together, and fromOSCMessage checks a received message before building
 * a fresh one through it, so the result carries an int32 and a float32 whatever number types came
 * in.
 */
#include "SetSamplerMacroMessage.h"

#include <cmath>

namespace
{
    bool isNumberAt (const gd_networking::OSCMessage& message, int index) noexcept
    {
        return message.isInt32At (index) || message.isFloat32At (index);
    }

    // Call only after isNumberAt has accepted the index: anything but an int32 is read as a
    // float32.
    float numberAt (const gd_networking::OSCMessage& message, int index) noexcept
    {
        const auto& argument = message[index];
        return argument.isInt32() ? (float) argument.getInt32() : argument.getFloat32();
    }
}

SetSamplerMacroMessage::SetSamplerMacroMessage (int newMacroIndex, float newValue)
    : gd_networking::OSCMessage (juce::OSCAddressPattern (addressText)),
      macroIndex (newMacroIndex),
      value (newValue)
{
    addInt32 (newMacroIndex);
    addFloat32 (newValue);
}

std::optional<SetSamplerMacroMessage> SetSamplerMacroMessage::fromOSCMessage (const gd_networking::OSCMessage& message)
{
    if (! message.hasAddress (addressText) || message.size() < 2 || ! isNumberAt (message, 0) || ! isNumberAt (message, 1))
        return {};

    const auto index = numberAt (message, 0);

    // Keeps the cast to int defined, which it is not for NaN, infinity or numbers beyond int's
    // range.
    if (! std::isfinite (index) || std::abs (index) > 1.0e6f)
        return {};

    // Rounded with the current mode, which is to nearest with ties to even: 2.5 names macro 2.
    return SetSamplerMacroMessage ((int) std::nearbyint (index), numberAt (message, 1));
}
