#pragma once

#include <gd_networking/OSCMessage.h>

namespace gd_touchfield
{

/** "/enable": turns a pad input back on (its pad became visible). */
class EnableMessage : public gd_networking::OSCMessage
{
public:
    static constexpr const char* addressText = "/enable";

    EnableMessage();

    /** Prefix match; arguments are ignored. */
    static std::optional<EnableMessage> fromOSCMessage (const gd_networking::OSCMessage& message);
};

} // namespace gd_touchfield
