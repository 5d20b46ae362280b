#pragma once

#include "OSCMessage.h"

namespace gd_networking
{

/** "/announce" of old builds: a uuid and one port (their unicast UDP port). Only ever received; a
    receiver tries AnnounceMessage first, and the two layouts differ by their argument count.
*/
class AnnounceMessageV1 : public OSCMessage
{
public:
    static constexpr const char* addressText = "/announce";

    AnnounceMessageV1 (const juce::Uuid& uuid, int port);

    const juce::Uuid& getUuid() const noexcept    { return uuid; }
    int getPort() const noexcept                   { return port; }

    /** Exactly 2 arguments. */
    static std::optional<AnnounceMessageV1> fromOSCMessage (const OSCMessage& message);

private:
    juce::Uuid uuid;
    int port = 0;
};

} // namespace gd_networking
