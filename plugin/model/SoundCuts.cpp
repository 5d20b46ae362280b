/*
 * Keeps, for each sound of a kit, the ids of the sounds it cuts, as comma-separated text in a
 * property of its tree. Reading goes through parseCutList and writing through setSoundCuts, and
 * the pair and kit-wide functions are built on these two. A cut has a direction: an id in one
 * sound's list says nothing about the other sound's list. Changes are recorded in the undo manager
 * the caller passes.
 */
#include "SoundCuts.h"

#include <core/SoundIds.h>
#include <gd_touchfield/LeadingInteger.h>

#include <algorithm>

namespace PlaygroundModel
{
namespace
{
    const juce::String cutSeparator (",");

    bool cutListHolds (const std::vector<int>& list, int id)
    {
        return std::find (list.begin(), list.end(), id) != list.end();
    }

    /** The last SOUND of the kit with the soundId: a repeated id names the later sound. */
    juce::ValueTree findCuttingSound (const juce::ValueTree& kit, int soundId)
    {
        juce::ValueTree found;

        // A child without a soundId is passed over, since the fallback of 0 could otherwise pass
        // for id 0.
        for (const auto& child : kit)
            if (child.hasType (SoundIds::SOUND) && child.hasProperty (SoundIds::soundId)
                && gd_touchfield::readMapInt (child[SoundIds::soundId], 0) == soundId)
                found = child;

        return found;
    }
}

// Keeps the order of first appearance and drops empty pieces, negative ids and repeats: "4, 7,,4"
// gives 4 and 7.
std::vector<int> parseCutList (const juce::String& text)
{
    std::vector<int> cuts;

    for (const auto& piece : juce::StringArray::fromTokens (text, cutSeparator, {}))
    {
        const auto trimmed = piece.trim();

        if (trimmed.isEmpty())
            continue;

        const auto id = gd_touchfield::readLeadingInt (trimmed);

        if (id >= 0 && ! cutListHolds (cuts, id))
            cuts.push_back (id);
    }

    return cuts;
}

std::vector<int> getSoundCuts (const juce::ValueTree& sound)
{
    return parseCutList (sound.getProperty (SoundIds::cuts).toString());
}

void setSoundCuts (juce::ValueTree sound, const std::vector<int>& cuts, juce::UndoManager* undoManager)
{
    // An empty list removes the property, which getSoundCuts reads back as no cuts.
    if (cuts.empty())
    {
        sound.removeProperty (SoundIds::cuts, undoManager);
        return;
    }

    juce::StringArray texts;

    for (const auto id : cuts)
        texts.add (juce::String (id));

    sound.setProperty (SoundIds::cuts, texts.joinIntoString (cutSeparator), undoManager);
}

void setSoundCut (const juce::ValueTree& kit, int a, int b, bool cut, juce::UndoManager* undoManager)
{
    auto cutting = findCuttingSound (kit, a);

    // Both ids must name a sound in the kit, also when a cut is being taken away.
    if (! cutting.isValid() || ! findCuttingSound (kit, b).isValid())
        return;

    auto cuts = getSoundCuts (cutting);

    // A list that already says so is not written again.
    if (cutListHolds (cuts, b) == cut)
        return;

    if (cut)
        cuts.push_back (b);
    else
        cuts.erase (std::remove (cuts.begin(), cuts.end(), b), cuts.end());

    setSoundCuts (cutting, cuts, undoManager);
}

// The sound must already carry its new id, as entries equal to oldId are turned into it. With new
// id 9, oldId 4 and cuts 4, 9, 6 the result is 9, 6 when keepSelf is set and 6 otherwise.
void remapSoundCuts (juce::ValueTree sound, int oldId, bool keepSelf, juce::UndoManager* undoManager)
{
    const auto own = gd_touchfield::readMapInt (sound[SoundIds::soundId], -1);
    std::vector<int> remapped;

    for (auto id : getSoundCuts (sound))
    {
        if (id == oldId)
            id = own;

        if ((id == own && ! keepSelf) || cutListHolds (remapped, id))
            continue;

        remapped.push_back (id);
    }

    setSoundCuts (sound, remapped, undoManager);
}

// Call this while the sound with the id is still in the kit: setSoundCut does nothing once it
// cannot find that sound.
void removeCutsTo (const juce::ValueTree& kit, int id, juce::UndoManager* undoManager)
{
    for (const auto& child : kit)
        if (child.hasType (SoundIds::SOUND) && cutListHolds (getSoundCuts (child), id))
            setSoundCut (kit, gd_touchfield::readMapInt (child[SoundIds::soundId], -1), id, false, undoManager);
}

// Pairs each id of a with each of b except itself: 1, 2 against 2, 3 gives (1, 2), (1, 3) and (2,
// 3).
std::vector<CutPair> makeCutPairs (const std::vector<int>& a, const std::vector<int>& b)
{
    std::vector<CutPair> pairs;

    for (const auto first : a)
        for (const auto second : b)
            if (first != second)
                pairs.emplace_back (first, second);

    return pairs;
}

bool doesSoundCut (const juce::ValueTree& kit, const std::vector<int>& a, const std::vector<int>& b)
{
    const auto pairs = makeCutPairs (a, b);

    // Without this, all_of would answer true for no pairs at all.
    if (pairs.empty())
        return false;

    return std::all_of (pairs.begin(), pairs.end(), [&] (const CutPair& pair)
    {
        const auto cutting = findCuttingSound (kit, pair.first);
        return cutting.isValid() && cutListHolds (getSoundCuts (cutting), pair.second);
    });
}

void setCutsBetween (const juce::ValueTree& kit, const std::vector<int>& a, const std::vector<int>& b, bool cut,
                     juce::UndoManager* undoManager)
{
    // A pair that names a missing sound is skipped and the rest still change; cuts from b to a
    // stay untouched unless the lists overlap.
    for (const auto& [first, second] : makeCutPairs (a, b))
        setSoundCut (kit, first, second, cut, undoManager);
}
}
