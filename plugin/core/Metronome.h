#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

/** A musical position for the session layer and the audition: the host's when it plays, otherwise a free-running
    4/4 count at the host's tempo or the instance's own default tempo.

    `update` runs on the audio thread after each host block; the tempo setters are for the message thread.
*/
class Metronome
{
public:
    static constexpr double defaultBpm = 120.0;
    static constexpr double minBpm = 20.0;
    static constexpr double maxBpm = 400.0;

    /** Always gives a position (a copy of the stored one); it cannot move the transport. */
    class PlayHead : public juce::AudioPlayHead
    {
    public:
        PlayHead();
        juce::Optional<PositionInfo> getPosition() const override    { return position; }

        PositionInfo position;
    };

    /** Advances the position by one host block of numSamples at the given rate, following the host's play
        head when there is one.
    */
    void update (int numSamples, double sampleRate, juce::AudioPlayHead* hostPlayHead) noexcept;

    /** Before a host block is processed: while the host plays, the position becomes the host's for this block,
        so that what is placed on the grid during the block is placed on the host's grid, not on the one of the
        block before. Otherwise the position is the one the last update advanced to.
    */
    void followHost (juce::AudioPlayHead* hostPlayHead) noexcept;

    /** The position with its quarter-note position moved numSamples on, at its own tempo. */
    static juce::AudioPlayHead::PositionInfo positionAfter (const juce::AudioPlayHead::PositionInfo& position,
                                                            int numSamples, double sampleRate) noexcept;

    /** The tempo when the host gives none; clamped to 20..400 bpm. */
    void setDefaultTempo (double bpm) noexcept;
    double getDefaultTempo() const noexcept          { return defaultTempo.load(); }

    /** A tempo above 0 overrides every other; 0 lifts the override. */
    void setTempoOverride (double bpm) noexcept      { tempoOverride.store (bpm); }

    /** The tempo last used; written to the state and to presets. */
    double getCurrentTempo() const noexcept          { return currentTempo.load(); }

    bool hasSeenHostPosition() const noexcept        { return hostPositionSeen.load(); }

    PlayHead& getPlayHead() noexcept                 { return playHead; }

private:
    void advance (int numSamples, double sampleRate) noexcept;

    PlayHead playHead;
    std::atomic<bool> hostPositionSeen { false };
    std::atomic<double> defaultTempo { defaultBpm };
    std::atomic<double> currentTempo { defaultBpm };
    std::atomic<double> tempoOverride { 0.0 };
};
