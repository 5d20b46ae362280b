#pragma once

#include "EnvelopeParameters.h"

#include <algorithm>

/** An attack, decay, hold-on-sustain and release envelope with curved segments.

    Curved segments are computed exactly every 32 samples and followed linearly in between, which keeps the
    per-sample cost of a curve at one addition. Runs on the audio thread: nothing here allocates or locks.
*/
class SamplerEnvelope
{
public:
    enum class Stage
    {
        idle = -1,
        attack = 0,
        decay = 1,
        sustain = 2,
        release = 3
    };

    struct Snapshot
    {
        int stage = -1;
        float progress = 0.0f;
        float level = 0.0f;
    };

    void setSampleRate (double newSampleRate) noexcept;
    void setParameters (const EnvelopeParameters& newParameters) noexcept;
    const EnvelopeParameters& getParameters() const noexcept     { return parameters; }

    /** Starts the envelope from silence (or from full level when it has no attack). */
    void start() noexcept;

    float getNextSample() noexcept
    {
        // A held gated sustain and silence are most of a voice's life: keep them out of the full step.
        if (stage == Stage::sustain && ! parameters.oneShot)
            return level = parameters.sustain;

        if (stage == Stage::idle)
            return level = 0.0f;

        return computeNextSample();
    }

    /** Runs the envelope for a number of samples and returns the last value. */
    float advance (int numSamples) noexcept;

    /** When the next samples all lie on one straight piece of the current stage (a straight segment that goes on
        past them, the run between two exact points of a curve, or a held level), advances the envelope over them
        and gives the value of the first of them and the change from one to the next; the values are those that
        getNextSample would give. Otherwise changes nothing and returns false.
    */
    bool advanceAlongLine (int numSamples, float& first, float& slope) noexcept;

    /** The note ended: a gated envelope goes into its release; a one-shot one ignores it. */
    void requestRelease() noexcept;

    /** Silence at once. */
    void reset() noexcept;

    bool isIdle() const noexcept            { return stage == Stage::idle; }

    /** True while the level holds still until a release request: a gated envelope at its sustain. */
    bool isHolding() const noexcept         { return stage == Stage::sustain && ! parameters.oneShot; }
    Stage getStage() const noexcept         { return stage; }
    float getLevel() const noexcept         { return level; }
    Snapshot getSnapshot() const noexcept;

    /** Samples between two exact points of a curved segment. */
    static constexpr int curveStepSamples = 32;

    /** The sustain level is kept just below 1 so that a decay stage always has somewhere to go. */
    static constexpr float maxSustainLevel = 0.999999f;

private:
    float computeNextSample() noexcept;
    void recomputeRates() noexcept;
    void advanceStage() noexcept;
    void enterStage (Stage newStage) noexcept;
    float followSegment (double step, float curve, bool rising, float from, float to) noexcept;
    double holdSamples() const noexcept;

    EnvelopeParameters parameters;
    double sampleRate = 44100.0;

    double attackStep = 0.0;
    double decayStep = 0.0;
    double releaseStep = 0.0;
    bool hasDecayStage = false;

    Stage stage = Stage::idle;
    float level = 0.0f;
    double phase = 0.0;
    float releaseStartLevel = 0.0f;

    bool holdRunning = false;
    double holdCountdown = 0.0;

    int samplesToExactPoint = 0;
    float rampPerSample = 0.0f;

    // The straight piece that an attack, decay or release without a curve follows: its level is lineFrom +
    // lineDelta x phase, the phase moving by lineStep a sample. A lineStep of 0: the stage is no such piece.
    // Kept up to date with the stage and the parameters, so that a block's steps need not work it out again.
    double lineStep = 0.0;
    float lineFrom = 0.0f;
    float lineDelta = 0.0f;

    void updateLine() noexcept;
};

// Run once a block for every envelope of every voice: kept where the render can inline them.
inline double SamplerEnvelope::holdSamples() const noexcept
{
    // As with the other times, a hold that is no number is none: a one-shot's countdown must run out
    return parameters.hold > 0.0f ? (double) parameters.hold * sampleRate : 0.0;
}

[[gnu::always_inline]] inline float SamplerEnvelope::advance (int numSamples) noexcept
{
    if (numSamples <= 0)
        return level;

    if (stage == Stage::idle)
        return level = 0.0f;

    if (stage == Stage::sustain && ! parameters.oneShot)
        return level = parameters.sustain;

    // A straight segment that does not end within these samples is a line: jump along it at once.
    if (lineStep > 0.0 && phase + (numSamples + 1) * lineStep < 1.0)
    {
        phase += numSamples * lineStep;
        level = lineFrom + lineDelta * (float) phase;

        if (stage == Stage::release && level <= 0.0f)
            reset();

        return level;
    }

    auto last = level;

    for (int i = 0; i < numSamples; ++i)
        last = getNextSample();

    return last;
}

[[gnu::always_inline]] inline bool SamplerEnvelope::advanceAlongLine (int numSamples, float& first, float& slope) noexcept
{
    if (numSamples <= 0)
        return false;

    // A straight segment moves by the same amount every sample; it must go on past these samples (the same
    // margin as advance takes).
    if (lineStep > 0.0)
    {
        if (phase + (numSamples + 1) * lineStep >= 1.0)
            return false;

        const auto firstValue = lineFrom + lineDelta * (float) (phase + lineStep);
        const auto change = lineDelta * (float) lineStep;

        // A release that reaches silence ends the envelope: that sample is left to the per-sample steps.
        if (stage == Stage::release && (firstValue <= 0.0f || firstValue + (float) (numSamples - 1) * change <= 0.0f))
            return false;

        first = firstValue;
        slope = change;
        phase += numSamples * lineStep;
        level = lineFrom + lineDelta * (float) phase;
        return true;
    }

    if (stage == Stage::sustain)
    {
        if (! parameters.oneShot)
        {
            level = first = parameters.sustain;
            slope = 0.0f;
            return true;
        }

        // A one-shot hold without tilt holds its level while the countdown stays above zero; its first sample
        // only starts the countdown.
        if (parameters.holdTilt != 0.0f)
            return false;

        const auto countdownAfter = holdRunning ? holdCountdown - numSamples : holdSamples() - (numSamples - 1);

        if (countdownAfter <= 0.0)
            return false;

        holdRunning = true;
        holdCountdown = countdownAfter;
        level = first = parameters.sustain;
        slope = 0.0f;
        return true;
    }

    if (stage != Stage::attack && stage != Stage::decay && stage != Stage::release)
        return false;

    // A curved segment: between two exact points it moves by the same amount every sample.
    const auto step = stage == Stage::attack ? attackStep : (stage == Stage::decay ? decayStep : releaseStep);

    if (step <= 0.0 || phase + (numSamples + 1) * step >= 1.0 || samplesToExactPoint < numSamples)
        return false;

    const auto firstValue = level + rampPerSample;

    if (stage == Stage::release && (firstValue <= 0.0f || firstValue + (float) (numSamples - 1) * rampPerSample <= 0.0f))
        return false;

    first = firstValue;
    slope = rampPerSample;
    phase += numSamples * step;
    samplesToExactPoint -= numSamples;
    level += (float) numSamples * rampPerSample;
    return true;
}

[[gnu::always_inline]] inline SamplerEnvelope::Snapshot SamplerEnvelope::getSnapshot() const noexcept
{
    Snapshot snapshot;
    snapshot.stage = (int) stage;
    snapshot.level = level;

    switch (stage)
    {
        case Stage::attack:
        case Stage::decay:
            snapshot.progress = (float) phase;
            break;

        case Stage::sustain:
            if (parameters.oneShot && holdRunning && holdSamples() > 0.0)
                snapshot.progress = (float) (1.0 - holdCountdown / holdSamples());
            break;

        case Stage::release:
            snapshot.progress = releaseStartLevel <= 0.0f ? 1.0f : (float) phase;
            break;

        case Stage::idle:
        default:
            break;
    }

    snapshot.progress = std::clamp (snapshot.progress, 0.0f, 1.0f);
    return snapshot;
}
