/*
 * Keeps one bit and one note-off time per channel and note, both indexed by the same key. track
 * updates them message by message, and numHeld always equals the number of set bits, which lets
 * the release loops stop early.
 */
#include "HeldNotes.h"

namespace gd_touchfield
{

namespace
{
    size_t keyOf (const juce::uint8* bytes) noexcept
    {
        // Channel 1, note 60 gives 1 * 128 + 60 = 188; the masks keep the key inside the arrays.
        return (size_t) ((bytes[0] & 0x0F) * HeldNotes::numNotes + (bytes[1] & 0x7F));
    }
}

void HeldNotes::clear() noexcept
{
    numHeld = 0;
    held.reset();
    lastOff.fill (none);
}

bool HeldNotes::isNoteOn (const juce::uint8* bytes, int numBytes) noexcept
{
    return numBytes >= 3 && (bytes[0] & 0xF0) == 0x90 && bytes[2] != 0;
}

bool HeldNotes::isNoteOff (const juce::uint8* bytes, int numBytes) noexcept
{
    return numBytes >= 3 && ((bytes[0] & 0xF0) == 0x80 || ((bytes[0] & 0xF0) == 0x90 && bytes[2] == 0));
}

bool HeldNotes::isHeld (int channel, int note) const noexcept
{
    return juce::isPositiveAndBelow (channel, numChannels) && juce::isPositiveAndBelow (note, numNotes)
        && held.test ((size_t) (channel * numNotes + note));
}

bool HeldNotes::track (const juce::uint8* bytes, int numBytes, juce::int64 senderTime, bool check) noexcept
{
    if (isNoteOn (bytes, numBytes))
    {
        const auto key = keyOf (bytes);
        const auto off = lastOff[key];

        // Testing for none first also avoids overflow in the subtraction. With a note-off at 5000,
        // a note-on sent at 4000 is dropped, but one sent at 5000 or 1999 is accepted.
        if (check && off != none)
        {
            const auto sentBeforeOff = off - senderTime;

            // The note-off of this key already arrived: a note-on sent shortly before it is over
            if (sentBeforeOff >= 1 && sentBeforeOff <= lateNoteOnMs)
                return false;
        }

        if (! held.test (key))
        {
            held.set (key);
            ++numHeld;
        }

        return true;
    }

    if (isNoteOff (bytes, numBytes))
    {
        const auto key = keyOf (bytes);

        // An older note-off arriving late cannot move the time back; a first time below 0 is
        // recorded as 0.
        if (check)
            lastOff[key] = juce::jmax (lastOff[key] == none ? (juce::int64) 0 : lastOff[key], senderTime);

        if (held.test (key))
        {
            held.reset (key);
            --numHeld;
        }
    }

    return true;
}

} // namespace gd_touchfield
