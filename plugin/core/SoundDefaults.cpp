/*
 * Holds the default values of a kit and its sounds in one place. A single table, built on first
 * use, serves both the lookup of one property and the filling of a whole kit, so the two agree on
 * every sound default. The kit's own two defaults are written directly by fillKitDefaults.
 */
#include "SoundDefaults.h"

#include "SoundIds.h"

namespace
{
    // A KIT property, not part of the SOUND table, so getSoundPropertyDefault gives a void var for
    // it.
    constexpr int defaultNumVoices = 16;

    // The literal sets the type of the stored var: 0 is an int, 0.0 a double and false a bool.
    std::vector<std::pair<juce::Identifier, juce::var>> buildDefaults()
    {
        using namespace SoundIds;

        return {
            { name, juce::String() },
            { minNote, 0 },
            { maxNote, defaultMaxNote },
            { sampleLengthRatio, 1.0 },
            { pan, 0.0 },
            { gainDb, 0.0 },
            { sampleGainDb, 0.0 },
            { samplePitch, 0.0 },
            { playStart, 0.0 },
            { playbackRootNote, 60.0 },
            { sampleStart, 0.0 },
            { loopEnabled, false },

            { gainEnvTrigger, true },
            { gainAttack, 1.0 },
            { gainDecay, 200.0 },
            { gainHold, 0.0 },
            { gainSustain, 0.5 },
            { gainRelease, 200.0 },
            { gainAttackCurve, 0.0 },
            { gainDecayCurve, 0.0 },
            { gainReleaseCurve, 0.0 },
            { gainHoldTilt, 0.0 },

            { chokeGroup, 0 },
            { chokeReleaseTime, 8.0 },

            { pitchEnvTrigger, true },
            { pitchAttack, 1.0 },
            { pitchDecay, 100.0 },
            { pitchHold, 0.0 },
            { pitchSustain, 0.0 },
            { pitchRelease, 100.0 },
            { pitchAttackCurve, 0.0 },
            { pitchDecayCurve, 0.0 },
            { pitchReleaseCurve, 0.0 },
            { pitchHoldTilt, 0.0 },
            { pitchEnvAmount, 0.0 },
            { pitchFinetune, 0.0 },

            { filterType, 0 },
            { filterCutoff, 20000.0 },
            { filterResonance, 1.0 },
            { filterEnabled, false },
            { filterKeyTracking, 0.0 },
            { filterEnvTrigger, true },
            { filterAttack, 1.0 },
            { filterDecay, 100.0 },
            { filterHold, 0.0 },
            { filterSustain, 0.0 },
            { filterRelease, 100.0 },
            { filterAttackCurve, 0.0 },
            { filterDecayCurve, 0.0 },
            { filterReleaseCurve, 0.0 },
            { filterHoldTilt, 0.0 },
            { filterEnvAmount, 0.0 }
        };
    }
}

const std::vector<std::pair<juce::Identifier, juce::var>>& getSoundPropertyDefaults()
{
    // Built once, on the first call, and kept until the program ends, so callers may hold on to
    // the reference.
    static const auto defaults = buildDefaults();
    return defaults;
}

// Searches the table from the start on each call; code that needs many defaults does better to
// walk the table itself.
juce::var getSoundPropertyDefault (const juce::Identifier& propertyId)
{
    for (const auto& [id, value] : getSoundPropertyDefaults())
        if (id == propertyId)
            return value;

    return {};
}

void fillKitDefaults (juce::ValueTree& kit)
{
    // Tests for presence, not value: a stored 0 or false counts as set and stays. The null undo
    // manager keeps these writes out of any undo history.
    if (! kit.hasProperty (SoundIds::numVoices))
        kit.setProperty (SoundIds::numVoices, defaultNumVoices, nullptr);

    if (! kit.hasProperty (SoundIds::voiceStealing))
        kit.setProperty (SoundIds::voiceStealing, true, nullptr);

    // Copying a ValueTree copies a handle to the same node, so what is set on this copy lands in
    // the kit.
    for (auto sound : kit)
    {
        if (! sound.hasType (SoundIds::SOUND))
            continue;

        for (const auto& [id, value] : getSoundPropertyDefaults())
            if (! sound.hasProperty (id))
                sound.setProperty (id, value, nullptr);
    }
}
