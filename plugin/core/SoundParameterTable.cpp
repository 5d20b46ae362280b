#include "SoundParameterTable.h"

#include "SoundIds.h"

namespace
{
    using Spec = SoundParameterSpec;

    // The largest 32-bit signed integer stored as a float: the choke group number is in effect unbounded.
    constexpr float chokeGroupMax = 2147483648.0f;

    // A new sound holds each envelope briefly before it falls, which keeps short hits from clicking off.
    constexpr double newSoundHoldMs = 25.0;

    std::vector<SoundParameterSection> buildSections()
    {
        const auto ms = Spec::milliseconds;
        const auto frac = Spec::fraction;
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
    static const auto sections = buildSections();
    return sections;
}

const SoundParameterSpec* findSoundParameterSpec (const juce::Identifier& propertyId)
{
    const auto& wanted = propertyId.toString();

    for (const auto& section : getSoundParameterSpecs())
        for (const auto& spec : section.specs)
            if (wanted == spec.propertyId)
                return &spec;

    return nullptr;
}

void setHoldDefaults (juce::ValueTree& sound)
{
    for (const auto* id : { &SoundIds::gainHold, &SoundIds::pitchHold, &SoundIds::filterHold })
        if (! sound.hasProperty (*id))
            sound.setProperty (*id, newSoundHoldMs, nullptr);
}
