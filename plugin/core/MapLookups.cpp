/*
 * Searches, strips and numbers parts of a map tree by walking it recursively, and holds no state
 * of its own. To hand out new numbers, a caller first builds a MapIdSets from a subtree, then
 * draws from its sets with takeFreeId or takeFreeIdInRange, which record each number they give.
 * The sets do not follow the tree, so numbers added to it by other means stay unknown to them.
 */
#include "MapLookups.h"

#include <core/Identifiers.h>
#include <gd_touchfield/LeadingInteger.h>
#include <gd_touchfield/TouchFieldIds.h>

namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    constexpr float defaultPadSize = 0.15f;
    constexpr int fastestQuantizeGrid = 96;
    constexpr int slowestQuantizeGrid = 2;
    const juce::String chokeMessage ("choke");

    bool isWidget (const juce::ValueTree& node)
    {
        return node.hasType (ids::PAD) || node.hasType (ids::SVG_WIDGET) || node.hasType (ids::PROGRESS)
            || node.hasType (ids::TEXT_WIDGET);
    }

    // An absent property is skipped, not read as 0, so that it does not mark number 0 as used.
    void addIfPresent (const juce::ValueTree& node, const juce::Identifier& property, std::set<int>& to)
    {
        if (node.hasProperty (property))
            to.insert (gd_touchfield::readMapInt (node[property], 0));
    }

    // Looks only at what lies below the node: the node's own widget or group number is not
    // recorded, whereas collectPipelineIds includes the node itself.
    void collectNumbers (const juce::ValueTree& node, MapIdSets& sets)
    {
        for (const auto& child : node)
        {
            if (isWidget (child))
                addIfPresent (child, ids::widgetId, sets.widgetIds);
            else if (child.hasType (ids::GROUP))
                addIfPresent (child, ids::groupId, sets.groupIds);

            if (child.hasType (ids::PAD))
            {
                for (const auto& input : child)
                {
                    if (! isDirectGestureInput (input))
                        continue;

                    addIfPresent (input, ids::note, sets.notes);
                    addIfPresent (input, ids::ccx, sets.controllers);
                    addIfPresent (input, ids::ccy, sets.controllers);
                }
            }

            collectNumbers (child, sets);
        }
    }
}

juce::ValueTree findSoundSource (const juce::ValueTree& node)
{
    if (node.hasType (ids::SOUND_SOURCE))
        return node;

    for (const auto& child : node)
        if (auto found = findSoundSource (child); found.isValid())
            return found;

    return {};
}

// A search for -1 matches the first SOUND that has no soundId.
juce::ValueTree findSound (const juce::ValueTree& soundSource, int soundId)
{
    for (const auto& sound : soundSource.getChildWithName (SoundIds::KIT))
        if (sound.hasType (SoundIds::SOUND) && gd_touchfield::readMapInt (sound[SoundIds::soundId], -1) == soundId)
            return sound;

    return {};
}

void removeSoundSourceRouting (juce::ValueTree node)
{
    if (node.hasType (ids::SOUND_SOURCE))
    {
        for (const auto& property : { KitPadIds::outputBus, KitPadIds::cuts, KitPadIds::cutBlock })
            node.removeProperty (property, nullptr);
    }
    else if (node.hasType (ids::ACTION))
    {
        // Runs backwards because a removal shifts the indices of the children after it.
        for (int i = node.getNumChildren(); --i >= 0;)
        {
            const auto child = node.getChild (i);

            if (child.hasType (ids::SEND) && child.getProperty (ids::message).toString() == chokeMessage)
                node.removeChild (i, nullptr);
        }

        // The ACTION detaches itself while its parent's loop below is still running. That loop
        // also counts down, so the siblings it has yet to visit keep their indices.
        if (node.getNumChildren() == 0)
        {
            node.getParent().removeChild (node, nullptr);
            return;
        }
    }

    for (int i = node.getNumChildren(); --i >= 0;)
        removeSoundSourceRouting (node.getChild (i));
}

bool isDirectGestureInput (const juce::ValueTree& node)
{
    return node.hasType (ids::TOUCH) || node.hasType (ids::TOP) || node.hasType (ids::BOTTOM)
        || node.hasType (ids::LEFT) || node.hasType (ids::RIGHT);
}

int countPads (const juce::ValueTree& group)
{
    int count = 0;

    for (const auto& child : group)
        if (child.hasType (ids::PAD))
            ++count;

    return count;
}

MapIdSets::MapIdSets (const juce::ValueTree& subtree)
{
    collectNumbers (subtree, *this);
    collectPipelineIds (subtree, pipelineIds);
}

void collectPipelineIds (const juce::ValueTree& node, std::set<int>& ids)
{
    // The parameter shares its name with the namespace alias; before "::" only namespaces and
    // types are looked up, so this still means the property identifier.
    addIfPresent (node, ids::pipelineId, ids);

    for (const auto& child : node)
        collectPipelineIds (child, ids);
}

// With {0, 1, 3} the walk stops at 3, returns 2 and leaves {0, 1, 2, 3}. Negative numbers in the
// set are passed over.
int takeFreeId (std::set<int>& ids)
{
    int free = 0;

    // The set is ordered: walk it from 0 until the first gap
    for (auto it = ids.lower_bound (0); it != ids.end() && *it == free; ++it)
        ++free;

    ids.insert (free);
    return free;
}

int takeFreeIdInRange (std::set<int>& ids, int lowest, int highest)
{
    int free = lowest;

    // The bound on free ends the walk just past the range: for 1..3 with 1, 2 and 3 taken, free
    // reaches 4 and the call returns -1. A range whose lowest exceeds its highest gives -1 too.
    for (auto it = ids.lower_bound (lowest); it != ids.end() && *it == free && free <= highest; ++it)
        ++free;

    if (free > highest)
        return -1;

    ids.insert (free);
    return free;
}

juce::ValueTree makeTouchInput (int pipelineId, int note)
{
    juce::ValueTree touch (ids::TOUCH);
    touch.setProperty (ids::pipelineId, pipelineId, nullptr);
    touch.setProperty (ids::note, note, nullptr);
    return touch;
}

juce::Rectangle<float> readPadRect (const juce::ValueTree& pad)
{
    return { (float) (double) pad.getProperty (ids::x, 0.0),
             (float) (double) pad.getProperty (ids::y, 0.0),
             (float) (double) pad.getProperty (ids::width, defaultPadSize),
             (float) (double) pad.getProperty (ids::height, defaultPadSize) };
}

int applyQuantizeSpeed (int grid, int speed)
{
    if (grid <= 0 || speed == 0)
        return grid;

    // In 64 bits: a grid from a file may be any int, and doubled or rounded up past the int range it would turn
    // negative, which reads as quantizing off
    if (speed >= 1)
        return (int) juce::jmin ((juce::int64) grid * 2, (juce::int64) fastestQuantizeGrid);

    // Adding 1 before the division rounds up, so 5 becomes 3, and 2 stays 2 through the lower
    // limit. In the other direction, 60 doubles to 120 and is held at 96.
    return (int) juce::jmax (((juce::int64) grid + 1) / 2, (juce::int64) slowestQuantizeGrid);
}
