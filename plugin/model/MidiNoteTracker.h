#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <optional>

/** Follows the live MIDI of the audio thread: the note that sounds now and the last note that ended, with its length
    in samples, so that the last played note can be rendered again later (the one-shot export).

    update() runs on the audio thread and neither allocates nor locks; the last completed note is published as one
    atomic word, so that the message thread reads note, velocity and length from the same note. */
class MidiNoteTracker
{
public:
    struct CompletedNote
    {
        int note = 0;
        int velocity = 0;           // the MIDI velocity, 1 to 127
        int64_t lengthSamples = 0;

        bool operator== (const CompletedNote& other) const
        {
            return note == other.note && velocity == other.velocity && lengthSamples == other.lengthSamples;
        }
    };

    /** Audio thread: takes the block's MIDI (event positions in samples) and the block length. */
    void update (const juce::MidiBuffer& midi, int numSamples) noexcept;

    /** Any thread: the last note that ended, none before the first one did. */
    std::optional<CompletedNote> getLastCompletedNote() const noexcept;

    /** Audio thread only: the note now sounding and the samples it has sounded so far. */
    bool isNoteActive() const noexcept          { return currentActive; }
    int getCurrentNote() const noexcept         { return currentNote; }
    int getCurrentVelocity() const noexcept     { return currentVelocity; }
    int64_t getCurrentCounter() const noexcept  { return currentCounter; }

private:
    void publish (const CompletedNote& completed) noexcept;

    int currentNote = 0;
    int currentVelocity = 0;
    int64_t currentCounter = 0;
    bool currentActive = false;

    // bit 63: a note has ended; bits 32..39 note; bits 40..47 velocity; bits 0..31 length (capped)
    std::atomic<uint64_t> lastCompleted { 0 };
};
