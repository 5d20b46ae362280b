#include <gd_networking/ValueTreeSynchroniser.h>

#include <gd_networking/ChangeBlobCheck.h>
#include <gd_networking/ChangeBlobReader.h>
#include <gd_networking/Diagnostics.h>
#include <gd_networking/SyncIds.h>
#include <gd_networking/TreeHash.h>
#include <gd_networking/ValueTreeMerge.h>

#include <algorithm>
#include <limits>
#include <tuple>

namespace gd_networking
{

namespace
{
    // The first byte of a change blob that carries the whole tree
    constexpr juce::uint8 fullStateChangeType = 2;

    bool isFullState (const juce::MemoryBlock& change)
    {
        return change.getSize() > 0 && (juce::uint8) change[0] == fullStateChangeType;
    }

    bool hasContent (const juce::ValueTree& tree)
    {
        return tree.isValid() && (tree.getNumProperties() > 0 || tree.getNumChildren() > 0);
    }

    /** Counts what is written to it and keeps nothing */
    class ByteCounter  : public juce::OutputStream
    {
    public:
        void flush() override                                   {}
        bool setPosition (juce::int64) override                 { return false; }
        juce::int64 getPosition() override                      { return (juce::int64) count; }
        bool write (const void*, size_t numBytes) override      { count += numBytes; return true; }
        bool writeRepeatedByte (juce::uint8, size_t numBytes) override  { count += numBytes; return true; }

        size_t count = 0;
    };

    /** The size of the change blob that carries the whole tree: its type byte and the tree as the framework
        writes it */
    size_t fullStateBytesOf (const juce::ValueTree& tree)
    {
        ByteCounter counter;
        tree.writeToStream (counter);
        return 1 + counter.count;
    }

    /** The nodes of a tree and its depth (the root alone: 1), without recursion */
    std::pair<size_t, int> countNodesAndDepth (const juce::ValueTree& root)
    {
        if (! root.isValid())
            return { 0, 0 };

        size_t nodes = 0;
        int depth = 0;
        std::vector<std::pair<juce::ValueTree, int>> toVisit { { root, 1 } };

        while (! toVisit.empty())
        {
            auto [node, level] = toVisit.back();
            toVisit.pop_back();
            ++nodes;
            depth = std::max (depth, level);

            for (const auto& child : node)
                toVisit.emplace_back (child, level + 1);
        }

        return { nodes, depth };
    }

    // The smallest node a blob can carry: a one-letter type with its terminator, no properties, no children
    constexpr size_t smallestNodeBytes = 4;

    /** True when the sender's clock counts an edit that ours does not, of the sender's own before the one its
        change ticked for, or of another peer in the room: the sender made its change on a tree that held an edit
        this one lacks (one still on its way from a third peer, or one that never came), so its paths and indices
        may address other nodes here, or nodes that this tree does not hold. A peer's edits count under the key
        of its latest life. (Of the peers that left, and the lives a peer ended, a clock keeps only as many as it
        may hold: what the two clocks count of them tells nothing.) */
    bool senderHeldAnEditNotHere (const VectorClock& ours, const VectorClock& senders, const juce::Uuid& sender,
                                  const std::vector<juce::Uuid>& metPeers)
    {
        const auto senderKey = findLatestClockKey (sender, ours, senders);

        if (getClockEntry (senders, senderKey) > getClockEntry (ours, senderKey) + 1)
            return true;

        for (const auto& peer : metPeers)
        {
            if (peer == sender)
                continue;

            const auto key = findLatestClockKey (peer, ours, senders);

            if (getClockEntry (senders, key) > getClockEntry (ours, key))
                return true;
        }

        return false;
    }

    /** Above 0 when the remote clock counts more of the owner's edits than the local one, below 0 when it counts
        fewer: its latest life first, and an earlier one only where the later ones counted as many. */
    int compareEditsOf (const juce::Uuid& owner, const VectorClock& local, const VectorClock& remote)
    {
        // Only the lives the clocks hold: a key may claim any number
        std::set<juce::uint32, std::greater<>> lives;

        for (const auto* clock : { &local, &remote })
            for (const auto& entry : *clock)
                if (const auto life = lifeOfClockKey (entry.first, owner))
                    lives.insert (*life);

        for (const auto life : lives)
        {
            const auto key = clockKeyOfLife (owner, life);
            const auto seenHere = getClockEntry (local, key), seenThere = getClockEntry (remote, key);

            if (seenThere != seenHere)
                return seenThere > seenHere ? 1 : -1;
        }

        return 0;
    }

    bool isPathPrefixOf (const std::vector<int>& shorter, const std::vector<int>& longer)
    {
        return shorter.size() <= longer.size() && std::equal (shorter.begin(), shorter.end(), longer.begin());
    }

    /** The lowest index that a child scope may have moved: the index added, removed or moved from, or the one
        moved to when that is lower. */
    int lowestIndexOf (const ChangeScope& scope)
    {
        const auto index = scope.index.value_or (0);
        return scope.index2.has_value() ? std::min (index, *scope.index2) : index;
    }

    /** The entries of a history that are concurrent with an incoming change, as shiftsConcurrentIndices is to
        weigh them against it: with indices that count the children as they are now.

        A change's scope counts indices among the children as they were when it was made (or, for another peer's
        change, in its author's tree). Every change that added, removed or moved children of the same list or of a
        list above it afterwards, or concurrently with it, moved them again: one made here later, or one of another
        peer's applied here that its author made later or without having seen it. Its index then says no longer
        where the children it shifted begin. The scope is widened to the lowest index such a change may have moved,
        in the topmost list it moved. */
    ChangeHistory concurrentInPresentIndices (const ChangeHistory& entries, const VectorClock& incomingClock,
                                              const std::vector<const ChangeHistory*>& everyRecorded)
    {
        using Kind = ChangeScope::Kind;
        ChangeHistory concurrent;

        for (const auto& entry : entries)
        {
            if (compareVectorClocks (entry.clock, incomingClock) != ClockOrder::concurrent)
                continue;

            auto present = entry;

            for (auto& scope : present.scopes)
            {
                if (scope.kind != Kind::child)
                    continue;

                // One pass does: what a widening makes count (a change of a list above) counted before it as well
                for (const auto* recorded : everyRecorded)
                {
                    for (const auto& other : *recorded)
                    {
                        if (&other == &entry)
                            continue;

                        for (const auto& moved : other.scopes)
                        {
                            if (moved.kind != Kind::child || ! isPathPrefixOf (moved.path, scope.path))
                                continue;

                            const auto depth = moved.path.size();
                            const auto low = lowestIndexOf (moved);
                            const auto sameList = depth == scope.path.size();
                            const auto current = sameList ? lowestIndexOf (scope) : scope.path[depth];

                            if (low > current || (sameList && low == current)
                                 || compareVectorClocks (other.clock, entry.clock) == ClockOrder::before)
                                continue;

                            scope.path.resize (depth);
                            scope.index = low;
                            scope.index2.reset();
                        }
                    }
                }
            }

            concurrent.push_back (std::move (present));
        }

        return concurrent;
    }

    juce::ValueTree findNode (juce::ValueTree root, const std::vector<int>& path)
    {
        for (const auto index : path)
        {
            if (! root.isValid() || index < 0 || index >= root.getNumChildren())
                return {};

            root = root.getChild (index);
        }

        return root;
    }

    juce::String describeBytes (size_t numBytes)
    {
        return juce::String ((juce::int64) numBytes) + " bytes";
    }

    /** Stably sorts every child list that the owner keeps sorted, children before their parent (a parent's
        comparison may look at its children). True when anything moved; each move is told to the tree's
        listeners. */
    bool sortAsOwnerOrders (juce::ValueTree node, const std::function<ChildOrder (const juce::ValueTree&)>& childOrder)
    {
        auto moved = false;

        for (auto child : node)
            moved = sortAsOwnerOrders (child, childOrder) || moved;

        const auto order = childOrder (node);

        if (order.mode != ChildOrder::sorted || order.compare == nullptr)
            return moved;

        std::vector<juce::ValueTree> children (node.begin(), node.end());

        if (std::is_sorted (children.begin(), children.end(), order.compare))
            return moved;

        std::stable_sort (children.begin(), children.end(), order.compare);

        for (int i = 0; i < (int) children.size(); ++i)
        {
            const auto from = node.indexOf (children[(size_t) i]);

            if (from != i)
            {
                node.moveChild (from, i, nullptr);
                moved = true;
            }
        }

        return moved;
    }
}

//==============================================================================
class ValueTreeSynchroniser::JuceValueTreeSynchroniser  : public juce::ValueTreeSynchroniser
{
public:
    // inside this class the plain name would mean the framework's base
    JuceValueTreeSynchroniser (gd_networking::ValueTreeSynchroniser& o, const juce::ValueTree& t)
        : juce::ValueTreeSynchroniser (t), owner (o)
    {
    }

    void stateChanged (const void* encodedChange, size_t encodedChangeSize) override
    {
        owner.handleLocalChange (encodedChange, encodedChangeSize);
    }

private:
    gd_networking::ValueTreeSynchroniser& owner;
};

//==============================================================================
class ValueTreeSynchroniser::DigestTimer  : public juce::Timer
{
public:
    explicit DigestTimer (ValueTreeSynchroniser& o) : owner (o) {}

    void timerCallback() override    { owner.sendDigests(); }

private:
    ValueTreeSynchroniser& owner;
};

//==============================================================================
ValueTreeSynchroniser::ValueTreeSynchroniser (ValueTreeSyncNetwork& n, const juce::String& syncId,
                                              juce::ValueTree& t)
    : network (n), id (syncId), tree (t)
{
    ownedSynchroniser = std::make_unique<JuceValueTreeSynchroniser> (*this, tree);
    resetMirror();
    tree.addListener (this);
    network.addReceiver (*this);
    digestTimer = std::make_unique<DigestTimer> (*this);
    digestTimer->startTimer (digestIntervalMs);
}

ValueTreeSynchroniser::~ValueTreeSynchroniser()
{
    callbackTimer.cancelAll();
    digestTimer->stopTimer();
    network.removeReceiver (*this);
    tree.removeListener (this);
    ownedSynchroniser.reset();
}

//==============================================================================
juce::Uuid ValueTreeSynchroniser::getOwnClockKey() const
{
    return clockKeyOfLife (network.getOwnUuid(), life);
}

void ValueTreeSynchroniser::tickOwnClock()
{
    const auto own = getOwnClockKey();
    const auto counter = getClockEntry (clock, own);

    if (counter >= maxVectorClockCounter)
    {
        // Past here the counter would wrap to a negative value, which every peer refuses. Edits still go out with
        // this clock; the digests find what the clock no longer tells apart.
        clock[own] = maxVectorClockCounter;

        if (! ownCounterAtLimitLogged && Diagnostics::isEnabled())
            Diagnostics::log ("ValueTreeSynchroniser " + id + ": our clock counter reached its limit of "
                              + juce::String (maxVectorClockCounter) + " and stays there");

        ownCounterAtLimitLogged = true;
    }
    else
    {
        clock[own] = counter + 1;
    }

    // A clock ticked for the first time gains our entry
    keepClockInRange();
}

void ValueTreeSynchroniser::mergeIntoClock (const VectorClock& other)
{
    mergeVectorClocks (clock, other);
    keepClockInRange();
}

void ValueTreeSynchroniser::keepClockInRange()
{
    if (clock.size() <= maxVectorClockEntries)
        return;

    // Kept: our own entry, then the latest lives of the peers met; the peers that left, and the lives ended,
    // go first
    std::vector<juce::Uuid> keep { getOwnClockKey() };

    for (auto& peer : network.getMetPeers())
        keep.push_back (findLatestClockKey (peer, clock));

    trimVectorClock (clock, keep);
}

void ValueTreeSynchroniser::resetClocks()
{
    // The peers that stay remember what we counted so far: edits counted from 0 again under the same key would be
    // taken there for ones they hold, and their state, holding none of them, for the newer one
    if (getClockEntry (clock, getOwnClockKey()) > 0)
        ++life;

    clock = {};
    history.clear();
    appliedRemoteChanges.clear();
    replyCounters.clear();
}

juce::ValueTree ValueTreeSynchroniser::makeStateTree() const
{
    juce::ValueTree state (SyncIds::VT_SYNC_STATE);
    state.setProperty (SyncIds::identifier, id, nullptr);
    state.appendChild (vectorClockToTree (clock), nullptr);

    juce::ValueTree content (SyncIds::STATE);

    if (tree.isValid())
        content.appendChild (tree.createCopy(), nullptr);

    state.appendChild (content, nullptr);
    return state;
}

juce::uint64 ValueTreeSynchroniser::getDigest()
{
    if (! digestValid)
    {
        cachedDigest = digestOfValueTree (tree);
        digestValid = true;
    }

    return cachedDigest;
}

//==============================================================================
void ValueTreeSynchroniser::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&)  { digestValid = fullStateValid = false; }
void ValueTreeSynchroniser::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&)              { digestValid = fullStateValid = false; }
void ValueTreeSynchroniser::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int)       { digestValid = fullStateValid = false; }
void ValueTreeSynchroniser::valueTreeChildOrderChanged (juce::ValueTree&, int, int)               { digestValid = fullStateValid = false; }

void ValueTreeSynchroniser::valueTreeRedirected (juce::ValueTree&)
{
    history.clear();
    digestValid = fullStateValid = false;

    // the old one still listens to the tree this one referred to before
    ownedSynchroniser = std::make_unique<JuceValueTreeSynchroniser> (*this, tree);
    resetMirror();

    // A tree the owner put in place goes out in the owner's order, as a state newer than any peer's. (A full
    // state from a peer was put in order before it was taken: handleChange sends it on when it had to be.)
    if (! applyingRemoteChanges && putInOwnerOrder (tree))
        tickOwnClock();

    sendFullState (std::nullopt, false);
}

bool ValueTreeSynchroniser::putInOwnerOrder (juce::ValueTree& treeToSort)
{
    if (childOrder == nullptr || ! treeToSort.isValid())
        return false;

    // The moves are part of taking the tree over, not edits of their own
    const auto wasApplying = applyingRemoteChanges.exchange (true);
    const auto moved = sortAsOwnerOrders (treeToSort, childOrder);
    applyingRemoteChanges = wasApplying;
    return moved;
}

//==============================================================================
void ValueTreeSynchroniser::handleLocalChange (const void* blob, size_t size)
{
    // The undoing of a refused edit: neither the edit nor its undoing ever reached the mirror or the peers
    if (undoingRefusedEdit)
        return;

    const auto type = size > 0 ? *static_cast<const juce::uint8*> (blob) : (juce::uint8) 0;

    if (type != fullSync)
    {
        if (type == propertyChanged || type == childAdded)
            growStateBounds (blob, size, type);

        if (! applyingRemoteChanges && ! sending
             && (type == propertyChanged || type == childAdded)
             && ! wouldPeersAccept (blob, size))
        {
            refuseEdit (blob, size);
            return;
        }

        followInMirror (blob, size);
    }

    if (applyingRemoteChanges)
        return;

    // Nothing goes out that the receivers would refuse; only content not edited here can come this far
    if (size > maxStateBytes)
    {
        ++numWithheldStates;

        if (Diagnostics::isEnabled())
            Diagnostics::log ("ValueTreeSynchroniser " + id + ": not sending a change of " + describeBytes (size)
                              + ", more than the " + describeBytes (maxStateBytes) + " that peers accept");

        return;
    }

    if (! sending)
    {
        tickOwnClock();
        addToHistory (parseChangeScopes (blob, size));
    }

    const juce::MemoryBlock change (blob, size);
    const auto own = network.getOwnUuid();

    if (target.has_value())
    {
        if (*target != own && isMetPeer (*target))
            network.sendChange (*target, id, clock, change, isReply);

        return;
    }

    for (auto& peer : network.getMetPeers())
        if (peer != own)
            network.sendChange (peer, id, clock, change, isReply);
}

const juce::MemoryBlock& ValueTreeSynchroniser::getFullStateBlob()
{
    if (! fullStateValid)
    {
        // What the framework's full sync writes: the change type, then the tree
        juce::MemoryOutputStream written (cachedFullState, false);
        written.writeByte ((char) fullStateChangeType);
        tree.writeToStream (written);
        written.flush();
        cachedFullState.setSize (written.getDataSize());
        fullStateValid = true;
    }

    return cachedFullState;
}

void ValueTreeSynchroniser::sendFullState (std::optional<juce::Uuid> to, bool asReply)
{
    // (while remote changes are applied, nothing goes out)
    const auto toAll = ! to.has_value() && ! applyingRemoteChanges;

    if (toAll)
        fullStateToAllPending = false;

    if (ownedSynchroniser == nullptr || isStateTooLargeToSend())
        return;

    if (toAll)
    {
        fullStateToAllSent = true;
        lastFullStateToAll = network.getMillisecondCounter();
        ++numFullStatesToAll;
    }

    target = to;
    sending = true;
    isReply = asReply;

    const auto& blob = getFullStateBlob();
    handleLocalChange (blob.getData(), blob.getSize());

    isReply = false;
    sending = false;
    target.reset();
}

void ValueTreeSynchroniser::sendFullStateToAllSoon()
{
    const auto now = network.getMillisecondCounter();

    if (! fullStateToAllSent || now - lastFullStateToAll >= (juce::uint32) digestIntervalMs)
        sendFullState (std::nullopt, false);
    else
        fullStateToAllPending = true;
}

void ValueTreeSynchroniser::addToAppliedRemoteChanges (std::vector<ChangeScope> scopes, const VectorClock& senderClock)
{
    if (appliedRemoteChanges.size() >= historyLength)
        appliedRemoteChanges.pop_front();

    appliedRemoteChanges.push_back ({ std::move (scopes), senderClock });
}

void ValueTreeSynchroniser::addToHistory (std::vector<ChangeScope> scopes)
{
    if (history.size() >= historyLength)
        history.pop_front();

    history.push_back ({ std::move (scopes), clock });
}

//==============================================================================
size_t ValueTreeSynchroniser::countFullStateBytes() const
{
    return fullStateBytesOf (tree);
}

void ValueTreeSynchroniser::resetMirror()
{
    mirror = tree.createCopy();
    measureState();
}

void ValueTreeSynchroniser::measureState()
{
    stateBytesBound = countFullStateBytes();
    std::tie (stateNodesBound, stateDepthBound) = countNodesAndDepth (tree);
}

void ValueTreeSynchroniser::followInMirror (const void* blob, size_t size)
{
    // Our own blob of a change just made, so it fits the mirror unless the two parted (edits made from inside
    // another listener's callback can come in an order of their own); then the mirror starts again from the tree
    if (! mirror.isValid() || ! juce::ValueTreeSynchroniser::applyChange (mirror, blob, size, nullptr))
        resetMirror();
}

void ValueTreeSynchroniser::growStateBounds (const void* blob, size_t size, juce::uint8 type)
{
    // A blob carries at least the bytes its change adds to the full state
    stateBytesBound += size;

    if (type != childAdded)
        return;

    stateNodesBound += size / smallestNodeBytes;

    // The tree holds the new child already: its depth is known exactly
    const auto scopes = parseChangeScopes (blob, size);

    if (scopes.size() != 1 || ! scopes.front().index.has_value())
    {
        stateDepthBound = std::numeric_limits<int>::max();     // unknown: the next check counts
        return;
    }

    const auto& scope = scopes.front();
    const auto parent = findNode (tree, scope.path);
    const auto child = parent.getChild (*scope.index);
    const auto childDepth = (int) scope.path.size() + countNodesAndDepth (child).second;
    stateDepthBound = std::max (stateDepthBound, childDepth + 1);
}

bool ValueTreeSynchroniser::stateMayExceedLimits() const
{
    return stateBytesBound > maxStateBytes || stateNodesBound > (size_t) maxSyncTreeNodes
            || stateDepthBound > maxSyncTreeDepth;
}

bool ValueTreeSynchroniser::isFullStateAcceptable()
{
    if (! stateMayExceedLimits())
        return true;

    // Near a limit: the full state as the receivers would check it
    measureState();

    if (stateMayExceedLimits())
        return false;

    juce::MemoryOutputStream fullState;
    fullState.writeByte ((char) fullSync);
    tree.writeToStream (fullState);
    return isChangeBlobSafeToApply (fullState.getData(), fullState.getDataSize());
}

bool ValueTreeSynchroniser::wouldPeersAccept (const void* blob, size_t size)
{
    // The change itself as the receivers check it (size, nesting, depth), then the state it leaves behind,
    // which must still go to a peer that joins or asks for it
    return isChangeBlobSafeToApply (blob, size) && isFullStateAcceptable();
}

void ValueTreeSynchroniser::refuseEdit (const void* blob, size_t size)
{
    ++numRefusedEdits;

    const auto scopes = parseChangeScopes (blob, size);

    if (Diagnostics::isEnabled())
    {
        const auto [nodes, depth] = countNodesAndDepth (tree);
        Diagnostics::log ("ValueTreeSynchroniser " + id + ": refused an edit that would make the state "
                          + describeBytes (std::max (size, countFullStateBytes())) + ", " + juce::String ((juce::int64) nodes)
                          + " nodes, " + juce::String (depth) + " deep, beyond what peers accept ("
                          + describeBytes (maxStateBytes) + ", " + juce::String (maxSyncTreeNodes) + " nodes, "
                          + juce::String (maxSyncTreeDepth) + " deep, values nested "
                          + juce::String (maxSyncValueNesting) + " deep); it is undone");
    }

    if (scopes.size() == 1)
    {
        const auto& scope = scopes.front();
        auto node = findNode (tree, scope.path);
        const auto before = findNode (mirror, scope.path);

        undoingRefusedEdit = true;

        if (node.isValid() && scope.kind == ChangeScope::Kind::property && scope.property.has_value())
        {
            const juce::Identifier name (*scope.property);

            if (before.isValid() && before.hasProperty (name))
                node.setProperty (name, before[name], nullptr);
            else
                node.removeProperty (name, nullptr);
        }
        else if (node.isValid() && scope.kind == ChangeScope::Kind::child && scope.index.has_value()
                  && *scope.index >= 0 && *scope.index < node.getNumChildren())
        {
            node.removeChild (*scope.index, nullptr);
        }

        undoingRefusedEdit = false;
    }

    measureState();

    if (onEditTakenBack != nullptr)
        onEditTakenBack();
}

bool ValueTreeSynchroniser::isStateTooLargeToSend()
{
    if (isFullStateAcceptable())
    {
        withheldStateLogged = false;
        return false;
    }

    ++numWithheldStates;

    // Once for as long as the state stays too large, not at every request or digest that asks for it
    if (! withheldStateLogged && Diagnostics::isEnabled())
        Diagnostics::log ("ValueTreeSynchroniser " + id + ": the state is " + describeBytes (stateBytesBound) + ", "
                          + juce::String ((juce::int64) stateNodesBound) + " nodes, " + juce::String (stateDepthBound)
                          + " deep, beyond what peers accept: it is not sent");

    withheldStateLogged = true;
    return true;
}

//==============================================================================
bool ValueTreeSynchroniser::isAcceptedSender (const juce::Uuid& sender, const juce::String& messageId) const
{
    return ! sender.isNull() && messageId == id;
}

bool ValueTreeSynchroniser::acceptClock (const std::optional<VectorClock>& messageClock)
{
    if (messageClock.has_value() && isVectorClockInRange (*messageClock))
        return true;

    ++numRefusedClocks;
    return false;
}

void ValueTreeSynchroniser::receiveChange (const juce::Uuid& sender, const juce::String& messageId,
                                           const std::optional<VectorClock>& messageClock,
                                           const juce::MemoryBlock& change, bool reply)
{
    if (! isAcceptedSender (sender, messageId) || ! acceptClock (messageClock))
        return;

    if (! isFullState (change))
    {
        callbackTimer.enqueue ([this, sender, messageClock, change, reply]
        {
            handleChange (sender, messageClock, change, reply);
        });

        return;
    }

    {
        const std::lock_guard<std::mutex> guard (waitingLock);

        if (auto found = waitingFullStates.find (sender); found != waitingFullStates.end())
        {
            // A reply stays a reply: the peer that asked counts it
            auto& waiting = *found->second;
            waiting.clock = messageClock;
            waiting.change = change;
            waiting.isReply = waiting.isReply || reply;
            ++numSupersededFullStates;
            return;
        }

        waitingFullStates[sender] = std::make_shared<WaitingFullState> (WaitingFullState { messageClock, change, reply });
    }

    callbackTimer.enqueue ([this, sender]
    {
        std::shared_ptr<WaitingFullState> waiting;

        {
            const std::lock_guard<std::mutex> guard (waitingLock);
            auto found = waitingFullStates.find (sender);

            if (found == waitingFullStates.end())
                return;

            waiting = std::move (found->second);
            waitingFullStates.erase (found);
        }

        handleChange (sender, waiting->clock, waiting->change, waiting->isReply);
    });
}

void ValueTreeSynchroniser::receiveRequest (const juce::Uuid& sender, const juce::String& messageId)
{
    if (! isAcceptedSender (sender, messageId))
        return;

    {
        // One full state answers every request that waited for it
        const std::lock_guard<std::mutex> guard (waitingLock);

        if (! waitingRequests.insert (sender).second)
        {
            ++numSupersededRequests;
            return;
        }
    }

    callbackTimer.enqueue ([this, sender]
    {
        {
            const std::lock_guard<std::mutex> guard (waitingLock);
            waitingRequests.erase (sender);
        }

        handleRequest (sender);
    });
}

void ValueTreeSynchroniser::receiveDigest (const juce::Uuid& sender, const juce::String& messageId,
                                           const std::optional<VectorClock>& digestClock, juce::uint64 digest)
{
    if (! isAcceptedSender (sender, messageId) || ! acceptClock (digestClock))
        return;

    callbackTimer.enqueue ([this, sender, digestClock, digest] { handleDigest (sender, digestClock, digest); });
}

//==============================================================================
bool ValueTreeSynchroniser::isMetPeer (const juce::Uuid& peer) const
{
    if (peer.isNull() || peer == network.getOwnUuid())
        return false;

    for (auto& met : network.getMetPeers())
        if (met == peer)
            return true;

    return false;
}

juce::Uuid ValueTreeSynchroniser::findLeader() const
{
    auto leader = network.getOwnUuid();

    for (auto& peer : network.getMetPeers())
        if (peer > leader)
            leader = peer;

    return leader;
}

bool ValueTreeSynchroniser::isTreeEmpty() const
{
    return ! hasContent (tree);
}

juce::ValueTree ValueTreeSynchroniser::readFullState (const juce::MemoryBlock& change) const
{
    // a fresh tree has no listeners, so reading into it tells nobody
    juce::ValueTree fresh (tree.isValid() ? tree.getType() : SyncIds::STATE);

    if (! juce::ValueTreeSynchroniser::applyChange (fresh, change.getData(), change.getSize(), nullptr))
        return {};

    return fresh;
}

//==============================================================================
void ValueTreeSynchroniser::handleChange (const juce::Uuid& sender, const std::optional<VectorClock>& receivedClock,
                                          const juce::MemoryBlock& change, bool reply)
{
    if (! isMetPeer (sender))
    {
        ++numUnknownSenders;
        return;
    }

    if (! acceptClock (receivedClock))
        return;

    const auto& messageClock = *receivedClock;

    // Everything below hands the blob to the framework's reader, which trusts every count in it
    if (! isChangeBlobSafeToApply (change.getData(), change.getSize()))
    {
        ++numRefusedBlobs;
        return;
    }

    const auto order = compareVectorClocks (clock, messageClock);
    const bool full = isFullState (change);
    const bool empty = isTreeEmpty();

    // Every edit goes out under a clock that its author ticked for it: a change under a clock equal to ours is one
    // we hold already, taken directly or in a full state that held it (which may overtake the change on its way
    // from its author). Applied again, it would add its child a second time, or remove or move another one. Only
    // an author whose counter stopped at its limit sends different edits under one clock.
    if (! full && order == ClockOrder::equal
         && getClockEntry (messageClock, findLatestClockKey (sender, messageClock)) < maxVectorClockCounter)
        return;

    // A full state is read once, when first needed
    std::optional<juce::ValueTree> receivedState;
    const auto readReceived = [&]
    {
        if (! receivedState.has_value())
            receivedState = readFullState (change);

        return *receivedState;
    };

    if (full && ! empty && (order == ClockOrder::concurrent || order == ClockOrder::equal))
    {
        const auto received = readReceived();

        if (received.isValid() && haveSameContent (received, tree))
        {
            mergeIntoClock (messageClock);
            replyCounters.erase (sender);
            return;
        }
    }

    if (reply && full && ! empty && order != ClockOrder::before)
    {
        reconcile (sender, messageClock, readReceived(), order);
        return;
    }

    bool take = true;
    bool collided = false;
    bool shifted = false;
    bool leading = false;

    // The change's scopes are read once, when first needed
    std::optional<std::vector<ChangeScope>> changeScopes;
    const auto scopesOfChange = [&]() -> const std::vector<ChangeScope>&
    {
        if (! changeScopes.has_value())
            changeScopes = parseChangeScopes (change.getData(), change.getSize());

        return *changeScopes;
    };

    if (order == ClockOrder::after)
    {
        take = false;
    }
    else if (order != ClockOrder::before)
    {
        const auto& scopes = scopesOfChange();
        const std::vector<const ChangeHistory*> recorded { &history, &appliedRemoteChanges };

        if (scopes.empty()
             || scopes.front().kind == ChangeScope::Kind::wholeTree
             || overlapsConcurrentChange (scopes, messageClock, history))
        {
            collided = true;
            shifted = shiftsConcurrentIndices (scopes, messageClock,
                                               concurrentInPresentIndices (history, messageClock, recorded));

            const auto leader = findLeader();
            leading = leader == network.getOwnUuid();
            take = sender == leader || leading;
        }

        // The sender had not seen a change of a third peer that moved the children its change addresses
        if (! shifted && ! full
             && shiftsConcurrentIndices (scopes, messageClock,
                                         concurrentInPresentIndices (appliedRemoteChanges, messageClock, recorded)))
            shifted = true;
    }

    // The sender had seen a change that this tree has not: its full state holds both
    if (! shifted && ! full && take && senderHeldAnEditNotHere (clock, messageClock, sender, network.getMetPeers()))
        shifted = true;

    if (! take)
        return;

    if (full)
    {
        if (! (empty || order == ClockOrder::before))
            return;
    }
    else if (shifted || empty)
    {
        requestFullState (sender);
        return;
    }

    auto applied = false;
    auto reordered = false;

    if (full)
    {
        // Put in order before it replaces ours: whoever listens to the tree sees one redirect to the ordered
        // tree, not a redirect followed by every move
        auto received = readReceived();

        if (received.isValid())
        {
            reordered = putInOwnerOrder (received);

            applyingRemoteChanges = true;
            tree = received;
            applyingRemoteChanges = false;
            applied = true;
        }
    }
    else
    {
        applyingRemoteChanges = true;
        applied = juce::ValueTreeSynchroniser::applyChange (tree, change.getData(), change.getSize(), nullptr);
        applyingRemoteChanges = false;
    }

    if (! applied)
    {
        requestFullState (sender);
        return;
    }

    // A full state counts as a change of the whole tree: what it held beyond a later change's author's clock may
    // have moved anything that change addresses
    addToAppliedRemoteChanges (scopesOfChange(), messageClock);
    mergeIntoClock (messageClock);
    replyCounters.erase (sender);

    // Out of order, the state would keep the peers that hold it in order exchanging it: ours is now newer than
    // the sender's, so every peer takes it, the sender included
    if (reordered)
        tickOwnClock();

    if (reordered)
        sendFullState (std::nullopt, false);
    else if (collided && leading)
        sendFullStateToAllSoon();
}

void ValueTreeSynchroniser::reconcile (const juce::Uuid& sender, const VectorClock& messageClock,
                                       const juce::ValueTree& received, ClockOrder order)
{
    const bool usable = hasContent (received);

    switch (order)
    {
        case ClockOrder::equal:
            replyCounters.erase (sender);

            if (usable && ! haveSameContent (received, tree))
                mergeReceivedState (sender, messageClock, received);

            break;

        case ClockOrder::after:
            replyCounters.erase (sender);
            sendFullState (sender, false);
            break;

        case ClockOrder::concurrent:
        {
            const auto replies = ++replyCounters[sender];

            if (replies < concurrentRepliesBeforeMerge)
            {
                requestFullState (sender);
                break;
            }

            replyCounters.erase (sender);

            if (usable)
                mergeReceivedState (sender, messageClock, received);
            else
                sendFullState (sender, false);

            break;
        }

        case ClockOrder::before:
        default:
            break;
    }
}

void ValueTreeSynchroniser::mergeReceivedState (const juce::Uuid& sender, const VectorClock& messageClock,
                                                const juce::ValueTree& received)
{
    const auto own = network.getOwnUuid();
    const bool preferRemote = sender > own;
    const auto metPeers = network.getMetPeers();

    std::vector<ChangeScope> scopes;

    MergeContext context;
    context.preferRemoteValue = [preferRemote] (const std::vector<int>&, const juce::Identifier&) { return preferRemote; };
    context.isLivePeer = [own, metPeers] (const juce::Uuid& peer)
    {
        return peer == own || std::find (metPeers.begin(), metPeers.end(), peer) != metPeers.end();
    };
    context.compareOwnerEdits = [local = clock, remote = messageClock] (const juce::Uuid& owner)
    {
        return compareEditsOf (owner, local, remote);
    };
    context.childOrder = childOrder;
    context.replaceOrderedChildren = preferRemote;
    context.adoptRemoteChildOrder = preferRemote;
    context.scopes = &scopes;

    std::vector<int> path;

    applyingRemoteChanges = true;
    mergeTreeInto (tree, received, context, path);
    applyingRemoteChanges = false;

    // What the merge took of the sender's state, like a full state taken whole
    ChangeScope wholeTree;
    wholeTree.kind = ChangeScope::Kind::wholeTree;
    addToAppliedRemoteChanges ({ wholeTree }, messageClock);
    mergeIntoClock (messageClock);

    // so that the merged state is newer than the sender's and its full state is taken there
    if (! haveSameContent (tree, received))
        tickOwnClock();

    if (! scopes.empty())
        addToHistory (std::move (scopes));

    // While other peers' replies are still awaited, their merges follow; the last one sends the state that holds
    // them all (or the next digest tick does, should a reply never come)
    if (replyCounters.empty())
        sendFullState (std::nullopt, false);
    else
        fullStateToAllPending = true;
}

void ValueTreeSynchroniser::requestFullState (const juce::Uuid& peer)
{
    network.sendRequest (peer, id);
}

void ValueTreeSynchroniser::requestFullStateRateLimited (const juce::Uuid& peer)
{
    auto& state = digestStates[peer];
    const auto now = network.getMillisecondCounter();

    if (state.requested && now - state.lastRequest < digestRequestIntervalMs)
        return;

    state.requested = true;
    state.lastRequest = now;
    state.mismatches = 0;
    requestFullState (peer);
}

//==============================================================================
void ValueTreeSynchroniser::handleRequest (const juce::Uuid& sender)
{
    if (! isMetPeer (sender))
    {
        ++numUnknownSenders;
        return;
    }

    sendFullState (sender, true);
}

void ValueTreeSynchroniser::sendDigests()
{
    const auto metPeers = network.getMetPeers();

    if (metPeers.empty())
    {
        fullStateToAllPending = false;
        return;
    }

    // The state that the last interval's merges and collisions left goes first, so that the digest that
    // follows it already agrees
    if (fullStateToAllPending)
        sendFullState (std::nullopt, false);

    const auto digest = getDigest();
    const auto own = network.getOwnUuid();

    for (auto& peer : metPeers)
        if (peer != own)
            network.sendDigest (peer, id, clock, digest);
}

void ValueTreeSynchroniser::handleDigest (const juce::Uuid& sender, const std::optional<VectorClock>& receivedClock,
                                          juce::uint64 digest)
{
    if (! isMetPeer (sender))
    {
        ++numUnknownSenders;
        return;
    }

    if (! acceptClock (receivedClock))
        return;

    const auto& digestClock = *receivedClock;

    auto& state = digestStates[sender];

    switch (compareVectorClocks (clock, digestClock))
    {
        case ClockOrder::equal:
            if (digest == getDigest())
                state.mismatches = 0;
            else
                requestFullStateRateLimited (sender);

            break;

        case ClockOrder::after:
            state.mismatches = 0;
            break;

        case ClockOrder::concurrent:
        {
            // Concurrent states are merged where collisions are settled: the leader asks first, merges every
            // peer's state into its own and sends the result, which the others then take as newer. Were every
            // peer to ask every other, a room of n peers would merge n * (n - 1) times, and each merge would make
            // the others' states concurrent again. The others ask too, later, should the leader not answer.
            const auto needed = findLeader() == network.getOwnUuid() ? digestMismatchesBeforeRequest
                                                                      : concurrentMismatchesBeforeRequest;

            if (++state.mismatches >= needed)
                requestFullStateRateLimited (sender);

            break;
        }

        case ClockOrder::before:
        default:
            if (++state.mismatches >= digestMismatchesBeforeRequest)
                requestFullStateRateLimited (sender);

            break;
    }
}

//==============================================================================
void ValueTreeSynchroniser::peerConnected (const juce::Uuid& peer)
{
    if (hasContent (tree) && ownedSynchroniser != nullptr)
        sendFullState (peer, false);
}

void ValueTreeSynchroniser::peerDisconnected (const juce::Uuid& peer)
{
    replyCounters.erase (peer);
    digestStates.erase (peer);
}

} // namespace gd_networking
