#pragma once

#include <gd_networking/VectorClock.h>

#include <juce_data_structures/juce_data_structures.h>

#include <deque>
#include <optional>
#include <vector>

namespace gd_networking
{

/** What one change of a synchronised tree touches: a property of a node, a child list of a node, or the
    whole tree. */
struct ChangeScope
{
    enum class Kind
    {
        property,
        child,
        wholeTree
    };

    std::vector<int> path;                  // child indices from the root down to the changed node
    Kind kind = Kind::property;
    std::optional<juce::String> property;   // kind property only
    std::optional<int> index;               // kind child: the index added, removed or moved from
    std::optional<int> index2;              // a move only: the index moved to

    bool operator== (const ChangeScope& other) const
    {
        return path == other.path && kind == other.kind && property == other.property
                && index == other.index && index2 == other.index2;
    }
};

/** One local change as the synchroniser remembers it: what it touched and the clock just after it. */
struct ChangeHistoryEntry
{
    std::vector<ChangeScope> scopes;
    VectorClock clock;
};

using ChangeHistory = std::deque<ChangeHistoryEntry>;

/** The scope of one juce::ValueTreeSynchroniser change blob: empty, or exactly one scope. A blob that is
    cut short, names an unknown change type or holds an impossible path gives an empty list. */
std::vector<ChangeScope> parseChangeScopes (const void* blob, size_t size);

/** True when an incoming change touches what a local change concurrent with it touched. */
bool overlapsConcurrentChange (const std::vector<ChangeScope>& incoming,
                               const VectorClock& incomingClock,
                               const ChangeHistory& history);

/** True when a local change concurrent with the incoming one may have moved the children that the incoming
    change addresses by index, so that its indices may now point at other nodes. */
bool shiftsConcurrentIndices (const std::vector<ChangeScope>& incoming,
                              const VectorClock& incomingClock,
                              const ChangeHistory& history);

} // namespace gd_networking
