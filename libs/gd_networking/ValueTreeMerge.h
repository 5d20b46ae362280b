#pragma once

#include <gd_networking/ChangeScope.h>
#include <gd_networking/ChildOrder.h>

#include <functional>
#include <vector>

namespace gd_networking
{

/** What one merge of a remote tree into a local one needs to know from its owner. */
struct MergeContext
{
    /** Whether the remote value of a property that differs wins, given the node's path and the property. */
    std::function<bool (const std::vector<int>& path, const juce::Identifier& property)> preferRemoteValue;

    /** True for the uuids of peers that are present (this peer included). Empty: nobody counts as live. */
    std::function<bool (const juce::Uuid&)> isLivePeer;

    /** For a node that a present peer owns (its "peerUuid"): above 0 when the remote side has seen more of that
        owner's own edits than the local side, below 0 when the local side has, 0 when both saw as many. The
        owner alone changes the ids of what it owns, so the side that saw more of its edits holds the node's
        present ids, and the ordered child lists inside the node as the owner left them. Empty: 0 for every
        owner. */
    std::function<int (const juce::Uuid& owner)> compareOwnerEdits;

    /** The child order of a node; empty means unordered for every node. */
    std::function<ChildOrder (const juce::ValueTree&)> childOrder;

    /** Whether an ordered child list that differs from the remote one is replaced by it, where the edits of a
        present owner of the list do not settle it (compareOwnerEdits). */
    bool replaceOrderedChildren = false;

    /** Whether an unordered child list takes the remote's order: its children in the remote's order, then
        those only the local side has. The digest counts child order, so two peers that each kept their own
        order of the same children would never agree; the side whose values lose takes the other's order. */
    bool adoptRemoteChildOrder = false;

    /** Where the merge records the child lists it reordered or replaced; may be null. */
    std::vector<ChangeScope>* scopes = nullptr;
};

/** Merges the remote tree into the local one in place, without an undo manager.

    A union: nothing that exists on either side is lost (an ordered child list replaced whole is the only
    removal), children pair by their identity properties, a property that differs is settled by
    preferRemoteValue, and the owner's child order says how each child list is put together. path is the
    local node's path; it is the same on return. A null tree on either side changes nothing.
*/
void mergeTreeInto (juce::ValueTree& local, const juce::ValueTree& remote, const MergeContext& context,
                    std::vector<int>& path);

/** The index of the local child that pairs with a remote child, or -1. used holds one flag per local child.
    A child that a present peer owns pairs with that owner's local child of its type first, whatever its ids:
    the owner may have changed them, and a copy under the old ids is the same node, not a second one. */
int findMatchingChild (const juce::ValueTree& localParent,
                       const juce::ValueTree& remoteParent,
                       const juce::ValueTree& remoteChild,
                       const std::vector<bool>& used,
                       const std::function<bool (const juce::Uuid&)>& isLivePeer);

/** True when both nodes have as many children and, index by index, the children have the same type and the
    same id-like properties with equal values. */
bool childrenMatchByIdentity (const juce::ValueTree& local, const juce::ValueTree& remote);

/** Stable sort of a node's children with the comparison; records one child scope when anything moved. */
void sortChildren (juce::ValueTree& node,
                   const std::function<bool (const juce::ValueTree&, const juce::ValueTree&)>& compare,
                   const MergeContext& context,
                   const std::vector<int>& path);

/** Appends a child scope at the path and index to the context's list, when it has one. */
void recordChildScope (const MergeContext& context, const std::vector<int>& path, int index);

/** A property that names an identity: exactly "id", or a name ending in "Id" ("pluginId", "widgetId"). */
bool isIdLikeProperty (const juce::Identifier& name);

/** The properties that identify a node, in the order in which they are tried: "id", the other id-like
    properties in ascending order, then "uuid", "peerUuid" and "name", each only when the node has it. */
std::vector<juce::Identifier> getIdentityKeys (const juce::ValueTree& node);

} // namespace gd_networking
