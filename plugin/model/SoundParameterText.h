#pragma once

#include <core/Macros.h>

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

/** The texts of the sound parameters: a value as knobs, tooltips and macro mappings show it, a typed text read back
    into a value, a parameter's label, and the step by which knobs and the mouse wheel move a value. Each works from
    the unit kind or the entry (SoundParameterSpec) of the sound parameter table. Message thread.
*/

/** A value in the display of its unit kind (SoundParameterSpec::Unit): "+3.5dB", "250ms", "1.00s", "L50", "C"... */
juce::String formatParameterValue (int unitKind, float value);

/** The value of a typed text in the unit kind ("1.5 s" as a time is 1500, "2k" as a frequency 2000, "L30" as a pan
    -0.3); nothing for a text that holds no number. Not clamped: the caller snaps it through the table entry. */
std::optional<float> parseParameterValue (int unitKind, const juce::String& text);

/** "Amp Attack": the table entry's section and short id; an unknown id labels as itself. */
juce::String getParameterLabel (const juce::String& propertyId);

/** The SOUND's soundId (-1 when it has none) and the property id. */
SoundParameterRef makeSoundParameterRef (const juce::ValueTree& sound, const juce::String& propertyId);

/** The value moved by delta the way its spec moves values; an unknown id is never moved. */
float nudgeParameterValue (const juce::String& propertyId, float value, float delta);
