/*
 * Compares peer versions and converts them to and from the byte blob that describes a peer.
 * Encoder and decoder must keep the same field order and widths, as the blob carries no tags or
 * name length.
 */
#include "PeerVersion.h"

#include "LittleEndianBytes.h"
#include "OSCMessage.h"

namespace gd_networking
{

namespace
{
    // Three 4-byte numbers and the session-holder byte.
    constexpr size_t peerVersionHeaderBytes = 13;
}

bool PeerVersion::operator== (const PeerVersion& other) const noexcept
{
    return name == other.name && getVersion() == other.getVersion() && isSessionHolder == other.isSessionHolder;
}

juce::MemoryBlock encodePeerVersion (const PeerVersion& version)
{
    juce::MemoryBlock blob;
    LittleEndianBytes::appendUint32 (blob, (uint32_t) version.major);
    LittleEndianBytes::appendUint32 (blob, (uint32_t) version.minor);
    LittleEndianBytes::appendUint32 (blob, (uint32_t) version.patch);

    const uint8_t holder = version.isSessionHolder ? 1 : 0;
    blob.append (&holder, 1);
    blob.append (version.name.toRawUTF8(), version.name.getNumBytesAsUTF8());
    return blob;
}

std::optional<PeerVersion> decodePeerVersion (const juce::MemoryBlock& blob)
{
    if (blob.getSize() < peerVersionHeaderBytes)
        return {};

    // The size check above keeps this unsigned subtraction from wrapping. The name is whatever
    // follows the header: a blob of 16 bytes has a 3-byte name.
    const auto nameBytes = blob.getSize() - peerVersionHeaderBytes;

    if (nameBytes > PeerVersion::maxNameBytes)
        return {};

    const auto* bytes = static_cast<const uint8_t*> (blob.getData());

    PeerVersion version;
    version.major = (juce::int32) LittleEndianBytes::readUint32 (bytes);
    version.minor = (juce::int32) LittleEndianBytes::readUint32 (bytes + 4);
    version.patch = (juce::int32) LittleEndianBytes::readUint32 (bytes + 8);
    // Any nonzero byte counts as true, though the encoder writes just 0 or 1.
    version.isSessionHolder = bytes[12] != 0;
    version.name = OSCMessage::textFromUtf8 (bytes + peerVersionHeaderBytes, nameBytes);
    return version;
}

} // namespace gd_networking
