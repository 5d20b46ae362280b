/*
 * Works on value trees to find and remove the SENDs aimed at an instrument's sound source and to
 * mark the pads that its kit leaves silent. Removal first collects the matching SENDs, then takes
 * them out one by one, macro SENDs through removeMacroSend so that an unused axis goes with them.
 * For the pads, getKitSounds reduces the kit to note ranges, which markSilentPads compares with
 * the notes from collectPadNotes. Removals go through the caller's undo manager, the silent mark
 * does not.
 */
#include "SoundSourceRouting.h"

#include "GestureInputs.h"

#include <core/SoundIds.h>
#include <gd_touchfield/Destination.h>
#include <gd_touchfield/LeadingInteger.h>
#include <gd_touchfield/TouchFieldIds.h>

namespace PlaygroundModel
{
namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    const juce::String soundSourceScheme ("sound-source:");
    const juce::String macroMessage ("set-sampler-macro");

    /** Whether the destination reaches the instrument: bare, or with its own plugin's prefix, which a peer may write. */
    bool namesSoundSource (const juce::String& text, const juce::String& instrumentId, int pluginId)
    {
        const auto destination = gd_touchfield::parseDestination (text);

        // For plugin 2, a bare destination and one prefixed with 2 match, one prefixed with 3 does
        // not. When the caller passes -1, only bare destinations match.
        return destination.has_value() && destination->kind == gd_touchfield::Destination::Kind::soundSource
            && destination->soundSourceId == instrumentId
            && (destination->pluginId == -1 || destination->pluginId == pluginId);
    }

    /** A SEND left behind aimed at a removed instrument would name a sound source that no longer exists. */
    bool isAimedAt (const juce::ValueTree& send, const juce::String& instrumentId, int pluginId)
    {
        return namesSoundSource (send.getProperty (ids::destination).toString(), instrumentId, pluginId);
    }

    // Only gathers handles, depth first, because removing a child here would change the list being
    // walked. The node itself is not tested, just what lies below it.
    void collectSendsTo (const juce::ValueTree& node, const juce::String& instrumentId, int pluginId,
                         std::vector<juce::ValueTree>& found)
    {
        for (const auto& child : node)
        {
            if (child.hasType (ids::SEND) && isAimedAt (child, instrumentId, pluginId))
                found.push_back (child);

            collectSendsTo (child, instrumentId, pluginId, found);
        }
    }

    bool isAxisName (const juce::String& text)
    {
        return text == ids::ccx.toString() || text == ids::ccy.toString();
    }
}

juce::String makeSoundSourceDestination (const juce::String& instrumentId)
{
    return soundSourceScheme + instrumentId;
}

bool canBeSentTo (const juce::String& instrumentId)
{
    // The text just built has no plugin prefix, so -1 is enough and the answer rests on the id
    // reading back unchanged.
    return namesSoundSource (makeSoundSourceDestination (instrumentId), instrumentId, -1);
}

void removeMacroSend (juce::ValueTree send, juce::UndoManager* undoManager)
{
    // Both parents are fetched before the removal, since a SEND taken out no longer has one. A
    // SEND without an ACTION and input above it is left alone.
    auto action = send.getParent();
    auto input = action.getParent();

    if (! action.isValid() || ! input.isValid())
        return;

    const auto on = send.getProperty (ids::on).toString();
    action.removeChild (send, undoManager);

    if (action.getNumChildren() == 0)
        input.removeChild (action, undoManager);

    // Everything but ccx is taken for ccy, so the caller must pass a SEND whose `on` is one of the
    // two.
    const auto axis = on == ids::ccx.toString() ? ids::ccx : ids::ccy;

    // Asked after the removal, so that the SEND just taken out cannot count as a user of its own
    // axis.
    if (! isAxisMapped (input, axis, true))
        input.removeProperty (axis, undoManager);
}

void removeSoundSourceSends (const juce::ValueTree& root, const juce::String& instrumentId, juce::UndoManager* undoManager)
{
    std::vector<juce::ValueTree> sends;
    // A root of another type has no plugin id to compare, and -1 then leaves only bare
    // destinations to match.
    const auto pluginId = root.hasType (ids::PLUGIN) ? gd_touchfield::readPluginId (root, -1) : -1;
    collectSendsTo (root, instrumentId, pluginId, sends);

    for (auto& send : sends)
    {
        auto action = send.getParent();

        if (! action.isValid())
            continue;

        // The axis test matters: removeMacroSend would treat a SEND with another `on` as ccy and
        // might remove that axis from the input.
        if (send.getProperty (ids::message).toString() == macroMessage && action.hasType (ids::ACTION)
             && action.getParent().hasType (ids::TOUCH) && isAxisName (send.getProperty (ids::on).toString()))
        {
            removeMacroSend (send, undoManager);
            continue;
        }

        action.removeChild (send, undoManager);

        // Other kinds of parent stay even when empty. An ACTION holding just two matching SENDs
        // survives the first pass and goes with the second.
        if (action.hasType (ids::ACTION) && action.getNumChildren() == 0)
            action.getParent().removeChild (action, undoManager);
    }
}

std::vector<KitSoundRange> getKitSounds (const juce::ValueTree& kit,
                                         const std::function<bool (const juce::String& samplePath)>& isAvailable)
{
    std::vector<KitSoundRange> ranges;

    for (const auto& sound : kit)
    {
        if (! sound.hasType (SoundIds::SOUND))
            continue;

        KitSoundRange range;
        range.minNote = (int) sound.getProperty (SoundIds::minNote, 0);
        // Keeps the range from being inverted: a missing maxNote gives the single note minNote,
        // and 60 with a maxNote of 48 becomes 60 to 60.
        range.maxNote = juce::jmax (range.minNote, (int) sound.getProperty (SoundIds::maxNote, range.minNote));

        const auto path = sound.getProperty (SoundIds::samplePath).toString();
        // Without a test function the sound counts as unavailable; calling an empty std::function
        // would throw.
        range.available = path.isNotEmpty() && isAvailable != nullptr && isAvailable (path);
        ranges.push_back (range);
    }

    return ranges;
}

std::vector<int> collectPadNotes (const juce::ValueTree& node)
{
    std::vector<int> notes;

    // A NOTE without the property adds nothing, rather than counting as note 0.
    if (node.hasType (ids::NOTE) && node.hasProperty (ids::note))
        notes.push_back (gd_touchfield::readMapInt (node[ids::note], 0));

    for (const auto& child : node)
        for (auto note : collectPadNotes (child))
            notes.push_back (note);

    return notes;
}

void markSilentPads (juce::ValueTree node, const std::vector<KitSoundRange>& ranges, int& counter)
{
    // The search ends at a PAD, so pads nested inside another are not visited.
    if (! node.hasType (ids::PAD))
    {
        for (auto child : node)
            markSilentPads (child, ranges, counter);

        return;
    }

    const auto notes = collectPadNotes (node);
    auto sounds = false;

    // One note in one available range is enough: notes 36 and 40 against 40 to 45 make the pad
    // sound.
    for (auto note : notes)
        for (const auto& range : ranges)
            sounds = sounds || (range.available && range.minNote <= note && note <= range.maxNote);

    // A pad without notes has nothing to miss, so it is not marked.
    const auto silent = ! notes.empty() && ! sounds;

    // A missing property reads as false, so pads already in the right state are neither written
    // nor counted.
    if (silent == (bool) node.getProperty (ids::silent, false))
        return;

    // The false state is stored as absence, which matches the default read above.
    if (silent)
        node.setProperty (ids::silent, true, nullptr);
    else
        node.removeProperty (ids::silent, nullptr);

    ++counter;
}
}
