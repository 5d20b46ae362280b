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

float NBSamplerVoice::computeGainTarget (const NBSamplerSound& sound) const noexcept
{
    if (mixSettings != nullptr && ! mixSettings->audible.load (std::memory_order_relaxed))
        return 0.0f;

    const auto volumeDb = mixSettings != nullptr ? mixSettings->volumeDb.load (std::memory_order_relaxed) : 0.0f;
    const auto totalDb = sound.getValue (Parameter::gainDb) + sound.getValue (Parameter::sampleGainDb) + volumeDb;

    return totalDb > silenceFloorDb ? juce::Decibels::decibelsToGain (totalDb, silenceFloorDb) : 0.0f;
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

    const auto length = samplerSound->getLength();
    const auto end = samplerSound->getPlayEnd();
    const auto trimStart = samplerSound->getTrimStart();
    auto start = std::floor (trimStart + samplerSound->getValue (Parameter::playStart) * juce::jmax (end - trimStart, 0.0));
    start = juce::jlimit (0.0, (double) juce::jmax (end, 0), start);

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

    if (sound == nullptr || getCurrentlyPlayingSound() == nullptr)
        return;

    const auto* decoded = sound->getSample();
    const auto blockNote = getCurrentlyPlayingNote();

    scratch.clear (0, numSamples);

    const auto end = (double) sound->getPlayEnd();
    const auto looping = sound->isOn (Parameter::loopEnabled) && end > 0.0;
    const auto loopStart = juce::jlimit (0.0, juce::jmax (end, 0.0), sound->getTrimStart());
    const auto loopLength = end - loopStart;
    const auto fadeLength = juce::jmax (outputRate * endFadeSeconds, 1.0);

    const auto* left = decoded->audio.getReadPointer (0);
    const auto* right = decoded->audio.getNumChannels() > 1 ? decoded->audio.getReadPointer (1) : left;
    auto* outLeft = scratch.getWritePointer (0);
    auto* outRight = scratch.getWritePointer (1);

    const auto pitchEnvAmount = sound->getValue (Parameter::pitchEnvAmount);
    const auto basePitch = playedNote - sound->getValue (Parameter::playbackRootNote);
    const auto followsPitchEnvelope = pitchEnvAmount != 0.0f;
    const auto steadyIncrement = (double) semitonesToRatio (basePitch) * rateRatio;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto index = (int) position;
        const auto fraction = (float) (position - index);
        const auto l = left[index] + fraction * (left[index + 1] - left[index]);
        const auto r = right[index] + fraction * (right[index + 1] - right[index]);

        const auto c = chokeEnvelope.getNextSample();
        const auto a = ampEnvelope.getNextSample();

        if (chokeEnvelope.isIdle() || ampEnvelope.isIdle())
        {
            stopNow();
            break;
        }

        auto g = juce::jmin (c, a);

        if (! looping && increment > 0.0)
        {
            const auto remaining = (end - position) / increment;

            if (remaining < fadeLength)
                g *= (float) juce::jmax (remaining / fadeLength, 0.0);
        }

        outLeft[i] = l * velocityLeft * g;
        outRight[i] = r * velocityRight * g;

        const auto p = pitchEnvelope.getNextSample();
        increment = followsPitchEnvelope ? (double) semitonesToRatio (p * pitchEnvAmount + basePitch) * rateRatio
                                         : steadyIncrement;
        position += increment;

        if (position > end)
        {
            if (looping && loopLength > 0.0)
            {
                // The loop stays inside the trimmed part: the audio trimmed away at the front is never heard.
                position = loopStart + std::fmod (position - loopStart, loopLength);
            }
            else
            {
                stopNow();
                break;
            }
        }
    }

    const auto length = decoded->length;
    playPositionFraction.store ((float) (position / (length < 2 ? 1.0 : (double) length)), std::memory_order_relaxed);
    publishDisplay();

    updateFilter (*sound, numSamples);

    gain.setTargetValue (computeGainTarget (*sound));
    panner.setPan (sound->getValue (Parameter::pan));

    if (! filterBypassed)
        filter.process (scratch.getArrayOfWritePointers(), numScratchChannels, numSamples);

    applyGain (outLeft, outRight, numSamples);
    panner.process (outLeft, outRight, numSamples);

    auto sumOfSquares = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        sumOfSquares += outLeft[i] * outLeft[i] + outRight[i] * outRight[i];

        if ((outLeft[i] >= 0.0f) != (lastMeterSample >= 0.0f))
            ++meterZeroCrossings;

        lastMeterSample = outLeft[i];
    }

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

    if (! filterBypassed)
    {
        filter.setCutoffAndResonance (juce::jlimit (minCutoffHz, maxCutoff, std::exp (logCutoff)), resonance);
    }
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
