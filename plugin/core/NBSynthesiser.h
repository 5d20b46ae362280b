#pragma once

#include "NBSamplerSound.h"
#include "NBSamplerVoice.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** The sampler's synthesiser: a note start that chokes retriggered notes, voice groups and cut sounds.

    A synthesiser is built on the message thread and then belongs to the audio thread alone (the engine hands
    whole kits over by an atomic swap), so its audio path takes no lock: `renderFixedBlock`, the note handlers
    and the voice search here replace the framework's locked versions.

    Voice stealing never clicks: a stolen voice is not cut but faded out over `stealFadeSeconds`. That fade is
    rendered ahead, at the moment of the steal, into a tail buffer that the following samples take it from, so
    the voice is free at once for the new note, which starts at its own sample. No more notes sound than there
    are voices; only the faded tails of stolen ones overlap them.
*/
class NBSynthesiser : public juce::Synthesiser
{
public:
    NBSynthesiser();

    void noteOn (int midiChannel, int midiNoteNumber, float velocity) override;
    void noteOff (int midiChannel, int midiNoteNumber, float velocity, bool allowTailOff) override;
    void allNotesOff (int midiChannel, bool allowTailOff) override;

    /** Plays the note events (and chokes, see chokeEvent) of the MIDI buffer that lie in
        [start, start + numSamples), each at its own sample, and renders every voice over that range. Audio
        thread; no lock, no allocation.
    */
    void renderFixedBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, int startSample, int numSamples);

    /** Fades every sounding voice out over the given time, whatever its sound's own choke fade. */
    void chokeAll (float fadeSeconds) noexcept;

    /** Ends every voice and every stolen voice's tail at once, without a fade: for a synthesiser whose output is
        not heard at that moment. Whoever renders the synthesiser calls it; no lock, no allocation. */
    void silenceNow() noexcept;

    /** True once a render found no voice sounding and no stolen voice's tail left, until a note starts: the
        voices would then render nothing at all. Audio thread. */
    bool isQuiet() const noexcept  { return ! mayBeSounding; }

    /** Prepares every voice for the output rate and block size and shares the mix settings with them. */
    void prepareVoices (double sampleRate, int blockSize, const InstrumentMixSettings* mixSettings);

    /** The voices of this synthesiser are sampler voices only; add them here. */
    void addSamplerVoice (NBSamplerVoice* voice);

    NBSamplerVoice* getSamplerVoice (int index) const noexcept;

    /** How long a stolen voice takes to fade out. */
    static constexpr float stealFadeSeconds = 0.001f;

    /** A one-byte event that no MIDI message is: in the buffer of renderFixedBlock it chokes every sounding
        voice on its own sample, fading it out over `chokeFadeSeconds` (see chokeAll). */
    static constexpr juce::uint8 chokeEvent = 0xF4;
    static constexpr float chokeFadeSeconds = 0.006f;

protected:
    /** Renders the voices and the tails of stolen voices that fall into the range. */
    void renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;
    using juce::Synthesiser::renderVoices;

    juce::SynthesiserVoice* findFreeVoice (juce::SynthesiserSound* soundToPlay, int midiChannel,
                                           int midiNoteNumber, bool stealIfNoneAvailable) const override;
    juce::SynthesiserVoice* findVoiceToSteal (juce::SynthesiserSound* soundToPlay, int midiChannel,
                                              int midiNoteNumber) const override;

private:
    void chokeVoice (juce::SynthesiserVoice& voice);
    void fadeOutStolenVoice (juce::SynthesiserVoice& voice) noexcept;
    void mixStolenTails (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept;

    /** A kit holds at most 48 voices, so the voices started by one note-on fit in a fixed list. */
    static constexpr int maxVoicesPerNote = 128;

    /** Frames of the tail buffer, a power of two: the fade lasts less than that at any rate up to 768 kHz. */
    static constexpr int tailCapacity = 1024;

    // A ring of the next `tailCapacity` output samples, frame `tailClock & (tailCapacity - 1)` being the next
    // one to render; `pendingTailFrames` of them, from there on, hold faded tails.
    juce::AudioBuffer<float> stolenTails;
    juce::uint32 tailClock = 0;
    int pendingTailFrames = 0;

    // Set by every note start, cleared by a render that leaves nothing sounding
    bool mayBeSounding = false;
};
