#pragma once

#include "OSCMessage.h"

namespace gd_networking
{

/** "/room-preview": the answer to "/room-preview-request": the answering peer, its room, the preview's
    hash and the preview tree (no bytes when the requester already holds that hash).
*/
class RoomPreviewMessage : public OSCMessage
{
public:
    static constexpr const char* addressText = "/room-preview";

    RoomPreviewMessage (const juce::Uuid& uuid, int room, juce::uint64 hash, const juce::MemoryBlock& content);

    const juce::Uuid& getUuid() const noexcept                 { return uuid; }
    int getRoom() const noexcept                                { return room; }
    juce::uint64 getHash() const noexcept                       { return hash; }
    const juce::MemoryBlock& getContent() const noexcept        { return content; }

    /** At least 4 arguments: a 16-byte blob, an int32, an 8-byte blob and a blob. */
    static std::optional<RoomPreviewMessage> fromOSCMessage (const OSCMessage& message);

private:
    juce::Uuid uuid;
    int room = 0;
    juce::uint64 hash = 0;
    juce::MemoryBlock content;
};

} // namespace gd_networking
