#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <bitset>
#include <limits>

namespace gd_touchfield
{

/** The notes one sender holds, and when each of its notes last ended on the sender's clock: what lets a
    receiver end a departed sender's notes and drop a note-on that arrives after its own note-off.

    Fixed size, so that the audio thread can keep one per sender without allocating. One thread at a time.
*/
class HeldNotes
{
public:
    static constexpr int numChannels = 16;
    static constexpr int numNotes = 128;
    static constexpr juce::int64 none = std::numeric_limits<juce::int64>::min();

    /** A note-on sent this long before its note-off arrived is over: playing it would hang the note. */
    static constexpr juce::int64 lateNoteOnMs = 3000;

    HeldNotes() noexcept                         { clear(); }

    void clear() noexcept;

    /** Follows one message of the sender. False for a note-on that, with check set, is older by 1 to
        lateNoteOnMs than a note-off already seen for its channel and note; everything else is accepted.
        With check set, a note-off's sender time becomes the recorded note-off time of its key when later.
    */
    bool track (const juce::uint8* bytes, int numBytes, juce::int64 senderTime, bool check) noexcept;

    /** Ends every held note: emit (bytes, 3) for one note-off of velocity 0 per held (channel, note), in
        ascending channel then note order; the held set empties, the recorded note-off times stay.
    */
    template <typename Emit>
    int release (Emit&& emit)
    {
        int numReleased = 0;

        for (int channel = 0; channel < numChannels && numHeld > 0; ++channel)
            numReleased += releaseChannel (channel, emit);

        return numReleased;
    }

    /** As release, for the held notes of one channel (0 to 15) only. */
    template <typename Emit>
    int releaseChannel (int channel, Emit&& emit)
    {
        int numReleased = 0;

        if (! juce::isPositiveAndBelow (channel, numChannels))
            return 0;

        for (int note = 0; note < numNotes && numHeld > 0; ++note)
        {
            const auto key = (size_t) (channel * numNotes + note);

            if (! held.test (key))
                continue;

            const juce::uint8 noteOff[] = { (juce::uint8) (0x80 | channel), (juce::uint8) note, 0 };
            held.reset (key);
            --numHeld;
            ++numReleased;
            emit (noteOff, 3);
        }

        return numReleased;
    }

    int getNumHeld() const noexcept              { return numHeld; }
    bool isHeld (int channel, int note) const noexcept;

    static bool isNoteOn (const juce::uint8* bytes, int numBytes) noexcept;
    static bool isNoteOff (const juce::uint8* bytes, int numBytes) noexcept;

private:
    int numHeld = 0;
    std::bitset<numChannels * numNotes> held;
    std::array<juce::int64, numChannels * numNotes> lastOff;
};

} // namespace gd_touchfield
