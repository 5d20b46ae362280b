#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cmath>

/** A two-channel topology-preserving state-variable filter (low-pass, high-pass or band-pass).

    Coefficients are set once per block; processing is a few multiplications per sample and never allocates.
*/
class StereoStateVariableFilter
{
public:
    enum class Type
    {
        lowPass,
        highPass,
        bandPass
    };

    void setSampleRate (double newSampleRate) noexcept
    {
        sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
        updateCoefficients();
    }

    void setType (Type newType) noexcept                    { type = newType; }

    void setCutoffAndResonance (float cutoffHz, float resonance) noexcept
    {
        cutoff = cutoffHz;
        damping = 1.0f / juce::jmax (resonance, 1.0e-3f);
        updateCoefficients();
    }

    void reset() noexcept
    {
        state1.fill (0.0f);
        state2.fill (0.0f);
    }

    void process (float* const* channels, int numChannels, int numSamples) noexcept
    {
        for (int channel = 0; channel < juce::jmin (numChannels, 2); ++channel)
        {
            auto* data = channels[channel];
            auto s1 = state1[(size_t) channel];
            auto s2 = state2[(size_t) channel];

            for (int i = 0; i < numSamples; ++i)
            {
                const auto highPass = h * (data[i] - s1 * (damping + g) - s2);
                const auto bandPass = highPass * g + s1;
                s1 = highPass * g + bandPass;
                const auto lowPass = bandPass * g + s2;
                s2 = bandPass * g + lowPass;

                data[i] = type == Type::lowPass ? lowPass : (type == Type::highPass ? highPass : bandPass);
            }

            // Flush states that have decayed to denormal size.
            state1[(size_t) channel] = std::abs (s1) < 1.0e-15f ? 0.0f : s1;
            state2[(size_t) channel] = std::abs (s2) < 1.0e-15f ? 0.0f : s2;
        }
    }

private:
    void updateCoefficients() noexcept
    {
        g = (float) std::tan (juce::MathConstants<double>::pi * (double) cutoff / sampleRate);
        h = 1.0f / (1.0f + damping * g + g * g);
    }

    Type type = Type::lowPass;
    double sampleRate = 44100.0;
    float cutoff = 1000.0f;
    float damping = 1.41421356f;
    float g = 0.0f;
    float h = 1.0f;
    std::array<float, 2> state1 {}, state2 {};
};
