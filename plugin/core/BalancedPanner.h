#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Stereo balance: at the centre both channels pass at full level; toward a side the other channel fades out.

    The channel gains glide over 50 ms so that pan moves do not click; `jumpToTarget` skips the glide at a note
    start.
*/
class BalancedPanner
{
public:
    static constexpr double smoothingSeconds = 0.05;

    void setSampleRate (double sampleRate) noexcept
    {
        leftGain.reset (sampleRate, smoothingSeconds);
        rightGain.reset (sampleRate, smoothingSeconds);
    }

    void setPan (float pan) noexcept
    {
        const auto position = 0.5f * (juce::jlimit (-1.0f, 1.0f, pan) + 1.0f);
        leftGain.setTargetValue (2.0f * juce::jmin (0.5f, 1.0f - position));
        rightGain.setTargetValue (2.0f * juce::jmin (0.5f, position));
    }

    void jumpToTarget() noexcept
    {
        leftGain.setCurrentAndTargetValue (leftGain.getTargetValue());
        rightGain.setCurrentAndTargetValue (rightGain.getTargetValue());
    }

    bool isSmoothing() const noexcept       { return leftGain.isSmoothing() || rightGain.isSmoothing(); }
    float getLeftGain() const noexcept      { return leftGain.getCurrentValue(); }
    float getRightGain() const noexcept     { return rightGain.getCurrentValue(); }

    void process (float* left, float* right, int numSamples) noexcept
    {
        leftGain.applyGain (left, numSamples);
        rightGain.applyGain (right, numSamples);
    }

private:
    juce::SmoothedValue<float> leftGain { 1.0f }, rightGain { 1.0f };
};
