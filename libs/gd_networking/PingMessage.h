#pragma once

#include "OSCMessage.h"

namespace gd_networking
{

/** "/ping": asks for a "/pong", to see that a peer still answers. */
class PingMessage : public OSCMessage
{
public:
    static constexpr const char* addressText = "/ping";

    PingMessage();

    /** Any arguments are ignored. */
    static std::optional<PingMessage> fromOSCMessage (const OSCMessage& message);
};

} // namespace gd_networking
