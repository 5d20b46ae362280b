#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

// The macros of an instrument: up to eight knobs, each moving a set of sound parameters of the kit by its own
// amount. They live in the instrument's SOUND_SOURCE (the owner) as MACROS > MACRO > MAPPING. Message thread; edits
// are recorded in the undo manager given, as part of the caller's transaction.

/** A mapping's parameter: a sound of the kit and the parameter's identifier from the sound parameter table. */
struct SoundParameterRef
{
    int soundId = -1;            // -1: none
    juce::String parameterId;

    bool operator== (const SoundParameterRef& other) const
    {
        return soundId == other.soundId && parameterId == other.parameterId;
    }
};

namespace MacroLimits
{
    constexpr int numMacros = 8;
    constexpr int maxMacrosPerParameter = 4;
}

juce::ValueTree findMacro (const juce::ValueTree& owner, int macro);

/** Inserts a complete, detached MACRO (its id set) among the owner's macros in ascending id order, with MACROS
    when the owner has none. */
juce::ValueTree insertMacro (juce::ValueTree owner, juce::ValueTree made, juce::UndoManager* undoManager);

/** The macro, made (in ascending id order, MACROS too when missing) when the owner has none of that number. */
juce::ValueTree getOrCreateMacro (juce::ValueTree owner, int macro, juce::UndoManager* undoManager);

juce::String getMacroName (const juce::ValueTree& owner, int macro);
float getMacroValue (const juce::ValueTree& owner, int macro);
std::vector<juce::ValueTree> getMacroMappings (const juce::ValueTree& owner, int macro);

/** The amount, clamped to -1..1 (0 when absent). */
float getMappingAmount (const juce::ValueTree& mapping);

/** "3/gainDecay" reads as {3, "gainDecay"}; a text without digits before its first "/" as {-1, ""}. Digits
    beyond the int range read as the largest int. */
SoundParameterRef getMappingParameter (const juce::ValueTree& mapping);

/** The macro numbers, ascending, that drive the parameter. */
std::vector<int> getMacrosOfParameter (const juce::ValueTree& owner, const SoundParameterRef& parameter);

/** Maps the parameter under the macro; the existing mapping when there is one (its amount unchanged); an
    invalid tree when refused: a bad macro number or parameter, or a parameter that four macros already drive.
    The macro's name is left to updateAutoMacroName. */
juce::ValueTree setMacroMapping (juce::ValueTree owner, int macro, const SoundParameterRef& parameter, float amount,
                                 juce::UndoManager* undoManager);

/** Removes the mapping from its macro and renames the macro when it was named automatically. */
void removeMacroMapping (juce::ValueTree mapping, juce::UndoManager* undoManager);

/** Makes the macros that drive the source sound drive the same parameters of the target sound; a copy that
    would exceed the limit is skipped. Returns how many mappings were added. */
int copySoundMacroMappings (juce::ValueTree owner, int sourceSoundId, int targetSoundId, juce::UndoManager* undoManager);

/** Removes every mapping of a sound (it left the kit). */
void removeSoundMacroMappings (juce::ValueTree owner, int soundId, juce::UndoManager* undoManager);

/** The name that the macro's mappings suggest ("Cutoff", "Cutoff +2"), empty without mappings. */
juce::String makeAutoMacroName (const juce::ValueTree& owner, int macro);

/** The name, or the name with " 2", " 3"... when another macro of the owner has it already. */
juce::String makeUniqueMacroName (const juce::ValueTree& owner, const juce::String& name, int macro);

/** Renames a macro after what it drives, unless its name is one the user gave. */
void updateAutoMacroName (juce::ValueTree owner, int macro, juce::UndoManager* undoManager);
