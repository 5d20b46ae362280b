#pragma once

#include "ProcessorFeatures.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cmath>

/** A two-channel topology-preserving state-variable filter (low-pass, high-pass or band-pass).

    Coefficients are set once per block; processing is a few multiplications per sample and never allocates.

    Two ways through a block give the same filter: `process` steps sample by sample, `processInSteps` moves the
    state six samples at a time (the six outputs and the state six samples on are linear in the state and the
    six inputs, which makes one product of a small matrix with them). The steps hold both channels side by side,
    the left in the lower four lanes of a register and the right in the upper four, so that the one matrix serves
    both. They are several times faster where the processor has AVX2 and FMA, and `process` is faster where it has
    not, which is where the steps fall back to it.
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

    void setType (Type newType) noexcept
    {
        if (newType != type)
        {
            stepSamples = 0;
            tailSamples = 0;
        }

        type = newType;
    }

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
        if (numChannels <= 0)
            return;

        auto* left = channels[0];
        auto* right = numChannels > 1 ? channels[1] : nullptr;

        if (highCutoff)
            processType<true> (left, right, numSamples);
        else
            processType<false> (left, right, numSamples);
    }

    /** Filters both channels in place as process does, to within rounding, six samples to a step. */
    void processInSteps (float* left, float* right, int numSamples) noexcept;

    /** True when processInSteps takes its steps with the present coefficients: the processor has AVX2 and FMA and
        the cutoff lies where the steps hold to the sample-by-sample filter. Otherwise it runs process.
    */
    bool takesSteps() const noexcept        { return steppable && processor_features::hasAvx2AndFma(); }

    /** Samples a step of processInSteps moves the state by. */
    static constexpr int samplesPerStep = 6;

    /** A block of quads: eight quads of four samples of the left channel, each followed by the same four samples
        of the right.
    */
    static constexpr int samplesPerQuad = 4;
    static constexpr int quadBlockSamples = 32;

    /** What a block of quads steps with, where takesSteps(): the columns of its steps, brought up to date with
        the coefficients, and the state, which the caller moves on over the block (svf_steps::stepBlockOfQuads),
        filtering the two channels as processInSteps would. For a voice that makes its block quad by quad and
        filters it on the way into the output.
    */
    struct QuadBlockSteps;
    QuadBlockSteps beginQuadBlock() noexcept;

    /** Steps of a block of quads: five of six samples and one of two. */
    static constexpr int quadBlockLastStep = quadBlockSamples % samplesPerStep;

    /** The columns of a step of up to six samples, each once for either channel: the left's four rows, then the
        same four for the right. The second half of a step holds, for each channel, two outputs in its lanes 0 and
        1 and the change of the two states in lanes 2 and 3, where the state itself is kept.
    */
    struct StepColumns
    {
        using Column = std::array<float, 8>;

        // The outputs of samples 0 to 3 from each of the two states, then from each of inputs 0 to 3.
        alignas (32) std::array<Column, 6> first {};

        // The outputs of samples 4 and 5 and the change of the two states over the step, from each of the two
        // states, then from each of inputs 0 to 5.
        alignas (32) std::array<Column, 8> second {};
    };

    struct QuadBlockSteps
    {
        const StepColumns& full;
        const StepColumns& tail;
        std::array<float, 2>& state1;
        std::array<float, 2>& state2;
    };

private:
    template <bool high>
    void processType (float* left, float* right, int numSamples) noexcept
    {
        switch (type)
        {
            case Type::lowPass:   processPair<Type::lowPass, high> (left, right, numSamples); break;
            case Type::highPass:  processPair<Type::highPass, high> (left, right, numSamples); break;
            case Type::bandPass:
            default:              processPair<Type::bandPass, high> (left, right, numSamples); break;
        }
    }

    /** One sample of the filter from its two states, in double precision for the steps' columns or in single
        precision as it plays. The two forms are the same filter. Up to a quarter of the rate the high-pass comes
        first and the band-pass state carries on with a share of 1 of itself. Above it g grows without bound and h
        falls to 1 / g^2: that share is h, and left to come out of 1 - g h (damping + g) it drowns in the rounding
        of single precision, which then feeds back as noise or an endless burst; there the states' shares come in
        as the coefficients h, g h and g^2 h themselves.
    */
    template <Type mode, bool high, typename Value>
    static Value stepOnce (Value in, Value& s1, Value& s2, Value gain, Value normaliser, Value damp, Value feedback,
                           Value bandShare, Value lowShare) noexcept
    {
        if constexpr (high)
        {
            const auto fromInput = in - s2;
            const auto bandPass = normaliser * s1 + bandShare * fromInput;
            const auto lowPass = s2 + bandShare * s1 + lowShare * fromInput;
            s1 = bandPass + bandPass - s1;
            s2 = lowPass + lowPass - s2;

            if constexpr (mode == Type::lowPass)
                return lowPass;
            else if constexpr (mode == Type::highPass)
                return in - damp * bandPass - lowPass;
            else
                return bandPass;
        }
        else
        {
            const auto highPass = normaliser * (in - s1 * feedback - s2);
            const auto bandPass = highPass * gain + s1;
            s1 = highPass * gain + bandPass;
            const auto lowPass = bandPass * gain + s2;
            s2 = bandPass * gain + lowPass;
            return mode == Type::lowPass ? lowPass : (mode == Type::highPass ? highPass : bandPass);
        }
    }

    // Both channels in one pass: each sample's steps wait on the one before, so two independent channels side
    // by side keep the processor busy while one of them waits.
    template <Type mode, bool high>
    void processPair (float* left, float* right, int numSamples) noexcept
    {
        auto s1Left = state1[0], s2Left = state2[0];
        auto s1Right = state1[1], s2Right = state2[1];
        const auto feedback = damping + g;

        const auto step = [this, feedback] (float in, float& s1, float& s2) noexcept
        {
            return stepOnce<mode, high> (in, s1, s2, g, h, damping, feedback, gh, ggh);
        };

        if (right != nullptr)
        {
            for (int i = 0; i < numSamples; ++i)
            {
                left[i] = step (left[i], s1Left, s2Left);
                right[i] = step (right[i], s1Right, s2Right);
            }
        }
        else
        {
            for (int i = 0; i < numSamples; ++i)
                left[i] = step (left[i], s1Left, s2Left);
        }

        // Flush states that have decayed to denormal size.
        const auto flush = [] (float x) { return std::abs (x) < 1.0e-15f ? 0.0f : x; };
        state1[0] = flush (s1Left);
        state2[0] = flush (s2Left);

        if (right != nullptr)
        {
            state1[1] = flush (s1Right);
            state2[1] = flush (s2Right);
        }
    }

    void updateCoefficients() noexcept
    {
        g = (float) std::tan (juce::MathConstants<double>::pi * (double) cutoff / sampleRate);
        h = 1.0f / (1.0f + damping * g + g * g);
        gh = g * h;
        ggh = g * gh;
        highCutoff = g > 1.0f;
        stepSamples = 0;
        tailSamples = 0;
        steppable = (double) cutoff <= maxSteppedCutoffShare * sampleRate;
    }

    // Above this share of the rate the sample-by-sample form runs instead: there the tangent grows without bound,
    // and the steps are held to that form only below it.
    static constexpr double maxSteppedCutoffShare = 0.46;

    /** Fills the columns of a step of `samples` samples (1 to samplesPerStep) for the present coefficients. */
    void computeStepColumns (StepColumns& columns, int samples) const noexcept;

    /** Brings the full step's columns, and those of a shorter last step of `lastStepSamples` when it is above 0,
        up to date with the coefficients.
    */
    void prepareSteps (int lastStepSamples) noexcept;

    Type type = Type::lowPass;
    double sampleRate = 44100.0;
    float cutoff = 1000.0f;
    float damping = 1.41421356f;
    float g = 0.0f;
    float h = 1.0f;
    float gh = 0.0f, ggh = 0.0f;
    bool highCutoff = false;  // above a quarter of the rate: the states' shares as coefficients (see stepOnce)
    std::array<float, 2> state1 {}, state2 {};

    // The full step's columns and those of the shorter step that ends a block, made when first needed after the
    // coefficients change; a size of 0 marks columns out of date.
    StepColumns fullStep, tailStep;
    int stepSamples = 0;
    int tailSamples = 0;
    bool steppable = true;
};

inline StereoStateVariableFilter::QuadBlockSteps StereoStateVariableFilter::beginQuadBlock() noexcept
{
    jassert (takesSteps());

    if (stepSamples != samplesPerStep || tailSamples != quadBlockLastStep)
        prepareSteps (quadBlockLastStep);

    return { fullStep, tailStep, state1, state2 };
}
