/*
 * Converts a MIDI event to and from an OSC message with two blobs: the raw MIDI bytes, then the
 * sender time as 8 bytes, lowest first. The constructor fills both arguments. fromOSCMessage goes
 * the other way and passes the bytes through readMidiMessage and isCompleteMidiMessage before a
 * juce::MidiMessage is built from them; input that fails a check gives an empty optional.
 */
#include "MidiMessage.h"

#include "LittleEndianBytes.h"

namespace gd_networking
{

namespace
{
    constexpr int senderTimeBytes = 8;
    constexpr uint8_t sysExStart = 0xf0;
    constexpr uint8_t sysExEnd = 0xf7;

    bool isDataByte (uint8_t byte) noexcept
    {
        return byte < 0x80;
    }
}

MidiMessage::MidiMessage (const juce::MidiMessage& midiToUse, juce::int64 senderTimeToUse)
    : OSCMessage (juce::OSCAddressPattern (addressText)),
      midi (midiToUse),
      senderTime (senderTimeToUse)
{
    addBlob (juce::MemoryBlock (midi.getRawData(), (size_t) midi.getRawDataSize()));
    addBlob (LittleEndianBytes::uint64Blob ((juce::uint64) senderTime));
}

bool MidiMessage::isCompleteMidiMessage (const void* data, size_t numBytes) noexcept
{
    if (data == nullptr || numBytes == 0)
        return false;

    const auto* bytes = static_cast<const uint8_t*> (data);
    const auto status = bytes[0];

    if (status == sysExStart)
    {
        if (numBytes < 2 || numBytes > maxSysExBytes || bytes[numBytes - 1] != sysExEnd)
            return false;

        // For F0 01 02 F7, numBytes is 4 and i takes the values 1 and 2. The closing F7 is left
        // out, since it is not a data byte itself.
        for (size_t i = 1; i + 1 < numBytes; ++i)
            if (! isDataByte (bytes[i]))
                return false;

        return true;
    }

    if (status < 0x80 || status >= 0xf0)
        return false;

    const auto kind = status & 0xf0;
    // Program change (C0) and channel pressure (D0) carry one data byte, the other channel
    // messages two: C5 07 is complete with 2 bytes, 90 3C 64 with 3.
    const size_t expectedBytes = (kind == 0xc0 || kind == 0xd0) ? 2 : 3;

    if (numBytes != expectedBytes)
        return false;

    for (size_t i = 1; i < numBytes; ++i)
        if (! isDataByte (bytes[i]))
            return false;

    return true;
}

std::optional<juce::MidiMessage> MidiMessage::readMidiMessage (const OSCMessage& message, int argumentIndex)
{
    if (! message.isBlobAt (argumentIndex))
        return {};

    const auto& blob = message[argumentIndex].getBlob();

    if (! isCompleteMidiMessage (blob.getData(), blob.getSize()))
        return {};

    return juce::MidiMessage (blob.getData(), (int) blob.getSize(), 0.0);
}

std::optional<MidiMessage> MidiMessage::fromOSCMessage (const OSCMessage& message)
{
    if (! message.matchesAddress (addressText) || message.size() < 1)
        return {};

    const auto midi = readMidiMessage (message, 0);

    if (! midi.has_value())
        return {};

    juce::int64 senderTime = 0;

    if (message.size() >= 2)
    {
        // The time may be missing, but a second argument that is present must hold it whole; this
        // also keeps readUint64 inside the blob. Bytes after the eighth are ignored.
        if (message.getBlobSize (1) < senderTimeBytes)
            return {};

        senderTime = (juce::int64) LittleEndianBytes::readUint64 (static_cast<const uint8_t*> (message[1].getBlob().getData()));
    }

    return MidiMessage (*midi, senderTime);
}

} // namespace gd_networking
