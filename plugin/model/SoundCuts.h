#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <utility>
#include <vector>

/** Cuts inside one kit: a SOUND's `cuts` text lists the soundIds of the sounds it stops when it starts ("3,5").
    The property is absent when the sound cuts nothing, never an empty text. Sounds are found by soundId among the
    KIT's SOUND children; where two share an id, the last in child order is the one used. Message thread; edits
    go through the undo manager given (it may be null).
*/
namespace PlaygroundModel
{
    using CutPair = std::pair<int, int>;    // (a, b): sound a cuts sound b

    /** Splits at ",", trims, skips empty pieces, reads each piece's leading digits (none: 0), skips negative
        values and repeats; the order stays. */
    std::vector<int> parseCutList (const juce::String& text);

    std::vector<int> getSoundCuts (const juce::ValueTree& sound);

    /** An empty list removes `cuts`; otherwise it becomes the ids joined by ",". */
    void setSoundCuts (juce::ValueTree sound, const std::vector<int>& cuts, juce::UndoManager* undoManager);

    /** Makes sound a cut sound b, or stop cutting it; nothing happens when either sound is missing or the list
        already says so. */
    void setSoundCut (const juce::ValueTree& kit, int a, int b, bool cut, juce::UndoManager* undoManager);

    /** For a copied sound: oldId becomes the sound's own id; without keepSelf its own id is dropped. */
    void remapSoundCuts (juce::ValueTree sound, int oldId, bool keepSelf, juce::UndoManager* undoManager);

    /** No sound of the kit cuts the sound id any more. */
    void removeCutsTo (const juce::ValueTree& kit, int id, juce::UndoManager* undoManager);

    /** Every (a, b) with a from A and b from B, in that order, except a sound with itself. */
    std::vector<CutPair> makeCutPairs (const std::vector<int>& a, const std::vector<int>& b);

    /** True when there are pairs and every sound of A cuts every other sound of B. */
    bool doesSoundCut (const juce::ValueTree& kit, const std::vector<int>& a, const std::vector<int>& b);

    void setCutsBetween (const juce::ValueTree& kit, const std::vector<int>& a, const std::vector<int>& b, bool cut,
                         juce::UndoManager* undoManager);
}
