/*
 * Sorts each received message into note-on, note-off or controller, updates the note-on counters,
 * then packs it into one word of a ring that overwrites its oldest entry.
 */
#include "MidiActivity.h"

juce::uint32 MidiActivity::pack (Kind kind, int number, int value, int channelNibble) noexcept
{
    return (juce::uint32) (value & 0x7f)
         | ((juce::uint32) (number & 0x7f) << 8)
         | ((juce::uint32) (channelNibble & 0x0f) << 20)
         | ((juce::uint32) kind << 24);
}

void MidiActivity::record (const juce::uint8* bytes, int numBytes) noexcept
{
    // A note or controller message needs its status and both data bytes; anything shorter is no event.
    if (bytes == nullptr || numBytes < 3)
        return;

    const auto status = bytes[0];
    const auto type = status & 0xf0;
    const auto number = bytes[1] & 0x7f;
    const auto value = bytes[2] & 0x7f;

    Kind kind;

    // A note-on with velocity 0 is a note-off in MIDI, so it falls through to the next branch.
    if (type == 0x90 && value > 0)
        kind = noteOnKind;
    else if (type == 0x80 || type == 0x90)
        kind = noteOffKind;
    else if (type == 0xb0)
        kind = controllerKind;
    else
        return;

    if (kind == noteOnKind)
    {
        // Note 60 on channel nibble 0 gives 60 + 256 = 316.
        lastNoteOn.store (number + 256 * ((status & 0x0f) + 1));
        lastNoteOnOfChannel[(size_t) (status & 0x0f)].store (number + 1);
        noteOnCountOfChannel[(size_t) (status & 0x0f)].fetch_add (1);
        noteOnCount.fetch_add (1);
    }

    // The mask needs a power-of-two ringSize: count 1025 lands in slot 1.
    const auto index = writeCount.fetch_add (1) & (ringSize - 1);
    ring[(size_t) index].store (pack (kind, number, value, status & 0x0f), std::memory_order_relaxed);
}
