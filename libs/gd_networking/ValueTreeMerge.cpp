#include <gd_networking/ValueTreeMerge.h>

#include <gd_networking/SyncIds.h>
#include <gd_networking/TreeHash.h>

#include <algorithm>
#include <cstring>

namespace gd_networking
{

namespace
{
    const juce::Identifier idKey ("id");
    const juce::Identifier& uuidKey = SyncIds::uuid;
    const juce::Identifier& peerUuidKey = SyncIds::peerUuid;
    const juce::Identifier& nameKey = SyncIds::name;

    bool isUuidKey (const juce::Identifier& key)
    {
        return key == uuidKey || key == peerUuidKey;
    }

    // Uuids are compared as bytes, so the dashed and the plain text of one uuid pair up
    bool haveEqualIdentity (const juce::Identifier& key, const juce::var& a, const juce::var& b)
    {
        if (isUuidKey (key))
            return juce::Uuid (a.toString()) == juce::Uuid (b.toString());

        return a.toString() == b.toString();
    }

    // Two nodes that two present peers each claim for themselves are two things, even with equal ids
    bool ownedByDifferentLivePeers (const juce::ValueTree& a, const juce::ValueTree& b,
                                    const std::function<bool (const juce::Uuid&)>& isLivePeer)
    {
        if (! isLivePeer || ! a.hasProperty (peerUuidKey) || ! b.hasProperty (peerUuidKey))
            return false;

        const juce::Uuid ownerA (a[peerUuidKey].toString());
        const juce::Uuid ownerB (b[peerUuidKey].toString());
        return ownerA != ownerB && isLivePeer (ownerA) && isLivePeer (ownerB);
    }

    bool prefersRemote (const MergeContext& context, const std::vector<int>& path, const juce::Identifier& name)
    {
        return context.preferRemoteValue != nullptr && context.preferRemoteValue (path, name);
    }

    bool idLikeContained (const juce::ValueTree& a, const juce::ValueTree& b)
    {
        for (int i = 0; i < a.getNumProperties(); ++i)
        {
            const auto name = a.getPropertyName (i);

            if (isIdLikeProperty (name) && (! b.hasProperty (name) || a[name].toString() != b[name].toString()))
                return false;
        }

        return true;
    }

    /** The same id-like properties with the same values on both (one missing on either side makes them differ). */
    bool haveSameIdLikeProperties (const juce::ValueTree& a, const juce::ValueTree& b)
    {
        return idLikeContained (a, b) && idLikeContained (b, a);
    }

    /** The owner of a node that both sides give to the same present peer; null otherwise. */
    juce::Uuid liveOwnerOf (const juce::ValueTree& local, const juce::ValueTree& remote,
                            const std::function<bool (const juce::Uuid&)>& isLivePeer)
    {
        if (! isLivePeer || ! local.hasProperty (peerUuidKey) || ! remote.hasProperty (peerUuidKey))
            return juce::Uuid::null();

        const juce::Uuid owner (remote[peerUuidKey].toString());

        if (owner.isNull() || juce::Uuid (local[peerUuidKey].toString()) != owner || ! isLivePeer (owner))
            return juce::Uuid::null();

        return owner;
    }

    void mergeProperties (juce::ValueTree& local, const juce::ValueTree& remote, const MergeContext& context,
                          const std::vector<int>& path)
    {
        // The ids of a node a present peer owns follow the side that saw more of that owner's edits
        const auto owner = liveOwnerOf (local, remote, context.isLivePeer);
        const auto ownerEdits = ! owner.isNull() && context.compareOwnerEdits != nullptr ? context.compareOwnerEdits (owner) : 0;

        for (int i = 0; i < remote.getNumProperties(); ++i)
        {
            const auto name = remote.getPropertyName (i);
            const auto& remoteValue = remote.getProperty (name);

            if (auto* localValue = local.getPropertyPointer (name))
            {
                // compared as the digest compares, so that no difference survives that digests would see
                if (haveSameValue (*localValue, remoteValue))
                    continue;

                const auto remoteWins = ownerEdits != 0 && isIdLikeProperty (name) ? ownerEdits > 0
                                                                                    : prefersRemote (context, path, name);

                if (remoteWins)
                    local.setProperty (name, remoteValue, nullptr);
            }
            else
            {
                local.setProperty (name, remoteValue, nullptr);
            }
        }
    }

    /** For an ordered list inside what a present peer owns: above 0 when the remote side saw more of the owner's
        edits, below 0 when the local side did; 0 when both saw as many, or when no present peer owns the list. The
        side that saw more holds the list as the owner left it: a peer that had not yet seen the owner add a node to
        its own pipeline, or empty it, must not undo that. */
    int compareOwnerEditsOfList (const juce::ValueTree& local, const juce::ValueTree& remote, const MergeContext& context)
    {
        if (context.compareOwnerEdits == nullptr)
            return 0;

        for (auto l = local, r = remote; l.isValid() && r.isValid(); l = l.getParent(), r = r.getParent())
        {
            if (! l.hasProperty (peerUuidKey) && ! r.hasProperty (peerUuidKey))
                continue;

            if (const auto owner = liveOwnerOf (l, r, context.isLivePeer); ! owner.isNull())
                return context.compareOwnerEdits (owner);

            break;
        }

        return 0;
    }

    void mergeOrderedChildren (juce::ValueTree& local, const juce::ValueTree& remote, const MergeContext& context,
                               std::vector<int>& path)
    {
        if (childrenMatchByIdentity (local, remote))
        {
            for (int i = 0; i < local.getNumChildren(); ++i)
            {
                auto localChild = local.getChild (i);
                path.push_back (i);
                mergeTreeInto (localChild, remote.getChild (i), context, path);
                path.pop_back();
            }

            return;
        }

        const bool hadChildren = local.getNumChildren() > 0;

        // Otherwise an empty list takes the other's children, and of two full ones the context decides
        const auto ownerEdits = compareOwnerEditsOfList (local, remote, context);
        const bool replaces = ownerEdits != 0 ? ownerEdits > 0
                                              : remote.getNumChildren() > 0 && (! hadChildren || context.replaceOrderedChildren);

        if (! replaces)
            return;

        local.removeAllChildren (nullptr);

        for (const auto& remoteChild : remote)
            local.appendChild (remoteChild.createCopy(), nullptr);

        if (hadChildren)
            recordChildScope (context, path, 0);
    }

    // Moves the children into the given order (the same children, rearranged); records where moving began
    void arrangeChildren (juce::ValueTree& node, const std::vector<juce::ValueTree>& order,
                          const MergeContext& context, const std::vector<int>& path)
    {
        int firstMoved = -1;

        for (int i = 0; i < (int) order.size(); ++i)
        {
            const auto current = node.indexOf (order[(size_t) i]);

            if (current >= 0 && current != i)
            {
                node.moveChild (current, i, nullptr);

                if (firstMoved < 0)
                    firstMoved = i;
            }
        }

        if (firstMoved >= 0)
            recordChildScope (context, path, firstMoved);
    }

    void mergeChildrenByIdentity (juce::ValueTree& local, const juce::ValueTree& remote, const MergeContext& context,
                                  std::vector<int>& path, bool adoptRemoteOrder)
    {
        std::vector<bool> used ((size_t) local.getNumChildren(), false);
        std::vector<juce::ValueTree> inRemoteOrder;

        for (const auto& remoteChild : remote)
        {
            const auto match = findMatchingChild (local, remote, remoteChild, used, context.isLivePeer);

            if (match < 0)
            {
                auto copy = remoteChild.createCopy();
                local.appendChild (copy, nullptr);
                used.push_back (true);   // a newcomer is never paired with a later remote child
                inRemoteOrder.push_back (copy);
                continue;
            }

            used[(size_t) match] = true;
            auto localChild = local.getChild (match);
            inRemoteOrder.push_back (localChild);
            path.push_back (match);
            mergeTreeInto (localChild, remoteChild, context, path);
            path.pop_back();
        }

        if (! adoptRemoteOrder)
            return;

        // the remote's children in its order, then the ones only this side has, as they stand: the order
        // the other side reaches when it keeps its own order and appends what it lacks
        auto order = inRemoteOrder;

        for (int i = 0; i < local.getNumChildren(); ++i)
            if (! used[(size_t) i])
                order.push_back (local.getChild (i));

        arrangeChildren (local, order, context, path);
    }
}

bool isIdLikeProperty (const juce::Identifier& name)
{
    return name == idKey || name.toString().endsWith ("Id");
}

std::vector<juce::Identifier> getIdentityKeys (const juce::ValueTree& node)
{
    std::vector<juce::Identifier> keys;

    if (node.hasProperty (idKey))
        keys.push_back (idKey);

    std::vector<juce::Identifier> idLike;

    for (int i = 0; i < node.getNumProperties(); ++i)
    {
        const auto name = node.getPropertyName (i);

        if (name != idKey && isIdLikeProperty (name))
            idLike.push_back (name);
    }

    std::sort (idLike.begin(), idLike.end(), [] (const juce::Identifier& a, const juce::Identifier& b)
    {
        return std::strcmp (a.getCharPointer().getAddress(), b.getCharPointer().getAddress()) < 0;
    });

    keys.insert (keys.end(), idLike.begin(), idLike.end());

    for (auto& key : { uuidKey, peerUuidKey, nameKey })
        if (node.hasProperty (key))
            keys.push_back (key);

    return keys;
}

int findMatchingChild (const juce::ValueTree& localParent,
                       const juce::ValueTree& remoteParent,
                       const juce::ValueTree& remoteChild,
                       const std::vector<bool>& used,
                       const std::function<bool (const juce::Uuid&)>& isLivePeer)
{
    const auto type = remoteChild.getType();
    const auto numLocal = localParent.getNumChildren();

    auto isUsed = [&used] (int index) { return (size_t) index < used.size() && used[(size_t) index]; };

    // A node a present peer owns is that owner's node of its type: the one with the same ids if there is one,
    // else the one under other ids (the owner moved it, and this side still holds it where it was)
    if (remoteChild.hasProperty (peerUuidKey))
    {
        int sameOwner = -1;

        for (int i = 0; i < numLocal; ++i)
        {
            const auto candidate = localParent.getChild (i);

            if (isUsed (i) || candidate.getType() != type || liveOwnerOf (candidate, remoteChild, isLivePeer).isNull())
                continue;

            if (haveSameIdLikeProperties (candidate, remoteChild))
                return i;

            if (sameOwner < 0)
                sameOwner = i;
        }

        if (sameOwner >= 0)
            return sameOwner;
    }

    for (auto& key : getIdentityKeys (remoteChild))
    {
        bool anyCandidateHasKey = false;

        for (int i = 0; i < numLocal; ++i)
        {
            const auto candidate = localParent.getChild (i);

            if (isUsed (i) || candidate.getType() != type || ! candidate.hasProperty (key))
                continue;

            anyCandidateHasKey = true;

            if (! haveEqualIdentity (key, candidate[key], remoteChild[key]))
                continue;

            if (isIdLikeProperty (key) && ownedByDifferentLivePeers (candidate, remoteChild, isLivePeer))
                continue;

            return i;
        }

        // an identity that no local node shares is a new node, never one paired by position
        if (anyCandidateHasKey)
            return -1;
    }

    int sameTypeBefore = 0;

    for (const auto& sibling : remoteParent)
    {
        if (sibling == remoteChild)
            break;

        if (sibling.getType() == type)
            ++sameTypeBefore;
    }

    for (int i = 0, sameType = 0; i < numLocal; ++i)
    {
        if (localParent.getChild (i).getType() != type)
            continue;

        if (sameType++ == sameTypeBefore)
            return isUsed (i) ? -1 : i;
    }

    return -1;
}

bool childrenMatchByIdentity (const juce::ValueTree& local, const juce::ValueTree& remote)
{
    if (local.getNumChildren() != remote.getNumChildren())
        return false;

    for (int i = 0; i < local.getNumChildren(); ++i)
    {
        const auto a = local.getChild (i);
        const auto b = remote.getChild (i);

        if (a.getType() != b.getType() || ! haveSameIdLikeProperties (a, b))
            return false;
    }

    return true;
}

void sortChildren (juce::ValueTree& node,
                   const std::function<bool (const juce::ValueTree&, const juce::ValueTree&)>& compare,
                   const MergeContext& context,
                   const std::vector<int>& path)
{
    if (compare == nullptr)
        return;

    std::vector<juce::ValueTree> children;
    children.reserve ((size_t) node.getNumChildren());

    for (const auto& child : node)
        children.push_back (child);

    std::stable_sort (children.begin(), children.end(), compare);
    arrangeChildren (node, children, context, path);
}

void recordChildScope (const MergeContext& context, const std::vector<int>& path, int index)
{
    if (context.scopes == nullptr)
        return;

    ChangeScope scope;
    scope.path = path;
    scope.kind = ChangeScope::Kind::child;
    scope.index = index;
    context.scopes->push_back (std::move (scope));
}

void mergeTreeInto (juce::ValueTree& local, const juce::ValueTree& remote, const MergeContext& context,
                    std::vector<int>& path)
{
    if (! local.isValid() || ! remote.isValid())
        return;

    mergeProperties (local, remote, context, path);

    const auto order = context.childOrder != nullptr ? context.childOrder (local) : ChildOrder {};

    if (order.mode == ChildOrder::ordered)
    {
        mergeOrderedChildren (local, remote, context, path);
        return;
    }

    mergeChildrenByIdentity (local, remote, context, path,
                             order.mode == ChildOrder::unordered && context.adoptRemoteChildOrder);

    if (order.mode == ChildOrder::sorted)
        sortChildren (local, order.compare, context, path);
}

} // namespace gd_networking
