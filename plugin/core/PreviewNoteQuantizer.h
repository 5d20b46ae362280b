#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <concurrentqueue/concurrentqueue.h>

#include <array>
#include <atomic>
#include <optional>

/** Holds audition notes back to the next grid point while the transport plays, so that a previewed
    instrument plays in time with the song.

    The message thread queues notes and sets the grids (grid points per whole note; 0 plays at once); the
    audio thread turns them into MIDI for each fixed block without waiting or allocating.
*/
class PreviewNoteQuantizer
{
public:
    static constexpr int numSlots = 16;

    /** Events one process hands on; the rest of the queue waits for the next blocks. No more than the preview
        engine plays from one render's MIDI. */
    static constexpr int maxEventsPerBlock = 64;

    PreviewNoteQuantizer();

    void queue (const juce::MidiMessage& message);

    void setDefaultGrid (int grid) noexcept                 { defaultGrid.store (grid); }

    /** A grid for one note; -1 makes the note follow the default grid. */
    void setNoteGrid (int note, int grid) noexcept;

    /** Any thread: the grid a note-on of that note is held to (its own, else the default) */
    int getGridFor (int note) const noexcept                { return gridFor (juce::MidiMessage::noteOn (1, note & 0x7f, (juce::uint8) 1)); }

    /** Audio thread: the preview MIDI of one fixed block of numSamples at the given musical position. */
    const juce::MidiBuffer& process (int numSamples, double sampleRate, const juce::AudioPlayHead::PositionInfo& position) noexcept;

    /** Audio thread, while the preview is not ready: every queued message is dropped and every slot freed. */
    void dropAll() noexcept;

    int getNumActiveSlots() const noexcept;

private:
    struct Slot
    {
        int note = -1;
        float velocity = 1.0f;
        double onPosition = 0.0;
        bool active = false;
        double arrivalPosition = 0.0;
        bool onSent = false;
        bool offPending = false;
        double offPosition = 0.0;
        double pointsPerQuarter = 0.0;  // the grid the note-on is held to
    };

    int gridFor (const juce::MidiMessage& message) const noexcept;
    void add (const juce::MidiMessage& message, int samplePosition) noexcept;

    std::array<Slot, numSlots> slots;
    std::optional<double> lastEnd;     // where the previous block ended, while the transport plays
    std::atomic<int> defaultGrid { 0 };
    std::array<std::atomic<int>, 128> noteGrids;
    moodycamel::ConcurrentQueue<juce::MidiMessage> messages;
    juce::MidiBuffer previewMidi;
    int previewMidiEvents = 0;
};
