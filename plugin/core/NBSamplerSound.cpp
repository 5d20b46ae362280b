/*
 * Turns one sound's property tree into what playback reads: an array of atomic values indexed by
 * parameter, the ids the sound cuts, the set of notes it answers to, and a decoded window of its
 * sample. The constructor fills all of these. Later changes go either through setParameterValue,
 * which touches only atomics, or through setParameter, which also writes the tree. Envelopes and
 * play positions are worked out from the atomics at each call, so a changed value shows at the
 * next call. Trims are special, because only a window of the sample is in memory: canApplyInPlace
 * and canPlayInPlace tell whether a new trim still fits it.
 */
#include "NBSamplerSound.h"

#include "DecodedSampleCache.h"
#include "SoundDefaults.h"
#include "SoundIds.h"

#include <gd_touchfield/LeadingInteger.h>

#include <cmath>

namespace
{
    using Parameter = NBSamplerSound::Parameter;

    constexpr auto numParameters = (size_t) Parameter::numParameters;

    // Every note starts with this fade-in of the choke envelope, which then stays open until a choke.
    constexpr float chokeFadeInSeconds = 0.001f;
    constexpr float msPerSecond = 1000.0f;

    // The position in this table is the parameter's number, since callers cast between the two, so
    // it must follow the order of the Parameter enum. A forgotten entry still compiles and leaves
    // a null pointer at the end, which the constructor's loop would dereference.
    const std::array<const juce::Identifier*, numParameters>& parameterIds()
    {
        using namespace SoundIds;

        static const std::array<const juce::Identifier*, numParameters> ids {
            &sampleLengthRatio, &gainDb, &pan, &sampleGainDb, &samplePitch, &playStart, &playbackRootNote, &sampleStart,
            &loopEnabled,
            &gainEnvTrigger, &gainAttack, &gainDecay, &gainSustain, &gainHold, &gainRelease,
            &gainAttackCurve, &gainDecayCurve, &gainReleaseCurve, &gainHoldTilt,
            &chokeReleaseTime, &chokeGroup,
            &pitchEnvTrigger, &pitchAttack, &pitchDecay, &pitchSustain, &pitchHold, &pitchRelease,
            &pitchAttackCurve, &pitchDecayCurve, &pitchReleaseCurve, &pitchHoldTilt,
            &pitchEnvAmount, &pitchFinetune,
            &filterType, &filterCutoff, &filterResonance, &filterEnabled,
            &filterEnvTrigger, &filterAttack, &filterDecay, &filterSustain, &filterHold, &filterRelease,
            &filterAttackCurve, &filterDecayCurve, &filterReleaseCurve, &filterHoldTilt,
            &filterEnvAmount, &filterKeyTracking
        };

        return ids;
    }

    bool isSwitch (Parameter parameter) noexcept
    {
        return parameter == Parameter::loopEnabled || parameter == Parameter::filterEnabled
            || parameter == Parameter::gainEnvTrigger || parameter == Parameter::pitchEnvTrigger
            || parameter == Parameter::filterEnvTrigger;
    }

    // Decides only that setParameter writes an int into the tree; rounding of the live value is
    // normaliseValue's business.
    bool isWholeNumber (Parameter parameter) noexcept
    {
        return parameter == Parameter::filterType || parameter == Parameter::chokeGroup;
    }

    // Offsets of an envelope's values from its trigger switch; the three envelopes list them in the same order.
    enum EnvelopeOffset
    {
        triggerOffset, attackOffset, decayOffset, sustainOffset, holdOffset, releaseOffset,
        attackCurveOffset, decayCurveOffset, releaseCurveOffset, holdTiltOffset
    };

    // These compare only the first and last member of each envelope, so two members swapped in
    // between would pass unnoticed.
    static_assert ((int) Parameter::gainHoldTilt - (int) Parameter::gainEnvTrigger == holdTiltOffset);
    static_assert ((int) Parameter::pitchHoldTilt - (int) Parameter::pitchEnvTrigger == holdTiltOffset);
    static_assert ((int) Parameter::filterHoldTilt - (int) Parameter::filterEnvTrigger == holdTiltOffset);
}

// A ValueTree copy shares its data, so `state` is the caller's node itself, and what setParameter
// writes appears there.
NBSamplerSound::NBSamplerSound (const juce::ValueTree& soundNode, const juce::File& resolvedSampleFile)
    : state (soundNode),
      samplePath (soundNode.getProperty (SoundIds::samplePath).toString()),
      sampleFile (resolvedSampleFile),
      minNote (gd_touchfield::readMapInt (soundNode.getProperty (SoundIds::minNote, 0), 0)),
      maxNote (gd_touchfield::readMapInt (soundNode.getProperty (SoundIds::maxNote, defaultMaxNote), defaultMaxNote)),
      soundId (gd_touchfield::readMapInt (soundNode[SoundIds::soundId], -1))
{
    setCuts (soundNode.getProperty (SoundIds::cuts).toString());

    // A property missing from the node takes its default. Relaxed stores are enough while no other
    // thread has the object yet.
    for (size_t i = 0; i < numParameters; ++i)
    {
        const auto& id = *parameterIds()[i];
        const auto stored = soundNode.getProperty (id, getSoundPropertyDefault (id));
        values[i].store (normaliseValue ((Parameter) i, (float) (double) stored), std::memory_order_relaxed);
    }

    // Clipped to valid notes: a range of -5 to 3 sets notes 0 to 3, and a minimum above the
    // maximum sets none.
    for (int note = juce::jmax (0, minNote); note <= juce::jmin (numMidiNotes - 1, maxNote); ++note)
        midiNotes.set ((size_t) note);

    if (samplePath.isEmpty())
    {
        loadStatus = SampleLoadStatus::noPath;
        return;
    }

    // Must come after the loop over the values, because getPlayRange reads the two trims from them
    // to choose what to decode.
    auto loaded = DecodedSampleCache::getInstance().load (sampleFile, getPlayRange());
    loadStatus = loaded.status;

    // `sample` stays null for a file without a positive rate or length, even if the status says it
    // was loaded. The methods below therefore test the pointer, not the status.
    if (loaded.wasLoaded() && loaded.sample->sampleRate > 0.0 && loaded.sample->length > 0)
        sample = std::move (loaded.sample);
}

bool NBSamplerSound::appliesToNote (int midiNoteNumber)
{
    return juce::isPositiveAndBelow (midiNoteNumber, numMidiNotes) && midiNotes[(size_t) midiNoteNumber];
}

bool NBSamplerSound::appliesToChannel (int)
{
    return true;
}

// Returns numParameters for an id that is no parameter; callers must check for it before using the
// result as an index.
NBSamplerSound::Parameter NBSamplerSound::findParameter (const juce::Identifier& propertyId) noexcept
{
    const auto& ids = parameterIds();

    for (size_t i = 0; i < numParameters; ++i)
        if (*ids[i] == propertyId)
            return (Parameter) i;

    return Parameter::numParameters;
}

const juce::Identifier& NBSamplerSound::getParameterId (Parameter parameter) noexcept
{
    return *parameterIds()[juce::jmin ((size_t) parameter, numParameters - 1)];
}

float NBSamplerSound::normaliseValue (Parameter parameter, float value) noexcept
{
    if (isSwitch (parameter))
        return value != 0.0f || std::isnan (value) ? 1.0f : 0.0f;

    if (parameter == Parameter::filterType)
        return std::isfinite (value) ? std::trunc (value) : 0.0f;

    return value;
}

void NBSamplerSound::setParameterValue (Parameter parameter, float value) noexcept
{
    if (parameter >= Parameter::numParameters)
        return;

    // The value is stored before the stamp is raised with release order, so a reader that acquires
    // the new stamp also sees the new value.
    values[(size_t) parameter].store (normaliseValue (parameter, value), std::memory_order_relaxed);
    valuesStamp.fetch_add (1, std::memory_order_release);
}

void NBSamplerSound::setParameter (const juce::Identifier& propertyId, float value)
{
    const auto parameter = findParameter (propertyId);

    if (parameter == Parameter::numParameters)
        return;

    setParameterValue (parameter, value);

    // Read back so that the tree receives the normalised value: 0.5 for a switch is stored as
    // true.
    const auto stored = getValue (parameter);

    // The upper limit 2147483520 is the largest float below 2^31. The int maximum itself would
    // round up to 2^31 as a float, and casting that to int is undefined.
    if (isSwitch (parameter))
        state.setProperty (propertyId, stored != 0.0f, nullptr);
    else if (isWholeNumber (parameter))
        state.setProperty (propertyId, std::isfinite (stored) ? (int) juce::jlimit (-2147483648.0f, 2147483520.0f, stored) : 0, nullptr);
    else
        state.setProperty (propertyId, (double) stored, nullptr);
}

// Replaces the whole list. Blank entries take no place and those beyond maxCuts are dropped: "12,
// ,7" gives two ids, 12 and 7.
void NBSamplerSound::setCuts (const juce::String& cutsText)
{
    int count = 0;

    for (const auto& token : juce::StringArray::fromTokens (cutsText, ",", {}))
    {
        const auto trimmed = token.trim();

        if (trimmed.isEmpty() || count >= maxCuts)
            continue;

        // Saturated, as the kit's model reads the list: a long digit string must not wrap round onto another id
        cutIds[(size_t) count++].store (gd_touchfield::readLeadingInt (trimmed), std::memory_order_relaxed);
    }

    // Published last with release order, paired with the acquire in the readers: whoever sees this
    // count also sees the ids stored under it.
    numCuts.store (count, std::memory_order_release);
}

bool NBSamplerSound::cutsSound (int otherSoundId) const noexcept
{
    const auto count = numCuts.load (std::memory_order_acquire);

    for (int i = 0; i < count; ++i)
        if (cutIds[(size_t) i].load (std::memory_order_relaxed) == otherSoundId)
            return true;

    return false;
}

juce::Array<int> NBSamplerSound::getCuts() const
{
    juce::Array<int> result;
    const auto count = numCuts.load (std::memory_order_acquire);

    for (int i = 0; i < count; ++i)
        result.add (cutIds[(size_t) i].load (std::memory_order_relaxed));

    return result;
}

// Built from the live values, so it includes trims set by setParameterValue that the tree does not
// hold.
SamplePlayRange NBSamplerSound::getPlayRange() const noexcept
{
    return { (double) getValue (Parameter::sampleStart), (double) getValue (Parameter::sampleLengthRatio) };
}

// A trim moved on the audio thread (by a macro) may reach outside the decoded window: what plays is cut to
// the window, never read past it.
int NBSamplerSound::getPlayEnd() const noexcept
{
    if (sample == nullptr)
        return 0;

    return juce::jlimit (sample->firstFrame, sample->getWindowEnd(),
                         getPlayRange().getPlayEnd (sample->length, sample->sampleRate));
}

// Clamped to the same window as getPlayEnd. With a window from frame 1000 to 5000, a range from
// 6000 to 7000 gives 5000 for both start and end, so nothing is left to play.
double NBSamplerSound::getTrimStart() const noexcept
{
    if (sample == nullptr)
        return 0.0;

    return juce::jlimit ((double) sample->firstFrame, (double) sample->getWindowEnd(),
                         getPlayRange().getStart (sample->length));
}

// Without a sample this is false, whereas canPlayInPlace is true then, as there is no window to
// leave.
bool NBSamplerSound::coversPlayRange() const noexcept
{
    return sample != nullptr
        && getPlayRange().fitsWindow (sample->length, sample->sampleRate, sample->firstFrame, sample->decodedLength);
}

// Tests one changed property. Only the two trims can ask for frames outside the decoded window, so
// any other property passes, as does every property of a sound without a sample.
bool NBSamplerSound::canApplyInPlace (const juce::Identifier& property, float value) const
{
    const auto parameter = findParameter (property);

    if (sample == nullptr || (parameter != Parameter::sampleStart && parameter != Parameter::sampleLengthRatio))
        return true;

    const auto stored = [this] (const juce::Identifier& id)
    {
        return (double) state.getProperty (id, getSoundPropertyDefault (id));
    };

    // The other trim comes from the tree, not the live values, so a value set only through
    // setParameterValue does not sway the answer. With a stored start of 0.2 and length ratio of
    // 0.5, a new start of 0.4 is tested together with 0.5.
    SamplePlayRange range { stored (SoundIds::sampleStart), stored (SoundIds::sampleLengthRatio) };

    if (parameter == Parameter::sampleStart)
        range.startFraction = (double) value;
    else
        range.lengthRatio = (double) value;

    return canPlayInPlace (range);
}

// Takes the complete range, for a caller that changes both trims at once; testing them one by one
// would judge combinations that never play.
bool NBSamplerSound::canPlayInPlace (const SamplePlayRange& range) const noexcept
{
    return sample == nullptr || range.fitsWindow (sample->length, sample->sampleRate, sample->firstFrame, sample->decodedLength);
}

// `first` must be the trigger switch of an envelope, as the offsets count from it. Times are
// stored in milliseconds and handed out in seconds, so an attack of 250 becomes 0.25; sustain,
// curves and tilt pass unchanged.
EnvelopeParameters NBSamplerSound::makeEnvelope (Parameter first) const noexcept
{
    const auto value = [this, first] (int offset) { return getValue ((Parameter) ((int) first + offset)); };

    EnvelopeParameters envelope;
    envelope.oneShot = value (triggerOffset) != 0.0f;
    envelope.attack = value (attackOffset) / msPerSecond;
    envelope.decay = value (decayOffset) / msPerSecond;
    envelope.sustain = value (sustainOffset);
    envelope.hold = value (holdOffset) / msPerSecond;
    envelope.release = value (releaseOffset) / msPerSecond;
    envelope.attackCurve = value (attackCurveOffset);
    envelope.decayCurve = value (decayCurveOffset);
    envelope.releaseCurve = value (releaseCurveOffset);
    envelope.holdTilt = value (holdTiltOffset);
    return envelope;
}

EnvelopeParameters NBSamplerSound::getGainEnvelope() const noexcept     { return makeEnvelope (Parameter::gainEnvTrigger); }
EnvelopeParameters NBSamplerSound::getPitchEnvelope() const noexcept    { return makeEnvelope (Parameter::pitchEnvTrigger); }
EnvelopeParameters NBSamplerSound::getFilterEnvelope() const noexcept   { return makeEnvelope (Parameter::filterEnvTrigger); }

// Only the release follows a parameter. Sustain at 1 with no hold or decay keeps the level full
// after the fade-in, so this envelope leaves the sound unchanged until it is released.
EnvelopeParameters NBSamplerSound::getChokeEnvelope() const noexcept
{
    EnvelopeParameters envelope;
    envelope.attack = chokeFadeInSeconds;
    envelope.decay = 0.0f;
    envelope.hold = 0.0f;
    envelope.sustain = 1.0f;
    envelope.release = getValue (Parameter::chokeReleaseTime) / msPerSecond;
    envelope.oneShot = false;
    return envelope;
}
