#pragma once

#include "SystemicProcessor.h"

#include <atomic>
#include <memory>

namespace gd_touchfield
{

/** Plays the map's CLOCK: a note to every peer of the room on each beat, its note-off a little later. Only
    one peer of the room plays it (SystemicProcessor::playsTheClock), and everyone, itself included, gets
    each beat once.
*/
class SystemicProcessor::ClockTimer : public juce::HighResolutionTimer
{
public:
    ClockTimer (SystemicProcessor& processor, int note, int velocity, float durationMs);

    /** Stops the beats; a note-off still due is sent now, so that no peer keeps a clock note hanging. */
    ~ClockTimer() override;

    /** One beat (the timer's thread; tests call it directly). */
    void tick();

    void hiResTimerCallback() override    { tick(); }

    int getDurationMs() const noexcept     { return durationMs; }
    bool isNoteOffPending() const noexcept { return noteOffPending.load(); }

    const juce::MidiMessage& getNoteOn() const noexcept    { return noteOn; }
    const juce::MidiMessage& getNoteOff() const noexcept   { return noteOff; }

private:
    void sendToRoom (const juce::MidiMessage& midi);
    void sendNoteOffIfPending();

    // The beat's note-off, owned here so that it can't outlive the clock or be left pending at shutdown
    class NoteOffTimer final : public juce::Timer
    {
    public:
        explicit NoteOffTimer (ClockTimer& c) : clock (c) {}
        ~NoteOffTimer() override { stopTimer(); }

    private:
        void timerCallback() override
        {
            stopTimer();
            clock.sendNoteOffIfPending();
        }

        ClockTimer& clock;
    };

    SystemicProcessor& processor;
    const juce::MidiMessage noteOn, noteOff;
    const int durationMs;
    std::atomic<bool> noteOffPending { false };
    NoteOffTimer noteOffTimer { *this };
};

} // namespace gd_touchfield
