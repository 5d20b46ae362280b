/*
 * Keeps the sounds of a kit and the NOTEs under the pads in step. A NOTE refers to a sound by note
 * number alone, so an edit that moves a range must renumber the NOTEs with it, while cuts, macro
 * mappings and kit presets go by soundId. nextFreeSoundNote and nextSoundId supply the numbers for
 * new sounds. duplicateSound and removeSound finish with spreadSoundNotes, which packs the ranges
 * and remaps the NOTEs, and unshareSounds calls duplicateSound once per pass. carryCutsToNewSounds
 * needs a getSoundUsage list taken before the edit and compares it with the usage afterwards.
 */
#include "KitSounds.h"

#include <core/Identifiers.h>
#include <core/Macros.h>
#include <core/SoundDefaults.h>
#include <core/SoundIds.h>
#include <core/SoundParameterTable.h>
#include <gd_touchfield/LeadingInteger.h>
#include <gd_touchfield/TouchFieldIds.h>
#include <model/GestureInputs.h>
#include <model/KitPresets.h>
#include <model/PadOrder.h>
#include <model/SoundCuts.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>

namespace PlaygroundModel
{
namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    const juce::String newSoundNamePrefix ("Sound ");

    // The elements are handles to the kit's own nodes, so setting a property on one edits the kit.
    // The list itself is a snapshot, so callers may add or remove children while they hold it.
    std::vector<juce::ValueTree> kitSoundsOf (const juce::ValueTree& kit)
    {
        std::vector<juce::ValueTree> sounds;

        for (const auto& child : kit)
            if (child.hasType (SoundIds::SOUND))
                sounds.push_back (child);

        return sounds;
    }

    int soundMinNote (const juce::ValueTree& sound)
    {
        return gd_touchfield::readMapInt (sound[SoundIds::minNote], 0);
    }

    /** NOTEs with a `note` below the node (not the node itself), a node before its children. */
    void collectKitNoteNodes (const juce::ValueTree& node, std::vector<juce::ValueTree>& found)
    {
        for (const auto& child : node)
        {
            if (child.hasType (ids::NOTE) && child.hasProperty (ids::note))
                found.push_back (child);

            collectKitNoteNodes (child, found);
        }
    }

    // Lists the NOTEs first and looks each one up once by its old number, so that moves cannot
    // chain: with 40 to 36 and 36 to 37 in the map, a NOTE at 40 ends at 36, not at 37. A NOTE
    // without an entry keeps its number.
    void remapKitNoteNodes (const juce::ValueTree& root, const std::map<int, int>& newNotes, juce::UndoManager* undoManager)
    {
        std::vector<juce::ValueTree> notes;

        if (root.hasType (ids::NOTE) && root.hasProperty (ids::note))
            notes.push_back (root);

        collectKitNoteNodes (root, notes);

        for (auto& noteNode : notes)
        {
            const auto found = newNotes.find (gd_touchfield::readMapInt (noteNode[ids::note], 0));

            if (found != newNotes.end() && found->second != found->first)
                noteNode.setProperty (ids::note, found->second, undoManager);
        }
    }
}

std::pair<int, int> getSoundNoteRange (const juce::ValueTree& sound)
{
    const auto low = soundMinNote (sound);
    // A maxNote below minNote still leaves one note: minNote 40 with maxNote 30 reads as 40..40.
    return { low, juce::jmax (low, gd_touchfield::readMapInt (sound[SoundIds::maxNote], defaultMaxNote)) };
}

int fillMissingMaxNotes (juce::ValueTree kit)
{
    int changed = 0;

    for (auto sound : kitSoundsOf (kit))
    {
        if (! sound.hasProperty (SoundIds::maxNote))
        {
            sound.setProperty (SoundIds::maxNote, defaultMaxNote, nullptr);
            ++changed;
        }
    }

    return changed;
}

int getSoundId (const juce::ValueTree& sound)
{
    return gd_touchfield::readMapInt (sound[SoundIds::soundId], -1);
}

int nextSoundId (const juce::ValueTree& kit)
{
    // The start value 0 makes 1 the first id of an empty kit and keeps negative ids out of the
    // count.
    const auto highest = getMaxSoundProperty (kit, SoundIds::soundId, 0);

    if (highest < std::numeric_limits<int>::max())
        return highest + 1;

    // A file's or a peer's id at the top of the range leaves none above it: the lowest one free
    std::set<int> taken;

    for (const auto& sound : kitSoundsOf (kit))
        taken.insert (getSoundId (sound));

    int id = 1;

    while (taken.count (id) > 0)
        ++id;

    return id;
}

int getMaxSoundProperty (const juce::ValueTree& kit, const juce::Identifier& property, int initial)
{
    auto largest = initial;

    for (const auto& sound : kitSoundsOf (kit))
        if (sound.hasProperty (property))
            largest = juce::jmax (largest, gd_touchfield::readMapInt (sound[property], largest));

    return largest;
}

int getSoundIndex (const juce::ValueTree& kit, int n)
{
    int seen = 0;

    // The type test comes first, so seen counts SOUND children alone. With the children SOUND,
    // another type, SOUND, n = 1 answers child index 2, the kind of index that addChild takes.
    for (int i = 0; i < kit.getNumChildren(); ++i)
        if (kit.getChild (i).hasType (SoundIds::SOUND) && seen++ == n)
            return i;

    return kit.getNumChildren();
}

int nextFreeSoundNote (const juce::ValueTree& kit)
{
    // Starting from -1 makes 0 the free note of an empty kit. Gaps below the highest note are not
    // used: sounds on 10 and 127 already count as a full kit.
    const auto highest = juce::jmax (getMaxSoundProperty (kit, SoundIds::minNote, -1),
                                     getMaxSoundProperty (kit, SoundIds::maxNote, -1));
    return highest + 1 > highestSoundNote ? -1 : highest + 1;
}

std::pair<juce::ValueTree, int> findSoundForNote (const juce::ValueTree& kit, int note)
{
    const auto sounds = kitSoundsOf (kit);

    // Where ranges overlap, the first sound in child order wins. The position counts SOUNDs and
    // not children, which is what duplicateSound expects.
    for (size_t i = 0; i < sounds.size(); ++i)
        if (const auto [low, high] = getSoundNoteRange (sounds[i]); low <= note && note <= high)
            return { sounds[i], (int) i };

    return { {}, -1 };
}

std::vector<PadSoundUsage> getSoundUsage (const juce::ValueTree& group, const juce::ValueTree& kit)
{
    std::vector<PadSoundUsage> usage;
    const auto sounds = kitSoundsOf (kit);
    const auto pads = getPads (group);

    for (size_t i = 0; i < pads.size(); ++i)
    {
        PadSoundUsage entry;
        entry.padNumber = (int) i + 1;
        entry.padName = getPadDisplayName (pads[i]);
        entry.widgetId = (int) pads[i].getProperty (ids::widgetId, -1);

        for (int kind = 0; kind < numGestureInputKinds; ++kind)
        {
            InputSounds input { kind, {} };

            for (const auto& noteNode : getNoteNodes (getGestureInput (pads[i], kind)))
            {
                const auto note = gd_touchfield::readMapInt (noteNode[ids::note], 0);

                // Only the low note names a sound here: every sound that an edit adds has a note of its own
                for (const auto& sound : sounds)
                {
                    if (soundMinNote (sound) != note)
                        continue;

                    const auto id = getSoundId (sound);
                    input.soundIds.push_back (id);

                    // The input's list may repeat an id, but the pad's list holds it once, however
                    // many of its NOTEs or inputs play the sound.
                    if (std::find (entry.soundIds.begin(), entry.soundIds.end(), id) == entry.soundIds.end())
                        entry.soundIds.push_back (id);
                }
            }

            if (! input.soundIds.empty())
                entry.inputs.push_back (std::move (input));
        }

        // A pad that plays no sound gets no entry, so a caller that looks for a pad in the list
        // must expect to find none.
        if (! entry.soundIds.empty())
            usage.push_back (std::move (entry));
    }

    return usage;
}

std::set<int> collectSoundIds (const std::vector<PadSoundUsage>& usage)
{
    std::set<int> ids;

    for (const auto& entry : usage)
        ids.insert (entry.soundIds.begin(), entry.soundIds.end());

    return ids;
}

bool hasSamplePath (const juce::ValueTree& node)
{
    return (node.hasType (SoundIds::SOUND) || node.hasType (KitIds::KIT_SAMPLE)) && node.hasProperty (SoundIds::samplePath);
}

void collectNoteNumbers (const juce::ValueTree& tree, std::set<int>& notes)
{
    if (tree.hasType (ids::NOTE) && tree.hasProperty (ids::note))
        notes.insert (gd_touchfield::readMapInt (tree[ids::note], 0));

    for (const auto& child : tree)
        collectNoteNumbers (child, notes);
}

juce::ValueTree addSound (juce::ValueTree kit, juce::UndoManager* undoManager)
{
    const auto note = nextFreeSoundNote (kit);

    if (! kit.isValid() || note < 0)
        return {};

    const auto id = nextSoundId (kit);
    juce::ValueTree sound (SoundIds::SOUND);
    // The sound is still outside the kit, so its properties are set without undo. Appending it is
    // then the one step that undo has to take back.
    sound.setProperty (SoundIds::soundId, id, nullptr);
    sound.setProperty (SoundIds::name, newSoundNamePrefix + juce::String (id), nullptr);
    sound.setProperty (SoundIds::minNote, note, nullptr);
    sound.setProperty (SoundIds::maxNote, note, nullptr);
    sound.setProperty (SoundIds::playbackRootNote, note, nullptr);
    setHoldDefaults (sound);

    kit.appendChild (sound, undoManager);
    return sound;
}

juce::ValueTree duplicateSound (juce::ValueTree kit, const juce::ValueTree& source, int position,
                                const juce::ValueTree& root, juce::UndoManager* undoManager)
{
    const auto freeNote = nextFreeSoundNote (kit);

    if (! kit.isValid() || ! source.isValid() || freeNote < 0)
        return {};

    const auto low = soundMinNote (source);
    const auto rootNote = (int) source.getProperty (SoundIds::playbackRootNote, low);

    auto copy = source.createCopy();
    copy.setProperty (SoundIds::soundId, nextSoundId (kit), nullptr);
    remapSoundCuts (copy, getSoundId (source), true, nullptr);
    // The copy starts with a single note, however wide the source's range is, so it needs just one
    // free note.
    copy.setProperty (SoundIds::minNote, freeNote, nullptr);
    copy.setProperty (SoundIds::maxNote, freeNote, nullptr);
    // Keeps the distance between low note and root, and with it the pitch: a source at 36 with
    // root 48, copied to note 60, gets root 72.
    copy.setProperty (SoundIds::playbackRootNote, rootNote + freeNote - low, nullptr);

    kit.addChild (copy, getSoundIndex (kit, position), undoManager);
    // The spread goes by child order, so the copy must be in place first. It may move the copy off
    // freeNote, so callers have to read the minNote of the returned sound.
    spreadSoundNotes (kit, root, undoManager);
    return copy;
}

// Works in two stages: the sounds get their new ranges while a map from old to new notes is built,
// then the NOTEs are rewritten from that map in one go. With the children at 40..41 and 36..36,
// the first becomes 36..37 and the second 38..38, so NOTE 41 turns into 37 and NOTE 36 into 38.
void spreadSoundNotes (const juce::ValueTree& kit, const juce::ValueTree& root, juce::UndoManager* undoManager)
{
    auto sounds = kitSoundsOf (kit);

    if (sounds.empty())
        return;

    auto next = soundMinNote (*std::min_element (sounds.begin(), sounds.end(), [] (const auto& a, const auto& b)
    {
        return soundMinNote (a) < soundMinNote (b);
    }));

    std::map<int, int> newNotes;

    for (auto& sound : sounds)
    {
        const auto [low, high] = getSoundNoteRange (sound);
        const auto rootNote = (int) sound.getProperty (SoundIds::playbackRootNote, low);
        // Ranges that run past the top are squeezed onto the last note: with next at 128, a sound
        // gets 127..127 and shares that note with the one before it.
        const auto newLow = juce::jmin (next, highestSoundNote);
        const auto newHigh = juce::jmin (newLow + (high - low), highestSoundNote);

        // The first sound in child order keeps a note that two old ranges share
        for (int note = low; note <= high; ++note)
            newNotes.emplace (note, juce::jmin (newLow + (note - low), highestSoundNote));

        // A sound that stays where it is writes nothing to the undo history. Its notes are in the
        // map all the same, so that a later sound with an overlapping range cannot claim its
        // NOTEs.
        if (low != newLow || high != newHigh)
        {
            sound.setProperty (SoundIds::minNote, newLow, undoManager);
            sound.setProperty (SoundIds::maxNote, newHigh, undoManager);
            sound.setProperty (SoundIds::playbackRootNote, rootNote + (newLow - low), undoManager);
        }

        next = newHigh + 1;
    }

    remapKitNoteNodes (root, newNotes, undoManager);
}

int unshareSounds (const juce::ValueTree& group, const juce::ValueTree& kit, juce::UndoManager* undoManager)
{
    if (! group.isValid() || ! kit.isValid())
        return 0;

    int count = 0;

    // A pass makes at most one copy and then everything is collected again, because the spread
    // inside duplicateSound can renumber the ranges and the NOTEs found so far.
    for (int pass = 0; pass < maxUnsharePasses; ++pass)
    {
        std::vector<juce::ValueTree> notes;

        for (const auto& child : group)
            if (child.hasType (ids::PAD))
                collectKitNoteNodes (child, notes);

        std::vector<juce::ValueTree> seen;
        juce::ValueTree sharingNote, shared;
        int sharedPosition = -1;

        for (const auto& noteNode : notes)
        {
            const auto [sound, position] = findSoundForNote (kit, gd_touchfield::readMapInt (noteNode[ids::note], 0));

            if (! sound.isValid())
                continue;

            // The first NOTE that plays a sound keeps it, and the next one found on it gets the
            // copy. Comparing ValueTrees tests for the same node, so two sounds with equal
            // properties still count as different.
            if (std::find (seen.begin(), seen.end(), sound) == seen.end())
            {
                seen.push_back (sound);
                continue;
            }

            sharingNote = noteNode;
            shared = sound;
            sharedPosition = position;
            break;
        }

        if (! shared.isValid())
            break;

        // These values must be read before duplicateSound, which can move the shared range and
        // this NOTE along with it.
        const auto note = gd_touchfield::readMapInt (sharingNote[ids::note], 0);
        const auto place = note - soundMinNote (shared);
        const auto fromRoot = note - (int) shared.getProperty (SoundIds::playbackRootNote, note - place);
        auto copy = duplicateSound (kit, shared, sharedPosition + 1, group, undoManager);

        if (! copy.isValid())
            break;

        // The copy answers one note: a NOTE above the range's low note keeps its pitch through the root
        if (place != 0)
            copy.setProperty (SoundIds::playbackRootNote, soundMinNote (copy) - fromRoot, undoManager);

        // The spread left this NOTE with the original sound, so it is pointed at the copy here.
        // For a lone sound at 36..40 with root 36 and a NOTE at 38, fromRoot is 2; the copy lands
        // on 41 and gets root 39, so the NOTE, now 41, is still 2 above its root.
        sharingNote.setProperty (ids::note, soundMinNote (copy), undoManager);
        ++count;
    }

    return count;
}

void removeSound (juce::ValueTree kit, const juce::ValueTree& sound, const juce::ValueTree& root,
                  juce::UndoManager* undoManager)
{
    if (! kit.isValid() || kit.indexOf (sound) < 0)
        return;

    // ownNotes ends up with the notes that no other sound answers. If this sound has 36..38 and
    // another has 38..40, note 38 drops out and its NOTEs stay for the other sound.
    const auto [low, high] = getSoundNoteRange (sound);
    std::set<int> ownNotes;

    for (int note = low; note <= high; ++note)
        ownNotes.insert (note);

    for (const auto& other : kitSoundsOf (kit))
    {
        if (other == sound)
            continue;

        // Here a range that ends below its start holds nothing, as in the sampler
        const auto otherHigh = (int) other.getProperty (SoundIds::maxNote, defaultMaxNote);

        for (int note = soundMinNote (other); note <= otherHigh; ++note)
            ownNotes.erase (note);
    }

    std::vector<juce::ValueTree> notes;
    collectKitNoteNodes (root, notes);

    // These NOTEs must go before the spread. With sounds on 36, 37 and 38, removing the middle one
    // moves 38 down to 37, and a leftover NOTE 37 would then play that sound.
    for (auto& noteNode : notes)
        if (ownNotes.count (gd_touchfield::readMapInt (noteNode[ids::note], 0)) > 0)
            noteNode.getParent().removeChild (noteNode, undoManager);

    const auto soundId = getSoundId (sound);

    // Macro mappings and kit presets are reached through the instrument above the kit, so a kit
    // without a SOUND_SOURCE parent skips them. The cuts are removed in either case.
    if (const auto soundSource = kit.getParent(); soundSource.hasType (ids::SOUND_SOURCE))
    {
        removeSoundMacroMappings (soundSource, soundId, undoManager);
        removeSoundFromKitPresets (soundSource, soundId, undoManager);
    }

    removeCutsTo (kit, soundId, undoManager);
    kit.removeChild (sound, undoManager);
    spreadSoundNotes (kit, root, undoManager);
}

void assignMissingSoundIds (const juce::ValueTree& kit, juce::UndoManager* undoManager)
{
    // nextSoundId is asked afresh for each sound and so sees the id just written: with 4 as the
    // highest, two unnumbered sounds get 5 and 6.
    for (auto sound : kitSoundsOf (kit))
        if (! sound.hasProperty (SoundIds::soundId))
            sound.setProperty (SoundIds::soundId, nextSoundId (kit), undoManager);
}

void carryCutsToNewSounds (const juce::ValueTree& group, const juce::ValueTree& kit,
                           const std::vector<PadSoundUsage>& before, juce::UndoManager* undoManager)
{
    const auto cutAll = [&] (const std::vector<int>& cutting, const std::vector<int>& cut)
    {
        for (const auto& [x, y] : makeCutPairs (cutting, cut))
            setSoundCut (kit, x, y, true, undoManager);
    };

    // Pads are matched by widgetId, since their numbers and names may differ between the two
    // lists. If a pad played sound 1 and now plays 1 and 5, just 5 is new; when another pad's
    // sound 2 cut 1, it is made to cut 5 as well, and the same holds in the other direction.
    for (const auto& now : getSoundUsage (group, kit))
    {
        const auto earlier = std::find_if (before.begin(), before.end(), [&] (const auto& entry) { return entry.widgetId == now.widgetId; });

        if (earlier == before.end() || earlier->soundIds.empty())
            continue;

        const auto& old = earlier->soundIds;
        std::vector<int> added;

        for (const auto id : now.soundIds)
            if (std::find (old.begin(), old.end(), id) == old.end())
                added.push_back (id);

        if (added.empty())
            continue;

        for (const auto& other : before)
        {
            if (other.widgetId == now.widgetId)
                continue;

            if (doesSoundCut (kit, other.soundIds, old))
                cutAll (other.soundIds, added);

            if (doesSoundCut (kit, old, other.soundIds))
                cutAll (added, other.soundIds);
        }

        // A single earlier sound shows nothing about how sounds within the pad cut each other, so
        // at least two are needed. The cuts link new sounds with earlier ones; two new sounds get
        // none between them here.
        if (old.size() >= 2 && doesSoundCut (kit, old, old))
        {
            cutAll (added, old);
            cutAll (old, added);
        }
    }
}
}
