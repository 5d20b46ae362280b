#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** The edits of an instrument's shelf of saved kits that the sounds and kits panels make: tags and names of kit
    presets, whether the live kit still equals the current preset, saving the live kit under a name, renaming and
    deleting presets, and moving a sound within its kit. `soundSource` is the instrument's SOUND_SOURCE, which holds
    its KIT and KITS. Message thread; edits go through the undo manager given (it may be null) inside the caller's
    transaction, and a refused edit changes nothing.
*/
namespace PlaygroundModel
{
    /** The preset's tags: upper case, trimmed, without empty ones. */
    juce::StringArray getKitPresetTags (const juce::ValueTree& kitPreset);

    /** Stores the tags upper case, each once, joined by ", "; no tag left removes the property. */
    void setKitPresetTags (juce::ValueTree kitPreset, const juce::StringArray& tags, juce::UndoManager* undo);
    void setKitPresetTag (juce::ValueTree kitPreset, const juce::String& tag, juce::UndoManager* undo);

    /** "default kit", else "default kit 2", "default kit 3"...: the first that no preset is named. */
    juce::String makeDefaultKitName (const juce::ValueTree& soundSource);

    /** True when the live kit no longer plays what the current preset holds: another sample, sample name or
        sample setting on one of its sounds, a sound of it gone, or a sound with a sample that it lacks. Numbers
        compare as numbers, so "0" equals "0.0". False without a current preset. */
    bool isKitModified (const juce::ValueTree& soundSource);

    int countKitSamples (const juce::ValueTree& tree);
    int countSoundNodes (const juce::ValueTree& tree);

    /** Stores the live kit as the preset of that name (trimmed) and makes it current. A preset of the same name is
        replaced in its place, keeping its tags and other properties. Answers the stored preset; an invalid tree,
        and no change, for an empty name. */
    juce::ValueTree saveCurrentKit (const juce::ValueTree& soundSource, const juce::String& name, juce::UndoManager* undo);

    /** False for an empty name or one that another preset has; the current preset stays current. */
    bool renameKitPreset (const juce::ValueTree& soundSource, juce::ValueTree kitPreset, const juce::String& name,
                          juce::UndoManager* undo);

    /** Removes one of the instrument's presets; deleting the current one leaves no preset current. */
    void deleteKitPreset (const juce::ValueTree& soundSource, const juce::ValueTree& kitPreset, juce::UndoManager* undo);

    /** Moves the sound to the place of the kit's soundIndex-th SOUND as counted before the move (past the last
        one: to the end), then spreads the kit's note ranges again with the root's NOTEs following them. */
    void moveSoundToIndex (juce::ValueTree kit, const juce::ValueTree& sound, int soundIndex, const juce::ValueTree& root,
                           juce::UndoManager* undo);
}
