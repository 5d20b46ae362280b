#pragma once

#include "EnvelopeParameters.h"
#include "SampleLoadResult.h"
#include "SamplePlayRange.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>
#include <bitset>

/** One sound of a kit: a decoded sample, the notes that play it and its shaping values, built from a SOUND node.

    Built on the message thread (decoding happens in the constructor, never on the audio thread). The values
    that voices read while they play are atomics, so the message thread can update them in place and a macro
    can move them from the audio thread without a lock.
*/
class NBSamplerSound : public juce::SynthesiserSound
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<NBSamplerSound>;

    static constexpr int numMidiNotes = 128;

    /** The numeric SOUND properties that a sound keeps; their values are readable from any thread. */
    enum class Parameter
    {
        sampleLengthRatio, gainDb, pan, sampleGainDb, samplePitch, playStart, playbackRootNote, sampleStart,
        loopEnabled,
        gainEnvTrigger, gainAttack, gainDecay, gainSustain, gainHold, gainRelease,
        gainAttackCurve, gainDecayCurve, gainReleaseCurve, gainHoldTilt,
        chokeReleaseTime, chokeGroup,
        pitchEnvTrigger, pitchAttack, pitchDecay, pitchSustain, pitchHold, pitchRelease,
        pitchAttackCurve, pitchDecayCurve, pitchReleaseCurve, pitchHoldTilt,
        pitchEnvAmount, pitchFinetune,
        filterType, filterCutoff, filterResonance, filterEnabled,
        filterEnvTrigger, filterAttack, filterDecay, filterSustain, filterHold, filterRelease,
        filterAttackCurve, filterDecayCurve, filterReleaseCurve, filterHoldTilt,
        filterEnvAmount, filterKeyTracking,
        numParameters
    };

    /** The most cut targets a sound keeps; a kit holds at most 128 sounds. */
    static constexpr int maxCuts = 128;

    /** Decodes (or shares) the sample of the resolved file and reads every value from the node. */
    NBSamplerSound (const juce::ValueTree& soundNode, const juce::File& resolvedSampleFile);

    bool appliesToNote (int midiNoteNumber) override;
    bool appliesToChannel (int midiChannel) override;

    bool hasSample() const noexcept                     { return sample != nullptr; }
    SampleLoadStatus getLoadStatus() const noexcept     { return loadStatus; }

    /** Sets one parameter and writes it into the sound's node. Message thread. */
    void setParameter (const juce::Identifier& propertyId, float value);

    /** Sets one parameter's value without touching the node. Real-time safe; any thread. */
    void setParameterValue (Parameter parameter, float value) noexcept;

    float getValue (Parameter parameter) const noexcept
    {
        return values[(size_t) parameter].load (std::memory_order_relaxed);
    }

    bool isOn (Parameter parameter) const noexcept      { return getValue (parameter) != 0.0f; }

    /** Moves on with every value set: a reader that finds it where it last read it, before reading the values,
        would read the same values again. Acquire order, so that the values read after it are at least those it
        counts.
    */
    juce::uint32 getValuesStamp() const noexcept        { return valuesStamp.load (std::memory_order_acquire); }

    /** The parameter a SOUND property sets, or numParameters for a property the sound does not keep. */
    static Parameter findParameter (const juce::Identifier& propertyId) noexcept;
    static const juce::Identifier& getParameterId (Parameter parameter) noexcept;

    /** Replaces the cut list with the comma-separated sound ids of the text. Message thread. */
    void setCuts (const juce::String& cutsText);
    bool cutsSound (int otherSoundId) const noexcept;
    juce::Array<int> getCuts() const;

    /** The end of the played part in frames of the file (at most 15 s after the trim start), kept inside the
        decoded window. Real-time safe.
    */
    int getPlayEnd() const noexcept;

    /** The first frame of the trimmed part in frames of the file, where a loop goes back to, kept inside the
        decoded window. Real-time safe.
    */
    double getTrimStart() const noexcept;

    /** The frame of the file that the decoded window starts with; frame 0 of getSample()->audio. */
    int getWindowStart() const noexcept                 { return sample != nullptr ? sample->firstFrame : 0; }

    /** False when the trim now in effect plays audio outside the decoded window, which is then cut to the
        window: the sound must be built again to play all of it.
    */
    bool coversPlayRange() const noexcept;

    /** False when setting the SOUND property to the value would play audio outside the decoded window, so
        that only a new sound (which decodes a new window) can apply it; true for every other change. Values
        of the other properties are read from the sound's node. Message thread.
    */
    bool canApplyInPlace (const juce::Identifier& property, float value) const;

    /** False when the trim start and length together would play audio outside the decoded window. */
    bool canPlayInPlace (const SamplePlayRange& range) const noexcept;

    EnvelopeParameters getGainEnvelope() const noexcept;
    EnvelopeParameters getPitchEnvelope() const noexcept;
    EnvelopeParameters getFilterEnvelope() const noexcept;
    EnvelopeParameters getChokeEnvelope() const noexcept;

    /** The decoded window of the file. */
    const DecodedSample* getSample() const noexcept     { return sample.get(); }

    /** The whole file's length in frames, of which the trim fractions are fractions. */
    int getLength() const noexcept                      { return sample != nullptr ? sample->length : 0; }
    double getSampleRate() const noexcept               { return sample != nullptr ? sample->sampleRate : 0.0; }

    /** The engine's private copy of the SOUND node. */
    juce::ValueTree state;
    juce::String samplePath;
    juce::File sampleFile;
    int minNote = 0;
    int maxNote = 127;
    int soundId = -1;

    /** Sounds with the same non-zero group choke each other; written by the engine on the message thread. */
    std::atomic<int> voiceGroup { 0 };

private:
    SamplePlayRange getPlayRange() const noexcept;
    EnvelopeParameters makeEnvelope (Parameter first) const noexcept;
    static float normaliseValue (Parameter parameter, float value) noexcept;

    std::bitset<128> midiNotes;
    std::shared_ptr<const DecodedSample> sample;
    SampleLoadStatus loadStatus = SampleLoadStatus::noPath;

    std::array<std::atomic<float>, (size_t) Parameter::numParameters> values {};
    std::atomic<juce::uint32> valuesStamp { 0 };

    std::array<std::atomic<int>, maxCuts> cutIds {};
    std::atomic<int> numCuts { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NBSamplerSound)
};
