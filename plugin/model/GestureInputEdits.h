#pragma once

#include <core/MapLookups.h>

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

/** The edits of a pad's gesture inputs that the editing panels make: adding and removing the nine inputs of a pad
    within the gesture budgets of the PLUGIN, their note layers, and the drag texts of gesture blocks.

    `pad` is a PAD of the session map, `plugin` the instance's own PLUGIN over which the numbers in use are counted.
    Edits go through the undo manager given (it may be null) inside the caller's transaction; a new node is built
    complete before its one insertion. Message thread.
*/
namespace PlaygroundModel
{
    /** "Touch", "Left Edge" ... "Shake Down"; empty for a number that names no kind. */
    juce::String gestureInputName (int kind);

    /** The input of the kind exists (every level of a shake); false for a number that names no kind. */
    bool hasGestureInput (const juce::ValueTree& pad, int kind);

    /** An edge kind whose input exists together with the touch. */
    bool isEdgeGestureActive (const juce::ValueTree& pad, int kind);

    bool isExclusiveEdge (const juce::ValueTree& pad, int kind);

    juce::String noGestureNoteLeftMessage();
    juce::String noControllerLeftMessage();

    /** Why the input cannot be added now, or an empty text when it can (or exists already). */
    juce::String describeGestureAvailability (const juce::ValueTree& pad, const juce::ValueTree& plugin, int kind);

    /** Adds or removes one input; an added one plays the layer notes, one NOTE each. False when the pad is invalid,
        the kind unknown or a budget exhausted, and then nothing changed. */
    bool setGestureInputEnabled (juce::ValueTree pad, const juce::ValueTree& plugin, int kind, bool enabled,
                                 const std::vector<int>& layerNotes, juce::UndoManager* undo);

    /** Builds an input node of the type with the lowest free gesture note and pipeline id (both taken from the
        sets) and inserts it into the pad; an invalid tree, and no change, when no gesture note is free. */
    juce::ValueTree makeGestureInputNode (juce::ValueTree pad, const juce::Identifier& nodeType, MapIdSets& sets,
                                          const std::vector<int>& layerNotes, juce::UndoManager* undo);

    /** A NOTE playing the note at velocity 100. */
    juce::ValueTree makeNoteNode (int note);

    /** Gives each NOTE without a layer its position among the input's NOTEs. */
    void assignMissingNoteLayers (juce::ValueTree input, juce::UndoManager* undo);

    /** Adds a second note on the lowest free layer; an input that has two notes already stays as it is. */
    void addNoteLayer (const juce::ValueTree& pad, int kind, int note, juce::UndoManager* undo);

    /** Sets the note of the input's index-th NOTE in layer order. */
    void setGestureNote (const juce::ValueTree& pad, int kind, int index, int note, juce::UndoManager* undo);

    /** Removes the input's index-th NOTE in layer order. */
    void removeNoteLayer (const juce::ValueTree& pad, int kind, int index, juce::UndoManager* undo);

    /** The index of the first QUANTIZER child; -1 when there is none. */
    int indexOfQuantizer (const juce::ValueTree& tree);

    /** A drag of the axis block: a text that begins with "gesture-block-axes". */
    bool isGestureBlockAxesDrag (const juce::var& description);

    /** The kinds of a "gesture-block:" drag text in their order (numbers that name no kind are dropped); empty for
        anything else. */
    std::vector<int> parseGestureBlockDrag (const juce::var& description);
}
