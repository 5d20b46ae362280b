/*
 * Keeps the front-to-back order of pads within a group and of instruments within the own plugin,
 * as zOrder numbers where a higher one lies further in front. An instrument's place is its index
 * in the list from collectZOrderItems; moves and placements all end in setZOrderIndex, which
 * renumbers the whole list from 0. Pending slots for a pad or an instrument are used once and
 * reset to -1.
 */
#include "PluginProcessor.h"

#include <gd_touchfield/LeadingInteger.h>
#include <gd_touchfield/TouchFieldIds.h>
#include <model/PadOrder.h>
#include <model/SessionEditScope.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    int findItem (const std::vector<PlaygroundModel::ZOrderItem>& items, const juce::String& instrumentId)
    {
        const auto found = std::find_if (items.begin(), items.end(), [&] (const auto& item) { return item.id == instrumentId; });
        return found != items.end() ? (int) std::distance (items.begin(), found) : -1;
    }
}

// Returns the zOrder for the caller to give its pad; the pad itself is not written here. Without a
// pending slot the other pads stay untouched.
int PluginProcessor::bringPadToFront (const juce::ValueTree& group)
{
    const auto pads = PlaygroundModel::getPads (group);
    const auto pending = std::exchange (pendingPadZIndex, -1);

    if (pending < 0)
    {
        // In front of the frontmost pad; a pad already at the last int is met there, not wrapped around behind all
        juce::int64 front = 0;

        for (const auto& pad : pads)
            front = juce::jmax (front, (juce::int64) gd_touchfield::readZOrder (pad) + 1);

        return (int) juce::jmin (front, (juce::int64) std::numeric_limits<int>::max());
    }

    // The pads behind the slot keep their places, those from the slot on move one step forward
    const auto slot = juce::jmin (pending, (int) pads.size());

    // With four pads and slot 2, the pads get 0, 1, 3 and 4, and 2 is left free for the returned
    // slot.
    for (int i = 0; i < (int) pads.size(); ++i)
    {
        auto pad = pads[(size_t) i];
        const auto wanted = i < slot ? i : i + 1;

        // A pad lacking the property is written even if the value read for it already matches, so
        // each pad ends up with a stored number.
        if (! pad.hasProperty (ids::zOrder) || gd_touchfield::readZOrder (pad) != wanted)
            pad.setProperty (ids::zOrder, wanted, &undoManager);
    }

    return slot;
}

juce::StringArray PluginProcessor::getZOrderIds() const
{
    juce::StringArray order;

    for (const auto& item : PlaygroundModel::collectZOrderItems (getOwnPlugin()))
        order.add (item.id);

    return order;
}

bool PluginProcessor::setZOrderIndex (const juce::String& instrumentId, int index)
{
    auto items = PlaygroundModel::collectZOrderItems (getOwnPlugin());
    const auto former = findItem (items, instrumentId);

    if (former < 0)
        return false;

    // The index counts in the finished list: moving A to 2 in A B C D gives B C A D. The erase
    // leaves size - 1 items, so the largest target still inserts at the end.
    const auto target = index < 0 ? 0 : juce::jmin (index, (int) items.size() - 1);
    const auto moved = items[(size_t) former];
    items.erase (items.begin() + former);
    items.insert (items.begin() + target, moved);

    auto changed = target != former;
    const SessionEditScope scope (*this);

    for (int i = 0; i < (int) items.size(); ++i)
    {
        auto group = items[(size_t) i].group;

        if (group.hasProperty (ids::zOrder) && gd_touchfield::readZOrder (group) == i)
            continue;

        // Compares with the number collected before the writes; merely storing a missing property
        // that was collected as i doesn't count as a change.
        changed = changed || items[(size_t) i].zOrder != i;
        group.setProperty (ids::zOrder, i, &undoManager);
    }

    return changed;
}

bool PluginProcessor::moveInZOrder (const juce::String& instrumentId, ZOrderMove move)
{
    const auto items = PlaygroundModel::collectZOrderItems (getOwnPlugin());
    const auto current = findItem (items, instrumentId);

    if (current < 0)
        return false;

    const auto last = (int) items.size() - 1;

    switch (move)
    {
        case ZOrderMove::toFront:   return setZOrderIndex (instrumentId, last);
        case ZOrderMove::forward:   return setZOrderIndex (instrumentId, juce::jmin (current + 1, last));
        case ZOrderMove::backward:  return setZOrderIndex (instrumentId, juce::jmax (current - 1, 0));
        case ZOrderMove::toBack:    return setZOrderIndex (instrumentId, 0);
    }

    return false;
}

bool PluginProcessor::placeInstrumentInZOrder (const juce::String& instrumentId)
{
    // The pending index is used up even if the instrument isn't found; one past the end is clamped
    // by setZOrderIndex.
    const auto pending = std::exchange (pendingInstrumentZIndex, -1);
    const auto index = pending >= 0 ? pending : (int) PlaygroundModel::collectZOrderItems (getOwnPlugin()).size() - 1;
    return setZOrderIndex (instrumentId, index);
}

bool PluginProcessor::hasDistinctZOrders() const
{
    return PlaygroundModel::hasDistinctZOrders (getOwnPlugin());
}

void PluginProcessor::normalizeZOrders()
{
    const auto plugin = getOwnPlugin();

    if (PlaygroundModel::hasDistinctZOrders (plugin))
        return;

    const SessionEditScope scope (*this);
    const auto items = PlaygroundModel::collectZOrderItems (plugin);

    for (int i = 0; i < (int) items.size(); ++i)
    {
        auto group = items[(size_t) i].group;
        // Written without the undo manager, so undo can't bring the former numbers back.
        group.setProperty (ids::zOrder, i, nullptr);
    }
}
