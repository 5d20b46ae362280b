/*
 * Writes and reads the room preview as an OSC message. The constructor keeps the typed values and
 * also appends them as arguments; fromOSCMessage checks a received message's arguments and builds
 * the result through that same constructor.
 */
#include "RoomPreviewMessage.h"

#include "LittleEndianBytes.h"

namespace gd_networking
{

RoomPreviewMessage::RoomPreviewMessage (const juce::Uuid& uuidToUse, int roomToUse, juce::uint64 hashToUse,
                                        const juce::MemoryBlock& contentToUse)
    : OSCMessage (juce::OSCAddressPattern (addressText)),
      uuid (uuidToUse),
      room (roomToUse),
      hash (hashToUse),
      content (contentToUse)
{
    // fromOSCMessage reads these by position, 0 to 3, so the order must change in both places
    // together.
    addBlob (juce::MemoryBlock (uuid.getRawData(), uuidBlobBytes));
    addInt32 (room);
    addBlob (LittleEndianBytes::uint64Blob (hash));
    addBlob (content);
}

std::optional<RoomPreviewMessage> RoomPreviewMessage::fromOSCMessage (const OSCMessage& message)
{
    if (! message.matchesAddress (addressText) || message.size() < 4)
        return {};

    // The sizes are checked before the raw pointers below are read; the content may have any size,
    // even none.
    if (! message.isInt32At (1) || ! message.isBlobAt (3)
        || message.getBlobSize (0) != uuidBlobBytes || message.getBlobSize (2) != treeHashBlobBytes)
        return {};

    const juce::Uuid uuid (static_cast<const juce::uint8*> (message[0].getBlob().getData()));
    const auto hash = LittleEndianBytes::readUint64 (static_cast<const uint8_t*> (message[2].getBlob().getData()));
    return RoomPreviewMessage (uuid, message.getIntOrZero (1), hash, message.getBlobBytes (3));
}

} // namespace gd_networking
