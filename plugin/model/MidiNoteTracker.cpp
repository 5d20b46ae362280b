/*
 * Measures how long notes last across audio blocks, one note at a time. update starts, ends and
 * counts the current note, and publish packs a finished one into the atomic word that
 * getLastCompletedNote unpacks.
 */
#include "MidiNoteTracker.h"

#include <algorithm>

namespace
{
    constexpr uint64_t presentBit = uint64_t (1) << 63;
    constexpr int64_t maximumStoredLength = 0x7fffffff;   // about 13 hours at 44.1 kHz
}

void MidiNoteTracker::update (const juce::MidiBuffer& midi, int numSamples) noexcept
{
    for (const auto metadata : midi)
    {
        if (metadata.numBytes < 3)
            continue;

        const auto status = metadata.data[0];
        // Covers note-off and note-on on all 16 channels.
        const auto isNoteEvent = status >= 0x80 && status <= 0x9f;

        if (! isNoteEvent)
            continue;

        // Any note event ends the current note, whatever its key or channel.
        if (currentActive)
        {
            publish ({ currentNote, currentVelocity, currentCounter + metadata.samplePosition });
            currentActive = false;
        }

        const auto velocity = (int) metadata.data[2];

        if (status >= 0x90 && velocity > 0)
        {
            currentNote = metadata.data[1] & 0x7f;
            currentVelocity = velocity;
            // The negative start cancels the samples before the note. Starting at 100 in a block
            // of 512 leaves 412 at the block's end; an end at position 50 of the next block gives
            // 462.
            currentCounter = -(int64_t) metadata.samplePosition;
            currentActive = true;
        }
    }

    if (currentActive)
        currentCounter += numSamples;
}

std::optional<MidiNoteTracker::CompletedNote> MidiNoteTracker::getLastCompletedNote() const noexcept
{
    const auto word = lastCompleted.load (std::memory_order_acquire);

    if ((word & presentBit) == 0)
        return std::nullopt;

    CompletedNote completed;
    completed.note = (int) ((word >> 32) & 0xff);
    completed.velocity = (int) ((word >> 40) & 0xff);
    completed.lengthSamples = (int64_t) (word & 0xffffffff);
    return completed;
}

void MidiNoteTracker::publish (const CompletedNote& completed) noexcept
{
    // Without the cap, a longer length would spill into the note's bits.
    const auto length = (uint64_t) std::clamp (completed.lengthSamples, (int64_t) 0, maximumStoredLength);

    const auto word = presentBit
                    | ((uint64_t) (completed.velocity & 0xff) << 40)
                    | ((uint64_t) (completed.note & 0xff) << 32)
                    | length;

    lastCompleted.store (word, std::memory_order_release);
}
