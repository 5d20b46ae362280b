/*
 * Derives the stacking order of pads and instruments from their stored zOrder, with widget ids to
 * break ties. Pad numbers and default names are not stored but worked out from that order on each
 * call, so moving a pad in the stack renumbers it and its neighbours. Only setPadName and
 * renumberPadZOrders write to the tree, both through the caller's undo manager.
 */
#include "PadOrder.h"

#include <core/MapLookups.h>
#include <core/Identifiers.h>
#include <gd_touchfield/LeadingInteger.h>
#include <gd_touchfield/TouchFieldIds.h>

#include <algorithm>
#include <set>
#include <tuple>

namespace PlaygroundModel
{
namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    const juce::String defaultPadNamePrefix ("PAD ");
    const juce::String numberSeparator (juce::CharPointer_UTF8 (" \xc2\xb7 "));   // a blank, U+00B7, a blank

    int zOrderOf (const juce::ValueTree& node)
    {
        return gd_touchfield::readZOrder (node);
    }
}

std::vector<juce::ValueTree> getPads (const juce::ValueTree& group)
{
    std::vector<juce::ValueTree> pads;

    for (const auto& child : group)
        if (child.hasType (ids::PAD))
            pads.push_back (child);

    // Pads given as (zOrder, widgetId) of (1, 4), (0, 9) and (1, 2) come out as widgets 9, 2, 4.
    std::stable_sort (pads.begin(), pads.end(), [] (const juce::ValueTree& a, const juce::ValueTree& b)
    {
        const auto keyOf = [] (const juce::ValueTree& pad)
        {
            return std::make_pair (zOrderOf (pad), gd_touchfield::readWidgetId (pad));
        };

        return keyOf (a) < keyOf (b);
    });

    return pads;
}

int getPadNumber (const juce::ValueTree& pad)
{
    const auto parent = pad.getParent();

    if (! parent.hasType (ids::GROUP))
        return 0;

    // ValueTree equality means the same underlying node, so two pads with identical properties
    // still get different numbers.
    const auto pads = getPads (parent);
    const auto found = std::find (pads.begin(), pads.end(), pad);
    return found != pads.end() ? (int) std::distance (pads.begin(), found) + 1 : 0;
}

juce::String makeDefaultPadName (int number)
{
    return defaultPadNamePrefix + juce::String (number);
}

void setPadName (juce::ValueTree pad, const juce::String& text, juce::UndoManager* undoManager)
{
    const auto name = text.trim();

    // The default name depends on the pad's present place: "PAD 2" typed on the second pad stores
    // nothing, so its label follows later reordering, while on the third pad it is kept as a real
    // name.
    if (name.isEmpty() || name == makeDefaultPadName (getPadNumber (pad)))
        pad.removeProperty (KitPadIds::padName, undoManager);
    else
        pad.setProperty (KitPadIds::padName, name, undoManager);
}

juce::String getPadName (const juce::ValueTree& pad)
{
    return pad.getProperty (KitPadIds::padName).toString().trim();
}

juce::String getPadDisplayName (const juce::ValueTree& pad)
{
    const auto number = getPadNumber (pad);
    const auto name = getPadName (pad);

    if (name.isNotEmpty())
        return number >= 1 ? juce::String (number) + numberSeparator + name : name;

    return number >= 1 ? makeDefaultPadName (number) : juce::String();
}

int renumberPadZOrders (const std::vector<juce::ValueTree>& pads, juce::UndoManager* undoManager)
{
    // The place in the passed list decides, not the old zOrder, so callers arrange the list
    // back-most first.
    for (size_t i = 0; i < pads.size(); ++i)
    {
        auto pad = pads[i];

        // A pad without the property gets it written even when its reading already equals the
        // index.
        if (! pad.hasProperty (ids::zOrder) || zOrderOf (pad) != (int) i)
            pad.setProperty (ids::zOrder, (int) i, undoManager);
    }

    return (int) pads.size();
}

std::vector<ZOrderItem> collectZOrderItems (const juce::ValueTree& plugin)
{
    std::vector<ZOrderItem> items;

    for (const auto& group : plugin)
    {
        if (! group.hasType (ids::GROUP))
            continue;

        const auto soundSource = findSoundSource (group);

        if (! soundSource.isValid())
            continue;

        ZOrderItem item { group, soundSource.getProperty (ids::id).toString(), zOrderOf (group), -1 };

        for (const auto& pad : group)
            if (pad.hasType (ids::PAD))
                item.topPadWidgetId = juce::jmax (item.topPadWidgetId, gd_touchfield::readMapInt (pad[ids::widgetId], -1));

        items.push_back (item);
    }

    // Instruments sharing a zOrder fall back to their highest pad id: (2, 7), (2, 3), (0, 9) sort
    // to (0, 9), (2, 3), (2, 7).
    std::stable_sort (items.begin(), items.end(), [] (const ZOrderItem& a, const ZOrderItem& b)
    {
        return std::tie (a.zOrder, a.topPadWidgetId) < std::tie (b.zOrder, b.topPadWidgetId);
    });

    return items;
}

bool hasDistinctZOrders (const juce::ValueTree& plugin)
{
    std::set<int> seen;

    // insert reports false for a zOrder seen before. Groups without a sound source do not count,
    // and a PLUGIN without instruments passes.
    for (const auto& item : collectZOrderItems (plugin))
        if (! item.group.hasProperty (ids::zOrder) || ! seen.insert (item.zOrder).second)
            return false;

    return true;
}
}
