/*
 * Adds, duplicates, deletes and reorders pads in the plugin's own ValueTree, and removes a whole
 * instrument once deletePad takes its last pad. An edit finds its nodes by widget id or instrument
 * id and returns -1 or false when they are not there. Fresh ids, gesture notes and controllers are
 * picked against sets gathered from the plugin before the new pad joins it. A new pad is built
 * detached, then inserted through undoManager, and its parent is checked afterwards because the
 * session can take it back. Sound work comes last, since it rewrites NOTEs of pads that already
 * hang in the group.
 */
#include "PluginProcessor.h"

#include <core/Identifiers.h>
#include <core/Macros.h>
#include <core/MapLookups.h>
#include <core/SoundIds.h>
#include <gd_touchfield/CanonicalOrder.h>
#include <gd_touchfield/LeadingInteger.h>
#include <gd_touchfield/TouchFieldIds.h>
#include <model/GestureInputs.h>
#include <model/InstrumentAdoption.h>
#include <model/InstrumentColours.h>
#include <model/KitSounds.h>
#include <model/PadOrder.h>
#include <model/PlaygroundLayout.h>
#include <model/SessionEditScope.h>
#include <model/SoundCuts.h>
#include <model/SoundSourceRouting.h>

#include <algorithm>
#include <limits>
#include <map>

namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    constexpr float newPadSize = 0.15f;
    constexpr float padGap = 0.03f;                              // between a pad and the one added beside it
    const juce::Point<float> firstPadCorner { 0.4f, 0.4f };      // of an instrument that has no pad yet
    constexpr int newPadVelocity = 100;
    // Bounds duplicatePad's search to the right; when no step is free, the copy lands one step
    // beside the original, on top of whatever is there.
    constexpr int duplicatePlacementTries = 1000;

    // The budget's size is part of the text, not a count of the map
    const juce::String noNoteForNewPad ("Can't add a pad: all 128 gesture notes of this plugin are taken");
    const juce::String noNoteForCopy ("Can't duplicate the pad: all 128 gesture notes of this plugin are taken");
    // Unlike the two texts above, this one is no refusal: the copy has been made and stays.
    const juce::String kitFullForCopy ("The pad's copy shares a sound with the original: the instrument's kit is full (128 sounds)");

    bool hasWidgetId (const juce::ValueTree& node, int widgetId)
    {
        // The property has to exist, so a pad without a widget id never matches, whatever number
        // readWidgetId gives for it.
        return node.hasType (ids::PAD) && node.hasProperty (ids::widgetId) && gd_touchfield::readWidgetId (node) == widgetId;
    }

    /** A pad directly under the PLUGIN, else one directly under one of its GROUPs */
    juce::ValueTree findPlayedPad (const juce::ValueTree& plugin, int widgetId)
    {
        for (const auto& child : plugin)
            if (hasWidgetId (child, widgetId))
                return child;

        // Runs after the whole top level was searched, so a direct pad wins over a grouped one
        // with the same id, even when the GROUP comes first. Pads nested deeper than one GROUP are
        // not found here.
        for (const auto& group : plugin)
            if (group.hasType (ids::GROUP))
                for (const auto& child : group)
                    if (hasWidgetId (child, widgetId))
                        return child;

        return {};
    }

    /** Depth-first, a node before its children */
    juce::ValueTree findPadAnywhere (const juce::ValueTree& node, int widgetId)
    {
        for (const auto& child : node)
        {
            if (hasWidgetId (child, widgetId))
                return child;

            if (auto found = findPadAnywhere (child, widgetId); found.isValid())
                return found;
        }

        return {};
    }

    // Depth-first, a node before its children; the starting node itself is not tested. A source
    // without an id property is passed over, so it cannot match an empty instrumentId.
    juce::ValueTree findSoundSourceWithId (const juce::ValueTree& node, const juce::String& instrumentId)
    {
        for (const auto& child : node)
        {
            if (child.hasType (ids::SOUND_SOURCE) && child.hasProperty (ids::id) && child.getProperty (ids::id).toString() == instrumentId)
                return child;

            if (auto found = findSoundSourceWithId (child, instrumentId); found.isValid())
                return found;
        }

        return {};
    }

    /** Depth-first, a node before its children */
    void collectPlayedNotes (const juce::ValueTree& node, std::vector<juce::ValueTree>& notes)
    {
        for (const auto& child : node)
        {
            if (child.hasType (ids::NOTE) && child.hasProperty (ids::note))
                notes.push_back (child);

            collectPlayedNotes (child, notes);
        }
    }

    /** Gives every NOTE of a pad's copy a copy of the sound it plays, one per sound and place in its range, each
        right after its original in the kit and tuned to the pitch that place played; the copies take over the
        originals' macro mappings. False when the kit filled up and some NOTE still plays the original's sound. */
    bool giveCopyOwnSounds (const juce::ValueTree& copy, const juce::ValueTree& group, juce::ValueTree soundSource,
                            juce::UndoManager* undoManager)
    {
        auto kit = soundSource.getChildWithName (SoundIds::KIT);
        // These are handles to the live nodes, so writing to them changes the copy in the tree.
        // The copy must already be in the group, or moving the group's NOTEs during a re-spread
        // would miss them.
        std::vector<juce::ValueTree> notes;
        collectPlayedNotes (copy, notes);
        std::map<std::pair<int, int>, juce::ValueTree> copiedSounds;     // by the original's soundId and the note's place in its range
        bool soundLeftShared = false;

        // Copying a sound re-spreads the kit and moves the NOTEs with it, so each note is read when its turn comes
        for (auto& noteNode : notes)
        {
            const auto note = gd_touchfield::readMapInt (noteNode[ids::note], 0);
            const auto [sound, position] = PlaygroundModel::findSoundForNote (kit, note);

            // A NOTE that hits no sound of the kit keeps its number and does not count as a shared
            // sound.
            if (! sound.isValid())
                continue;

            const auto soundId = PlaygroundModel::getSoundId (sound);
            // The distance from the low end of the sound's range: in a range of 40 to 43, note 42
            // has place 2. Two NOTEs at the same place share one copy, while notes 40 and 42 get a
            // copy each.
            const auto place = note - PlaygroundModel::getSoundNoteRange (sound).first;
            auto copied = copiedSounds.find ({ soundId, place });

            if (copied == copiedSounds.end())
            {
                // Taken before duplicateSound, because afterwards the kit is re-spread and the old
                // note number no longer fits the sound. Without a root property the low note
                // serves as root. With root 36, note 42 lies 6 above it; if the copy then answers
                // note 44, its root becomes 38, again 6 below.
                const auto fromRoot = note - (int) sound.getProperty (SoundIds::playbackRootNote, note - place);
                auto soundCopy = PlaygroundModel::duplicateSound (kit, sound, position + 1, group, undoManager);

                if (! soundCopy.isValid())
                {
                    // The loop goes on after a failure, since later NOTEs may still find a copy
                    // that was made earlier.
                    soundLeftShared = true;
                    continue;
                }

                // The copy answers one note: a NOTE above the range's low note keeps its pitch through the root
                if (place != 0)
                    soundCopy.setProperty (SoundIds::playbackRootNote,
                                           PlaygroundModel::getSoundNoteRange (soundCopy).first - fromRoot, undoManager);

                copied = copiedSounds.emplace (std::make_pair (soundId, place), soundCopy).first;
            }

            // The low note is read from the copy now, not remembered from its creation, because
            // copies made in between may have shifted it.
            noteNode.setProperty (ids::note, copied->second.getProperty (SoundIds::minNote), undoManager);
        }

        // Built after all copies exist, so a cut aimed at a sound that was copied later is still
        // found. One original can have several copies, one per place.
        std::map<int, std::vector<int>> copyIds;     // by the original's soundId

        for (const auto& [original, soundCopy] : copiedSounds)
            copyIds[original.first].push_back (PlaygroundModel::getSoundId (soundCopy));

        // A cut between two of the pad's own sounds stays inside the copy: the copy cuts the copy, not the original
        for (const auto& [original, soundCopy] : copiedSounds)
        {
            const auto cuts = PlaygroundModel::getSoundCuts (soundCopy);
            const auto ownId = PlaygroundModel::getSoundId (soundCopy);
            std::vector<int> ownCuts;

            // A sound that cut itself had the copy cut itself; its other copies are the same sound at other pitches
            for (const auto id : cuts)
            {
                // Example: sound 5 cuts itself, 7 and 9, and the pad plays 5 and 7, copied as 12
                // and 13. The copy's cuts 12, 7, 9 become 12, 13, 9: its own id is looked up as 5,
                // 7 leads to 13, and 9 has no copy and stays. If 5 also had a second copy 14, the
                // cut on itself would become 12 and 14.
                const auto counterparts = copyIds.find (id == ownId ? original.first : id);

                for (const auto cut : counterparts != copyIds.end() ? counterparts->second : std::vector<int> { id })
                    if (std::find (ownCuts.begin(), ownCuts.end(), cut) == ownCuts.end())
                        ownCuts.push_back (cut);
            }

            // An unchanged list is not written again, which keeps a needless step out of the undo
            // history.
            if (ownCuts != cuts)
                PlaygroundModel::setSoundCuts (soundCopy, ownCuts, undoManager);
        }

        for (const auto& [original, soundCopy] : copiedSounds)
            copySoundMacroMappings (soundSource, original.first, PlaygroundModel::getSoundId (soundCopy), undoManager);

        return ! soundLeftShared;
    }
}

int PluginProcessor::addPad (const juce::String& instrumentId, std::optional<juce::Point<float>> centre,
                             std::optional<int> soundNote)
{
    int widgetId = -1;
    // The id comes back through a captured reference, and stays -1 when createPad refuses.
    performSessionEdit ("Add pad", [&] { widgetId = createPad (instrumentId, centre, soundNote); });
    return widgetId;
}

// Opens no named edit of its own, so the caller has to wrap it in one, as addPad does. Returns the
// new pad's widget id, or -1.
int PluginProcessor::createPad (const juce::String& instrumentId, std::optional<juce::Point<float>> centre,
                                std::optional<int> soundNote)
{
    const auto plugin = getOwnPlugin();

    if (! plugin.isValid())
        return -1;

    const auto soundSource = findSoundSourceWithId (plugin, instrumentId);
    // An unknown instrument gives an invalid source, whose parent is an invalid tree too, so one
    // check below covers both lookups.
    auto group = PlaygroundModel::findEnclosingGroup (soundSource.getParent());

    if (! soundSource.isValid() || ! group.isValid())
        return -1;

    MapIdSets taken (plugin);
    const auto widgetId = nextFreeWidgetId (group);
    const auto gestureNote = takeFreeIdInRange (taken.notes, PlaygroundModel::lowestGestureNote, PlaygroundModel::highestGestureNote);

    // Checked before bringPadToFront and the insertion, so a refusal leaves the tree as it was.
    if (gestureNote < 0)
    {
        if (onUserMessage != nullptr)
            onUserMessage (noNoteForNewPad);

        return -1;
    }

    // The position is a centre while the tree stores the top left corner: a centre of 0.5 becomes
    // 0.425 with a pad size of 0.15.
    const auto corner = centre.value_or (findFreePadPosition (instrumentId)) - juce::Point<float> (newPadSize, newPadSize) * 0.5f;

    // Filled without the undo manager while detached; the insertion below is what gets recorded,
    // and undoing it removes the pad with its whole content.
    juce::ValueTree pad (ids::PAD);
    pad.setProperty (ids::widgetId, widgetId, nullptr);
    pad.setProperty (ids::x, corner.x, nullptr);
    pad.setProperty (ids::y, corner.y, nullptr);
    pad.setProperty (ids::width, newPadSize, nullptr);
    pad.setProperty (ids::height, newPadSize, nullptr);

    pad.setProperty (ids::colour, PlaygroundModel::makeColourText (PlaygroundModel::getInstrumentColour (soundSource)), nullptr);
    pad.setProperty (ids::zOrder, bringPadToFront (group), nullptr);

    auto touch = makeTouchInput (takeFreeId (taken.pipelineIds), gestureNote);
    juce::ValueTree note (ids::NOTE);
    // The touch input carries the gesture note, this child the note that is played. Without a
    // soundNote both have the same number.
    note.setProperty (ids::note, soundNote.value_or (gestureNote), nullptr);
    note.setProperty (ids::velocity, newPadVelocity, nullptr);
    touch.appendChild (note, nullptr);
    pad.appendChild (touch, nullptr);

    gd_touchfield::addChildInCanonicalOrder (group, pad, &undoManager);

    // The session took the pad back: the room's map is as large as peers accept
    if (pad.getParent() != group)
        return -1;

    // Another pad may already play the new pad's sound note: the new pad gets a sound of its own
    if (const auto kit = soundSource.getChildWithName (SoundIds::KIT); kit.isValid())
        PlaygroundModel::unshareSounds (group, kit, &undoManager);

    applyInstrumentQuantizers (instrumentId);
    return widgetId;
}

// Starts above the group's highest pad id and steps past ids that widgets or groups anywhere in
// the plugin use. With pads 3 and 7 in the group and 8 taken elsewhere, the result is 9; a group
// without pads starts at 0.
int PluginProcessor::nextFreeWidgetId (const juce::ValueTree& group)
{
    const MapIdSets inUse (getOwnPlugin());
    auto taken = inUse.widgetIds;
    taken.insert (inUse.groupIds.begin(), inUse.groupIds.end());

    // 64 bits wide, so that adding one to the largest int cannot overflow before the range is
    // tested.
    juce::int64 highest = -1;

    for (const auto& pad : group)
        if (pad.hasType (ids::PAD))
            highest = juce::jmax (highest, (juce::int64) gd_touchfield::readWidgetId (pad));

    // After the group's highest pad, or from the start where no id is left above it
    auto candidate = highest < std::numeric_limits<int>::max() ? (int) (highest + 1) : 0;

    while (taken.count (candidate) > 0)
        ++candidate;

    return candidate;
}

// Returns a centre, as createPad expects. The spot is right of the instrument's rightmost pad, at
// that pad's y: a pad at x 0.2 with width 0.15 ends at 0.35, so the new corner is 0.38 and the
// centre 0.455. Without a pad or a matching group, firstPadCorner is used.
juce::Point<float> PluginProcessor::findFreePadPosition (const juce::String& instrumentId)
{
    auto corner = firstPadCorner;

    for (const auto& group : getOwnPlugin())
    {
        if (! group.hasType (ids::GROUP) || findSoundSource (group).getProperty (ids::id).toString() != instrumentId)
            continue;

        std::optional<float> rightMost;

        for (const auto& pad : group)
        {
            if (! pad.hasType (ids::PAD))
                continue;

            const auto right = (float) pad.getProperty (ids::x, 0.0) + (float) pad.getProperty (ids::width, newPadSize);

            // Strictly greater, so of two pads that end at the same x the first one in the tree
            // decides the y.
            if (! rightMost.has_value() || right > *rightMost)
            {
                rightMost = right;
                corner = { right + padGap, (float) pad.getProperty (ids::y, 0.0) };
            }
        }

        break;
    }

    return corner + juce::Point<float> (newPadSize, newPadSize) * 0.5f;
}

int PluginProcessor::duplicatePad (int widgetId)
{
    const auto plugin = getOwnPlugin();

    if (! plugin.isValid())
        return -1;

    const auto source = findPlayedPad (plugin, widgetId);

    if (! source.isValid())
        return -1;

    auto parent = source.getParent();
    MapIdSets taken (plugin);
    auto copy = source.createCopy();
    const auto copyId = takeFreeIdInRange (taken.widgetIds, 0, PlaygroundModel::highestWidgetId);
    // The copy still carries the original's pipeline ids, which would otherwise occur twice in the
    // plugin.
    PlaygroundModel::renumberPipelineIds (copy, taken.pipelineIds);

    // Everything is settled on the detached copy first: a refusal changes nothing and names no transaction
    for (auto input : copy)
    {
        if (! isDirectGestureInput (input))
            continue;

        if (input.hasProperty (ids::note))
        {
            // The inputs draw from one set in turn, so takeFreeIdInRange has to record what it
            // hands out, or two inputs of the copy could get the same note.
            const auto note = takeFreeIdInRange (taken.notes, PlaygroundModel::lowestGestureNote, PlaygroundModel::highestGestureNote);

            if (note < 0)
            {
                if (onUserMessage != nullptr)
                    onUserMessage (noNoteForCopy);

                return -1;
            }

            input.setProperty (ids::note, note, nullptr);
        }

        for (const auto& axis : { ids::ccx, ids::ccy })
        {
            if (! input.hasProperty (axis))
                continue;

            // Running out of controllers does not refuse the copy as a lack of notes does. The
            // axis is dropped instead, so the copy never keeps sending on the original's
            // controller.
            if (const auto controller = takeFreeIdInRange (taken.controllers, PlaygroundModel::lowestController,
                                                           PlaygroundModel::highestController); controller >= 0)
                input.setProperty (axis, controller, nullptr);
            else
                input.removeProperty (axis, nullptr);
        }
    }

    const auto rect = readPadRect (source);
    const auto neighbours = PlaygroundModel::getChildPadRects (parent);
    const auto step = rect.getWidth() + padGap;
    auto place = rect.translated (step, 0.0f);

    // Tries whole steps to the right on the same y: from x 0.1 with width 0.15 the candidates are
    // 0.28, 0.46, 0.64 and so on. The first free one wins.
    for (int i = 1; i <= duplicatePlacementTries; ++i)
    {
        if (const auto candidate = rect.translated ((float) i * step, 0.0f); PlaygroundModel::isFreeSpot (neighbours, candidate))
        {
            place = candidate;
            break;
        }
    }

    copy.setProperty (ids::widgetId, copyId, nullptr);
    copy.setProperty (ids::x, place.getX(), nullptr);
    copy.setProperty (ids::y, rect.getY(), nullptr);

    // The edit reports its outcome through these two flags, which are read once it has run.
    bool soundLeftShared = false;
    bool takenBack = false;

    performSessionEdit ("Duplicate pad", [&]
    {
        const auto inGroup = parent.hasType (ids::GROUP);
        const auto placedByHint = inGroup && pendingPadZIndex >= 0;

        // With a pending z index the order is settled before the insertion; otherwise the pads are
        // renumbered after it.
        if (placedByHint)
            copy.setProperty (ids::zOrder, bringPadToFront (parent), nullptr);

        gd_touchfield::addChildInCanonicalOrder (parent, copy, &undoManager);

        // The session took the copy back: the room's map is as large as peers accept
        if (copy.getParent() != parent)
        {
            takenBack = true;
            return;
        }

        if (inGroup && ! placedByHint)
        {
            // Just in front of the original
            auto pads = PlaygroundModel::getPads (parent);
            // The copy came in with the original's zOrder, so its place in the list says nothing
            // yet. It is taken out and put right after the original: pads A and B with A
            // duplicated become A, copy, B. Later in the list means further in front.
            pads.erase (std::remove (pads.begin(), pads.end(), copy), pads.end());
            const auto at = std::find (pads.begin(), pads.end(), source);
            pads.insert (at == pads.end() ? pads.end() : at + 1, copy);
            PlaygroundModel::renumberPadZOrders (pads, &undoManager);
        }

        // A pad directly under the PLUGIN has no instrument around it, so neither sounds nor
        // quantizers need work.
        if (! inGroup)
            return;

        const auto soundSource = findSoundSource (parent);

        if (soundSource.getChildWithName (SoundIds::KIT).isValid())
            soundLeftShared = ! giveCopyOwnSounds (copy, parent, soundSource, &undoManager);

        applyInstrumentQuantizers (soundSource.getProperty (ids::id).toString());
    });

    if (takenBack)
        return -1;

    if (soundLeftShared && onUserMessage != nullptr)
        onUserMessage (kitFullForCopy);

    return copyId;
}

bool PluginProcessor::deletePad (int widgetId)
{
    const auto plugin = getOwnPlugin();

    if (! plugin.isValid())
        return false;

    auto pad = findPlayedPad (plugin, widgetId);

    if (! pad.isValid())
        return false;

    // Fetched before the removal, because a removed pad no longer has a parent to ask.
    auto parent = pad.getParent();
    parent.removeChild (pad, &undoManager);

    // An instrument without pads is not kept: its group, sound source, sends and engine go with
    // the last pad.
    if (parent.hasType (ids::GROUP) && ! PlaygroundModel::hasPads (parent))
        removeGroup (parent);

    return true;
}

bool PluginProcessor::movePad (int widgetId, int targetIndex)
{
    // Searches at any depth, unlike deletePad, but the pad must sit directly in a GROUP to be
    // moved.
    const auto pad = findPadAnywhere (getOwnPlugin(), widgetId);
    const auto group = pad.getParent();

    if (! pad.isValid() || ! group.hasType (ids::GROUP))
        return false;

    auto pads = PlaygroundModel::getPads (group);
    const auto found = std::find (pads.begin(), pads.end(), pad);

    if (found == pads.end())
        return false;

    pads.erase (found);
    // The index counts positions with the pad already taken out, and the size itself is allowed as
    // the end. With pads A, B, C, moving A to 1 gives B, A, C; a target of 99 puts it last and a
    // negative one first.
    const auto at = juce::jlimit (0, (int) pads.size(), targetIndex);
    pads.insert (pads.begin() + at, pad);

    performSessionEdit ("Move pad", [&] { PlaygroundModel::renumberPadZOrders (pads, &undoManager); });
    return true;
}

// Removes an instrument with what belongs to it, under one edit scope. A group without a sound
// source just loses its node.
void PluginProcessor::removeGroup (juce::ValueTree group)
{
    const SessionEditScope scope (*this);
    // Looked up while the group is still in the tree. The handle keeps the node alive after its
    // removal, so its id and parent can still be read below.
    auto soundSource = findSoundSource (group);
    const auto plugin = getOwnPlugin();

    if (auto parent = group.getParent(); parent.isValid())
        parent.removeChild (group, &undoManager);

    if (! soundSource.isValid())
        return;

    if (plugin.isValid())
        PlaygroundModel::removeSoundSourceSends (plugin, soundSource.getProperty (ids::id).toString(), &undoManager);

    if (auto holder = soundSource.getParent(); holder.isValid())
        holder.removeChild (soundSource, &undoManager);

    // Comes last and gets the detached source node, which still holds its properties.
    removeInstrumentEngine (soundSource);
}
