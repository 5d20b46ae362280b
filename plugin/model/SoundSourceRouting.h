#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <vector>

/** What points at an instrument's sound source, and which pads can sound with the instrument's kit. Message
    thread. */
namespace PlaygroundModel
{
    /** "sound-source:" and the instrument id: the destination of every SEND aimed at that instrument */
    juce::String makeSoundSourceDestination (const juce::String& instrumentId);

    /** Whether a SEND can reach the instrument: an id holding ":" reads back from its destination as another id,
        one that no instrument declares, and the map would not be built while such a SEND is in it. */
    bool canBeSentTo (const juce::String& instrumentId);

    /** Removes a macro SEND, its ACTION when that is left empty, and the input's axis (ccx or ccy) when nothing
        else uses it any more, which gives the controller back. */
    void removeMacroSend (juce::ValueTree send, juce::UndoManager* undoManager);

    /** Removes every SEND below the root aimed at the instrument, with the ACTIONs they leave empty. */
    void removeSoundSourceSends (const juce::ValueTree& root, const juce::String& instrumentId,
                                 juce::UndoManager* undoManager);

    /** The notes one SOUND of a kit answers, and whether its sample can be played. */
    struct KitSoundRange
    {
        int minNote = 0;
        int maxNote = 0;
        bool available = false;
    };

    /** One range per SOUND of the kit, in order; the test is asked once per non-empty sample path. */
    std::vector<KitSoundRange> getKitSounds (const juce::ValueTree& kit,
                                             const std::function<bool (const juce::String& samplePath)>& isAvailable);

    /** The sound notes of every NOTE at or below the node, duplicates included. */
    std::vector<int> collectPadNotes (const juce::ValueTree& node);

    /** Sets `silent` on each pad at or below the node whose notes all miss the available sounds, and removes it
        from the others, without undo: it is bookkeeping, not a user's edit. The counter grows by the number of
        pads changed. */
    void markSilentPads (juce::ValueTree node, const std::vector<KitSoundRange>& ranges, int& counter);
}
