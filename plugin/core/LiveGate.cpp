#include "LiveGate.h"

void LiveGate::prepare (double sampleRate)
{
    const auto current = gain.getCurrentValue();
    gain.reset (sampleRate, rampSeconds);

    if (! prepared)
    {
        gain.setCurrentAndTargetValue (1.0f);
        prepared = true;
    }
    else
    {
        gain.setCurrentAndTargetValue (current);
        gain.setTargetValue (1.0f);
    }
}

bool LiveGate::beginBlock() noexcept
{
    const auto isRequested = requested.load();
    const auto isRunning = running.load();
    const auto idle = ! gain.isSmoothing();
    const auto target = gain.getTargetValue();

    if (isRequested && isRunning)
    {
        // Asked back before the fade-out it started had stopped the gate: an export that gave up on a host
        // which went quiet mid-fade. The gain comes back up rather than keep the instance silent.
        if (target != 1.0f)
            gain.setTargetValue (1.0f);

        return true;
    }

    if (isRequested)
    {
        if (target == 0.0f && idle)
            gain.setTargetValue (1.0f);
        else if (target == 1.0f && idle)
            running.store (true);

        return true;
    }

    if (isRunning)
    {
        if (target == 1.0f && idle)
        {
            gain.setTargetValue (0.0f);
            return true;
        }

        if (target == 0.0f && idle)
        {
            running.store (false);
            return false;
        }

        return true;
    }

    return false;
}

void LiveGate::applyGain (juce::AudioBuffer<float>& buffer) noexcept
{
    gain.applyGain (buffer, buffer.getNumSamples());
}
