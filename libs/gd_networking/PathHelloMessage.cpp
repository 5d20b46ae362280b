/*
 * Encodes a uuid and a USB flag as message arguments, and turns a received message back into them,
 * or into nothing when its arguments don't fit.
 */
#include "PathHelloMessage.h"

namespace gd_networking
{

PathHelloMessage::PathHelloMessage (const juce::Uuid& uuidToUse, bool isUsbPath)
    : OSCMessage (juce::OSCAddressPattern (addressText)),
      uuid (uuidToUse),
      usb (isUsbPath)
{
    addBlob (juce::MemoryBlock (uuid.getRawData(), uuidBlobBytes));
    addInt32 (usb ? 1 : 0);
}

std::optional<PathHelloMessage> PathHelloMessage::fromOSCMessage (const OSCMessage& message)
{
    if (! message.matchesAddress (addressText) || message.size() < 2)
        return {};

    // The Uuid constructor below reads 16 bytes without knowing the blob's length, so the size is
    // checked first.
    if (message.getBlobSize (0) != uuidBlobBytes || ! message.isInt32At (1))
        return {};

    const juce::Uuid uuid (static_cast<const juce::uint8*> (message[0].getBlob().getData()));
    // Other bits are ignored: 3 reads as USB, 2 does not.
    return PathHelloMessage (uuid, (message.getIntOrZero (1) & 1) != 0);
}

} // namespace gd_networking
