/*
 * Packs a tree's id, clock and 64-bit digest into an OSC message of two blobs and reads it back.
 * Both directions rely on the blob order, clock first and digest second. Received messages are
 * rebuilt through the same constructor that senders use.
 */
#include "ValueTreeSyncDigestMessage.h"

#include "LittleEndianBytes.h"
#include "ValueTreeSyncMessage.h"

namespace gd_networking
{

namespace
{
    constexpr int digestBytes = 8;
}

// A bad id still yields an object, marked by validId; create returns nothing instead.
ValueTreeSyncDigestMessage::ValueTreeSyncDigestMessage (const juce::String& idToUse, const VectorClock& clockToUse,
                                                        juce::uint64 digestToUse)
    : OSCMessage (ValueTreeSyncMessage::makeAddress (addressPrefix, idToUse)),
      id (idToUse),
      clock (clockToUse),
      digest (digestToUse),
      validId (ValueTreeSyncMessage::isValidId (idToUse))
{
    addBlob (encodeVectorClock (clock));
    addBlob (LittleEndianBytes::uint64Blob (digest));
}

std::optional<ValueTreeSyncDigestMessage> ValueTreeSyncDigestMessage::create (const juce::String& id,
                                                                              const VectorClock& clock,
                                                                              juce::uint64 digest)
{
    if (! ValueTreeSyncMessage::isValidId (id))
        return {};

    return ValueTreeSyncDigestMessage (id, clock, digest);
}

std::optional<ValueTreeSyncDigestMessage> ValueTreeSyncDigestMessage::fromOSCMessage (const OSCMessage& message)
{
    const auto id = ValueTreeSyncMessage::readId (message, addressPrefix);

    // Must precede the digest read, which gets a bare pointer without a length.
    if (! id.has_value() || message.size() != 2 || ! message.isBlobAt (0) || message.getBlobSize (1) != digestBytes)
        return {};

    const auto digest = LittleEndianBytes::readUint64 (static_cast<const uint8_t*> (message[1].getBlob().getData()));
    const auto clockBytes = message.getBlobBytes (0);
    const auto clock = decodeVectorClockInRange (clockBytes);

    // An out-of-range clock does not fail the parse, so callers must check hasClockInRange. The
    // constructor encodes the decoded clock afresh rather than keeping the received bytes.
    ValueTreeSyncDigestMessage parsed (*id, clock.has_value() ? *clock : decodeVectorClockUpToLimit (clockBytes), digest);
    parsed.clockInRange = clock.has_value();
    return parsed;
}

} // namespace gd_networking
