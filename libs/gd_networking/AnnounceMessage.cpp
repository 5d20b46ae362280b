/*
 * Builds an announce as OSC arguments and reads one back; both directions depend on the same
 * argument order: uuid blob, UDP port, TCP port, then the optional room.
 */
#include "AnnounceMessage.h"

namespace gd_networking
{

AnnounceMessage::AnnounceMessage (const juce::Uuid& uuidToUse, int udpPortToUse, int tcpPortToUse, int roomToUse)
    : OSCMessage (juce::OSCAddressPattern (addressText)),
      uuid (uuidToUse),
      udpPort (udpPortToUse),
      tcpPort (tcpPortToUse),
      room (roomToUse)
{
    addBlob (juce::MemoryBlock (uuid.getRawData(), uuidBlobBytes));
    addInt32 (udpPort);
    addInt32 (tcpPort);

    // The argument count alone tells the reader whether a room was sent: three arguments mean the
    // default room.
    if (room != defaultRoom)
        addInt32 (room);
}

std::optional<juce::Uuid> AnnounceMessage::readSenderUuid (const OSCMessage& message)
{
    const auto blobSize = message.getBlobSize (0);

    if (blobSize <= 0)
        return juce::Uuid::null();

    // The Uuid constructor below copies 16 bytes from a bare pointer, so a shorter blob has to
    // stop here.
    if (blobSize < uuidBlobBytes)
        return {};

    return juce::Uuid (static_cast<const juce::uint8*> (message[0].getBlob().getData()));
}

std::optional<AnnounceMessage> AnnounceMessage::fromOSCMessage (const OSCMessage& message)
{
    if (! message.matchesAddress (addressText) || (message.size() != 3 && message.size() != 4))
        return {};

    const auto uuid = readSenderUuid (message);

    if (! uuid.has_value())
        return {};

    const auto room = message.size() == 3 ? defaultRoom : message.getIntOrZero (3);
    return AnnounceMessage (*uuid, message.getIntOrZero (1), message.getIntOrZero (2), room);
}

} // namespace gd_networking
