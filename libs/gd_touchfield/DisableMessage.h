#pragma once

#include <gd_networking/OSCMessage.h>

namespace gd_touchfield
{

/** "/disable": turns a pad input off; a held note is released first. */
class DisableMessage : public gd_networking::OSCMessage
{
public:
    static constexpr const char* addressText = "/disable";

    DisableMessage();

    /** Prefix match; arguments are ignored. */
    static std::optional<DisableMessage> fromOSCMessage (const gd_networking::OSCMessage& message);
};

} // namespace gd_touchfield
