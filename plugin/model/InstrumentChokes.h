#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** Chokes between the instruments of one PLUGIN. Instrument A chokes instrument B when the node holding A's
    SOUND_SOURCE (its PIPELINE) has an ACTION with a SEND { on "note-on", message "choke", destination
    "sound-source:" + B's id }: every note A starts then silences B. The chokes live only in the session map, so
    they travel to the peers and into presets and are undone like any map edit. Older states kept the same relation
    as a comma-separated `cuts` text on the SOUND_SOURCE; it is read once and turned into SENDs. Message thread;
    edits go through the undo manager given (it may be null).
*/
namespace PlaygroundModel
{
    /** The instruments that one instrument chokes, and those that choke it */
    struct ChokeLinks
    {
        juce::StringArray targets;
        juce::StringArray chokers;
    };

    /** The SOUND_SOURCE of each direct GROUP child that has one, in child order */
    juce::Array<juce::ValueTree> getInstrumentSoundSources (const juce::ValueTree& plugin);

    /** The first instrument sound source whose id is the given one, or an invalid tree */
    juce::ValueTree findSoundSourceById (const juce::ValueTree& plugin, const juce::String& id);

    juce::String getNodeId (const juce::ValueTree& node);

    /** A SEND whose message is "choke" */
    bool isChokeSend (const juce::ValueTree& node);

    /** The instrument id a "sound-source:" destination names; empty for any other destination */
    juce::String getSendTargetId (const juce::ValueTree& send);

    /** The choke SENDs in every ACTION of the node that holds the sound source, in order */
    juce::Array<juce::ValueTree> getChokeSends (const juce::ValueTree& soundSource);

    /** The distinct non-empty targets of the choke SENDs, first-seen order */
    juce::StringArray getChokeTargets (const juce::ValueTree& soundSource);

    bool doesChoke (const juce::ValueTree& plugin, const juce::String& chokerId, const juce::String& targetId);

    /** Makes one instrument choke another or stop choking it. Nothing happens for an instrument with itself, for a
        choker that is not in the plugin, or when adding a target that is not in the plugin or that no SEND can reach. */
    void setChoke (const juce::ValueTree& plugin, const juce::String& chokerId, const juce::String& targetId, bool on,
                   juce::UndoManager* undoManager);

    /** Removes the choke SENDs to targets outside the list, then adds a SEND for each listed id that is neither
        the sound source's own nor already a target. */
    void setChokeTargets (const juce::ValueTree& soundSource, const juce::StringArray& wanted, juce::UndoManager* undoManager);

    /** Adds a choke SEND: to the first ACTION of the holder that holds choke SENDs only, else to a new ACTION placed
        just before the SOUND_SOURCE, so that the choke goes out before the note reaches the sound source. */
    void addChokeSend (const juce::ValueTree& soundSource, const juce::String& targetId, juce::UndoManager* undoManager);

    /** Removes a SEND, and its ACTION when that is left empty */
    void removeSend (juce::ValueTree send, juce::UndoManager* undoManager);

    juce::StringArray getChokers (const juce::ValueTree& plugin, const juce::String& id);

    /** No other instrument of the plugin chokes the instrument any more */
    void removeChokesTo (const juce::ValueTree& plugin, const juce::String& id, juce::UndoManager* undoManager);

    /** What to keep of an instrument's chokes while it is replaced by another */
    ChokeLinks saveChokeLinks (const juce::ValueTree& plugin, const juce::String& id);

    /** Gives the replacing instrument the chokes of the one it replaced; links to instruments that are gone, or
        to the instrument itself, are dropped. */
    void restoreChokeLinks (const juce::ValueTree& plugin, const juce::String& newId, const ChokeLinks& links,
                            juce::UndoManager* undoManager);

    /** The ids of an older `cuts` text: split at ",", trimmed, empty pieces and repeats dropped, order kept */
    juce::StringArray parseCutsList (const juce::String& text);

    /** Takes the choke targets out of an instrument tree that is not in the map yet: its `cuts` ids first, then
        its SEND targets; the tree keeps neither. */
    juce::StringArray takeChokeTargets (juce::ValueTree instrument);

    /** Turns every older `cuts` text at or below the tree into choke SENDs, without undo. Ids that name no
        instrument of the same PLUGIN, or the instrument itself, are dropped. */
    void convertCutsToChokes (juce::ValueTree tree);
}
