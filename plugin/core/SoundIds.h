/*
 * Declares the names under which a kit and its sounds keep their settings in a tree of nodes. The
 * parameter table spells the same names as plain text and is searched by that text, so renaming a
 * constant here without its table row makes findSoundParameterSpec return nullptr for it. As
 * inline constants they are single objects shared by every source file that includes them, which
 * lets setHoldDefaults take their addresses.
 */
#pragma once

#include <juce_core/juce_core.h>

/** The kit and sound identifiers: node types and properties of a KIT and its SOUNDs.

    Identifiers are interned, so a constant declared here is the same identifier as one with the same text
    declared anywhere else ("name", "pan" and "cuts" also name properties of other nodes).
*/
namespace SoundIds
{
    inline const juce::Identifier KIT { "KIT" };
    inline const juce::Identifier SOUND { "SOUND" };

    /* Neither of these has a row in the parameter table, so no range or default can be looked up
       for them. */
    inline const juce::Identifier numVoices { "numVoices" };
    inline const juce::Identifier voiceStealing { "voiceStealing" };

    /* From here to cuts the properties have no table row either; findSoundParameterSpec gives
       nullptr for each. */
    inline const juce::Identifier samplePath { "samplePath" };
    inline const juce::Identifier wantedType { "wantedType" };
    inline const juce::Identifier name { "name" };
    inline const juce::Identifier minNote { "minNote" };
    inline const juce::Identifier maxNote { "maxNote" };
    inline const juce::Identifier soundId { "soundId" };
    inline const juce::Identifier label { "label" };
    inline const juce::Identifier sampleStart { "sampleStart" };
    inline const juce::Identifier sampleLengthRatio { "sampleLengthRatio" };
    inline const juce::Identifier playbackRootNote { "playbackRootNote" };
    inline const juce::Identifier cuts { "cuts" };

    inline const juce::Identifier pan { "pan" };
    /* Distinct from sampleGainDb: this one is a continuous parameter from -60 to 12 dB, while
       sampleGainDb is a sampleTrim from -24 to 24 dB. */
    inline const juce::Identifier gainDb { "gainDb" };
    inline const juce::Identifier sampleGainDb { "sampleGainDb" };
    inline const juce::Identifier samplePitch { "samplePitch" };
    inline const juce::Identifier playStart { "playStart" };
    /* Unlike the others in this group, this one has no table row. */
    inline const juce::Identifier loopEnabled { "loopEnabled" };

    inline const juce::Identifier gainEnvTrigger { "gainEnvTrigger" };
    inline const juce::Identifier gainAttack { "gainAttack" };
    inline const juce::Identifier gainDecay { "gainDecay" };
    /* setHoldDefaults writes this property, like pitchHold and filterHold, when a sound lacks it. */
    inline const juce::Identifier gainHold { "gainHold" };
    inline const juce::Identifier gainSustain { "gainSustain" };
    inline const juce::Identifier gainRelease { "gainRelease" };
    /* The curves and the hold tilt have no table rows, here and in the pitch and filter envelopes
       below. */
    inline const juce::Identifier gainAttackCurve { "gainAttackCurve" };
    inline const juce::Identifier gainDecayCurve { "gainDecayCurve" };
    inline const juce::Identifier gainReleaseCurve { "gainReleaseCurve" };
    inline const juce::Identifier gainHoldTilt { "gainHoldTilt" };

    /* A whole number with default 0 in the table; the release time beside it runs from 0 to 500
       ms. */
    inline const juce::Identifier chokeGroup { "chokeGroup" };
    inline const juce::Identifier chokeReleaseTime { "chokeReleaseTime" };

    inline const juce::Identifier pitchEnvTrigger { "pitchEnvTrigger" };
    inline const juce::Identifier pitchAttack { "pitchAttack" };
    inline const juce::Identifier pitchDecay { "pitchDecay" };
    inline const juce::Identifier pitchHold { "pitchHold" };
    inline const juce::Identifier pitchSustain { "pitchSustain" };
    inline const juce::Identifier pitchRelease { "pitchRelease" };
    inline const juce::Identifier pitchAttackCurve { "pitchAttackCurve" };
    inline const juce::Identifier pitchDecayCurve { "pitchDecayCurve" };
    inline const juce::Identifier pitchReleaseCurve { "pitchReleaseCurve" };
    inline const juce::Identifier pitchHoldTilt { "pitchHoldTilt" };
    /* In semitones, -24 to 24, whereas filterEnvAmount spans -60 to 60. */
    inline const juce::Identifier pitchEnvAmount { "pitchEnvAmount" };
    inline const juce::Identifier pitchFinetune { "pitchFinetune" };

    /* A choice from 0 to 2, named LP, HP and BP in the table. */
    inline const juce::Identifier filterType { "filterType" };
    inline const juce::Identifier filterCutoff { "filterCutoff" };
    inline const juce::Identifier filterResonance { "filterResonance" };
    inline const juce::Identifier filterEnabled { "filterEnabled" };
    inline const juce::Identifier filterKeyTracking { "filterKeyTracking" };
    inline const juce::Identifier filterEnvTrigger { "filterEnvTrigger" };
    inline const juce::Identifier filterAttack { "filterAttack" };
    inline const juce::Identifier filterDecay { "filterDecay" };
    inline const juce::Identifier filterHold { "filterHold" };
    inline const juce::Identifier filterSustain { "filterSustain" };
    inline const juce::Identifier filterRelease { "filterRelease" };
    inline const juce::Identifier filterAttackCurve { "filterAttackCurve" };
    inline const juce::Identifier filterDecayCurve { "filterDecayCurve" };
    inline const juce::Identifier filterReleaseCurve { "filterReleaseCurve" };
    inline const juce::Identifier filterHoldTilt { "filterHoldTilt" };
    inline const juce::Identifier filterEnvAmount { "filterEnvAmount" };
}
