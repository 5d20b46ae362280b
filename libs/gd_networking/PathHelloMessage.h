#pragma once

#include "OSCMessage.h"

namespace gd_networking
{

/** "/path-hello": the first message on every TCP connection and a path probe; says who sends it and
    whether, on the sender's side, the path to the receiver is USB.
*/
class PathHelloMessage : public OSCMessage
{
public:
    static constexpr const char* addressText = "/path-hello";

    PathHelloMessage (const juce::Uuid& uuid, bool isUsb);

    const juce::Uuid& getUuid() const noexcept    { return uuid; }
    bool isUsb() const noexcept                    { return usb; }

    /** At least 2 arguments: a 16-byte blob and an int32 whose bit 0 is the USB flag. */
    static std::optional<PathHelloMessage> fromOSCMessage (const OSCMessage& message);

private:
    juce::Uuid uuid;
    bool usb = false;
};

} // namespace gd_networking
