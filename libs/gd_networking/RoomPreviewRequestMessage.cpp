/*
 * Writes and reads the request for a room preview. The constructor stores the values and appends
 * them as OSC arguments in the order in which fromOSCMessage looks them up, by index.
 */
#include "RoomPreviewRequestMessage.h"

#include "LittleEndianBytes.h"

namespace gd_networking
{

RoomPreviewRequestMessage::RoomPreviewRequestMessage (const juce::Uuid& uuidToUse, int replyPortToUse, juce::uint64 knownHashToUse)
    : OSCMessage (juce::OSCAddressPattern (addressText)),
      uuid (uuidToUse),
      replyPort (replyPortToUse),
      knownHash (knownHashToUse)
{
    addBlob (juce::MemoryBlock (uuid.getRawData(), uuidBlobBytes));
    addInt32 (replyPort);
    addBlob (LittleEndianBytes::uint64Blob (knownHash));
}

std::optional<RoomPreviewRequestMessage> RoomPreviewRequestMessage::fromOSCMessage (const OSCMessage& message)
{
    // Further arguments are accepted but dropped, as the result is rebuilt from the first three.
    if (! message.matchesAddress (addressText) || message.size() < 3)
        return {};

    // Must come before the reads below, which take 16 and 8 bytes through bare pointers.
    if (! message.isInt32At (1) || message.getBlobSize (0) != uuidBlobBytes || message.getBlobSize (2) != treeHashBlobBytes)
        return {};

    const juce::Uuid uuid (static_cast<const juce::uint8*> (message[0].getBlob().getData()));
    const auto hash = LittleEndianBytes::readUint64 (static_cast<const uint8_t*> (message[2].getBlob().getData()));
    return RoomPreviewRequestMessage (uuid, message.getIntOrZero (1), hash);
}

} // namespace gd_networking
