#pragma once

#include "SystemicProcessor.h"

#include <atomic>
#include <memory>
#include <optional>

namespace gd_touchfield
{

/** Plays the map's CLOCK: a note to every peer of the room on each beat, its note-off a little later. Only
    one peer of the room plays it, the session holder with the greatest uuid, and everyone, itself included,
    gets each beat once.

    The loader keeps one clock for as long as the CLOCK's tempo stays the same, so that map edits don't shift
    or stop the beats; a new note, velocity or length is played from the next beat on.
*/
class SystemicProcessor::ClockTimer : public juce::HighResolutionTimer
{
public:
    /** The tempo range a clock plays in: 0.5 bpm is a beat every two minutes; faster than 999 bpm (a beat every
        60 ms) would flood every peer with notes.
    */
    static constexpr float minimumBpm = 0.5f;
    static constexpr float maximumBpm = 999.0f;

    /** Longer notes are cut here: the note-off must come while anybody still remembers the note. */
    static constexpr float maximumDurationMs = 60000.0f;

    /** A CLOCK node's values as the clock plays them. */
    struct Settings
    {
        int periodMs = 500;
        int note = 60;
        int velocity = 100;
        float durationMs = 50.0f;
    };

    /** Reads a CLOCK node, absent values as their defaults (120 bpm, 50 ms, velocity 100, note 60). Whatever a
        peer wrote is brought into range rather than refused, so that one odd CLOCK can't keep the whole map from
        loading: the tempo into minimumBpm..maximumBpm, the length into 0..maximumDurationMs; note and velocity
        are taken as whole numbers and limited as each beat is made (see ClockTimer). Nothing when the tempo is
        no number above 0: then there is no clock.
    */
    static std::optional<Settings> readSettings (const juce::ValueTree& clockNode);

    /** Message thread. note is played as note AND 0x7F; velocity is limited to 0..127. Whether this program
        keeps a PLUGIN of its own (only session holders play a clock) is asked here, once.
    */
    ClockTimer (SystemicProcessor& processor, int note, int velocity, float durationMs);

    /** Stops the beats; a note-off still due is sent now, so that no peer keeps a clock note hanging. */
    ~ClockTimer() override;

    /** Message thread: the next beat plays with these, without a restart of the timer. A note-off still due
        ends the note that was played.
    */
    void setNote (int note, int velocity, float durationMs);

    /** One beat (the timer's thread; tests call it directly). */
    void tick();

    void hiResTimerCallback() override    { tick(); }

    int getDurationMs() const noexcept     { return durationMs.load(); }
    bool isNoteOffPending() const noexcept { return noteOffDue.load() != noNoteOffDue; }

private:
    void sendToRoom (const juce::MidiMessage& midi);
    void sendNoteOffIfPending();
    void noteOffTimerFired();

    // The beat's note-off, owned here so that it can't outlive the clock or be left pending at shutdown
    class NoteOffTimer final : public juce::Timer
    {
    public:
        explicit NoteOffTimer (ClockTimer& c) : clock (c) {}
        ~NoteOffTimer() override { stopTimer(); }

    private:
        void timerCallback() override     { clock.noteOffTimerFired(); }

        ClockTimer& clock;
    };

    SystemicProcessor& processor;
    const bool sessionHolder;

    // Set on the message thread, read by the beat on the timer's thread
    std::atomic<int> noteByte, velocityByte, durationMs;

    // The note of the beat whose note-off is due, or none: one value, so that the beat and the note-off
    // timer can't both end a note, and a note changed meanwhile can't leave the sounding one hanging
    static constexpr int noNoteOffDue = -1;
    std::atomic<int> noteOffDue { noNoteOffDue };
    std::atomic<double> noteOffDueAtMs { 0.0 };     // on the steady millisecond counter
    NoteOffTimer noteOffTimer { *this };
};

} // namespace gd_touchfield
