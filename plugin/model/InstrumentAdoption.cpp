/*
 * Re-keys a detached instrument tree in place so that its numbers clash with nothing in the PLUGIN
 * it is about to join. adoptInstrument draws replacements from the caller's MapIdSets, and a drawn
 * number is marked as taken there, so several instruments can be adopted in turn with the same
 * sets. The sets must therefore hold the receiving PLUGIN's numbers beforehand. The writes carry
 * no undo.
 */
#include "InstrumentAdoption.h"

#include "GestureInputs.h"
#include "SoundSourceRouting.h"

#include <core/Identifiers.h>
#include <gd_touchfield/TouchFieldIds.h>

namespace PlaygroundModel
{
namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    // Matches the whole destination text, at any depth below the node; the node itself is not
    // tested.
    void redirectSends (juce::ValueTree node, const juce::String& from, const juce::String& to)
    {
        for (auto child : node)
        {
            if (child.hasType (ids::SEND) && child.getProperty (ids::destination).toString() == from)
                child.setProperty (ids::destination, to, nullptr);

            redirectSends (child, from, to);
        }
    }

    /** Sets the property to a free number of the range, or removes it when the range is spent */
    void takeOrRemove (juce::ValueTree node, const juce::Identifier& property, std::set<int>& taken, int lowest, int highest)
    {
        const auto number = takeFreeIdInRange (taken, lowest, highest);

        // A negative result means that the range has no free number left.
        if (number < 0)
            node.removeProperty (property, nullptr);
        else
            node.setProperty (property, number, nullptr);
    }
}

void renumberPipelineIds (juce::ValueTree node, std::set<int>& pipelineIds)
{
    if (node.hasProperty (ids::pipelineId))
        node.setProperty (ids::pipelineId, takeFreeId (pipelineIds), nullptr);

    for (auto child : node)
        renumberPipelineIds (child, pipelineIds);
}

void adoptInstrument (juce::ValueTree group, juce::Point<float> offset, MapIdSets& sets, const juce::String& newInstrumentId)
{
    group.setProperty (ids::groupId, takeFreeIdInRange (sets.groupIds, 0, highestGroupId), nullptr);

    for (const auto& slotProperty : { LayoutIds::slot, LayoutIds::slotSquare, LayoutIds::slotBox, LayoutIds::placed })
        group.removeProperty (slotProperty, nullptr);

    if (auto soundSource = findSoundSource (group); soundSource.isValid())
    {
        // The old id is read here, so the SENDs must follow before the id is overwritten below.
        if (soundSource.hasProperty (ids::id))
            redirectSends (group, makeSoundSourceDestination (soundSource.getProperty (ids::id).toString()),
                           makeSoundSourceDestination (newInstrumentId));

        soundSource.setProperty (ids::id, newInstrumentId, nullptr);
    }

    renumberPipelineIds (group, sets.pipelineIds);

    for (auto pad : group)
    {
        if (! pad.hasType (ids::PAD))
            continue;

        pad.setProperty (ids::x, (double) pad.getProperty (ids::x, 0.0) + offset.x, nullptr);
        pad.setProperty (ids::y, (double) pad.getProperty (ids::y, 0.0) + offset.y, nullptr);
        pad.setProperty (ids::widgetId, takeFreeIdInRange (sets.widgetIds, 0, highestWidgetId), nullptr);

        for (auto input : pad)
        {
            if (! isDirectGestureInput (input))
                continue;

            // An input without a note stays without one, so numbers are spent only on inputs that
            // had them.
            if (input.hasProperty (ids::note))
                takeOrRemove (input, ids::note, sets.notes, lowestGestureNote, highestGestureNote);

            // Both axes draw from one set, so ccx and ccy of an input end up on different
            // controllers.
            for (const auto& axis : { ids::ccx, ids::ccy })
                if (input.hasProperty (axis))
                    takeOrRemove (input, axis, sets.controllers, lowestController, highestController);
        }
    }
}
}
