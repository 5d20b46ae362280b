#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>

/** The MIDI the instance received lately, for the editor to light pads and show activity.

    Written by the network threads (one atomic increment per event, so two threads recording at once take two
    slots), read by the editor; a reader may see an entry being replaced.
*/
class MidiActivity
{
public:
    static constexpr int ringSize = 1024;

    enum Kind : juce::uint32
    {
        noteOnKind = 1,
        noteOffKind = 2,
        controllerKind = 3
    };

    /** Records one received MIDI message; only complete note and controller messages are kept. */
    void record (const juce::uint8* bytes, int numBytes) noexcept;

    /** Bits 0-6 value, 8-14 note or controller, 20-23 channel nibble, 24-31 kind. */
    static juce::uint32 pack (Kind kind, int number, int value, int channelNibble) noexcept;

    juce::uint32 getEntry (int index) const noexcept   { return ring[(size_t) (index & (ringSize - 1))].load (std::memory_order_relaxed); }
    int getWriteCount() const noexcept                 { return writeCount.load(); }
    int getLastNoteOn() const noexcept                 { return lastNoteOn.load(); }
    int getNoteOnCount() const noexcept                { return noteOnCount.load(); }

    /** The note of the newest note-on of one channel (0..15), -1 before any, and how many that channel had:
        another channel's note-on, however soon after, hides nothing of it. */
    int getLastNoteOnOf (int channelNibble) const noexcept  { return lastNoteOnOfChannel[(size_t) (channelNibble & 0x0f)].load() - 1; }
    int getNoteOnCountOf (int channelNibble) const noexcept { return noteOnCountOfChannel[(size_t) (channelNibble & 0x0f)].load(); }

private:
    std::atomic<int> lastNoteOn { -1 };
    std::atomic<int> noteOnCount { 0 };
    std::array<std::atomic<int>, 16> lastNoteOnOfChannel {};     // the note plus one: 0 for none yet
    std::array<std::atomic<int>, 16> noteOnCountOfChannel {};
    std::array<std::atomic<juce::uint32>, ringSize> ring {};
    std::atomic<int> writeCount { 0 };
};
