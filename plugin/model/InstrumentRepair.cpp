/*
 * Finds the GROUPs of a plugin tree whose sounds lack an id or a maxNote or whose colours have a
 * newer replacement, and mends them in place. The check and the repair share one colour walk and
 * one replacement lookup, so both judge the same nodes by the same rule. All writes pass a null
 * undo manager.
 */
#include "InstrumentRepair.h"

#include <core/Identifiers.h>
#include <core/MapLookups.h>
#include <core/SoundIds.h>
#include <gd_touchfield/TouchFieldIds.h>
#include <model/InstrumentColours.h>
#include <model/KitSounds.h>

#include <optional>

namespace PlaygroundModel
{
namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    // A missing property reads as empty text and gives nullopt, so the node is left alone.
    std::optional<juce::Colour> replacementOf (const juce::ValueTree& node, const juce::Identifier& property)
    {
        const auto text = node.getProperty (property).toString();
        return text.isNotEmpty() ? migrateLegacyColour (readColourText (text)) : std::nullopt;
    }

    /** The instrument's sound source and its pads, with the colour property each of them keeps. */
    template <typename Visit>
    void visitColouredNodes (const juce::ValueTree& group, Visit&& visit)
    {
        visit (findSoundSource (group), LayoutIds::color);

        for (const auto& child : group)
            if (child.hasType (ids::PAD))
                visit (child, ids::colour);
    }
}

bool needsInstrumentRepair (const juce::ValueTree& plugin)
{
    for (const auto& group : plugin)
    {
        if (! group.hasType (ids::GROUP))
            continue;

        // Without a KIT this loops over an invalid tree, which has no children.
        for (const auto& sound : findSoundSource (group).getChildWithName (SoundIds::KIT))
            if (sound.hasType (SoundIds::SOUND) && (! sound.hasProperty (SoundIds::soundId) || ! sound.hasProperty (SoundIds::maxNote)))
                return true;

        auto outdated = false;
        visitColouredNodes (group, [&] (const juce::ValueTree& node, const juce::Identifier& property)
        {
            // The walk cannot be stopped early; the short circuit spares further lookups once one
            // node is outdated.
            outdated = outdated || replacementOf (node, property).has_value();
        });

        if (outdated)
            return true;
    }

    return false;
}

void repairInstruments (const juce::ValueTree& plugin)
{
    for (const auto& group : plugin)
    {
        if (! group.hasType (ids::GROUP))
            continue;

        const auto kit = findSoundSource (group).getChildWithName (SoundIds::KIT);
        assignMissingSoundIds (kit, nullptr);
        fillMissingMaxNotes (kit);

        // The node is taken by value: a ValueTree copy refers to the same shared node, so the
        // caller's tree changes.
        visitColouredNodes (group, [] (juce::ValueTree node, const juce::Identifier& property)
        {
            if (const auto replacement = replacementOf (node, property))
                node.setProperty (property, makeColourText (*replacement), nullptr);
        });
    }
}
}
