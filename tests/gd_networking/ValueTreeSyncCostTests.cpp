// What convergence costs: the full states that concurrent edits make the peers send, counted on the wire of an
// in-process room.

#include "SyncTestRoom.h"

#include <gtest/gtest.h>

using namespace gd_networking;
using sync_test::SentMessage;
using sync_test::TestPeer;
using sync_test::TestRoom;
using sync_test::uuidNumber;

namespace
{
    constexpr int digestRoundLimit = 12;

    // A map of pads large enough that full states dominate the bytes on the wire
    juce::ValueTree makePads (int numPads)
    {
        juce::ValueTree map ("MAP");

        for (int i = 0; i < numPads; ++i)
        {
            juce::ValueTree pad ("PAD");
            pad.setProperty ("padId", juce::String (i).paddedLeft ('0', 2), nullptr);
            pad.setProperty ("note", 36 + i, nullptr);
            pad.setProperty ("text", juce::String::repeatedString ("pad ", 50), nullptr);
            map.appendChild (pad, nullptr);
        }

        return map;
    }

    // Peers 1..n, all holding the first peer's map
    void fillRoom (TestRoom& room, int numPeers, const juce::ValueTree& content)
    {
        for (int i = 0; i < numPeers; ++i)
            room.addPeer (uuidNumber (i + 1));

        auto& first = *room.peers.front();
        first.sync->applyingRemoteChanges = true;
        first.tree.copyPropertiesAndChildrenFrom (content, nullptr);
        first.sync->applyingRemoteChanges = false;

        room.connectAll();
        ASSERT_TRUE (room.deliverAll());
        ASSERT_TRUE (room.allSameDigest());
    }

    // Counts what is recorded from now on, by kind, while the room delivers it
    struct Tally
    {
        explicit Tally (TestRoom& r) : room (r)      { room.bytesSent = 0; room.messagesSent = 0; }

        // Delivers everything, tallying it on the way
        bool deliverAll()
        {
            for (int i = 0; ! room.inFlight.empty(); ++i)
            {
                if (i >= 100000)
                    return false;

                auto m = room.inFlight.front();
                room.inFlight.pop_front();
                note (m);
                room.deliver (m);
            }

            return true;
        }

        bool digestRound()
        {
            room.now += (juce::uint32) ValueTreeSynchroniser::digestIntervalMs;

            for (auto& p : room.peers)
                p->sync->sendDigests();

            return deliverAll();
        }

        // Digest rounds until every peer holds the same tree; the rounds it took, or -1
        int roundsToConverge()
        {
            if (! deliverAll())
                return -1;

            for (int round = 0; round <= digestRoundLimit; ++round)
            {
                if (room.allSameDigest())
                    return round;

                if (! digestRound())
                    return -1;
            }

            return -1;
        }

        void note (const SentMessage& m)
        {
            if (m.kind == SentMessage::Kind::request)
                ++requests;

            if (m.kind == SentMessage::Kind::change && m.change.getSize() > 0 && m.change[0] == 2)
            {
                ++fullStates;
                fullStateReplies += m.isReply ? 1 : 0;
            }
        }

        TestRoom& room;
        int requests = 0, fullStates = 0, fullStateReplies = 0;
    };

    // One full-state exchange: every peer sends its full state to every other
    size_t fullStateExchangeBytes (TestPeer& peer, int numPeers)
    {
        const auto blob = peer.tree.isValid() ? peer.sync->countFullStateBytes() : 0;
        const ValueTreeSyncMessage message (peer.sync->getId(), peer.sync->getClock(), juce::MemoryBlock (blob), false);
        return message.toBytes().getSize() * (size_t) (numPeers * (numPeers - 1));
    }
}

// Three peers edit the notes of ten shared pads at once, the edits crossing on the wire: the leader settles every
// collision, but its full state goes out once at once and once more with the next digests, not once per edit
TEST (ValueTreeSyncCost, aBurstOfCollidingEditsCostsAtMostTwoFullStateExchanges)
{
    constexpr int numPeers = 3, numPads = 10, numEdits = 60;

    TestRoom room;
    fillRoom (room, numPeers, makePads (numPads));
    const auto exchangeBytes = fullStateExchangeBytes (*room.peers.front(), numPeers);
    Tally tally (room);

    for (int e = 0; e < numEdits; ++e)
        room.peers[(size_t) (e % numPeers)]->tree.getChild ((e * 7) % numPads).setProperty ("note", e, nullptr);

    const auto rounds = tally.roundsToConverge();

    EXPECT_GE (rounds, 0) << "the peers did not converge";
    EXPECT_LE (rounds, 1) << "converged within one digest interval";
    EXPECT_LE (tally.fullStates, 2 * (numPeers - 1)) << "the leader's full state, once now and once with the digests";
    EXPECT_LE (room.bytesSent, 2 * exchangeBytes);
    EXPECT_LE (room.peers.back()->sync->getNumFullStatesToAll(), 3) << "the connection's, then at most two";
}

// Every peer of a larger room edits while the messages are lost, so that every pair of clocks is concurrent. The
// leader merges each peer's state once; the others take the result, rather than each pair merging on its own
TEST (ValueTreeSyncCost, concurrentStatesInALargeRoomAreMergedByTheLeaderNotByEveryPair)
{
    struct Case
    {
        int numPeers;
        bool editsCollide;
    };

    for (const auto c : { Case { 3, false }, Case { 8, false }, Case { 8, true } })
    {
        SCOPED_TRACE (juce::String (c.numPeers) + " peers, " + (c.editsCollide ? "one property" : "own properties"));

        TestRoom room;
        fillRoom (room, c.numPeers, makePads (4));
        Tally tally (room);

        for (int i = 0; i < c.numPeers; ++i)
        {
            const auto name = c.editsCollide ? juce::String ("tempo") : "fromPeer" + juce::String (i);
            room.peers[(size_t) i]->tree.setProperty (name, 100 + i, nullptr);
        }

        room.inFlight.clear();

        const auto rounds = tally.roundsToConverge();
        const auto others = c.numPeers - 1;

        ASSERT_GE (rounds, 0) << "the peers did not converge";
        EXPECT_LE (rounds, ValueTreeSynchroniser::digestMismatchesBeforeRequest + 1);

        // The leader asks each other peer, again until its 16th concurrent reply; then the merged state goes to
        // every peer, and a peer that missed it asks once
        EXPECT_LE (tally.fullStateReplies, others * ValueTreeSynchroniser::concurrentRepliesBeforeMerge + others);
        EXPECT_LE (tally.fullStates, tally.fullStateReplies + 2 * others);

        if (! c.editsCollide)
            for (int i = 0; i < c.numPeers; ++i)
                EXPECT_EQ ((int) room.peers.front()->tree["fromPeer" + juce::String (i)], 100 + i) << "the merge is a union";
    }
}
