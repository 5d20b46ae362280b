/*
 * Runs several synchronisers in one process over a simulated network, so that a test decides when
 * messages arrive and what time it is. A synchroniser sends through its TestPeer, which packs the
 * message to bytes and records it in the room's queue. Nothing reaches the target until deliverAll
 * or digestRound takes the message out, unpacks it and calls the target's handler; whatever that
 * handler sends goes to the back of the same queue. All peers read the room's one clock, which
 * digestRound moves on.
 */
#pragma once

#include <gd_networking/TreeHash.h>
#include <gd_networking/ValueTreeSyncDigestMessage.h>
#include <gd_networking/ValueTreeSyncMessage.h>
#include <gd_networking/ValueTreeSyncRequestMessage.h>
#include <gd_networking/ValueTreeSynchroniser.h>
#include <gd_networking/VectorClock.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <random>
#include <vector>

namespace sync_test
{
    using gd_networking::ValueTreeSynchroniser;
    using gd_networking::ValueTreeSyncNetwork;
    using gd_networking::VectorClock;

    // One vt-sync message as it travels: its packed bytes, and what they said when they were packed
    struct SentMessage
    {
        enum class Kind
        {
            change,
            request,
            digest
        };

        Kind kind = Kind::change;
        juce::Uuid from, to;
        juce::MemoryBlock bytes;

        // for tests that look at what was sent
        juce::MemoryBlock clock;
        juce::MemoryBlock change;
        // Set by sendChange alone; requests and digests leave it false.
        bool isReply = false;
    };

    // Declared ahead because a peer refers to its room; the peer's methods that look inside the
    // room are defined after both classes.
    class TestRoom;

    // One in-process peer: the network seam, its tree and its synchroniser
    class TestPeer  : public ValueTreeSyncNetwork
    {
    public:
        TestPeer (TestRoom& r, const juce::Uuid& u, const juce::String& syncId = "session-state")
            : room (r), uuid (u)
        {
            sync = std::make_unique<ValueTreeSynchroniser> (*this, syncId, tree);
        }

        ~TestPeer() override
        {
            // The synchroniser holds a reference to this peer as its network, so it goes first,
            // while the overrides and the receiver field it may still use are there.
            sync.reset();
        }

        juce::Uuid getOwnUuid() const override                  { return uuid; }
        std::vector<juce::Uuid> getMetPeers() const override    { return met; }
        juce::uint32 getMillisecondCounter() const override;

        void sendChange (const juce::Uuid& to, const juce::String& syncId, const VectorClock& clock,
                         const juce::MemoryBlock& change, bool isReply) override;
        void sendRequest (const juce::Uuid& to, const juce::String& syncId) override;
        void sendDigest (const juce::Uuid& to, const juce::String& syncId, const VectorClock& clock,
                         juce::uint64 digest) override;

        void addReceiver (Receiver& r) override                 { receiver = &r; }
        // Ignores a receiver that is not the current one, so a late removal cannot clear a newer
        // registration.
        void removeReceiver (Receiver& r) override              { if (receiver == &r) receiver = nullptr; }

        juce::uint64 digest() const                             { return gd_networking::digestOfValueTree (tree); }

        // What the session processor does at a room change, or when the last session holder leaves: the map and
        // the clocks are forgotten, and nothing of it goes out
        void forgetMap()
        {
            // Held true across the reset and the swap of the tree and lowered after both, so that
            // emptying the map does not count as a local edit to send out.
            sync->applyingRemoteChanges = true;
            sync->resetClocks();
            tree = juce::ValueTree ("MAP");
            sync->applyingRemoteChanges = false;
        }

        TestRoom& room;
        const juce::Uuid uuid;
        // Declared before sync, which is built on it, so that the tree exists first and is
        // destroyed last.
        juce::ValueTree tree { "MAP" };
        std::vector<juce::Uuid> met;
        // Not owned, and only one at a time: a second addReceiver replaces the first. The room
        // calls through it without a null check, so it must be registered before peers connect or
        // part.
        Receiver* receiver = nullptr;
        std::unique_ptr<ValueTreeSynchroniser> sync;
    };

    class TestRoom
    {
    public:
        TestPeer& addPeer (const juce::Uuid& uuid)
        {
            // Peers are held by pointer, so the references handed out stay valid when the vector
            // grows.
            peers.push_back (std::make_unique<TestPeer> (*this, uuid));
            return *peers.back();
        }

        // Gives null for a uuid that is not in the room. deliver drops such a message, while
        // rejoin relies on every met uuid being found.
        TestPeer* find (const juce::Uuid& uuid)
        {
            for (auto& p : peers)
                if (p->uuid == uuid)
                    return p.get();

            return nullptr;
        }

        // Both peers have met each other; each synchroniser is told
        void connect (TestPeer& a, TestPeer& b)
        {
            // Both lists are filled before either synchroniser is told, so a handler that asks for
            // the met peers at once sees the new one. Call this once per pair, since duplicates
            // are not filtered out.
            a.met.push_back (b.uuid);
            b.met.push_back (a.uuid);
            a.receiver->peerConnected (b.uuid);
            b.receiver->peerConnected (a.uuid);
        }

        // Both peers part, as when one leaves the room: each synchroniser is told, and what was on its way between
        // them is lost with the connection
        void disconnect (TestPeer& a, TestPeer& b)
        {
            a.met.erase (std::remove (a.met.begin(), a.met.end(), b.uuid), a.met.end());
            b.met.erase (std::remove (b.met.begin(), b.met.end(), a.uuid), b.met.end());
            a.receiver->peerDisconnected (b.uuid);
            b.receiver->peerDisconnected (a.uuid);

            // Done after both were told, so that anything a handler sent to the parting peer is
            // lost as well. Messages to or from third peers stay queued.
            inFlight.erase (std::remove_if (inFlight.begin(), inFlight.end(), [&] (const SentMessage& m)
            {
                return (m.from == a.uuid && m.to == b.uuid) || (m.from == b.uuid && m.to == a.uuid);
            }), inFlight.end());
        }

        // The peer leaves the room, forgets its map and clocks, and comes back to meet every peer it met before
        void rejoin (TestPeer& peer)
        {
            // A copy, because disconnect erases from peer.met during the loop, and the second loop
            // needs the names after that list has been emptied.
            const auto metBefore = peer.met;

            for (const auto& other : metBefore)
                disconnect (*find (other), peer);

            // Between the two loops the peer has met nobody, so it comes back to the others with
            // its map and clocks already empty.
            peer.forgetMap();

            for (const auto& other : metBefore)
                connect (*find (other), peer);
        }

        void connectAll()
        {
            // The inner loop starts after i, so each pair connects once and no peer meets itself:
            // three peers give 0-1, 0-2 and 1-2.
            for (size_t i = 0; i < peers.size(); ++i)
                for (size_t j = i + 1; j < peers.size(); ++j)
                    connect (*peers[i], *peers[j]);
        }

        // Unpacks the bytes as a receiver would and hands the message to the target's message-thread half
        void deliver (const SentMessage& m)
        {
            using namespace gd_networking;

            auto* target = find (m.to);

            // A message for a peer that is not there is dropped without being counted as
            // delivered.
            if (target == nullptr || target->sync == nullptr)
                return;

            const auto packet = OSCMessage::tryFromBytes (m.bytes.getData(), m.bytes.getSize());

            if (! packet.has_value())
                return;

            // Counted once the bytes unpack, before the id is compared: a message for another sync
            // id counts here but reaches no handler.
            ++messagesDelivered;
            const auto& syncId = target->sync->getId();

            // The kind is found from the bytes alone, by trying each message type in turn; the
            // kind recorded in m is only for tests to look at.
            if (auto change = ValueTreeSyncMessage::fromOSCMessage (*packet))
            {
                if (change->getId() == syncId)
                    target->sync->handleChange (m.from, change->getClockIfInRange(), change->getChange(), change->isReply());
            }
            else if (auto request = ValueTreeSyncRequestMessage::fromOSCMessage (*packet))
            {
                if (request->getId() == syncId)
                    target->sync->handleRequest (m.from);
            }
            else if (auto digest = ValueTreeSyncDigestMessage::fromOSCMessage (*packet))
            {
                if (digest->getId() == syncId)
                    target->sync->handleDigest (m.from, digest->getClockIfInRange(), digest->getDigest());
            }
        }

        // First in, first out, including whatever delivering sends; false when it did not settle
        bool deliverAll (int maxMessages = 100000)
        {
            for (int i = 0; ! inFlight.empty(); ++i)
            {
                // The limit matters only while messages remain. With a limit of 2 and three
                // queued, two are delivered and the third stays in the queue; with just two
                // queued, the result is true.
                if (i >= maxMessages)
                    return false;

                // Taken off the queue before delivery, so that it no longer counts as in flight
                // while its handler runs and sends more.
                auto m = inFlight.front();
                inFlight.pop_front();
                deliver (m);
            }

            return true;
        }

        // Every peer sends its digests one second after the last round, then everything is delivered
        bool digestRound()
        {
            // Moved on before the first peer sends, so that the whole round happens at one and the
            // same time for everyone.
            now += (juce::uint32) ValueTreeSynchroniser::digestIntervalMs;

            for (auto& p : peers)
                p->sync->sendDigests();

            return deliverAll();
        }

        // Compares each peer with the first, so a room without peers gives true.
        bool allSameDigest() const
        {
            for (auto& p : peers)
                if (p->digest() != peers.front()->digest())
                    return false;

            return true;
        }

        int countInFlight (SentMessage::Kind kind, const juce::Uuid& from, const juce::Uuid& to) const
        {
            int n = 0;

            for (auto& m : inFlight)
                if (m.kind == kind && m.from == from && m.to == to)
                    ++n;

            return n;
        }

        void record (SentMessage m)
        {
            ++messagesSent;
            // Read before the move below, which may leave m without its bytes.
            bytesSent += m.bytes.getSize();
            inFlight.push_back (std::move (m));
        }

        juce::uint32 now = 1000000;
        std::deque<SentMessage> inFlight;
        // Declared after the clock and the queue, so the peers are destroyed while both still
        // exist, should a synchroniser use them on its way out.
        std::vector<std::unique_ptr<TestPeer>> peers;
        size_t bytesSent = 0;
        int messagesSent = 0;
        int messagesDelivered = 0;
    };

    inline juce::uint32 TestPeer::getMillisecondCounter() const   { return room.now; }

    inline void TestPeer::sendChange (const juce::Uuid& to, const juce::String& syncId, const VectorClock& clock,
                                      const juce::MemoryBlock& change, bool isReply)
    {
        SentMessage m;
        m.kind = SentMessage::Kind::change;
        m.from = uuid;
        m.to = to;
        // Packed at the moment of sending, so what the sender does to its clock or tree later
        // cannot alter a message that is still waiting.
        m.bytes = gd_networking::ValueTreeSyncMessage (syncId, clock, change, isReply).toBytes();
        m.clock = gd_networking::encodeVectorClock (clock);
        m.change = change;
        m.isReply = isReply;
        room.record (std::move (m));
    }

    inline void TestPeer::sendRequest (const juce::Uuid& to, const juce::String& syncId)
    {
        SentMessage m;
        m.kind = SentMessage::Kind::request;
        m.from = uuid;
        m.to = to;
        m.bytes = gd_networking::ValueTreeSyncRequestMessage (syncId).toBytes();
        room.record (std::move (m));
    }

    inline void TestPeer::sendDigest (const juce::Uuid& to, const juce::String& syncId, const VectorClock& clock,
                                      juce::uint64 digest)
    {
        SentMessage m;
        m.kind = SentMessage::Kind::digest;
        m.from = uuid;
        m.to = to;
        m.bytes = gd_networking::ValueTreeSyncDigestMessage (syncId, clock, digest).toBytes();
        m.clock = gd_networking::encodeVectorClock (clock);
        room.record (std::move (m));
    }

    // Uuids whose byte order is their number's order
    inline juce::Uuid uuidNumber (int n)
    {
        // Pads the hexadecimal number to a uuid's 32 digits: 26 becomes 1a after thirty zeros, so
        // the leading bytes are equal and the last ones decide the order. 0 gives the null uuid.
        return juce::Uuid (juce::String::toHexString (n).paddedLeft ('0', 32));
    }
}
