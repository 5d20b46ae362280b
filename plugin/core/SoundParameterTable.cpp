/*
 * Holds the table of sound parameters and the arithmetic that carries a value across its range.
 * The table is built on first use and then only read, so a spec found by property name can be kept
 * by pointer. A spec's mapping runs from centre to exponent to normalise and denormalise, which
 * the public float methods wrap; offsetValue uses that path except for times, which it scales
 * directly. New sounds get their envelope holds from setHoldDefaults, not from the table's
 * defaults.
 */
#include "SoundParameterTable.h"

#include "SoundIds.h"

#include <algorithm>
#include <cmath>

namespace
{
    using Spec = SoundParameterSpec;

    // The largest 32-bit signed integer stored as a float: the choke group number is in effect unbounded.
    constexpr float chokeGroupMax = 2147483648.0f;

    // A new sound holds each envelope briefly before it falls, which keeps short hits from clicking off.
    constexpr double newSoundHoldMs = 25.0;

    // Rows are filled by position: property, short name, kind, minimum, maximum, default, unit,
    // skew, options. Reordering the fields of SoundParameterSpec would therefore swap numbers
    // without a compile error, and giving it a constructor or private data would stop these braces
    // from working. Short names such as "attack" recur between sections; only propertyId is unique
    // across the table.
    std::vector<SoundParameterSection> buildSections()
    {
        const auto ms = Spec::milliseconds;
        const auto frac = Spec::fraction;
        // A bar separates the option names, one for each whole value of the range: two for a
        // toggle's 0 to 1, three for the filter type's 0 to 2.
        const auto oneShotOrGated = "1-shot|gated";

        return {
            { "Amp", "gain", {
                { "gainAttack",     "attack",  Spec::continuous, 0.0f, 2000.0f, 1.0f,   ms,   Spec::time,   nullptr },
                { "gainDecay",      "decay",   Spec::continuous, 0.0f, 2000.0f, 200.0f, ms,   Spec::time,   nullptr },
                { "gainHold",       "hold",    Spec::continuous, 0.0f, 2000.0f, 0.0f,   ms,   Spec::time,   nullptr },
                { "gainSustain",    "sustain", Spec::continuous, 0.0f, 1.0f,    0.5f,   frac, Spec::linear, nullptr },
                { "gainRelease",    "release", Spec::continuous, 0.0f, 2000.0f, 200.0f, ms,   Spec::time,   nullptr },
                { "gainEnvTrigger", "mode",    Spec::toggle,     0.0f, 1.0f,    1.0f,   Spec::plain, Spec::linear, oneShotOrGated } } },
            { "Pitch", "pitch", {
                { "pitchFinetune",   "transp",  Spec::continuous, -24.0f, 24.0f,  0.0f,   Spec::semitones, Spec::linear, nullptr },
                { "pitchEnvAmount",  "env",     Spec::continuous, -24.0f, 24.0f,  0.0f,   Spec::semitones, Spec::linear, nullptr },
                { "pitchAttack",     "attack",  Spec::continuous, 0.0f, 2000.0f,  1.0f,   ms,   Spec::time,   nullptr },
                { "pitchDecay",      "decay",   Spec::continuous, 0.0f, 2000.0f,  100.0f, ms,   Spec::time,   nullptr },
                { "pitchHold",       "hold",    Spec::continuous, 0.0f, 2000.0f,  0.0f,   ms,   Spec::time,   nullptr },
                { "pitchSustain",    "sustain", Spec::continuous, 0.0f, 1.0f,     0.0f,   frac, Spec::linear, nullptr },
                { "pitchRelease",    "release", Spec::continuous, 0.0f, 2000.0f,  100.0f, ms,   Spec::time,   nullptr },
                { "pitchEnvTrigger", "mode",    Spec::toggle,     0.0f, 1.0f,     1.0f,   Spec::plain, Spec::linear, oneShotOrGated } } },
            { "Filter", "filter", {
                { "filterCutoff",      "cutoff",  Spec::continuous, 20.0f, 20000.0f, 20000.0f, Spec::hertz, Spec::logarithmic, nullptr },
                { "filterResonance",   "reso",    Spec::continuous, 0.5f, 20.0f,     1.0f,     Spec::factor, Spec::logarithmic, nullptr },
                { "filterType",        "type",    Spec::choice,     0.0f, 2.0f,      0.0f,     Spec::plain, Spec::linear, "LP|HP|BP" },
                { "filterKeyTracking", "keytrk",  Spec::continuous, 0.0f, 1.0f,      0.0f,     frac, Spec::linear, nullptr },
                { "filterEnvAmount",   "env",     Spec::continuous, -60.0f, 60.0f,   0.0f,     Spec::semitonesFine, Spec::linear, nullptr },
                { "filterEnabled",     "on",      Spec::toggle,     0.0f, 1.0f,      0.0f,     Spec::plain, Spec::linear, "on|off" },
                { "filterAttack",      "attack",  Spec::continuous, 0.0f, 2000.0f,   1.0f,     ms,   Spec::time,   nullptr },
                { "filterDecay",       "decay",   Spec::continuous, 0.0f, 2000.0f,   100.0f,   ms,   Spec::time,   nullptr },
                { "filterHold",        "hold",    Spec::continuous, 0.0f, 2000.0f,   0.0f,     ms,   Spec::time,   nullptr },
                { "filterSustain",     "sustain", Spec::continuous, 0.0f, 1.0f,      0.0f,     frac, Spec::linear, nullptr },
                { "filterRelease",     "release", Spec::continuous, 0.0f, 2000.0f,   100.0f,   ms,   Spec::time,   nullptr },
                { "filterEnvTrigger",  "mode",    Spec::toggle,     0.0f, 1.0f,      1.0f,     Spec::plain, Spec::linear, oneShotOrGated } } },
            { "Out", "", {
                { "gainDb",           "level", Spec::continuous, -60.0f, 12.0f, 0.0f, Spec::decibels,    Spec::linear, nullptr },
                { "playStart",        "start", Spec::continuous, 0.0f, 1.0f,    0.0f, frac,              Spec::linear, nullptr },
                { "sampleGainDb",     "gain",  Spec::sampleTrim, -24.0f, 24.0f, 0.0f, Spec::decibels,    Spec::linear, nullptr },
                { "samplePitch",      "pitch", Spec::sampleTrim, -12.0f, 12.0f, 0.0f, Spec::semitones,   Spec::linear, nullptr },
                { "pan",              "pan",   Spec::continuous, -1.0f, 1.0f,   0.0f, Spec::panPosition, Spec::linear, nullptr },
                { "chokeGroup",       "choke", Spec::integer,    0.0f, chokeGroupMax, 0.0f, Spec::plain, Spec::linear, nullptr },
                { "chokeReleaseTime", "fade",  Spec::continuous, 0.0f, 500.0f,  8.0f, ms,                Spec::time,   nullptr } } }
        };
    }
}

const std::vector<SoundParameterSection>& getSoundParameterSpecs()
{
    // The first call allocates the vectors; later calls only return the reference. Being static
    // and const, the specs keep their addresses, which findSoundParameterSpec relies on.
    static const auto sections = buildSections();
    return sections;
}

// Searches the sections in order and compares text, case included. The pointer refers into the
// shared table, so the caller must not delete it.
const SoundParameterSpec* findSoundParameterSpec (const juce::Identifier& propertyId)
{
    const auto& wanted = propertyId.toString();

    for (const auto& section : getSoundParameterSpecs())
        for (const auto& spec : section.specs)
            if (wanted == spec.propertyId)
                return &spec;

    return nullptr;
}

// The table's own default for each hold is 0 ms, so the 25 ms has to be stored in the node itself.
// A hold that is already present stays as it is, even at 0, which makes a second call harmless.
void setHoldDefaults (juce::ValueTree& sound)
{
    for (const auto* id : { &SoundIds::gainHold, &SoundIds::pitchHold, &SoundIds::filterHold })
        if (! sound.hasProperty (*id))
            sound.setProperty (*id, newSoundHoldMs, nullptr);
}

//==============================================================================
namespace
{
    // A time knob puts one eighth of its range at the middle, so that short times get most of the travel.
    constexpr double timeCentreFraction = 0.125;

    // One whole unit of macro offset multiplies (time + 10 ms) by 2^3.
    constexpr double timeOffsetOctavesPerUnit = 3.0;
    constexpr double timeOffsetBiasMs = 10.0;

    // A position that is no number is the bottom of the range.
    double clamp01 (double x) noexcept
    {
        // The comparison is false for NaN, which sends it to 0; testing for x <= 0 first instead
        // would let NaN through to std::min.
        return x > 0.0 ? std::min (x, 1.0) : 0.0;
    }
}

// The middle of a logarithmic range is its geometric mean: for a cutoff of 20 to 20000 Hz, the
// root of 400000, about 632 Hz. A time of 0 to 500 ms has its middle at 62.5 ms.
double SoundParameterSpec::centre() const noexcept
{
    const auto lo = (double) minValue;
    const auto hi = (double) maxValue;

    switch (skew)
    {
        case logarithmic:  return std::sqrt (lo * hi);
        case time:         return lo + timeCentreFraction * (hi - lo);
        case linear:
        default:           return 0.5 * (lo + hi);
    }
}

double SoundParameterSpec::exponent() const noexcept
{
    const auto lo = (double) minValue;
    const auto hi = (double) maxValue;

    // An empty or reversed range leaves here, before the division by its width.
    if (lo >= hi || skew == linear)
        return 1.0;

    const auto centreFraction = (centre() - lo) / (hi - lo);

    // A logarithmic range that starts at 0 has its centre at 0 too; the logarithm below would then
    // be infinite and the exponent 0, which denormalise could not invert.
    if (! (centreFraction > 0.0 && centreFraction < 1.0))
        return 1.0;

    // Solves centreFraction^e = 0.5 for e. A time range has the fraction 0.125, so e is 1/3.
    return std::log (0.5) / std::log (centreFraction);
}

double SoundParameterSpec::normalise (double value) const noexcept
{
    const auto lo = (double) minValue;
    const auto hi = (double) maxValue;

    if (hi <= lo)
        return 0.0;

    // With e = 1/3, 250 ms of 0 to 2000 is the fraction 0.125 and lands at 0.5. Values outside the
    // range are clamped to its ends first, which also keeps pow away from a negative base.
    return std::pow (clamp01 ((value - lo) / (hi - lo)), exponent());
}

double SoundParameterSpec::denormalise (double position) const noexcept
{
    const auto lo = (double) minValue;
    const auto hi = (double) maxValue;
    const auto p = clamp01 (position);

    if (p <= 0.0)
        return lo;

    // Undoes normalise by raising to 1 / e: on a 0 to 2000 ms time, position 0.25 gives 0.25^3 *
    // 2000 = 31.25 ms.
    return std::pow (p, 1.0 / exponent()) * (hi - lo) + lo;
}

float SoundParameterSpec::getCentreValue() const noexcept    { return (float) centre(); }
float SoundParameterSpec::getSkewExponent() const noexcept   { return (float) exponent(); }
float SoundParameterSpec::toNormalised (float value) const noexcept      { return (float) normalise (value); }
float SoundParameterSpec::fromNormalised (float position) const noexcept { return (float) denormalise (position); }

float SoundParameterSpec::offsetValue (float value, float offset) const noexcept
{
    // Leaves before any clamping or rounding, so a stored value outside the range also comes back
    // as it was.
    if (offset == 0.0f)
        return value;

    // A stored value that is no number (a file's "nan") moves from the bottom of the range.
    const auto from = std::isnan (value) ? (double) minValue : (double) value;

    if (skew == time)
    {
        // Equal offsets up and down cancel unless the clamp below acts: 200 ms at offset -1
        // becomes 210 / 8 - 10 = 16.25 ms, and offset 1 brings it back to 200.
        const auto moved = (from + timeOffsetBiasMs) * std::exp2 (timeOffsetOctavesPerUnit * (double) offset)
                             - timeOffsetBiasMs;
        return (float) std::clamp (moved, (double) minValue, (double) maxValue);
    }

    // The offset is a share of knob travel, so a level of 0 dB in -60 to 12, at position 0.833,
    // moves by 0.1 to about 7.2 dB. denormalise stops it at either end.
    return (float) denormalise (normalise (from) + (double) offset);
}
