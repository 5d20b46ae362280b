#pragma once

#include <gd_networking/ChangeBlobCheck.h>
#include <gd_networking/ChangeScope.h>
#include <gd_networking/ChildOrder.h>
#include <gd_networking/TimerCallbackCaller.h>
#include <gd_networking/ValueTreeSyncNetwork.h>
#include <gd_networking/VectorClock.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace gd_networking
{

/** Keeps one juce::ValueTree the same on every peer that holds a synchroniser with the same id.

    Every local edit leaves as a change blob stamped with this peer's vector clock and goes to every met
    peer. A receiver applies what is newer than its own state, ignores what is older, and settles concurrent
    changes that collide with its own recent edits by uuid order (the greatest uuid in the room leads),
    falling back to asking for the full state. Full states that cannot simply be taken are merged. Every
    second each peer sends every met peer a digest of its tree, so that a divergence that no change
    revealed (a lost or refused message) is found and repaired.

    Everything but the receive functions' first check runs on the message thread.
*/
class ValueTreeSynchroniser  : public juce::ValueTree::Listener,
                               private ValueTreeSyncNetwork::Receiver,
                               private TimerCallbackCaller
{
public:
    using ChildOrder = gd_networking::ChildOrder;

    /** How many local changes are remembered for telling collisions apart. */
    static constexpr size_t historyLength = 256;

    /** A full-state reply with a concurrent clock is asked for again until this many arrived; then merged. */
    static constexpr int concurrentRepliesBeforeMerge = 16;

    /** Digests in a row that show a clock not older than ours before the full state is asked for. */
    static constexpr int digestMismatchesBeforeRequest = 3;

    /** The same for a concurrent clock, at a peer that is not the leader (the greatest uuid in the room): the
        leader asks after digestMismatchesBeforeRequest and merges, the others wait this long for its result. */
    static constexpr int concurrentMismatchesBeforeRequest = 3 * digestMismatchesBeforeRequest;

    static constexpr int digestIntervalMs = 1000;

    /** Digest-driven requests go to one peer at most this often. */
    static constexpr juce::uint32 digestRequestIntervalMs = 2000;

    ValueTreeSynchroniser (ValueTreeSyncNetwork& network, const juce::String& id, juce::ValueTree& tree);
    ~ValueTreeSynchroniser() override;

    /** While set, edits of the tree are neither counted nor sent; the owner sets it around bulk edits that
        must not be broadcast (loading a saved state, clearing the map). */
    std::atomic<bool> applyingRemoteChanges { false };

    /** Called on the message thread after a local edit was taken back (see getNumRefusedEdits): the tree no longer
        holds what the edit made, so whatever recorded the edit in order to replay or reverse it must forget it. */
    std::function<void()> onEditTakenBack;

    /** The child order of a node, for merges and for whole trees taken over (a full state from a peer, a tree
        the owner put in place), whose sorted child lists are put in this order before they are kept; empty until
        the owner sets it (then every node is unordered). A whole tree that had to be put in order is sent to
        every peer as the newer state. */
    std::function<ChildOrder (const juce::ValueTree&)> childOrder;

    const juce::String& getId() const noexcept                  { return id; }
    const VectorClock& getClock() const noexcept                { return clock; }
    const ChangeHistory& getHistory() const noexcept            { return history; }

    /** Changes received from other peers and applied, with their senders' clocks (at most historyLength); a full
        state taken or merged counts as a change of the whole tree. */
    const ChangeHistory& getAppliedRemoteChanges() const noexcept  { return appliedRemoteChanges; }

    /** The own counter goes up by one; it stops at maxVectorClockCounter rather than wrap. */
    void tickOwnClock();

    /** Forgets clock, history and reply counters, so that any other peer's non-empty clock is newer. When the
        clock counted edits of ours, the edits that follow count under a key of a new life (clockKeyOfLife), apart
        from the ones the peers that stayed remember. */
    void resetClocks();

    /** The key our edits count under: our uuid until resetClocks forgot edits of ours, then a key of each life. */
    juce::Uuid getOwnClockKey() const;

    /** The saved-state tree: "VT_SYNC_STATE" with the id, the clock and a copy of the tree. */
    juce::ValueTree makeStateTree() const;

    /** The owner calls this after replacing the tree's content, to make every peer take the new state. */
    void valueTreeRedirected (juce::ValueTree&) override;

    /** The content hash of the tree, cached until the tree changes. */
    juce::uint64 getDigest();

    /** One tick of the digest timer: sends a full state that waits for it (see getNumFullStatesToAll), then
        the digest to every met peer. */
    void sendDigests();

    /** Message-thread halves of the three messages; the receive functions post to these. A clock that is
        missing (it was out of range when it was read) or out of range (isVectorClockInRange) refuses the
        message, counted in getNumRefusedClocks. */
    void handleChange (const juce::Uuid& sender, const std::optional<VectorClock>& messageClock,
                       const juce::MemoryBlock& change, bool isReply);
    void handleRequest (const juce::Uuid& sender);
    void handleDigest (const juce::Uuid& sender, const std::optional<VectorClock>& digestClock, juce::uint64 digest);

    /** Change blobs refused because they were malformed or beyond the size and depth limits. */
    int getNumRefusedBlobs() const noexcept                     { return numRefusedBlobs; }

    /** Messages dropped because their sender is no met peer of this room. */
    int getNumUnknownSenders() const noexcept                   { return numUnknownSenders.load(); }

    /** Changes and digests refused because their clock was out of range: more entries than
        maxVectorClockEntries, or a counter below 0 or above maxVectorClockCounter. */
    int getNumRefusedClocks() const noexcept                    { return numRefusedClocks.load(); }

    /** The most bytes a change blob, the full state included, may have: what every receiver accepts. */
    static constexpr size_t maxStateBytes = maxChangeBlobBytes;

    /** Local edits taken back because peers would refuse them, or the full state they leave: larger than
        maxStateBytes, more nodes than maxSyncTreeNodes, deeper than maxSyncTreeDepth, or values nested deeper
        than maxSyncValueNesting (the limits of isChangeBlobSafeToApply). Such an edit is undone at once, before
        anything of it is counted or sent, and logged: the tree stays as it was before it. */
    int getNumRefusedEdits() const noexcept                     { return numRefusedEdits; }

    /** Full states (and change blobs) not sent because peers would refuse them, which can only come from
        content that was not edited here (a merge, or a bulk edit of the owner's). */
    int getNumWithheldStates() const noexcept                   { return numWithheldStates; }

    /** The size in bytes of the tree's full state, exact (a walk of the tree). */
    size_t countFullStateBytes() const;

    /** Full states from a peer that were replaced by a later one from the same peer before the message thread
        came to them, and requests from a peer that came while one of its requests still waited. */
    int getNumSupersededFullStates() const noexcept            { return numSupersededFullStates.load(); }
    int getNumSupersededRequests() const noexcept              { return numSupersededRequests.load(); }

    /** Full states sent to every met peer. The leader's full state after a collision it settled goes out at once
        only when no full state went to every peer within the last digest interval; otherwise the next digest tick
        sends one, before the digests. A burst of colliding edits thus costs the leader two full states, not one
        per edit. */
    int getNumFullStatesToAll() const noexcept                  { return numFullStatesToAll; }

private:
    class JuceValueTreeSynchroniser;
    class DigestTimer;

    /** A peer's full state on its way to the message thread. A later full state from the same peer takes its
        place while it waits: it holds everything the earlier one held, and every change the peer sent between
        the two (TCP keeps one peer's messages in order). A busy room thus queues one full state per peer, not
        every one it sent. */
    struct WaitingFullState
    {
        std::optional<VectorClock> clock;
        juce::MemoryBlock change;
        bool isReply = false;
    };

    struct DigestState
    {
        int mismatches = 0;
        juce::uint32 lastRequest = 0;
        bool requested = false;
    };

    // ValueTreeSyncNetwork::Receiver
    void receiveChange (const juce::Uuid& sender, const juce::String& messageId,
                        const std::optional<VectorClock>& messageClock,
                        const juce::MemoryBlock& change, bool isReply) override;
    void receiveRequest (const juce::Uuid& sender, const juce::String& messageId) override;
    void receiveDigest (const juce::Uuid& sender, const juce::String& messageId,
                        const std::optional<VectorClock>& digestClock, juce::uint64 digest) override;
    void peerConnected (const juce::Uuid& peer) override;
    void peerDisconnected (const juce::Uuid& peer) override;

    // juce::ValueTree::Listener: any edit makes the cached digest stale
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override;

    void handleLocalChange (const void* blob, size_t size);
    void followInMirror (const void* blob, size_t size);
    void resetMirror();
    void measureState();
    void growStateBounds (const void* blob, size_t size, juce::uint8 type);
    bool stateMayExceedLimits() const;
    bool isFullStateAcceptable();
    bool wouldPeersAccept (const void* blob, size_t size);
    void refuseEdit (const void* blob, size_t size);
    bool isStateTooLargeToSend();
    void mergeIntoClock (const VectorClock& other);
    void keepClockInRange();
    bool acceptClock (const std::optional<VectorClock>& messageClock);
    bool putInOwnerOrder (juce::ValueTree& treeToSort);
    void sendFullState (std::optional<juce::Uuid> to, bool asReply);
    void sendFullStateToAllSoon();
    const juce::MemoryBlock& getFullStateBlob();
    void reconcile (const juce::Uuid& sender, const VectorClock& messageClock, const juce::ValueTree& received,
                    ClockOrder order);
    void mergeReceivedState (const juce::Uuid& sender, const VectorClock& messageClock,
                             const juce::ValueTree& received);
    void requestFullState (const juce::Uuid& peer);
    void requestFullStateRateLimited (const juce::Uuid& peer);
    void addToHistory (std::vector<ChangeScope> scopes);
    void addToAppliedRemoteChanges (std::vector<ChangeScope> scopes, const VectorClock& senderClock);
    bool isTreeEmpty() const;
    bool isMetPeer (const juce::Uuid& peer) const;
    juce::Uuid findLeader() const;
    juce::ValueTree readFullState (const juce::MemoryBlock& change) const;
    bool isAcceptedSender (const juce::Uuid& sender, const juce::String& messageId) const;

    ValueTreeSyncNetwork& network;
    const juce::String id;
    VectorClock clock;
    juce::ValueTree& tree;

    // the full-state send in progress (message thread)
    std::optional<juce::Uuid> target;
    std::atomic<bool> sending { false };
    std::atomic<bool> isReply { false };

    // How often resetClocks forgot edits of ours: the life our clock key counts them in
    juce::uint32 life = 0;

    std::map<juce::Uuid, int> replyCounters;
    ChangeHistory history;

    // Changes of other peers applied here, with their senders' clocks, full states taken or merged among them. A
    // change that a peer made before it saw one of these addresses children by indices that the one applied here
    // may have shifted: in a room of three or more, that change would land on another node.
    ChangeHistory appliedRemoteChanges;

    juce::uint64 cachedDigest = 0;
    bool digestValid = false;

    // The full state's change blob as last written, kept until the tree changes: requests from many peers
    // and the sends to every peer write the tree once
    juce::MemoryBlock cachedFullState;
    bool fullStateValid = false;

    // A full state to every peer that waits for the next digest tick; when the last one went out
    bool fullStateToAllPending = false;
    bool fullStateToAllSent = false;
    juce::uint32 lastFullStateToAll = 0;
    int numFullStatesToAll = 0;

    std::map<juce::Uuid, DigestState> digestStates;

    // What waits for the message thread, per peer (guarded by waitingLock, never held while a message is handled)
    std::mutex waitingLock;
    std::map<juce::Uuid, std::shared_ptr<WaitingFullState>> waitingFullStates;
    std::set<juce::Uuid> waitingRequests;
    std::atomic<int> numSupersededFullStates { 0 };
    std::atomic<int> numSupersededRequests { 0 };

    int numRefusedBlobs = 0;
    std::atomic<int> numUnknownSenders { 0 };
    std::atomic<int> numRefusedClocks { 0 };
    int numRefusedEdits = 0;
    int numWithheldStates = 0;
    bool ownCounterAtLimitLogged = false;
    bool withheldStateLogged = false;

    // The tree as the peers were told it: every change blob of the tree, local or applied from a peer, is
    // applied here too, except an edit that is refused, whose previous values this copy keeps for undoing it
    juce::ValueTree mirror;

    // Upper bounds of the full state's size, node count and depth: each change that adds to the tree raises them
    // by what its blob may carry, a count of the tree makes them exact
    size_t stateBytesBound = 0;
    size_t stateNodesBound = 0;
    int stateDepthBound = 0;
    bool undoingRefusedEdit = false;

    std::unique_ptr<DigestTimer> digestTimer;
    std::unique_ptr<JuceValueTreeSynchroniser> ownedSynchroniser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ValueTreeSynchroniser)
};

} // namespace gd_networking
