/*
 * Reads a pad's gesture inputs from the session's ValueTree and does the arithmetic on the numbers
 * they use. A kind is turned into a path of node types, the path into a node, and the node into
 * its notes in layer order; the voice groups are built on top of that chain. The budget functions
 * compare the numbers an instrument's pads need with those the plugin has left. Nothing here
 * changes a tree.
 */
#include "GestureInputs.h"

#include <core/Identifiers.h>
#include <core/MapLookups.h>
#include <gd_touchfield/LeadingInteger.h>
#include <gd_touchfield/TouchFieldIds.h>

#include <algorithm>

namespace PlaygroundModel
{
namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    // Voice groups: 65 + layer (0..7) + 8 * class (touch, edges, shakes) + 64 * widgetId
    constexpr int firstVoiceGroup = 65;
    constexpr int highestVoiceLayer = 7;
    constexpr int voiceGroupsPerClass = 8;
    constexpr int voiceGroupsPerPad = 64;

    const juce::Identifier axisX ("axisX");
    const juce::Identifier axisY ("axisY");

    int countInRange (const std::set<int>& numbers, int lowest, int highest)
    {
        // Both ends are included: lower_bound finds the first number not below the lowest,
        // upper_bound the first one above the highest.
        return (int) std::distance (numbers.lower_bound (lowest), numbers.upper_bound (highest));
    }

    /** What the instrument needs against what the PLUGIN has left. */
    struct BudgetCheck
    {
        GestureNumbers needed, left;

        BudgetCheck (const juce::ValueTree& plugin, const juce::ValueTree& group)
            : needed (countGestureNeeds (group))
        {
            const auto used = countUsedGestureNumbers (plugin);
            // Kept at 0 when more is in use than the budget allows: a negative rest would refuse
            // even an instrument that needs nothing, and would show up in the shortage message.
            left.notes = juce::jmax (0, gestureNoteBudget - used.notes);
            left.controllers = juce::jmax (0, controllerBudget - used.controllers);
        }

        bool notesShort() const         { return left.notes < needed.notes; }
        bool controllersShort() const   { return left.controllers < needed.controllers; }
    };
}

// The steps from the pad down to the input's node. On the X axis DOWN is left and UP is right. The
// default serves the touch but also any unknown number, so callers that take a kind from outside
// must check it first.
std::vector<juce::Identifier> getGestureInputPath (int kind)
{
    switch (kind)
    {
        case leftEdgeInput:    return { ids::LEFT };
        case rightEdgeInput:   return { ids::RIGHT };
        case topEdgeInput:     return { ids::TOP };
        case bottomEdgeInput:  return { ids::BOTTOM };
        case shakeLeftInput:   return { ids::TOUCH, ids::SHAKE_X, ids::DOWN };
        case shakeRightInput:  return { ids::TOUCH, ids::SHAKE_X, ids::UP };
        case shakeUpInput:     return { ids::TOUCH, ids::SHAKE_Y, ids::UP };
        case shakeDownInput:   return { ids::TOUCH, ids::SHAKE_Y, ids::DOWN };
        default:               return { ids::TOUCH };
    }
}

// getChildWithName on an invalid tree gives an invalid tree again, so a missing step anywhere on
// the path yields an invalid result without a check per step.
juce::ValueTree getGestureInput (const juce::ValueTree& pad, int kind)
{
    auto node = pad;

    for (const auto& type : getGestureInputPath (kind))
        node = node.getChildWithName (type);

    return node;
}

// A NOTE without a layer property takes its position among the NOTEs that lack one too. For a NOTE
// with layer 3 followed by two without, the layers are 3, 0 and 1. A node that is not among the
// input's children gets 0.
int getNoteLayer (const juce::ValueTree& input, const juce::ValueTree& noteNode)
{
    if (noteNode.hasProperty (KitPadIds::layer))
        return (int) noteNode.getProperty (KitPadIds::layer);

    int position = 0;

    for (const auto& child : input)
    {
        if (! child.hasType (ids::NOTE) || child.hasProperty (KitPadIds::layer))
            continue;

        if (child == noteNode)
            return position;

        ++position;
    }

    return 0;
}

std::vector<juce::ValueTree> getNoteNodes (const juce::ValueTree& input)
{
    std::vector<std::pair<int, juce::ValueTree>> layered;

    for (const auto& child : input)
        if (child.hasType (ids::NOTE))
            layered.emplace_back (getNoteLayer (input, child), child);

    // Stable, so NOTEs on the same layer keep their order in the map. The index that
    // setGestureNote and removeNoteLayer take counts in this order.
    std::stable_sort (layered.begin(), layered.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<juce::ValueTree> notes;

    for (const auto& [layer, note] : layered)
        notes.push_back (note);

    return notes;
}

// Pairs of layer and note number, in layer order; empty when the pad lacks the input.
std::vector<std::pair<int, int>> getInputNoteLayers (const juce::ValueTree& pad, int kind)
{
    const auto input = getGestureInput (pad, kind);
    std::vector<std::pair<int, int>> layers;

    for (const auto& note : getNoteNodes (input))
        layers.emplace_back (getNoteLayer (input, note), gd_touchfield::readMapInt (note[ids::note], 0));

    return layers;
}

std::vector<int> getInputNotes (const juce::ValueTree& pad, int kind)
{
    std::vector<int> notes;

    for (const auto& [layer, note] : getInputNoteLayers (pad, kind))
        notes.push_back (note);

    return notes;
}

// Any identifier other than ccx is taken as the Y axis.
juce::Identifier getAxisId (const juce::Identifier& axis)
{
    return axis == ids::ccx ? axisX : axisY;
}

// An axis is mapped by its switch, if asked for, by a shake, controller or slide scale child of
// that axis, or by an ACTION with a SEND on it. A shake node counts even without branches.
bool isAxisMapped (const juce::ValueTree& input, const juce::Identifier& axis, bool includeSwitch)
{
    if (includeSwitch && (bool) input.getProperty (getAxisId (axis), false))
        return true;

    const auto isX = axis == ids::ccx;
    const auto axisName = isX ? ids::ccx.toString() : ids::ccy.toString();

    for (const auto& child : input)
    {
        if (child.hasType (isX ? ids::SHAKE_X : ids::SHAKE_Y) || child.hasType (isX ? ids::CCX : ids::CCY)
             || child.hasType (isX ? ids::SLIDE_SCALE_X : ids::SLIDE_SCALE_Y))
            return true;

        if (child.hasType (ids::ACTION))
            for (const auto& send : child)
                if (send.hasType (ids::SEND) && send.getProperty (ids::on).toString() == axisName)
                    return true;
    }

    return false;
}

// Counts distinct numbers, as they come from sets: one used in two places counts once, and those
// outside the gesture ranges not at all.
GestureNumbers countUsedGestureNumbers (const juce::ValueTree& tree)
{
    const MapIdSets inUse (tree);
    return { countInRange (inUse.notes, lowestGestureNote, highestGestureNote),
             countInRange (inUse.controllers, lowestController, highestController) };
}

// Counts properties instead of distinct numbers: a touch with a note, ccx and ccy needs one note
// and two controllers. The NOTE children play notes and do not count.
GestureNumbers countGestureNeeds (const juce::ValueTree& group)
{
    GestureNumbers needs;

    for (const auto& pad : group)
    {
        if (! pad.hasType (ids::PAD))
            continue;

        for (const auto& input : pad)
        {
            if (! isDirectGestureInput (input))
                continue;

            needs.notes += input.hasProperty (ids::note) ? 1 : 0;
            needs.controllers += (input.hasProperty (ids::ccx) ? 1 : 0) + (input.hasProperty (ids::ccy) ? 1 : 0);
        }
    }

    return needs;
}

// Needing exactly what is left still fits.
bool fitsGestureBudget (const juce::ValueTree& plugin, const juce::ValueTree& group)
{
    const BudgetCheck check (plugin, group);
    return ! check.notesShort() && ! check.controllersShort();
}

// For a group that fitsGestureBudget has turned down, since only a shortage fills the parts. Short
// of both, the middle reads like "3 gesture notes (1 left) and 2 controllers (0 left)".
juce::String describeGestureShortage (const juce::String& instrumentName, const juce::ValueTree& plugin,
                                      const juce::ValueTree& group)
{
    const BudgetCheck check (plugin, group);
    juce::StringArray parts;

    if (check.notesShort())
        parts.add (juce::String (check.needed.notes) + " gesture notes (" + juce::String (check.left.notes) + " left)");

    if (check.controllersShort())
        parts.add (juce::String (check.needed.controllers) + " controllers (" + juce::String (check.left.controllers) + " left)");

    return "Can't add " + instrumentName + ": it needs " + parts.joinIntoString (" and ") + " in this plugin";
}

// Maps each note to its voice group. emplace keeps the first entry, so a note found again in a
// later input or pad stays in the group it got first; within a pad the touch comes before edges
// and shakes.
std::map<int, int> makeNoteVoiceGroups (const juce::ValueTree& group)
{
    std::map<int, int> groups;

    for (const auto& pad : group)
    {
        if (! pad.hasType (ids::PAD))
            continue;

        const auto widget = gd_touchfield::readWidgetId (pad);

        for (int kind = 0; kind < numGestureInputKinds; ++kind)
        {
            // Widget 2, shake left, layer 1 gives 65 + 1 + 8 * 2 + 64 * 2 = 210. The layer is
            // limited to 0..7 so that it cannot reach into the next class, and three classes of 8
            // stay within a pad's 64.
            const auto inputClass = kind == touchInput ? 0 : (kind <= bottomEdgeInput ? 1 : 2);

            // Summed wide: a widget id above a 64th of the int range would overflow the int. The group wraps
            // around into the int range, as groups only need to tell one pad's layers from another's
            for (const auto& [layer, note] : getInputNoteLayers (pad, kind))
                groups.emplace (note, (int) (juce::uint32) ((juce::int64) firstVoiceGroup + juce::jlimit (0, highestVoiceLayer, layer)
                                                            + voiceGroupsPerClass * inputClass
                                                            + (juce::int64) voiceGroupsPerPad * widget));
        }
    }

    return groups;
}
}
