#include "NBSynthesiser.h"

#include <array>

namespace
{
    NBSamplerSound* samplerSoundOf (const juce::SynthesiserVoice& voice)
    {
        return dynamic_cast<NBSamplerSound*> (voice.getCurrentlyPlayingSound().get());
    }

    bool contains (const std::array<juce::SynthesiserVoice*, 128>& list, int count, const juce::SynthesiserVoice* voice)
    {
        for (int i = 0; i < count; ++i)
            if (list[(size_t) i] == voice)
                return true;

        return false;
    }
}

void NBSynthesiser::chokeVoice (juce::SynthesiserVoice& voice)
{
    // The stop rules below are chokes: the voice fades over its sound's choke time, and a one-shot envelope
    // cannot hold it.
    if (auto* samplerVoice = dynamic_cast<NBSamplerVoice*> (&voice))
        samplerVoice->choke();

    stopVoice (&voice, 1.0f, true);
}

void NBSynthesiser::noteOn (int midiChannel, int midiNoteNumber, float velocity)
{
    std::array<juce::SynthesiserVoice*, maxVoicesPerNote> startedInThisCall {};
    int numStarted = 0;

    for (auto* sound : sounds)
    {
        if (! sound->appliesToNote (midiNoteNumber) || ! sound->appliesToChannel (midiChannel))
            continue;

        auto* newSound = dynamic_cast<NBSamplerSound*> (sound);
        const auto newGroup = newSound != nullptr ? newSound->voiceGroup.load (std::memory_order_relaxed) : 0;

        auto* voice = findFreeVoice (sound, midiChannel, midiNoteNumber, isNoteStealingEnabled());

        for (auto* other : voices)
        {
            const auto startedHere = contains (startedInThisCall, numStarted, other);
            const auto active = other->isVoiceActive();
            auto* otherSound = active ? samplerSoundOf (*other) : nullptr;

            // Layered sounds of one note-on play together: a voice started by this call is not a retrigger.
            const auto retriggered = ! startedHere && other->getCurrentlyPlayingNote() == midiNoteNumber
                                      && other->isPlayingChannel (midiChannel);

            const auto sameGroup = newGroup != 0 && otherSound != nullptr
                                    && otherSound->voiceGroup.load (std::memory_order_relaxed) == newGroup;

            const auto cutOff = ! startedHere && newSound != nullptr && otherSound != nullptr
                                 && otherSound->soundId >= 0 && newSound->cutsSound (otherSound->soundId);

            if (active && (retriggered || sameGroup || cutOff))
                chokeVoice (*other);
        }

        if (voice == nullptr)
            continue;

        startVoice (voice, sound, midiChannel, midiNoteNumber, velocity);

        if (numStarted < maxVoicesPerNote)
            startedInThisCall[(size_t) numStarted++] = voice;
    }
}

void NBSynthesiser::noteOff (int midiChannel, int midiNoteNumber, float velocity, bool allowTailOff)
{
    for (auto* voice : voices)
    {
        if (voice->getCurrentlyPlayingNote() == midiNoteNumber && voice->isPlayingChannel (midiChannel))
        {
            voice->setKeyDown (false);
            stopVoice (voice, velocity, allowTailOff);
        }
    }
}

void NBSynthesiser::allNotesOff (int midiChannel, bool allowTailOff)
{
    for (auto* voice : voices)
        if (midiChannel <= 0 || voice->isPlayingChannel (midiChannel))
            voice->stopNote (1.0f, allowTailOff);
}

void NBSynthesiser::renderFixedBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi,
                                      int startSample, int numSamples)
{
    const auto end = startSample + numSamples;

    for (const auto metadata : midi)
    {
        if (metadata.samplePosition < startSample || metadata.samplePosition >= end)
            continue;

        const auto message = metadata.getMessage();

        if (message.isNoteOn())
            noteOn (message.getChannel(), message.getNoteNumber(), message.getFloatVelocity());
        else if (message.isNoteOff())
            noteOff (message.getChannel(), message.getNoteNumber(), message.getFloatVelocity(), true);
        else if (message.isAllNotesOff() || message.isAllSoundOff())
            allNotesOff (message.getChannel(), true);
    }

    renderVoices (buffer, startSample, numSamples);
}

void NBSynthesiser::chokeAll (float fadeSeconds) noexcept
{
    for (auto* voice : voices)
        if (voice->isVoiceActive())
            if (auto* samplerVoice = dynamic_cast<NBSamplerVoice*> (voice))
                samplerVoice->chokeWithFade (fadeSeconds);
}

void NBSynthesiser::prepareVoices (double sampleRate, int blockSize, const InstrumentMixSettings* mixSettings)
{
    for (auto* voice : voices)
    {
        if (auto* samplerVoice = dynamic_cast<NBSamplerVoice*> (voice))
        {
            samplerVoice->prepare (sampleRate, blockSize);
            samplerVoice->setMixSettings (mixSettings);
        }
    }

    setCurrentPlaybackSampleRate (sampleRate);
}

NBSamplerVoice* NBSynthesiser::getSamplerVoice (int index) const noexcept
{
    // Only sampler voices are ever added to this synthesiser (addSamplerVoice), so no run-time check is needed
    // on the audio thread's meter pass.
    return static_cast<NBSamplerVoice*> (voices[index]);
}

void NBSynthesiser::addSamplerVoice (NBSamplerVoice* voice)
{
    addVoice (voice);
}

juce::SynthesiserVoice* NBSynthesiser::findFreeVoice (juce::SynthesiserSound* soundToPlay, int midiChannel,
                                                       int midiNoteNumber, bool stealIfNoneAvailable) const
{
    for (auto* voice : voices)
        if (! voice->isVoiceActive() && voice->canPlaySound (soundToPlay))
            return voice;

    return stealIfNoneAvailable ? findVoiceToSteal (soundToPlay, midiChannel, midiNoteNumber) : nullptr;
}

juce::SynthesiserVoice* NBSynthesiser::findVoiceToSteal (juce::SynthesiserSound* soundToPlay, int,
                                                          int midiNoteNumber) const
{
    // The framework's heuristics without its lock: take the oldest voice, preferring one on the same note,
    // then a released one, then one whose key is up, and protect the lowest and highest held notes.
    juce::SynthesiserVoice* low = nullptr;
    juce::SynthesiserVoice* top = nullptr;

    for (auto* voice : voices)
    {
        if (! voice->canPlaySound (soundToPlay) || voice->isPlayingButReleased())
            continue;

        const auto note = voice->getCurrentlyPlayingNote();

        if (low == nullptr || note < low->getCurrentlyPlayingNote())
            low = voice;

        if (top == nullptr || note > top->getCurrentlyPlayingNote())
            top = voice;
    }

    if (top == low)
        top = nullptr;

    const auto oldestWhere = [&] (auto&& accepts) -> juce::SynthesiserVoice*
    {
        juce::SynthesiserVoice* oldest = nullptr;

        for (auto* voice : voices)
            if (voice->canPlaySound (soundToPlay) && accepts (*voice)
                 && (oldest == nullptr || voice->wasStartedBefore (*oldest)))
                oldest = voice;

        return oldest;
    };

    const auto unprotected = [&] (const juce::SynthesiserVoice& v) { return &v != low && &v != top; };

    if (auto* v = oldestWhere ([&] (const juce::SynthesiserVoice& v) { return v.getCurrentlyPlayingNote() == midiNoteNumber; }))
        return v;

    if (auto* v = oldestWhere ([&] (const juce::SynthesiserVoice& v) { return unprotected (v) && v.isPlayingButReleased(); }))
        return v;

    if (auto* v = oldestWhere ([&] (const juce::SynthesiserVoice& v) { return unprotected (v) && ! v.isKeyDown(); }))
        return v;

    if (auto* v = oldestWhere (unprotected))
        return v;

    return top != nullptr ? top : low;
}
