/*
 * Builds and parses the two-argument announce, leaving the uuid blob rules to
 * AnnounceMessage::readSenderUuid so that both layouts accept the same blobs.
 */
#include "AnnounceMessageV1.h"

#include "AnnounceMessage.h"

namespace gd_networking
{

AnnounceMessageV1::AnnounceMessageV1 (const juce::Uuid& uuidToUse, int portToUse)
    : OSCMessage (juce::OSCAddressPattern (addressText)),
      uuid (uuidToUse),
      port (portToUse)
{
    addBlob (juce::MemoryBlock (uuid.getRawData(), 16));
    addInt32 (port);
}

std::optional<AnnounceMessageV1> AnnounceMessageV1::fromOSCMessage (const OSCMessage& message)
{
    // AnnounceMessage takes three or four arguments, so no message parses as both layouts.
    if (! message.matchesAddress (addressText) || message.size() != 2)
        return {};

    const auto uuid = AnnounceMessage::readSenderUuid (message);

    if (! uuid.has_value())
        return {};

    return AnnounceMessageV1 (*uuid, message.getIntOrZero (1));
}

} // namespace gd_networking
