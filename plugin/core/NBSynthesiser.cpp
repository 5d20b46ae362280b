#include "NBSynthesiser.h"

#include <array>
#include <cmath>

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

NBSynthesiser::NBSynthesiser()
    : stolenTails (2, tailCapacity)
{
    static_assert ((tailCapacity & (tailCapacity - 1)) == 0, "the tail buffer is a ring indexed by a mask");
    stolenTails.clear();
}

void NBSynthesiser::chokeVoice (juce::SynthesiserVoice& voice)
{
    // The stop rules below are chokes: the voice fades over its sound's choke time, and a one-shot envelope
    // cannot hold it.
    if (auto* samplerVoice = dynamic_cast<NBSamplerVoice*> (&voice))
        samplerVoice->choke();

    // A choked note is on its way out even while its key is down: at the voice limit its voice goes before
    // those of notes still held, and it is no outer note to protect
    voice.setKeyDown (false);
    stopVoice (&voice, 1.0f, true);
}

void NBSynthesiser::noteOn (int midiChannel, int midiNoteNumber, float velocity)
{
    mayBeSounding = true;
    std::array<juce::SynthesiserVoice*, maxVoicesPerNote> startedInThisCall {};
    int numStarted = 0;

    for (auto* sound : sounds)
    {
        if (! sound->appliesToNote (midiNoteNumber) || ! sound->appliesToChannel (midiChannel))
            continue;

        auto* newSound = dynamic_cast<NBSamplerSound*> (sound);
        const auto newGroup = newSound != nullptr ? newSound->voiceGroup.load (std::memory_order_relaxed) : 0;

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

        // Only now, with the notes it ends choked: at the voice limit the note takes a voice on its way out, such
        // as the one it cuts, before it would end a note still held as well.
        auto* voice = findFreeVoice (sound, midiChannel, midiNoteNumber, isNoteStealingEnabled());

        if (voice == nullptr)
            continue;

        // A voice still sounding here was stolen.
        if (voice->isVoiceActive())
            fadeOutStolenVoice (*voice);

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
    auto renderedUpTo = startSample;

    // The buffer is sorted by time: the voices render up to each event, which then acts on its own sample.
    for (auto event = midi.findNextSamplePosition (startSample); event != midi.cend(); ++event)
    {
        const auto metadata = *event;

        if (metadata.samplePosition >= end)
            break;

        if (metadata.samplePosition > renderedUpTo)
        {
            renderVoices (buffer, renderedUpTo, metadata.samplePosition - renderedUpTo);
            renderedUpTo = metadata.samplePosition;
        }

        if (metadata.numBytes == 1 && metadata.data[0] == chokeEvent)
        {
            chokeAll (chokeFadeSeconds);
            continue;
        }

        const auto message = metadata.getMessage();

        if (message.isNoteOn())
            noteOn (message.getChannel(), message.getNoteNumber(), message.getFloatVelocity());
        else if (message.isNoteOff())
            noteOff (message.getChannel(), message.getNoteNumber(), message.getFloatVelocity(), true);
        else if (message.isAllNotesOff() || message.isAllSoundOff())
            allNotesOff (message.getChannel(), true);
    }

    if (end > renderedUpTo)
        renderVoices (buffer, renderedUpTo, end - renderedUpTo);
}

void NBSynthesiser::renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    bool sounding = false;

    for (auto* voice : voices)
    {
        voice->renderNextBlock (buffer, startSample, numSamples);
        sounding = sounding || voice->isVoiceActive();
    }

    mixStolenTails (buffer, startSample, numSamples);
    mayBeSounding = sounding || pendingTailFrames > 0;
}

void NBSynthesiser::fadeOutStolenVoice (juce::SynthesiserVoice& voice) noexcept
{
    // Only sampler voices are ever added; anything else is cut by the note start as before.
    auto* samplerVoice = dynamic_cast<NBSamplerVoice*> (&voice);

    if (samplerVoice == nullptr)
        return;

    // The whole fade, and a frame for the voice to notice that it has ended.
    const auto fadeFrames = juce::jlimit (1, tailCapacity,
                                          (int) std::ceil (stealFadeSeconds * samplerVoice->getSampleRate()) + 2);
    const auto first = (int) (tailClock & (juce::uint32) (tailCapacity - 1));
    const auto beforeWrap = juce::jmin (fadeFrames, tailCapacity - first);

    samplerVoice->chokeWithFade (stealFadeSeconds);
    samplerVoice->renderNextBlock (stolenTails, first, beforeWrap);

    if (fadeFrames > beforeWrap && samplerVoice->isVoiceActive())
        samplerVoice->renderNextBlock (stolenTails, 0, fadeFrames - beforeWrap);

    pendingTailFrames = juce::jmax (pendingTailFrames, fadeFrames);
}

void NBSynthesiser::mixStolenTails (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept
{
    const auto numFrames = juce::jmin (pendingTailFrames, juce::jmax (numSamples, 0));
    const auto numChannels = buffer.getNumChannels();
    constexpr auto monoMixGain = 0.5f;

    auto* tailLeft = stolenTails.getWritePointer (0);
    auto* tailRight = stolenTails.getWritePointer (1);
    auto* outLeft = numFrames > 0 && numChannels > 0 ? buffer.getWritePointer (0, startSample) : nullptr;
    auto* outRight = numFrames > 0 && numChannels > 1 ? buffer.getWritePointer (1, startSample) : nullptr;

    for (int i = 0; i < numFrames; ++i)
    {
        const auto frame = (size_t) ((tailClock + (juce::uint32) i) & (juce::uint32) (tailCapacity - 1));

        // The same channel rule as a voice's own output: two channels as they are, one as their mix.
        if (outRight != nullptr)
        {
            outLeft[i] += tailLeft[frame];
            outRight[i] += tailRight[frame];
        }
        else if (outLeft != nullptr)
        {
            outLeft[i] += monoMixGain * (tailLeft[frame] + tailRight[frame]);
        }

        tailLeft[frame] = 0.0f;
        tailRight[frame] = 0.0f;
    }

    pendingTailFrames -= numFrames;
    tailClock += (juce::uint32) juce::jmax (numSamples, 0);
}

void NBSynthesiser::chokeAll (float fadeSeconds) noexcept
{
    for (auto* voice : voices)
    {
        if (voice->isVoiceActive())
        {
            if (auto* samplerVoice = dynamic_cast<NBSamplerVoice*> (voice))
                samplerVoice->chokeWithFade (fadeSeconds);

            // As with every choke: the voice is on its way out, and goes first at the voice limit
            voice->setKeyDown (false);
        }
    }
}

void NBSynthesiser::silenceNow() noexcept
{
    for (auto* voice : voices)
        if (voice->isVoiceActive())
            voice->stopNote (0.0f, false);

    stolenTails.clear();
    pendingTailFrames = 0;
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
