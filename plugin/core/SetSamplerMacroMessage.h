#pragma once

#include <gd_networking/OSCMessage.h>

/** "/set-sampler-macro": sets one macro of an instrument's sampler (macro 1 to 8, value 0 to 1). */
class SetSamplerMacroMessage : public gd_networking::OSCMessage
{
public:
    static constexpr const char* addressText = "/set-sampler-macro";

    SetSamplerMacroMessage (int macroIndex, float value);

    /** Valid when the address is exactly "/set-sampler-macro" and the first two arguments are numbers (int32
        or float32); the macro number is rounded to the nearest integer, ties to even.
    */
    static std::optional<SetSamplerMacroMessage> fromOSCMessage (const gd_networking::OSCMessage& message);

    int macroIndex = 0;
    float value = 0.0f;
};
