/*
 * Keeps the choke links between the instruments of a PLUGIN as nodes in the tree, with no state
 * besides: a link is a choke SEND inside an ACTION that stands beside the choker's sound source.
 * Queries read the SENDs anew at each call. Edits run from setChoke, which checks the ids, through
 * setChokeTargets, which works out the difference, to removeSend and addChokeSend. The cuts
 * property is a comma-separated form of such links that can be converted into SENDs.
 */
#include "InstrumentChokes.h"

#include "SoundSourceRouting.h"

#include <core/Identifiers.h>
#include <core/MapLookups.h>
#include <gd_touchfield/TouchFieldIds.h>

namespace PlaygroundModel
{
namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    const juce::String chokeSendMessage ("choke");
    // Written into new SENDs only; isChokeSend recognises a SEND by its message alone.
    const juce::String chokeSendEvent ("note-on");
    const juce::String chokeTargetScheme ("sound-source:");

    // An ACTION with other children is not reused, so new choke SENDs stay apart from them; an
    // empty one does not count either.
    bool holdsOnlyChokeSends (const juce::ValueTree& action)
    {
        if (! action.hasType (ids::ACTION) || action.getNumChildren() == 0)
            return false;

        for (const auto& child : action)
            if (! isChokeSend (child))
                return false;

        return true;
    }
}

juce::Array<juce::ValueTree> getInstrumentSoundSources (const juce::ValueTree& plugin)
{
    juce::Array<juce::ValueTree> found;

    for (const auto& child : plugin)
        if (child.hasType (ids::GROUP))
            if (auto soundSource = findSoundSource (child); soundSource.isValid())
                found.add (soundSource);

    return found;
}

juce::ValueTree findSoundSourceById (const juce::ValueTree& plugin, const juce::String& id)
{
    for (const auto& soundSource : getInstrumentSoundSources (plugin))
        if (getNodeId (soundSource) == id)
            return soundSource;

    return {};
}

juce::String getNodeId (const juce::ValueTree& node)
{
    return node.getProperty (ids::id).toString();
}

bool isChokeSend (const juce::ValueTree& node)
{
    return node.hasType (ids::SEND) && node.getProperty (ids::message).toString() == chokeSendMessage;
}

juce::String getSendTargetId (const juce::ValueTree& send)
{
    const auto destination = send.getProperty (ids::destination).toString();
    // The cut is made at the first colon, so "sound-source:a:b" gives "a:b"; another scheme gives
    // an empty text.
    return destination.startsWith (chokeTargetScheme) ? destination.fromFirstOccurrenceOf (":", false, false) : juce::String();
}

juce::Array<juce::ValueTree> getChokeSends (const juce::ValueTree& soundSource)
{
    juce::Array<juce::ValueTree> sends;

    // Looks at the ACTION siblings of the sound source, one level deep. The array holds its own
    // handles, so callers can remove SENDs while going through it. An invalid sound source has no
    // parent and gives nothing.
    for (const auto& action : soundSource.getParent())
        if (action.hasType (ids::ACTION))
            for (const auto& send : action)
                if (isChokeSend (send))
                    sends.add (send);

    return sends;
}

juce::StringArray getChokeTargets (const juce::ValueTree& soundSource)
{
    juce::StringArray targets;

    for (const auto& send : getChokeSends (soundSource))
        if (const auto target = getSendTargetId (send); target.isNotEmpty())
            targets.addIfNotAlreadyThere (target);

    return targets;
}

bool doesChoke (const juce::ValueTree& plugin, const juce::String& chokerId, const juce::String& targetId)
{
    return getChokeTargets (findSoundSourceById (plugin, chokerId)).contains (targetId);
}

void setChoke (const juce::ValueTree& plugin, const juce::String& chokerId, const juce::String& targetId, bool on,
               juce::UndoManager* undoManager)
{
    const auto soundSource = findSoundSourceById (plugin, chokerId);

    // Only switching on needs the target to exist, so a link to an instrument that is gone can
    // still be switched off.
    if (! soundSource.isValid() || chokerId == targetId
        || (on && (! findSoundSourceById (plugin, targetId).isValid() || ! canBeSentTo (targetId))))
        return;

    auto targets = getChokeTargets (soundSource);

    if (targets.contains (targetId) == on)
        return;

    if (on)
        targets.add (targetId);
    else
        targets.removeString (targetId);

    setChokeTargets (soundSource, targets, undoManager);
}

// Edits the difference only: with links to a and b, and b and c wanted, the SEND to a goes, b
// stays untouched and c is added. SENDs without a readable target go as well. The wanted list must
// name a target once, as current is not read again while adding.
void setChokeTargets (const juce::ValueTree& soundSource, const juce::StringArray& wanted, juce::UndoManager* undoManager)
{
    for (const auto& send : getChokeSends (soundSource))
        if (const auto target = getSendTargetId (send); target.isEmpty() || ! wanted.contains (target))
            removeSend (send, undoManager);

    const auto current = getChokeTargets (soundSource);
    const auto ownId = getNodeId (soundSource);

    for (const auto& target : wanted)
        if (target != ownId && ! current.contains (target))
            addChokeSend (soundSource, target, undoManager);
}

void addChokeSend (const juce::ValueTree& soundSource, const juce::String& targetId, juce::UndoManager* undoManager)
{
    auto holder = soundSource.getParent();

    if (! holder.isValid())
        return;

    juce::ValueTree action;

    for (const auto& child : holder)
    {
        if (holdsOnlyChokeSends (child))
        {
            action = child;
            break;
        }
    }

    // Filled without undo while detached; the insertion into the tree below is the undoable step.
    juce::ValueTree send (ids::SEND);
    send.setProperty (ids::on, chokeSendEvent, nullptr);
    send.setProperty (ids::message, chokeSendMessage, nullptr);
    send.setProperty (ids::destination, makeSoundSourceDestination (targetId), nullptr);

    if (action.isValid())
    {
        action.appendChild (send, undoManager);
        return;
    }

    juce::ValueTree made (ids::ACTION);
    made.appendChild (send, nullptr);
    // Placed at the sound source's index, which puts the ACTION directly before it.
    holder.addChild (made, holder.indexOf (soundSource), undoManager);
}

void removeSend (juce::ValueTree send, juce::UndoManager* undoManager)
{
    auto parent = send.getParent();

    if (! parent.isValid())
        return;

    parent.removeChild (send, undoManager);

    // An ACTION emptied by the removal goes too; one with other children stays.
    if (parent.hasType (ids::ACTION) && parent.getNumChildren() == 0)
        if (auto holder = parent.getParent(); holder.isValid())
            holder.removeChild (parent, undoManager);
}

juce::StringArray getChokers (const juce::ValueTree& plugin, const juce::String& id)
{
    juce::StringArray chokers;

    for (const auto& soundSource : getInstrumentSoundSources (plugin))
        if (getNodeId (soundSource) != id && getChokeTargets (soundSource).contains (id))
            chokers.add (getNodeId (soundSource));

    return chokers;
}

// The instrument's own SENDs are not touched, only those of the others aimed at it.
void removeChokesTo (const juce::ValueTree& plugin, const juce::String& id, juce::UndoManager* undoManager)
{
    for (const auto& soundSource : getInstrumentSoundSources (plugin))
        if (getNodeId (soundSource) != id)
            for (const auto& send : getChokeSends (soundSource))
                if (getSendTargetId (send) == id)
                    removeSend (send, undoManager);
}

// Call it while the instrument is still in the PLUGIN: its targets are read from the SENDs beside
// its sound source.
ChokeLinks saveChokeLinks (const juce::ValueTree& plugin, const juce::String& id)
{
    return { getChokeTargets (findSoundSourceById (plugin, id)), getChokers (plugin, id) };
}

// The instrument with newId has to be in the PLUGIN already. setChoke passes over links whose
// other end is gone.
void restoreChokeLinks (const juce::ValueTree& plugin, const juce::String& newId, const ChokeLinks& links,
                        juce::UndoManager* undoManager)
{
    for (const auto& target : links.targets)
        setChoke (plugin, newId, target, true, undoManager);

    for (const auto& choker : links.chokers)
        setChoke (plugin, choker, newId, true, undoManager);
}

juce::StringArray parseCutsList (const juce::String& text)
{
    juce::StringArray ids;

    // Pieces are trimmed, empty ones and repeats dropped: " a, b,,a" gives a and b.
    for (const auto& piece : juce::StringArray::fromTokens (text, ",", {}))
        if (const auto id = piece.trim(); id.isNotEmpty())
            ids.addIfNotAlreadyThere (id);

    return ids;
}

// Strips the instrument of its links and returns the targets, those of the cuts property first.
// Each target is read before its SEND is removed, and nothing is recorded for undo.
juce::StringArray takeChokeTargets (juce::ValueTree instrument)
{
    auto soundSource = findSoundSource (instrument);

    if (! soundSource.isValid())
        return {};

    auto targets = parseCutsList (soundSource.getProperty (KitPadIds::cuts).toString());
    soundSource.removeProperty (KitPadIds::cuts, nullptr);

    for (const auto& send : getChokeSends (soundSource))
    {
        if (const auto target = getSendTargetId (send); target.isNotEmpty())
            targets.addIfNotAlreadyThere (target);

        removeSend (send, nullptr);
    }

    return targets;
}

void convertCutsToChokes (juce::ValueTree tree)
{
    // Descends until it meets a PLUGIN and converts there, as ids are looked up within one PLUGIN.
    if (! tree.hasType (ids::PLUGIN))
    {
        for (auto child : tree)
            convertCutsToChokes (child);

        return;
    }

    for (auto soundSource : getInstrumentSoundSources (tree))
    {
        if (! soundSource.hasProperty (KitPadIds::cuts))
            continue;

        const auto targets = parseCutsList (soundSource.getProperty (KitPadIds::cuts).toString());
        soundSource.removeProperty (KitPadIds::cuts, nullptr);

        // Adds to the links already there and ignores a target that this PLUGIN does not hold.
        for (const auto& target : targets)
            setChoke (tree, getNodeId (soundSource), target, true, nullptr);
    }
}
}
