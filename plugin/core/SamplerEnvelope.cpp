/*
 * Turns envelope times, levels and curves into one level per sample. Each segment time becomes a
 * phase step; computeNextSample adds it to the phase, derives the level and moves on once the
 * phase reaches 1. Stage changes go through enterStage, which clears the per-stage state and
 * refreshes the line that the header's block steps jump along. The sample rate and parameters
 * belong before start, which picks its first stage from the steps they give.
 */
#include "SamplerEnvelope.h"

#include "ShapeCurve.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Phase per sample, so that the phase runs from 0 to 1 in the given time: 0.5 s at 44100 Hz
    // gives 1/22050. A zero, negative or NaN time gives 0, which means the segment is skipped.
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

    // Curves and tilt come from files and other peers: one that is no number is none, or every level of its
    // segment would be no number
    for (auto* shape : { &parameters.attackCurve, &parameters.decayCurve, &parameters.releaseCurve, &parameters.holdTilt })
        if (std::isnan (*shape))
            *shape = 0.0f;

    recomputeRates();
}

// The phase is kept, so a segment already running goes on from the same fraction at its new speed.
void SamplerEnvelope::recomputeRates() noexcept
{
    attackStep = stepFor (parameters.attack, sampleRate);
    decayStep = stepFor (parameters.decay, sampleRate);
    releaseStep = stepFor (parameters.release, sampleRate);
    hasDecayStage = decayStep > 0.0;

    // A stage whose step has just become 0 would never move its phase to the end, so it is left
    // here. For a gated sustain this changes nothing, because advanceStage leaves sustain only for
    // a one-shot.
    const auto stuck = (stage == Stage::attack && attackStep <= 0.0)
                    || (stage == Stage::decay && (! hasDecayStage || phase >= 1.0))
                    || (stage == Stage::sustain && holdSamples() <= 0.0)
                    || (stage == Stage::release && releaseStep <= 0.0);

    if (stuck)
        advanceStage();

    updateLine();
}

void SamplerEnvelope::updateLine() noexcept
{
    // Stays 0 for a curved, held or idle stage, which tells the block steps that there is no line
    // to jump along.
    lineStep = 0.0;

    switch (stage)
    {
        case Stage::attack:
            lineFrom = 0.0f;
            lineDelta = 1.0f;
            lineStep = parameters.attackCurve == 0.0f ? attackStep : 0.0;
            break;

        case Stage::decay:
            lineFrom = 1.0f;
            lineDelta = parameters.sustain - 1.0f;
            lineStep = parameters.decayCurve == 0.0f ? decayStep : 0.0;
            break;

        case Stage::release:
            lineFrom = releaseStartLevel;
            lineDelta = 0.0f - releaseStartLevel;
            lineStep = parameters.releaseCurve == 0.0f ? releaseStep : 0.0;
            break;

        case Stage::idle:
        case Stage::sustain:
        default:
            break;
    }

    lineStep = lineStep > 0.0 ? lineStep : 0.0;
}

void SamplerEnvelope::start() noexcept
{
    // A level from a file or another peer may be any number: one below 0 (or none) holds at silence
    parameters.sustain = parameters.sustain > 0.0f ? std::min (parameters.sustain, maxSustainLevel) : 0.0f;
    // Comes after the sustain limit, and the stage choice below reads the steps it computes.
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
        // With neither attack nor decay the level starts at sustain; a one-shot without a hold
        // gives one sample there and then enters its release.
        level = parameters.sustain;
        enterStage (Stage::sustain);
    }
}

// Leaves the level alone. Anyone entering the release must set releaseStartLevel first, because
// updateLine reads it here.
void SamplerEnvelope::enterStage (Stage newStage) noexcept
{
    stage = newStage;
    phase = 0.0;
    // Zero makes followSegment compute an exact point on the first sample of a curve instead of
    // using the previous segment's ramp.
    samplesToExactPoint = 0;
    rampPerSample = 0.0f;
    holdRunning = false;
    holdCountdown = 0.0;
    updateLine();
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


// Expects the phase to be advanced already and the result to be stored in level, since the ramp
// adds to the previous level.
float SamplerEnvelope::followSegment (double step, float curve, bool rising, float from, float to) noexcept
{
    if (curve == 0.0f)
        return from + (to - from) * clamp01 ((float) phase);

    if (samplesToExactPoint <= 0)
    {
        const auto exact = from + (to - from) * shapeCurve ((float) phase, curve, rising);
        // The point 32 samples on, held at the segment's end so that the curve is not read past
        // it.
        const auto aheadPhase = std::min (phase + curveStepSamples * step, 1.0);
        const auto ahead = from + (to - from) * shapeCurve ((float) aheadPhase, curve, rising);

        rampPerSample = (ahead - exact) / (float) curveStepSamples;
        // The exact sample counts as the first of 32, so 31 ramp steps follow before the next
        // exact point.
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
            // The phase moves before the level is read: a straight attack with a step of 0.25
            // gives 0.25, 0.5, 0.75 and 1.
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
                    // The first sample only loads the countdown. A hold of 3 samples counts 3, 2,
                    // 1, 0 and so gives four samples before the release.
                    holdCountdown = holdLength;
                }
                else
                {
                    holdCountdown -= 1.0;
                }

                if (parameters.holdTilt != 0.0f && holdLength > 0.0)
                {
                    // Halfway through the hold, a sustain of 0.5 with a tilt of 0.3 gives 0.65 on
                    // the way to 0.8.
                    const auto target = clamp01 (parameters.sustain + parameters.holdTilt);
                    const auto travelled = clamp01 ((float) (1.0 - holdCountdown / holdLength));
                    level = parameters.sustain + (target - parameters.sustain) * travelled;
                }

                // Checked after the tilt, because advanceStage takes the current level as the
                // start of the release.
                if (holdCountdown <= 0.0)
                    advanceStage();
            }
            break;

        case Stage::release:
            // A one-shot without a release time still enters this stage when its hold runs out,
            // and is silenced here.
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

            // A release that starts from silence ends on its first sample instead of running its
            // full time.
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



void SamplerEnvelope::requestRelease() noexcept
{
    if (stage == Stage::idle || parameters.oneShot)
        return;

    if (releaseStep > 0.0)
    {
        // The release can begin in any sounding stage: let go at 0.3 during the attack, it falls
        // from 0.3 over the full release time.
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

