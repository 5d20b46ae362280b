#include "SamplerEnvelope.h"

#include "ShapeCurve.h"

#include <algorithm>

namespace
{
    double stepFor (float seconds, double sampleRate) noexcept
    {
        return seconds > 0.0f && sampleRate > 0.0 ? 1.0 / ((double) seconds * sampleRate) : 0.0;
    }

    float clamp01 (float x) noexcept
    {
        return std::clamp (x, 0.0f, 1.0f);
    }
}

void SamplerEnvelope::setSampleRate (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    recomputeRates();
}

void SamplerEnvelope::setParameters (const EnvelopeParameters& newParameters) noexcept
{
    parameters = newParameters;
    recomputeRates();
}

void SamplerEnvelope::recomputeRates() noexcept
{
    attackStep = stepFor (parameters.attack, sampleRate);
    decayStep = stepFor (parameters.decay, sampleRate);
    releaseStep = stepFor (parameters.release, sampleRate);
    hasDecayStage = decayStep > 0.0;

    const auto stuck = (stage == Stage::attack && attackStep <= 0.0)
                    || (stage == Stage::decay && (! hasDecayStage || phase >= 1.0))
                    || (stage == Stage::sustain && parameters.hold <= 0.0f)
                    || (stage == Stage::release && releaseStep <= 0.0);

    if (stuck)
        advanceStage();
}

void SamplerEnvelope::start() noexcept
{
    parameters.sustain = std::min (parameters.sustain, maxSustainLevel);
    recomputeRates();

    if (attackStep > 0.0)
    {
        level = 0.0f;
        enterStage (Stage::attack);
    }
    else if (hasDecayStage)
    {
        level = 1.0f;
        enterStage (Stage::decay);
    }
    else
    {
        level = parameters.sustain;
        enterStage (Stage::sustain);
    }
}

void SamplerEnvelope::enterStage (Stage newStage) noexcept
{
    stage = newStage;
    phase = 0.0;
    samplesToExactPoint = 0;
    rampPerSample = 0.0f;
    holdRunning = false;
    holdCountdown = 0.0;
}

void SamplerEnvelope::advanceStage() noexcept
{
    switch (stage)
    {
        case Stage::attack:
            enterStage (hasDecayStage ? Stage::decay : Stage::sustain);
            break;

        case Stage::decay:
            enterStage (Stage::sustain);
            break;

        case Stage::sustain:
            if (parameters.oneShot)
            {
                releaseStartLevel = level;
                enterStage (Stage::release);
            }
            break;

        case Stage::release:
            level = 0.0f;
            enterStage (Stage::idle);
            break;

        case Stage::idle:
        default:
            break;
    }
}

double SamplerEnvelope::holdSamples() const noexcept
{
    return (double) parameters.hold * sampleRate;
}

float SamplerEnvelope::followSegment (double step, float curve, bool rising, float from, float to) noexcept
{
    if (curve == 0.0f)
        return from + (to - from) * clamp01 ((float) phase);

    if (samplesToExactPoint <= 0)
    {
        const auto exact = from + (to - from) * shapeCurve ((float) phase, curve, rising);
        const auto aheadPhase = std::min (phase + curveStepSamples * step, 1.0);
        const auto ahead = from + (to - from) * shapeCurve ((float) aheadPhase, curve, rising);

        rampPerSample = (ahead - exact) / (float) curveStepSamples;
        samplesToExactPoint = curveStepSamples - 1;
        return exact;
    }

    --samplesToExactPoint;
    return level + rampPerSample;
}

float SamplerEnvelope::computeNextSample() noexcept
{
    switch (stage)
    {
        case Stage::attack:
            phase += attackStep;

            if (phase >= 1.0)
            {
                level = 1.0f;
                advanceStage();
            }
            else
            {
                level = followSegment (attackStep, parameters.attackCurve, true, 0.0f, 1.0f);
            }
            break;

        case Stage::decay:
            phase += decayStep;

            if (phase >= 1.0)
            {
                level = parameters.sustain;
                advanceStage();
            }
            else
            {
                level = followSegment (decayStep, parameters.decayCurve, false, 1.0f, parameters.sustain);
            }
            break;

        case Stage::sustain:
            level = parameters.sustain;

            if (parameters.oneShot)
            {
                const auto holdLength = holdSamples();

                if (! holdRunning)
                {
                    holdRunning = true;
                    holdCountdown = holdLength;
                }
                else
                {
                    holdCountdown -= 1.0;
                }

                if (parameters.holdTilt != 0.0f && holdLength > 0.0)
                {
                    const auto target = clamp01 (parameters.sustain + parameters.holdTilt);
                    const auto travelled = clamp01 ((float) (1.0 - holdCountdown / holdLength));
                    level = parameters.sustain + (target - parameters.sustain) * travelled;
                }

                if (holdCountdown <= 0.0)
                    advanceStage();
            }
            break;

        case Stage::release:
            if (releaseStep <= 0.0)
            {
                level = 0.0f;
                enterStage (Stage::idle);
                break;
            }

            phase += releaseStep;

            if (phase >= 1.0)
            {
                level = 0.0f;
                enterStage (Stage::idle);
                break;
            }

            level = followSegment (releaseStep, parameters.releaseCurve, false, releaseStartLevel, 0.0f);

            if (level <= 0.0f)
            {
                level = 0.0f;
                enterStage (Stage::idle);
            }
            break;

        case Stage::idle:
        default:
            level = 0.0f;
            break;
    }

    return level;
}

float SamplerEnvelope::advance (int numSamples) noexcept
{
    if (numSamples <= 0)
        return level;

    if ((stage == Stage::sustain && ! parameters.oneShot) || stage == Stage::idle)
        return getNextSample();

    // A straight segment that does not end within these samples is a line: jump along it at once.
    const auto step = stage == Stage::attack ? attackStep : (stage == Stage::decay ? decayStep : (stage == Stage::release ? releaseStep : 0.0));
    const auto curve = stage == Stage::attack ? parameters.attackCurve
                                              : (stage == Stage::decay ? parameters.decayCurve : parameters.releaseCurve);

    if (stage != Stage::sustain && curve == 0.0f && step > 0.0 && phase + (numSamples + 1) * step < 1.0)
    {
        phase += numSamples * step;
        const auto x = (float) phase;

        if (stage == Stage::attack)
            level = x;
        else if (stage == Stage::decay)
            level = 1.0f - x * (1.0f - parameters.sustain);
        else
            level = (1.0f - x) * releaseStartLevel;

        if (stage == Stage::release && level <= 0.0f)
            reset();

        return level;
    }

    auto last = level;

    for (int i = 0; i < numSamples; ++i)
        last = getNextSample();

    return last;
}

bool SamplerEnvelope::advanceAlongLine (int numSamples, float& first, float& slope) noexcept
{
    if (numSamples <= 0)
        return false;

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

    const auto step = stage == Stage::attack ? attackStep : (stage == Stage::decay ? decayStep : releaseStep);
    const auto curve = stage == Stage::attack ? parameters.attackCurve
                                              : (stage == Stage::decay ? parameters.decayCurve : parameters.releaseCurve);

    // The stage must go on past these samples (the same margin as advance takes).
    if (step <= 0.0 || phase + (numSamples + 1) * step >= 1.0)
        return false;

    const auto from = stage == Stage::attack ? 0.0f : (stage == Stage::decay ? 1.0f : releaseStartLevel);
    const auto to = stage == Stage::attack ? 1.0f : (stage == Stage::decay ? parameters.sustain : 0.0f);

    // Between two exact points a curve moves by the same amount every sample.
    if (curve != 0.0f && samplesToExactPoint < numSamples)
        return false;

    const auto firstValue = curve == 0.0f ? from + (to - from) * (float) (phase + step) : level + rampPerSample;
    const auto change = curve == 0.0f ? (to - from) * (float) step : rampPerSample;

    // A release that reaches silence ends the envelope: that sample is left to the per-sample steps.
    if (stage == Stage::release && (firstValue <= 0.0f || firstValue + (float) (numSamples - 1) * change <= 0.0f))
        return false;

    first = firstValue;
    slope = change;
    phase += numSamples * step;

    if (curve == 0.0f)
    {
        level = from + (to - from) * (float) phase;
    }
    else
    {
        samplesToExactPoint -= numSamples;
        level += (float) numSamples * rampPerSample;
    }

    return true;
}

void SamplerEnvelope::requestRelease() noexcept
{
    if (stage == Stage::idle || parameters.oneShot)
        return;

    if (releaseStep > 0.0)
    {
        releaseStartLevel = level;
        enterStage (Stage::release);
    }
    else
    {
        reset();
    }
}

void SamplerEnvelope::reset() noexcept
{
    level = 0.0f;
    enterStage (Stage::idle);
}

SamplerEnvelope::Snapshot SamplerEnvelope::getSnapshot() const noexcept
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

    snapshot.progress = clamp01 (snapshot.progress);
    return snapshot;
}
