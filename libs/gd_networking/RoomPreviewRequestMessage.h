#pragma once

#include "OSCMessage.h"

namespace gd_networking
{

/** "/room-preview-request": asks a peer of another room for that room's preview, answered over TCP on
    replyPort; knownHash (0 for none) lets the answer leave the content out when nothing changed.
*/
class RoomPreviewRequestMessage : public OSCMessage
{
public:
    static constexpr const char* addressText = "/room-preview-request";

    RoomPreviewRequestMessage (const juce::Uuid& uuid, int replyPort, juce::uint64 knownHash);

    const juce::Uuid& getUuid() const noexcept        { return uuid; }
    int getReplyPort() const noexcept                  { return replyPort; }
    juce::uint64 getKnownHash() const noexcept         { return knownHash; }

    /** At least 3 arguments: a 16-byte blob, an int32 and an 8-byte blob. */
    static std::optional<RoomPreviewRequestMessage> fromOSCMessage (const OSCMessage& message);

private:
    juce::Uuid uuid;
    int replyPort = 0;
    juce::uint64 knownHash = 0;
};

} // namespace gd_networking
