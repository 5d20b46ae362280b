#pragma once

#include "OSCMessage.h"

namespace gd_networking
{

/** "/quit": the sender leaves this peer (it stops, or changes room). */
class QuitMessage : public OSCMessage
{
public:
    static constexpr const char* addressText = "/quit";

    QuitMessage();

    /** Any arguments are ignored. */
    static std::optional<QuitMessage> fromOSCMessage (const OSCMessage& message);
};

} // namespace gd_networking
