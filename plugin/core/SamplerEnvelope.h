#pragma once

#include "EnvelopeParameters.h"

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
};
