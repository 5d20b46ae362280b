#include "NBSamplerVoice.h"

#include <cmath>

namespace
{
    using Parameter = NBSamplerSound::Parameter;

    constexpr double defaultOutputRate = 44100.0;
    constexpr int minScratchSamples = 32;
    constexpr int numScratchChannels = 2;

    constexpr double gainRampSeconds = 0.01;

    // Below this the sum of the level values is silence: no gain at all rather than a denormal one.
    constexpr float silenceFloorDb = -100.0f;

    // The filter's cutoff and resonance glide over about 3 ms so that envelope and macro moves do not zip.
    constexpr double filterSmoothingSeconds = 0.003;
    constexpr float minCutoffHz = 1.0f;
    constexpr float nyquistMarginHz = 2.0f;
    constexpr float minResonance = 1.0f;

    constexpr float monoMixGain = 0.5f;

    std::atomic<juce::int64> noteOnCounter { 0 };

    float semitonesToRatio (float semitones) noexcept
    {
        return std::exp2 (semitones / 12.0f);
    }
}

NBSamplerVoice::NBSamplerVoice()
{
    prepare (defaultOutputRate, minScratchSamples);
}

void NBSamplerVoice::prepare (double sampleRate, int blockSize)
{
    outputRate = sampleRate > 0.0 ? sampleRate : defaultOutputRate;
    setCurrentPlaybackSampleRate (outputRate);

    const auto scratchSamples = juce::jmax (blockSize, minScratchSamples);

    filter.setSampleRate (outputRate);
    filter.reset();
    gain.reset (outputRate, gainRampSeconds);
    panner.setSampleRate (outputRate);

    for (auto* envelope : { &ampEnvelope, &chokeEnvelope, &pitchEnvelope, &filterEnvelope })
        envelope->setSampleRate (outputRate);

    nyquist = (float) (outputRate * 0.5);
    scratch.setSize (numScratchChannels, scratchSamples);
    scratch.clear();
}

bool NBSamplerVoice::canPlaySound (juce::SynthesiserSound* sound)
{
    return dynamic_cast<NBSamplerSound*> (sound) != nullptr;
}

float NBSamplerVoice::computeGainTarget (const NBSamplerSound& sound) noexcept
{
    if (mixSettings != nullptr && ! mixSettings->audible.load (std::memory_order_relaxed))
        return 0.0f;

    const auto volumeDb = mixSettings != nullptr ? mixSettings->volumeDb.load (std::memory_order_relaxed) : 0.0f;
    const auto totalDb = sound.getValue (Parameter::gainDb) + sound.getValue (Parameter::sampleGainDb) + volumeDb;

    // The level rarely changes between blocks; the power is taken only when it does.
    if (totalDb != lastGainDb)
    {
        lastGainDb = totalDb;
        lastGainLinear = totalDb > silenceFloorDb ? juce::Decibels::decibelsToGain (totalDb, silenceFloorDb) : 0.0f;
    }

    return lastGainLinear;
}

void NBSamplerVoice::startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound* sound, int)
{
    auto* samplerSound = dynamic_cast<NBSamplerSound*> (sound);

    if (samplerSound == nullptr || ! samplerSound->hasSample())
    {
        stopNow();
        return;
    }

    playingSound = samplerSound;

    const auto transpose = mixSettings != nullptr ? mixSettings->transpose.load (std::memory_order_relaxed) : 0.0f;
    playedNote = (float) midiNoteNumber + samplerSound->getValue (Parameter::samplePitch)
                   + samplerSound->getValue (Parameter::pitchFinetune) + transpose;
    noteFrequency = 440.0f * semitonesToRatio (playedNote - 69.0f);

    gain.setCurrentAndTargetValue (computeGainTarget (*samplerSound));
    panner.setPan (samplerSound->getValue (Parameter::pan));
    panner.jumpToTarget();

    filterBypassed = ! samplerSound->isOn (Parameter::filterEnabled);

    switch ((int) samplerSound->getValue (Parameter::filterType))
    {
        case 0:   filter.setType (StereoStateVariableFilter::Type::lowPass); break;
        case 1:   filter.setType (StereoStateVariableFilter::Type::highPass); break;
        default:  filter.setType (StereoStateVariableFilter::Type::bandPass); break;
    }

    filter.reset();
    firstBlock = true;

    // Positions are frames of the whole file, inside the decoded window [windowStart, end].
    const auto length = samplerSound->getLength();
    const auto windowStart = (double) samplerSound->getWindowStart();
    const auto end = (double) samplerSound->getPlayEnd();
    const auto trimStart = samplerSound->getTrimStart();
    auto start = std::floor (trimStart + samplerSound->getValue (Parameter::playStart) * juce::jmax (end - trimStart, 0.0));
    start = std::isfinite (start) ? juce::jlimit (windowStart, juce::jmax (end, windowStart), start) : trimStart;

    position = start;
    startPositionFraction.store (length < 1 ? -1.0f : (float) (start / length), std::memory_order_relaxed);
    displayNote.store (midiNoteNumber, std::memory_order_relaxed);
    noteOnOrder.store (++noteOnCounter, std::memory_order_relaxed);

    velocityLeft = velocity;
    velocityRight = velocity;
    rateRatio = samplerSound->getSampleRate() / outputRate;
    increment = semitonesToRatio (playedNote - samplerSound->getValue (Parameter::playbackRootNote)) * rateRatio;

    ampEnvelope.setParameters (samplerSound->getGainEnvelope());
    chokeEnvelope.setParameters (samplerSound->getChokeEnvelope());
    pitchEnvelope.setParameters (samplerSound->getPitchEnvelope());
    filterEnvelope.setParameters (samplerSound->getFilterEnvelope());

    for (auto* envelope : { &ampEnvelope, &chokeEnvelope, &pitchEnvelope, &filterEnvelope })
        envelope->start();

    publishDisplay();
}

void NBSamplerVoice::stopNote (float, bool allowTailOff)
{
    if (! allowTailOff)
    {
        stopNow();
        return;
    }

    ampEnvelope.requestRelease();
    pitchEnvelope.requestRelease();
    filterEnvelope.requestRelease();
}

void NBSamplerVoice::choke() noexcept
{
    chokeEnvelope.requestRelease();
}

void NBSamplerVoice::chokeWithFade (float fadeSeconds) noexcept
{
    auto parameters = chokeEnvelope.getParameters();
    parameters.release = fadeSeconds;
    parameters.sustain = juce::jmin (parameters.sustain, SamplerEnvelope::maxSustainLevel);
    chokeEnvelope.setParameters (parameters);
    chokeEnvelope.requestRelease();
}

void NBSamplerVoice::stopNow() noexcept
{
    clearCurrentNote();
    playingSound = nullptr;

    for (auto* envelope : { &ampEnvelope, &chokeEnvelope, &pitchEnvelope, &filterEnvelope })
        envelope->reset();
}

void NBSamplerVoice::pitchWheelMoved (int) {}
void NBSamplerVoice::controllerMoved (int, int) {}

NBSamplerVoice::MeterReading NBSamplerVoice::takeMeterReading() noexcept
{
    const MeterReading reading { meterSumOfSquares, meterZeroCrossings, meterSamples, meterNote };
    meterSumOfSquares = 0.0f;
    meterZeroCrossings = 0;
    meterSamples = 0;
    meterNote = -1;
    return reading;
}

void NBSamplerVoice::renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples)
{
    // The engine asks for at most 32 samples; a direct caller may ask for more, which goes in scratch-sized steps.
    while (numSamples > 0 && playingSound != nullptr)
    {
        const auto chunk = juce::jmin (numSamples, scratch.getNumSamples());
        renderChunk (outputBuffer, startSample, chunk);
        startSample += chunk;
        numSamples -= chunk;
    }
}

void NBSamplerVoice::renderChunk (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples)
{
    auto* sound = playingSound;

    if (sound == nullptr)
        return;

    const auto* decoded = sound->getSample();
    const auto blockNote = getCurrentlyPlayingNote();

    // The loop below counts frames of the decoded window, whose frame 0 is frame `windowStart` of the file;
    // `position` keeps counting frames of the file.
    const auto windowStart = (double) decoded->firstFrame;
    const auto endFrame = sound->getPlayEnd() - decoded->firstFrame;
    const auto end = (double) endFrame;
    const auto loopStart = juce::jlimit (0.0, end, sound->getTrimStart() - windowStart);
    const auto loopLength = end - loopStart;
    const auto wraps = sound->isOn (Parameter::loopEnabled) && loopLength > 0.0;
    const auto fadeLength = juce::jmax (outputRate * endFadeSeconds, 1.0);

    const auto* left = decoded->audio.getReadPointer (0);
    const auto* right = decoded->audio.getNumChannels() > 1 ? decoded->audio.getReadPointer (1) : left;

    // In a loop the frame after the last one before the loop end is the loop start: interpolation there
    // leans toward the loop start's value, not toward the audio after the end.
    const auto valueAt = [] (const float* data, double at) noexcept
    {
        const auto index = (int) at;
        const auto fraction = (float) (at - (double) index);
        return data[index] + fraction * (data[index + 1] - data[index]);
    };

    const auto loopStartLeft = wraps ? valueAt (left, loopStart) : 0.0f;
    const auto loopStartRight = wraps ? valueAt (right, loopStart) : 0.0f;

    auto* outLeft = scratch.getWritePointer (0);
    auto* outRight = scratch.getWritePointer (1);

    const auto pitchEnvAmount = sound->getValue (Parameter::pitchEnvAmount);
    const auto basePitch = playedNote - sound->getValue (Parameter::playbackRootNote);
    const auto followsPitchEnvelope = pitchEnvAmount != 0.0f;
    const auto steadyIncrement = (double) semitonesToRatio (basePitch) * rateRatio;

    // Without a pitch envelope the step is the same for the whole block, and so is the point where the end fade
    // begins; the envelope itself still runs for the display.
    if (! followsPitchEnvelope)
    {
        increment = steadyIncrement;
        pitchEnvelope.advance (numSamples);
    }

    const auto fadeStartPosition = end - fadeLength * steadyIncrement;
    const auto gainLeft = velocityLeft;
    const auto gainRight = velocityRight;

    // Locals, so that the compiler need not write them back after every store into the scratch buffer.
    auto pos = position - windowStart;
    auto step = increment;

    auto renderedSamples = 0;

    // A held note far from its end: the gain is constant and no sample needs the end or loop tests, nor
    // reads a frame at or past the loop end.
    const auto steadyBlock = ! followsPitchEnvelope && chokeEnvelope.isHolding() && ampEnvelope.isHolding()
                              && pos + (numSamples + 1) * step < (wraps ? end - 1.0 : fadeStartPosition);

    if (steadyBlock)
    {
        const auto g = juce::jmin (chokeEnvelope.getNextSample(), ampEnvelope.getNextSample());
        const auto leftGain = gainLeft * g;
        const auto rightGain = gainRight * g;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto index = (int) pos;
            const auto fraction = (float) (pos - (double) index);
            outLeft[i] = (left[index] + fraction * (left[index + 1] - left[index])) * leftGain;
            outRight[i] = (right[index] + fraction * (right[index + 1] - right[index])) * rightGain;
            pos += step;
        }

        renderedSamples = numSamples;
    }

    for (; renderedSamples < numSamples; ++renderedSamples)
    {
        const auto i = renderedSamples;
        const auto index = (int) pos;
        const auto fraction = (float) (pos - (double) index);
        const auto atLoopEnd = wraps && index + 1 >= endFrame;
        const auto nextLeft = atLoopEnd ? loopStartLeft : left[index + 1];
        const auto nextRight = atLoopEnd ? loopStartRight : right[index + 1];
        const auto l = left[index] + fraction * (nextLeft - left[index]);
        const auto r = right[index] + fraction * (nextRight - right[index]);

        const auto c = chokeEnvelope.getNextSample();
        const auto a = ampEnvelope.getNextSample();

        if (chokeEnvelope.isIdle() || ampEnvelope.isIdle())
        {
            stopNow();
            break;
        }

        auto g = juce::jmin (c, a);

        if (! wraps && step > 0.0 && (followsPitchEnvelope || pos > fadeStartPosition))
        {
            const auto remaining = (end - pos) / step;

            if (remaining < fadeLength)
                g *= (float) juce::jmax (remaining / fadeLength, 0.0);
        }

        outLeft[i] = l * gainLeft * g;
        outRight[i] = r * gainRight * g;

        if (followsPitchEnvelope)
            step = (double) semitonesToRatio (pitchEnvelope.getNextSample() * pitchEnvAmount + basePitch) * rateRatio;

        pos += step;

        // A loop's end is its start again; without a loop the frame at the end still plays.
        if (wraps ? pos >= end : pos > end)
        {
            if (wraps)
            {
                // The loop stays inside the trimmed part: the audio trimmed away at the front is never heard.
                pos = loopStart + std::fmod (pos - loopStart, loopLength);
            }
            else
            {
                stopNow();
                ++renderedSamples;
                break;
            }
        }
    }

    position = pos + windowStart;
    increment = step;

    if (renderedSamples < numSamples)
        scratch.clear (renderedSamples, numSamples - renderedSamples);

    const auto length = decoded->length;
    playPositionFraction.store ((float) (position / (length < 2 ? 1.0 : (double) length)), std::memory_order_relaxed);
    publishDisplay();

    updateFilter (*sound, numSamples);

    gain.setTargetValue (computeGainTarget (*sound));
    panner.setPan (sound->getValue (Parameter::pan));

    if (! filterBypassed)
        filter.process (scratch.getArrayOfWritePointers(), numScratchChannels, numSamples);

    auto sumOfSquares = 0.0f;
    auto crossings = 0;
    auto wasPositive = lastMeterSample >= 0.0f;

    if (! gain.isSmoothing() && ! panner.isSmoothing())
    {
        // Settled gain and pan: one pass applies both and takes the meter readings.
        const auto leftGain = gain.getTargetValue() * panner.getLeftGain();
        const auto rightGain = gain.getTargetValue() * panner.getRightGain();

        for (int i = 0; i < numSamples; ++i)
        {
            outLeft[i] *= leftGain;
            outRight[i] *= rightGain;
            sumOfSquares += outLeft[i] * outLeft[i] + outRight[i] * outRight[i];
            const auto isPositive = outLeft[i] >= 0.0f;
            crossings += isPositive != wasPositive ? 1 : 0;
            wasPositive = isPositive;
        }
    }
    else
    {
        applyGain (outLeft, outRight, numSamples);
        panner.process (outLeft, outRight, numSamples);

        for (int i = 0; i < numSamples; ++i)
        {
            sumOfSquares += outLeft[i] * outLeft[i] + outRight[i] * outRight[i];
            const auto isPositive = outLeft[i] >= 0.0f;
            crossings += isPositive != wasPositive ? 1 : 0;
            wasPositive = isPositive;
        }
    }

    lastMeterSample = outLeft[numSamples - 1];
    meterZeroCrossings += crossings;
    meterSumOfSquares += sumOfSquares;
    meterSamples += numSamples;
    meterNote = blockNote;

    const auto numOutputChannels = outputBuffer.getNumChannels();

    if (numOutputChannels >= 2)
    {
        outputBuffer.addFrom (0, startSample, scratch, 0, 0, numSamples);
        outputBuffer.addFrom (1, startSample, scratch, 1, 0, numSamples);
    }
    else if (numOutputChannels == 1)
    {
        outputBuffer.addFrom (0, startSample, scratch, 0, 0, numSamples, monoMixGain);
        outputBuffer.addFrom (0, startSample, scratch, 1, 0, numSamples, monoMixGain);
    }
}

void NBSamplerVoice::updateFilter (const NBSamplerSound& sound, int numSamples) noexcept
{
    const auto envelopeValue = filterEnvelope.advance (numSamples);

    // The filter switch is taken at note start, so a bypassed filter stays bypassed for the whole note.
    if (filterBypassed)
        return;
    const auto maxCutoff = juce::jmax (minCutoffHz, nyquist - nyquistMarginHz);

    auto cutoff = sound.getValue (Parameter::filterCutoff) + sound.getValue (Parameter::filterKeyTracking) * noteFrequency;
    cutoff *= semitonesToRatio (envelopeValue * sound.getValue (Parameter::filterEnvAmount));
    cutoff = std::isfinite (cutoff) ? juce::jlimit (minCutoffHz, maxCutoff, cutoff) : maxCutoff;

    auto logCutoff = std::log (cutoff);
    auto resonance = juce::jmax (sound.getValue (Parameter::filterResonance), minResonance);

    if (! std::isfinite (resonance))
        resonance = minResonance;

    if (! firstBlock)
    {
        const auto k = (float) std::exp (-numSamples / (outputRate * filterSmoothingSeconds));
        logCutoff = smoothedLogCutoff + (logCutoff - smoothedLogCutoff) * (1.0f - k);
        resonance = smoothedResonance + (resonance - smoothedResonance) * (1.0f - k);
    }

    firstBlock = false;
    smoothedLogCutoff = logCutoff;
    smoothedResonance = resonance;

    filter.setCutoffAndResonance (juce::jlimit (minCutoffHz, maxCutoff, std::exp (logCutoff)), resonance);
}

void NBSamplerVoice::applyGain (float* left, float* right, int numSamples) noexcept
{
    if (! gain.isSmoothing())
    {
        const auto value = gain.getTargetValue();
        juce::FloatVectorOperations::multiply (left, value, numSamples);
        juce::FloatVectorOperations::multiply (right, value, numSamples);
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        const auto value = gain.getNextValue();
        left[i] *= value;
        right[i] *= value;
    }
}

void NBSamplerVoice::publishDisplay() noexcept
{
    const auto publish = [] (EnvelopeDisplay& display, const SamplerEnvelope& envelope)
    {
        const auto snapshot = envelope.getSnapshot();
        display.stage.store (snapshot.stage, std::memory_order_relaxed);
        display.progress.store (snapshot.progress, std::memory_order_relaxed);
        display.level.store (snapshot.level, std::memory_order_relaxed);
    };

    publish (ampDisplay, ampEnvelope);
    publish (pitchDisplay, pitchEnvelope);
    publish (filterDisplay, filterEnvelope);
}
