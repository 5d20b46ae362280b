#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

/** Lets the one-shot export take the engines away from the audio thread, with a 10 ms fade each way, and
    carries the instance's output gain.

    The message thread asks (setLiveRequested) and waits for isLiveRunning to follow; only the audio thread
    moves the gate, at most one step per host block.
*/
class LiveGate
{
public:
    static constexpr double rampSeconds = 0.01;

    /** The first call jumps the gain to 1; later calls keep the current gain and ramp towards 1. */
    void prepare (double sampleRate);

    void setLiveRequested (bool shouldBeLive) noexcept   { requested.store (shouldBeLive); }
    bool isLiveRequested() const noexcept                { return requested.load(); }
    bool isLiveRunning() const noexcept                  { return running.load(); }

    /** Audio thread, at the start of a host block: moves the gate one step; true when the block renders,
        false when it must be silenced.
    */
    bool beginBlock() noexcept;

    /** Audio thread: the output gain over the rendered block. */
    void applyGain (juce::AudioBuffer<float>& buffer) noexcept;

    float getTargetGain() const noexcept                 { return gain.getTargetValue(); }

private:
    std::atomic<bool> requested { true };
    std::atomic<bool> running { true };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gain { 1.0f };
    bool prepared = false;
};
