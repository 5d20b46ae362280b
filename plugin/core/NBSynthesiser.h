#pragma once

#include "NBSamplerSound.h"
#include "NBSamplerVoice.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** The sampler's synthesiser: a note start that chokes retriggered notes, voice groups and cut sounds.

    A synthesiser is built on the message thread and then belongs to the audio thread alone (the engine hands
    whole kits over by an atomic swap), so its audio path takes no lock: `renderFixedBlock`, the note handlers
    and the voice search here replace the framework's locked versions.
*/
class NBSynthesiser : public juce::Synthesiser
{
public:
    void noteOn (int midiChannel, int midiNoteNumber, float velocity) override;
    void noteOff (int midiChannel, int midiNoteNumber, float velocity, bool allowTailOff) override;
    void allNotesOff (int midiChannel, bool allowTailOff) override;

    /** Plays the note events of the MIDI buffer that lie in [start, start + numSamples) and renders every
        voice over that range. Audio thread; no lock, no allocation.
    */
    void renderFixedBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, int startSample, int numSamples);

    /** Fades every sounding voice out over the given time, whatever its sound's own choke fade. */
    void chokeAll (float fadeSeconds) noexcept;

    /** Prepares every voice for the output rate and block size and shares the mix settings with them. */
    void prepareVoices (double sampleRate, int blockSize, const InstrumentMixSettings* mixSettings);

    /** The voices of this synthesiser are sampler voices only; add them here. */
    void addSamplerVoice (NBSamplerVoice* voice);

    NBSamplerVoice* getSamplerVoice (int index) const noexcept;

protected:
    juce::SynthesiserVoice* findFreeVoice (juce::SynthesiserSound* soundToPlay, int midiChannel,
                                           int midiNoteNumber, bool stealIfNoneAvailable) const override;
    juce::SynthesiserVoice* findVoiceToSteal (juce::SynthesiserSound* soundToPlay, int midiChannel,
                                              int midiNoteNumber) const override;

private:
    void chokeVoice (juce::SynthesiserVoice& voice);

    /** A kit holds at most 48 voices, so the voices started by one note-on fit in a fixed list. */
    static constexpr int maxVoicesPerNote = 128;
};
