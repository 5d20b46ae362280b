#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <set>
#include <utility>
#include <vector>

/** The sounds of an instrument's kit (SOUND_SOURCE > KIT > SOUND) seen from its pads: every SOUND answers the
    notes minNote..max(minNote, maxNote), and the NOTE nodes under the pads pick sounds by note. These keep soundIds
    unique, give new sounds free notes, pack the note ranges without overlaps (the pads' NOTEs following their
    sounds), give each pad note a sound of its own, and report which pads play which sounds.

    The root tree of the edits is the subtree whose NOTEs follow the kit: the instrument's GROUP. Message thread;
    edits go through the undo manager given (it may be null).
*/
namespace PlaygroundModel
{
    constexpr int highestSoundNote = 127;
    constexpr int maxUnsharePasses = 256;

    struct InputSounds
    {
        int inputIndex = 0;             // the gesture input kind, 0 to 8
        std::vector<int> soundIds;      // once per NOTE that plays the sound, in note order
    };

    struct PadSoundUsage
    {
        int padNumber = 0;              // from 1, in pad order
        juce::String padName;
        int widgetId = -1;
        std::vector<InputSounds> inputs;
        std::vector<int> soundIds;      // each once, first seen first
    };

    /** A SOUND's notes: minNote (0 when absent) to max(minNote, maxNote). A missing maxNote reads as the
        sampler's default, so that the model and the sampler agree on which notes a sound answers. */
    std::pair<int, int> getSoundNoteRange (const juce::ValueTree& sound);

    /** Writes the default maxNote into every SOUND of the kit that lacks one. No undo: a repair of a loaded map.
        Answers the number of sounds changed. */
    int fillMissingMaxNotes (juce::ValueTree kit);

    /** The SOUND's id, a number beyond the int range as the nearest int; -1 when it has none. */
    int getSoundId (const juce::ValueTree& sound);

    /** The id a new SOUND of the kit takes: one above the highest, or the lowest free one from 1 when the highest
        is the largest int. */
    int nextSoundId (const juce::ValueTree& kit);

    /** The largest value of an int property among the kit's SOUNDs, or `initial` when that is larger or none
        has it. */
    int getMaxSoundProperty (const juce::ValueTree& kit, const juce::Identifier& property, int initial);

    /** The child index of the kit's n-th SOUND (from 0); the number of children when there are fewer. */
    int getSoundIndex (const juce::ValueTree& kit, int n);

    /** One above the highest minNote or maxNote (0 for an empty kit); -1 when the kit is full. */
    int nextFreeSoundNote (const juce::ValueTree& kit);

    /** The first SOUND whose range holds the note, and its position among the kit's SOUNDs; invalid for none. */
    std::pair<juce::ValueTree, int> findSoundForNote (const juce::ValueTree& kit, int note);

    /** Per pad that plays a sound: the sounds whose minNote equals a note of its inputs. */
    std::vector<PadSoundUsage> getSoundUsage (const juce::ValueTree& group, const juce::ValueTree& kit);

    /** Every sound id of the usage list, ascending. */
    std::set<int> collectSoundIds (const std::vector<PadSoundUsage>& usage);

    bool hasSamplePath (const juce::ValueTree& node);

    /** Adds the `note` of every NOTE at or below the tree. */
    void collectNoteNumbers (const juce::ValueTree& tree, std::set<int>& notes);

    /** A new SOUND on the next free note, with the next soundId; invalid when the kit is full. */
    juce::ValueTree addSound (juce::ValueTree kit, juce::UndoManager* undoManager);

    /** A copy of the source with the next soundId, inserted before the kit's position-th SOUND, after which the
        kit is spread; invalid when the kit is full. */
    juce::ValueTree duplicateSound (juce::ValueTree kit, const juce::ValueTree& source, int position,
                                    const juce::ValueTree& root, juce::UndoManager* undoManager);

    /** Packs the note ranges in child order from the lowest minNote, without gaps or overlaps (cut off at 127);
        the root's NOTEs move with their sounds. */
    void spreadSoundNotes (const juce::ValueTree& kit, const juce::ValueTree& root, juce::UndoManager* undoManager);

    /** Gives every NOTE under the group's pads a sound of its own, copying shared sounds while the kit has
        room; answers the number of copies. */
    int unshareSounds (const juce::ValueTree& group, const juce::ValueTree& kit, juce::UndoManager* undoManager);

    /** Removes the sound with the NOTEs that only it answered, its macro mappings, its place in the kit presets
        and the cuts to it; the others close the gap. */
    void removeSound (juce::ValueTree kit, const juce::ValueTree& sound, const juce::ValueTree& root,
                      juce::UndoManager* undoManager);

    /** Numbers the SOUNDs without a soundId above the highest one, in child order. */
    void assignMissingSoundIds (const juce::ValueTree& kit, juce::UndoManager* undoManager);

    /** After a kit edit: the sounds that a pad plays newly (against `before`, its usage taken ahead of the edit)
        take over the cuts that the pad's earlier sounds had as a whole, towards other pads and within the pad. */
    void carryCutsToNewSounds (const juce::ValueTree& group, const juce::ValueTree& kit,
                               const std::vector<PadSoundUsage>& before, juce::UndoManager* undoManager);
}
