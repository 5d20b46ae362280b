#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

/** Kit presets: named snapshots of which sample each sound of an instrument's kit plays, kept as
    SOUND_SOURCE > KITS > KIT_PRESET > KIT_SAMPLE and keyed by soundId, so that applying one rewrites the samples of
    the existing sounds and leaves notes, pads and sound parameters alone. KITS `current` names the preset the kit
    equals; a rolled kit carries a generated `kitLabel` instead. Message thread; edits go through the undo manager
    given (it may be null).
*/
namespace PlaygroundModel
{
    /** The KIT_PRESETs under KITS, in order; empty without KITS. */
    std::vector<juce::ValueTree> getKitPresets (const juce::ValueTree& soundSource);

    juce::String getKitPresetName (const juce::ValueTree& preset);

    /** KITS `current`; empty when either is missing. */
    juce::String getCurrentKitPresetName (const juce::ValueTree& soundSource);

    /** The first preset of that exact name; an invalid tree for an empty name or none. */
    juce::ValueTree findKitPreset (const juce::ValueTree& soundSource, const juce::String& name);

    /** The index of the first preset named `current`; -1 when there is none. */
    int getCurrentKitPresetIndex (const juce::ValueTree& soundSource);

    /** The SOUND properties a preset records besides soundId and samplePath, in the order it copies them. */
    const std::vector<juce::Identifier>& getKitSamplePropertyIds();

    /** A detached snapshot of the kit: one KIT_SAMPLE per sound that has a soundId and a sample. */
    juce::ValueTree makeKitPreset (const juce::ValueTree& soundSource, const juce::String& name);

    /** Puts the preset's samples on the sounds of the same soundId, makes it current and drops the kit label;
        answers the number of sounds updated. */
    int applyKitPreset (const juce::ValueTree& soundSource, const juce::ValueTree& preset, juce::UndoManager* undoManager);

    /** Any preset but the current one; an invalid tree when there is none to choose. */
    juce::ValueTree pickRandomKitPreset (const juce::ValueTree& soundSource, juce::Random& random);

    /** "Snare 3": the instrument type (or "Kit") and the first number that no preset is named with. */
    juce::String makeKitLabel (const juce::ValueTree& soundSource);

    /** A rolled kit equals no preset: it gets a label of its own and no current preset. */
    void relabelRolledKit (juce::ValueTree soundSource, juce::UndoManager* undoManager);

    void removeSoundFromKitPresets (const juce::ValueTree& soundSource, int soundId, juce::UndoManager* undoManager);

    /** Makes the current preset hold the kit's samples, keeping its place and its own properties. No undo: for
        copies that are about to be written out. */
    void refreshCurrentKitPreset (const juce::ValueTree& soundSource);
}
