#pragma once

#include <gd_networking/OSCMessage.h>

/** "/choke": fades out every sounding note of an instrument. */
class ChokeMessage : public gd_networking::OSCMessage
{
public:
    static constexpr const char* addressText = "/choke";

    ChokeMessage();

    /** Valid when the address is exactly "/choke"; arguments are not looked at. */
    static std::optional<ChokeMessage> fromOSCMessage (const gd_networking::OSCMessage& message);
};
