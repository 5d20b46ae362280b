/*
 * Runs synchronisers in a simulated room and checks which messages they send and what tree, clock
 * and digest the peers end with. An edit of a peer's tree puts messages in room.inFlight, where a
 * test can deliver, drop, hold back or reorder them; digestRound then lets peers notice leftover
 * differences. Other tests skip the queue and call the handlers directly, or go through receiver
 * from a second thread, which needs the message loop to run afterwards. Raising
 * applyingRemoteChanges around an edit changes a tree without counting or sending it, and it must
 * be lowered again before edits that should travel.
 */
#include "SyncTestRoom.h"
#include "ChangeBlobRecorder.h"

#include <gd_networking/ChangeBlobCheck.h>

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <thread>

using namespace gd_networking;
using sync_test::SentMessage;
using sync_test::TestPeer;
using sync_test::TestRoom;
using sync_test::uuidNumber;

namespace
{
    using Kind = SentMessage::Kind;

    // Two peers that share one map: A built it, B took it when they met
    struct TwoPeers
    {
        // Leaves both trees at tempo 120 with one empty PIPELINE and both clocks empty, so the
        // first counted edit of a peer has counter 1. The checks are EXPECT because gtest's ASSERT
        // returns from the function and cannot be used in a constructor.
        TwoPeers()
        {
            // loaded content, as from a saved state: not counted
            a.sync->applyingRemoteChanges = true;
            a.tree.setProperty ("tempo", 120, nullptr);
            a.tree.appendChild (juce::ValueTree ("PIPELINE"), nullptr);
            a.sync->applyingRemoteChanges = false;

            room.connect (a, b);
            EXPECT_TRUE (room.deliverAll());
            EXPECT_EQ (a.digest(), b.digest());
        }

        // The editor sets the tempo this many times, and every edit reaches the other peer
        void editTempo (TestPeer& editor, int times)
        {
            // JUCE reports a property only when its value changes. From 120 the values 100, 101,
            // 102 are three edits, but calling this twice in a row with times 1 would set 100
            // again and count nothing the second time.
            for (int i = 0; i < times; ++i)
                editor.tree.setProperty ("tempo", 100 + i, nullptr);

            EXPECT_TRUE (room.deliverAll());
        }

        // Declared before the two references, whose initialisers call addPeer on it.
        TestRoom room;
        TestPeer& a = room.addPeer (uuidNumber (1));    // the smaller uuid
        TestPeer& b = room.addPeer (uuidNumber (2));    // the greater: the leader
    };

    // Counts a kind over the whole queue, whoever sent it; room.countInFlight is for one sender
    // and one receiver.
    int count (const std::deque<SentMessage>& messages, Kind kind)
    {
        return (int) std::count_if (messages.begin(), messages.end(), [kind] (auto& m) { return m.kind == kind; });
    }
}

TEST (ValueTreeSynchroniser, aPeerWithAnEmptyTreeTakesTheFullStateWhenItMeetsAnother)
{
    TestRoom room;
    auto& a = room.addPeer (uuidNumber (1));
    auto& b = room.addPeer (uuidNumber (2));
    // Made with nobody met, so nothing is queued for it; the content travels in the state sent on
    // meeting.
    a.tree.setProperty ("name", "set one", nullptr);

    room.connect (a, b);

    ASSERT_EQ (room.inFlight.size(), 1u) << "only the peer with content sends";
    // The first byte of a change blob tells its kind, and 2 is a full state; tests further down
    // check for it the same way.
    EXPECT_EQ (room.inFlight.front().change[0], 2);
    EXPECT_FALSE (room.inFlight.front().isReply);

    ASSERT_TRUE (room.deliverAll());
    EXPECT_EQ (b.tree["name"].toString(), "set one");
    EXPECT_EQ (b.sync->getClock(), a.sync->getClock());
}

TEST (ValueTreeSynchroniser, aOneSidedEditIsAppliedAndBothClocksEndEqual)
{
    TwoPeers p;
    p.editTempo (p.a, 3);
    ASSERT_EQ (getClockEntry (p.b.sync->getClock(), p.a.uuid), 3);

    p.a.tree.setProperty ("tempo", 140, nullptr);

    ASSERT_EQ (p.room.inFlight.size(), 1u);
    // The clock in the message already counts the edit it carries: three edits before, so 4 here.
    EXPECT_EQ (getClockEntry (decodeVectorClock (p.room.inFlight.front().clock.getData(),
                                                 p.room.inFlight.front().clock.getSize()), p.a.uuid), 4);
    ASSERT_TRUE (p.room.deliverAll());

    EXPECT_EQ ((int) p.b.tree["tempo"], 140);
    EXPECT_EQ (p.a.sync->getClock(), (VectorClock { { p.a.uuid, 4 } }));
    // B has no entry of its own: taking a change merges the sender's clock but does not raise the
    // receiver's counter.
    EXPECT_EQ (p.b.sync->getClock(), (VectorClock { { p.a.uuid, 4 } }));
}

TEST (ValueTreeSynchroniser, concurrentEditsOfOnePropertyCrossThenConvergeAfterOneDigest)
{
    TwoPeers p;

    p.a.tree.setProperty ("tempo", 100, nullptr);
    p.b.tree.setProperty ("tempo", 200, nullptr);
    ASSERT_TRUE (p.room.deliverAll());

    // A takes the leader's change; the leader takes A's and sends its full state, which A drops
    EXPECT_EQ ((int) p.a.tree["tempo"], 200);
    EXPECT_EQ ((int) p.b.tree["tempo"], 100);
    // Both clocks are now { a: 1, b: 1 } while the tempos are swapped, so the clocks alone show
    // nothing wrong. The digest of the content is what reveals it.
    EXPECT_EQ (compareVectorClocks (p.a.sync->getClock(), p.b.sync->getClock()), ClockOrder::equal);

    ASSERT_TRUE (p.room.digestRound());

    EXPECT_EQ (p.a.digest(), p.b.digest());
    // Which tempo wins is not fixed here, just that it is the same one on both.
    EXPECT_EQ ((int) p.a.tree["tempo"], (int) p.b.tree["tempo"]);
}

TEST (ValueTreeSynchroniser, equalClocksWithDifferentContentAskAtOnceAndMerge)
{
    TwoPeers p;

    // An uncounted edit changes B's content but not its clock, which gives equal clocks over
    // different trees.
    p.b.sync->applyingRemoteChanges = true;
    p.b.tree.setProperty ("quiet", "edit", nullptr);
    p.b.sync->applyingRemoteChanges = false;

    p.a.sync->sendDigests();
    ASSERT_EQ (p.room.inFlight.size(), 1u);
    // Delivers this one message instead of the whole queue, so that B's request is still waiting
    // to be counted. The request joins at the back of the deque, which leaves the reference to the
    // front valid until pop_front.
    p.room.deliver (p.room.inFlight.front());
    p.room.inFlight.pop_front();

    EXPECT_EQ (p.room.countInFlight (Kind::request, p.b.uuid, p.a.uuid), 1) << "the first differing digest asks";

    ASSERT_TRUE (p.room.deliverAll());
    EXPECT_EQ (p.a.digest(), p.b.digest());
    EXPECT_EQ (p.a.tree["quiet"].toString(), "edit") << "the merge is a union";
}

TEST (ValueTreeSynchroniser, aConcurrentFullStateReplyIsAskedForFifteenTimesMoreThenMerged)
{
    TwoPeers p;

    p.a.tree.setProperty ("fromA", 1, nullptr);
    p.b.tree.setProperty ("fromB", 2, nullptr);
    p.room.inFlight.clear();    // both changes lost: the clocks are now concurrent

    // The clocks are { a: 1 } and { b: 1 }. Concurrent digests, unlike those over equal clocks,
    // must come several times before B asks, so the loop gives just enough of them for the first
    // request.
    for (int i = 0; i < ValueTreeSynchroniser::digestMismatchesBeforeRequest; ++i)
        p.b.sync->handleDigest (p.a.uuid, p.a.sync->getClock(), p.a.sync->getDigest());

    int requestsFromB = 0;
    int repliesToB = 0;

    // Pumps by hand, one message at a time, to count requests and replies as they pass. B meets a
    // reply that is still concurrent with a new request, so the loop ends once the merge stops the
    // asking.
    while (! p.room.inFlight.empty())
    {
        auto m = p.room.inFlight.front();
        p.room.inFlight.pop_front();

        if (m.kind == Kind::request && m.from == p.b.uuid)
            ++requestsFromB;

        if (m.kind == Kind::change && m.isReply && m.to == p.b.uuid)
        {
            ++repliesToB;
            // Checked before delivery, so even the 16th reply still finds B unmerged; handling
            // that one merges.
            EXPECT_EQ (p.b.tree.hasProperty ("fromA"), false) << "not merged before the 16th reply";
        }

        p.room.deliver (m);
    }

    // The request from the digests and the fifteen that follow replies make 16.
    EXPECT_EQ (requestsFromB, ValueTreeSynchroniser::concurrentRepliesBeforeMerge);
    EXPECT_EQ (repliesToB, ValueTreeSynchroniser::concurrentRepliesBeforeMerge);
    EXPECT_EQ ((int) p.b.tree["fromA"], 1);
    EXPECT_EQ ((int) p.b.tree["fromB"], 2);
    // No further digest is sent, so A must have got fromB within the same exchange.
    EXPECT_EQ (p.a.digest(), p.b.digest());
}

TEST (ValueTreeSynchroniser, newerDigestsAskWithEveryThirdInARow)
{
    TwoPeers p;

    // B never gets this edit, so A's clock { a: 1 } is newer than B's empty one in each of the
    // nine digests.
    p.a.tree.setProperty ("tempo", 90, nullptr);
    p.room.inFlight.clear();

    std::vector<int> askedAt;

    for (int i = 1; i <= 9; ++i)
    {
        p.room.now += 1000;
        p.b.sync->handleDigest (p.a.uuid, p.a.sync->getClock(), p.a.sync->getDigest());

        if (p.room.countInFlight (Kind::request, p.b.uuid, p.a.uuid) > 0)
            askedAt.push_back (i);

        p.room.inFlight.clear();    // the requests are lost, so B stays behind
    }

    // A request starts the count of three again; without that, digests 4 and 5 would ask too.
    EXPECT_EQ (askedAt, (std::vector<int> { 3, 6, 9 }));
}

TEST (ValueTreeSynchroniser, aLastingDigestDifferenceAsksAtMostOncePerTwoSeconds)
{
    TwoPeers p;

    // Different content under equal clocks, the case in which the first digest already asks.
    p.b.sync->applyingRemoteChanges = true;
    p.b.tree.setProperty ("quiet", "edit", nullptr);
    p.b.sync->applyingRemoteChanges = false;

    std::vector<juce::uint32> askedAtMs;
    const auto start = p.room.now;

    // Ten digests, 500 ms apart, on the room's own time. The one at 0 asks; those at 500, 1000 and
    // 1500 fall within two seconds of it and stay silent; the one at 2000 asks again, so exactly
    // two seconds is enough.
    for (juce::uint32 t = 0; t < 5000; t += 500)
    {
        p.room.now = start + t;
        p.b.sync->handleDigest (p.a.uuid, p.a.sync->getClock(), p.a.sync->getDigest());

        if (p.room.countInFlight (Kind::request, p.b.uuid, p.a.uuid) > 0)
            askedAtMs.push_back (t);

        p.room.inFlight.clear();
    }

    EXPECT_EQ (askedAtMs, (std::vector<juce::uint32> { 0, 2000, 4000 }));
}

TEST (ValueTreeSynchroniser, anEditWhileApplyingRemoteChangesIsNeitherCountedNorSent)
{
    TwoPeers p;
    const auto clockBefore = p.a.sync->getClock();
    const auto historyBefore = p.a.sync->getHistory().size();

    p.a.sync->applyingRemoteChanges = true;
    p.a.tree.setProperty ("loaded", true, nullptr);
    p.a.tree.appendChild (juce::ValueTree ("PAD"), nullptr);
    p.a.sync->applyingRemoteChanges = false;

    EXPECT_TRUE (p.room.inFlight.empty());
    EXPECT_EQ (p.a.sync->getClock(), clockBefore);
    EXPECT_EQ (p.a.sync->getHistory().size(), historyBefore);
    EXPECT_EQ (p.a.sync->getDigest(), digestOfValueTree (p.a.tree)) << "the digest still follows the tree";
}

TEST (ValueTreeSynchroniser, theHistoryKeepsTheLast256LocalChanges)
{
    TwoPeers p;

    // Tempo 0 differs from the loaded 120, and each value differs from the one before, so the 300
    // calls are 300 counted edits.
    for (int i = 0; i < 300; ++i)
        p.a.tree.setProperty ("tempo", i, nullptr);

    const auto& history = p.a.sync->getHistory();
    ASSERT_EQ (history.size(), ValueTreeSynchroniser::historyLength);
    // The oldest 44 are gone: counters 45 to 300 remain, which is 256 entries.
    EXPECT_EQ (getClockEntry (history.front().clock, p.a.uuid), 300 - 256 + 1);
    EXPECT_EQ (getClockEntry (history.back().clock, p.a.uuid), 300);
}

TEST (ValueTreeSynchroniser, aShiftedChangeIsNotAppliedButTheFullStateIsAskedFor)
{
    TwoPeers p;
    auto pipelineOf = [] (TestPeer& peer) { return peer.tree.getChildWithName ("PIPELINE"); };

    pipelineOf (p.a).appendChild (juce::ValueTree ("NODE"), nullptr);
    pipelineOf (p.a).appendChild (juce::ValueTree ("NODE"), nullptr);
    ASSERT_TRUE (p.room.deliverAll());

    // B (the leader) inserts at the front while A edits the second node
    pipelineOf (p.b).addChild (juce::ValueTree ("FIRST"), 0, nullptr);
    // Index 1 means the second NODE on A, but on B, whose list is now FIRST, NODE, NODE, it is the
    // first one.
    pipelineOf (p.a).getChild (1).setProperty ("gain", 0.5, nullptr);

    const auto fromA = std::find_if (p.room.inFlight.begin(), p.room.inFlight.end(), [&] (auto& m) { return m.from == p.a.uuid; });
    ASSERT_NE (fromA, p.room.inFlight.end());
    // Copied out, since clearing the deque ends the life of what fromA points to.
    const auto change = *fromA;
    p.room.inFlight.clear();

    p.room.deliver (change);

    EXPECT_FALSE (pipelineOf (p.b).getChild (1).hasProperty ("gain")) << "not applied to the node that moved";
    EXPECT_EQ (p.room.countInFlight (Kind::request, p.b.uuid, p.a.uuid), 1);
}

TEST (ValueTreeSynchroniser, aChangeMadeBeforeItsSenderSawAThirdPeersMoveIsNotAppliedWhereTheMoveShiftedIt)
{
    // C applies B's insertion at the front, then A's edit of the second node, which A made before it saw the
    // insertion: at C's second index lies another node now. C has no change of its own in the way.
    struct Case
    {
        const char* what;
        bool aSawTheInsertion;
    };

    // The cases differ in whether A took the insertion before it edited. The third peer has taken
    // it in both, so having seen a move is no reason by itself to turn the edit away.
    for (const auto& c : { Case { "made before the insertion", false }, Case { "made after it", true } })
    {
        SCOPED_TRACE (c.what);
        TestRoom room;
        auto& a = room.addPeer (uuidNumber (1));
        auto& b = room.addPeer (uuidNumber (2));
        auto& third = room.addPeer (uuidNumber (3));
        a.tree.appendChild (juce::ValueTree ("NODE").setProperty ("name", "one", nullptr), nullptr);
        a.tree.appendChild (juce::ValueTree ("NODE").setProperty ("name", "two", nullptr), nullptr);
        room.connectAll();
        ASSERT_TRUE (room.deliverAll());
        ASSERT_TRUE (room.allSameDigest());

        b.tree.addChild (juce::ValueTree ("NODE").setProperty ("name", "first", nullptr), 0, nullptr);
        // A copy to walk through, because the queue is cleared next and delivering may add to it.
        const auto insertion = room.inFlight;
        room.inFlight.clear();

        for (const auto& m : insertion)
            if (m.to == third.uuid || (c.aSawTheInsertion && m.to == a.uuid))
                room.deliver (m);

        room.inFlight.clear();
        // Before the insertion A holds one, two, so two is at 1; after it the list is first, one,
        // two and the same node is at 2.
        a.tree.getChild (c.aSawTheInsertion ? 2 : 1).setProperty ("gain", 0.5, nullptr);
        const auto edit = std::find_if (room.inFlight.begin(), room.inFlight.end(), [&] (auto& m) { return m.to == third.uuid; });
        ASSERT_NE (edit, room.inFlight.end());
        const auto toThird = *edit;
        room.inFlight.clear();

        room.deliver (toThird);

        EXPECT_FALSE (third.tree.getChild (1).hasProperty ("gain")) << "never on \"one\", which the insertion moved there";

        if (c.aSawTheInsertion)
        {
            EXPECT_EQ (third.tree.getChild (2)["gain"], juce::var (0.5));
            EXPECT_EQ (room.countInFlight (Kind::request, third.uuid, a.uuid), 0);
        }
        else
        {
            // two lies at index 2 here, so the edit was not moved to the right node either; it is
            // left to the full state to bring it.
            EXPECT_FALSE (third.tree.getChild (2).hasProperty ("gain"));
            EXPECT_EQ (room.countInFlight (Kind::request, third.uuid, a.uuid), 1) << "the full state is asked for instead";
        }
    }
}

TEST (ValueTreeSynchroniser, oversizeAndTooDeepBlobsAreRefusedAndCounted)
{
    TwoPeers p;
    const auto before = p.b.digest();

    juce::ValueTree scratch ("MAP");
    // Turns edits of a scratch tree into change blobs without a synchroniser, so the checks a
    // synchroniser makes on its own edits do not stand in the way.
    sync_test::ChangeBlobRecorder recorder (scratch);

    juce::ValueTree deep ("N");
    auto end = deep;

    // Each pass hangs a new node under the last, so the chain goes more than five levels beyond
    // maxSyncTreeDepth.
    for (int i = 0; i < maxSyncTreeDepth + 5; ++i)
    {
        juce::ValueTree child ("N");
        end.appendChild (child, nullptr);
        end = child;
    }

    scratch.appendChild (deep, nullptr);
    // The string alone has maxChangeBlobBytes characters, so with the property's name and the
    // other fields the blob is over the limit.
    scratch.setProperty ("big", juce::String::repeatedString ("x", (int) maxChangeBlobBytes), nullptr);

    // Newer than B's empty clock, so a blob can be refused for its content but not for its age.
    VectorClock newer { { p.a.uuid, 100 } };

    for (auto& blob : recorder.blobs)
        p.b.sync->handleChange (p.a.uuid, newer, blob, false);

    // a full state claiming two billion children
    juce::MemoryOutputStream lie;
    lie.writeByte (2);
    lie.writeString ("MAP");
    lie.writeCompressedInt (0);
    // The bytes follow JUCE's tree format: type name, number of properties, number of children. No
    // child follows, so the blob is tiny and the size limit cannot catch it; the refusal has to
    // come from the claimed count.
    lie.writeCompressedInt (2000000000);
    p.b.sync->handleChange (p.a.uuid, newer, lie.getMemoryBlock(), true);

    // Two recorded blobs, the deep child and the big property, and the false count. A refusal
    // sends nothing back, not even a request.
    EXPECT_EQ (p.b.sync->getNumRefusedBlobs(), 3);
    EXPECT_EQ (p.b.digest(), before);
    EXPECT_TRUE (p.room.inFlight.empty());
}

TEST (ValueTreeSynchroniser, messagesFromPeersNotMetAreDropped)
{
    TwoPeers p;
    const auto stranger = uuidNumber (99);
    const auto before = p.b.digest();

    juce::ValueTree scratch ("MAP");
    sync_test::ChangeBlobRecorder recorder (scratch);
    scratch.setProperty ("tempo", 1, nullptr);

    // The handlers are called directly, so this covers the check made on the message thread; the
    // receiver's earlier check is tested further down.
    p.b.sync->handleChange (stranger, VectorClock { { stranger, 1 } }, recorder.last(), false);
    p.b.sync->handleRequest (stranger);
    p.b.sync->handleDigest (stranger, VectorClock { { stranger, 1 } }, 42);

    EXPECT_EQ (p.b.digest(), before);
    EXPECT_TRUE (p.room.inFlight.empty());
    // One for each of the change, the request and the digest.
    EXPECT_EQ (p.b.sync->getNumUnknownSenders(), 3);
}

TEST (ValueTreeSynchroniser, aRequestIsAnsweredWithTheFullStateAsAReply)
{
    TwoPeers p;

    p.b.sync->handleRequest (p.a.uuid);

    ASSERT_EQ (p.room.inFlight.size(), 1u);
    const auto& reply = p.room.inFlight.front();
    EXPECT_EQ (reply.to, p.a.uuid);
    EXPECT_TRUE (reply.isReply);
    EXPECT_EQ (reply.change[0], 2);
    EXPECT_TRUE (p.b.sync->getHistory().empty()) << "a full state never enters the history";
}

TEST (ValueTreeSynchroniser, redirectingTheTreeSendsTheNewStateToAll)
{
    TwoPeers p;
    p.a.tree.setProperty ("tempo", 99, nullptr);
    ASSERT_TRUE (p.room.deliverAll());

    juce::ValueTree loaded ("MAP");
    loaded.setProperty ("tempo", 75, nullptr);
    loaded.setProperty ("loaded", true, nullptr);

    p.a.sync->applyingRemoteChanges = true;
    p.a.tree = loaded;      // the owner points its tree elsewhere: a redirect
    p.a.sync->applyingRemoteChanges = false;
    // The flag kept the swap itself from being counted, so the tick is made by hand: A's counter
    // goes from 1 to 2, and the new state leaves with a clock newer than the { a: 1 } B holds.
    p.a.sync->tickOwnClock();
    p.a.sync->valueTreeRedirected (p.a.tree);

    // The recorded changes belong to the old tree, and their positions would mean nothing in the
    // new one.
    EXPECT_TRUE (p.a.sync->getHistory().empty());
    ASSERT_TRUE (p.room.deliverAll());
    EXPECT_TRUE ((bool) p.b.tree["loaded"]);
    // loaded has no PIPELINE, so equal digests mean that B gave up its own: a newer full state
    // replaces the tree, where a concurrent one would be merged.
    EXPECT_EQ (p.a.digest(), p.b.digest());

    // and later edits travel from the new tree
    p.a.tree.setProperty ("tempo", 76, nullptr);
    ASSERT_TRUE (p.room.deliverAll());
    EXPECT_EQ ((int) p.b.tree["tempo"], 76);
}

TEST (ValueTreeSynchroniser, theStateTreeHoldsIdClockAndACopyOfTheTree)
{
    TwoPeers p;
    p.a.tree.setProperty ("tempo", 99, nullptr);

    const auto state = p.a.sync->makeStateTree();

    EXPECT_EQ (state.getType().toString(), "VT_SYNC_STATE");
    EXPECT_EQ (state["identifier"].toString(), "session-state");
    ASSERT_EQ (state.getNumChildren(), 2);

    const auto clock = state.getChild (0);
    EXPECT_EQ (clock.getType().toString(), "VECTOR_CLOCK");
    ASSERT_EQ (clock.getNumChildren(), 1);
    EXPECT_EQ (clock.getChild (0)["uuid"].toString(), p.a.uuid.toString());
    // A's single edit gives counter 1, and B has no entry because it never edited.
    EXPECT_EQ (clock.getChild (0)["value"].toString(), "1");

    const auto content = state.getChild (1);
    EXPECT_EQ (content.getType().toString(), "STATE");
    ASSERT_EQ (content.getNumChildren(), 1);
    EXPECT_TRUE (haveSameContent (content.getChild (0), p.a.tree));
    // ValueTree's == asks whether two handles share one node, not whether their content matches,
    // so it tells a copy from the original.
    EXPECT_FALSE (content.getChild (0) == p.a.tree) << "a copy, not the tree itself";
}

TEST (ValueTreeSynchroniser, resetClocksMakesAnyOtherClockNewer)
{
    TwoPeers p;
    p.a.tree.setProperty ("tempo", 1, nullptr);
    ASSERT_TRUE (p.room.deliverAll());

    // With B's clock empty, A's next change, sent under { a: 2 }, compares newer and is taken.
    p.b.sync->resetClocks();
    EXPECT_TRUE (p.b.sync->getClock().empty());
    EXPECT_TRUE (p.b.sync->getHistory().empty());

    p.a.tree.setProperty ("tempo", 2, nullptr);
    ASSERT_TRUE (p.room.deliverAll());
    EXPECT_EQ ((int) p.b.tree["tempo"], 2);
}

TEST (ValueTreeSynchroniser, anEditMadeAfterLeavingAndComingBackIsKeptByAPeerThatRemembersTheEditsBefore)
{
    TwoPeers p;
    p.editTempo (p.b, 5);
    ASSERT_EQ (getClockEntry (p.a.sync->getClock(), p.b.uuid), 5);

    // B changes rooms and comes back; it puts its PLUGIN in its map before A's state reaches it
    p.room.rejoin (p.b);
    // Counted from zero again, this edit would be B's number 1, while A still remembers b at 5 and
    // could take it for an old one. The append must stay before deliverAll, so that no state from
    // A arrives first.
    p.b.tree.appendChild (juce::ValueTree ("PLUGIN").setProperty ("pluginId", 3, nullptr), nullptr);
    ASSERT_TRUE (p.room.deliverAll());

    for (int round = 0; round < 10 && p.a.digest() != p.b.digest(); ++round)
        ASSERT_TRUE (p.room.digestRound());

    for (auto* peer : { &p.a, &p.b })
    {
        // PLUGIN is B's new edit and PIPELINE is what the room held before, so neither side may
        // simply overwrite the other.
        EXPECT_TRUE (peer->tree.getChildWithName ("PLUGIN").isValid()) << peer->tree.toXmlString();
        EXPECT_TRUE (peer->tree.getChildWithName ("PIPELINE").isValid()) << peer->tree.toXmlString();
    }

    EXPECT_EQ (p.a.digest(), p.b.digest());
}

TEST (ValueTreeSynchroniser, aPeerThatComesBackThroughAPeerBehindItKeepsItsNewEditAndTheEditsAThirdPeerHolds)
{
    // B edits while D is away and C listens; B then forgets the room, comes back to D first, which holds only
    // B's first two edits, and edits again before C meets them both
    TestRoom room;
    auto& d = room.addPeer (uuidNumber (1));
    auto& b = room.addPeer (uuidNumber (2));
    auto& c = room.addPeer (uuidNumber (3));

    d.sync->applyingRemoteChanges = true;
    d.tree.setProperty ("tempo", 120, nullptr);
    d.sync->applyingRemoteChanges = false;

    room.connectAll();
    ASSERT_TRUE (room.deliverAll());

    // Counters 1 and 2, which D and C both take; D hears nothing of the later ones while it is cut
    // off.
    for (int i = 0; i < 2; ++i)
        b.tree.setProperty ("tempo", 100 + i, nullptr);

    ASSERT_TRUE (room.deliverAll());
    room.disconnect (d, b);
    room.disconnect (d, c);

    // Nine more edits bring B to 11. The one at i = 7, its eighth, adds X, so after B forgets its
    // map X is left on C alone.
    for (int i = 2; i < 11; ++i)
    {
        if (i == 7)
            b.tree.appendChild (juce::ValueTree ("ITEM").setProperty ("id", "X", nullptr), nullptr);
        else
            b.tree.setProperty ("tempo", 100 + i, nullptr);
    }

    ASSERT_TRUE (room.deliverAll());
    ASSERT_EQ (getClockEntry (c.sync->getClock(), b.uuid), 11);
    ASSERT_EQ (getClockEntry (d.sync->getClock(), b.uuid), 2);

    room.disconnect (b, c);
    b.forgetMap();
    room.connect (b, d);
    ASSERT_TRUE (room.deliverAll());
    // Through D, B can learn of just two earlier edits of its own, yet C remembers eleven. A Y
    // counted as number 3 would look old to C.
    b.tree.appendChild (juce::ValueTree ("ITEM").setProperty ("id", "Y", nullptr), nullptr);
    ASSERT_TRUE (room.deliverAll());

    room.connect (c, b);
    room.connect (c, d);
    ASSERT_TRUE (room.deliverAll());

    for (int round = 0; round < 10 && ! room.allSameDigest(); ++round)
        ASSERT_TRUE (room.digestRound());

    EXPECT_TRUE (room.allSameDigest());

    // X can come only from C, and Y only from B or D, so finding both on each peer shows that no
    // state simply replaced another.
    for (auto& peer : room.peers)
        for (const auto* item : { "X", "Y" })
            EXPECT_TRUE (peer->tree.getChildWithProperty ("id", item).isValid()) << item << " on " << peer->tree.toXmlString();
}

TEST (ValueTreeSynchroniser, networkThreadMessagesRunOnTheMessageThreadAndStrangersAreNotPosted)
{
    TwoPeers p;

    juce::ValueTree scratch ("MAP");
    sync_test::ChangeBlobRecorder recorder (scratch);
    scratch.setProperty ("tempo", 55, nullptr);
    const auto blob = recorder.last();
    const VectorClock newer { { p.a.uuid, 1 } };

    std::thread network ([&]
    {
        p.b.receiver->receiveChange (juce::Uuid::null(), "session-state", newer, blob, false);              // no known sender
        p.b.receiver->receiveChange (p.a.uuid, "other-state", newer, blob, false);         // another tree
        p.b.receiver->receiveChange (p.a.uuid, "session-state", newer, blob, false);
    });

    // After the join the three calls have returned, so a tree that is still unchanged shows that
    // the work was posted, not done inside the call.
    network.join();
    EXPECT_NE ((int) p.b.tree["tempo"], 55) << "nothing runs on the network thread";

    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return (int) p.b.tree["tempo"] == 55; }, 2000));
    EXPECT_EQ (p.b.sync->getNumUnknownSenders(), 0) << "the other two never reached the message thread";
    EXPECT_EQ (getClockEntry (p.b.sync->getClock(), p.a.uuid), 1);
}

TEST (ValueTreeSynchroniser, theDigestTimerSendsToEveryMetPeer)
{
    TestRoom room;
    auto& a = room.addPeer (uuidNumber (1));
    auto& b = room.addPeer (uuidNumber (2));
    auto& c = room.addPeer (uuidNumber (3));
    room.connectAll();
    ASSERT_TRUE (room.deliverAll());

    a.met.push_back (a.uuid);   // a table that lists the own uuid too sends nothing to itself

    // Three peers with two others each make six digests in one round. The real timer fires here,
    // so the message loop has to run; moving room.now would not be enough.
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return count (room.inFlight, Kind::digest) >= 6; }, 3000));

    EXPECT_EQ (room.countInFlight (Kind::digest, a.uuid, a.uuid), 0);
    EXPECT_GE (room.countInFlight (Kind::digest, a.uuid, b.uuid), 1);
    EXPECT_GE (room.countInFlight (Kind::digest, c.uuid, a.uuid), 1);
}

TEST (ValueTreeSynchroniser, everyKindOfEditMakesTheCachedDigestStale)
{
    TwoPeers p;
    auto pipeline = p.a.tree.getChildWithName ("PIPELINE");

    // The order matters: the move needs ONE and TWO, the removal then takes TWO from the front,
    // and ONE is left for the deep edit at index 0.
    const std::vector<std::function<void()>> edits {
        [&] { p.a.tree.setProperty ("tempo", 1, nullptr); },
        [&] { p.a.tree.removeProperty ("tempo", nullptr); },
        [&] { pipeline.appendChild (juce::ValueTree ("ONE"), nullptr); },
        [&] { pipeline.appendChild (juce::ValueTree ("TWO"), nullptr); },
        [&] { pipeline.moveChild (0, 1, nullptr); },
        [&] { pipeline.removeChild (0, nullptr); },
        [&] { pipeline.getChild (0).setProperty ("deep", true, nullptr); },
    };

    for (size_t i = 0; i < edits.size(); ++i)
    {
        // Asking now fills the cache, so after an edit that failed to mark it stale the same value
        // would come back.
        const auto before = p.a.sync->getDigest();
        edits[i]();
        EXPECT_NE (p.a.sync->getDigest(), before) << "edit " << i;
        EXPECT_EQ (p.a.sync->getDigest(), digestOfValueTree (p.a.tree)) << "edit " << i;
    }
}

TEST (ValueTreeSynchroniser, aConcurrentFullStateWithTheSameContentOnlyMergesTheClocks)
{
    TwoPeers p;

    // Both write the same value, so the trees match while the clocks { a: 1 } and { b: 1 } are
    // concurrent.
    p.a.tree.setProperty ("same", 1, nullptr);
    p.b.tree.setProperty ("same", 1, nullptr);
    p.room.inFlight.clear();
    ASSERT_EQ (compareVectorClocks (p.a.sync->getClock(), p.b.sync->getClock()), ClockOrder::concurrent);

    p.b.sync->handleRequest (p.a.uuid);     // A's answer to a request would be the same; here B's goes to A
    ASSERT_EQ (p.room.inFlight.size(), 1u);
    p.room.deliver (p.room.inFlight.front());
    p.room.inFlight.clear();

    // Each counter is the larger of the two sides; A does not count the merge as an edit of its
    // own.
    EXPECT_EQ (p.a.sync->getClock(), (VectorClock { { p.a.uuid, 1 }, { p.b.uuid, 1 } }));
    EXPECT_TRUE (p.room.inFlight.empty()) << "nothing to ask or to send";
}

TEST (ValueTreeSynchroniser, aReplyFromAPeerWithAnOlderClockIsAnsweredWithTheOwnFullState)
{
    TwoPeers p;

    p.b.tree.setProperty ("newer", 1, nullptr);
    p.room.inFlight.clear();    // A never hears of it: B is now newer than A

    // Calling A's handler as if B had asked yields a reply with A's empty clock, older than B's {
    // b: 1 }.
    p.a.sync->handleRequest (p.b.uuid);     // A's reply reaches B, which is newer
    ASSERT_EQ (p.room.inFlight.size(), 1u);
    p.room.deliver (p.room.inFlight.front());
    // deliver leaves the message in the queue, so it is taken out here and B's answer moves to the
    // front.
    p.room.inFlight.pop_front();

    ASSERT_EQ (p.room.inFlight.size(), 1u);
    const auto& answer = p.room.inFlight.front();
    EXPECT_EQ (answer.from, p.b.uuid);
    EXPECT_EQ (answer.to, p.a.uuid);
    EXPECT_EQ (answer.change[0], 2);
    EXPECT_FALSE (answer.isReply);

    ASSERT_TRUE (p.room.deliverAll());
    EXPECT_EQ ((int) p.a.tree["newer"], 1);
}

TEST (ValueTreeSynchroniser, aPeerThatLeavesIsCountedAfreshWhenItComesBack)
{
    TwoPeers p;

    p.a.tree.setProperty ("tempo", 90, nullptr);
    p.room.inFlight.clear();

    // One mismatch short of a request: two, when three are needed.
    for (int i = 0; i < ValueTreeSynchroniser::digestMismatchesBeforeRequest - 1; ++i)
        p.b.sync->handleDigest (p.a.uuid, p.a.sync->getClock(), p.a.sync->getDigest());

    p.b.receiver->peerDisconnected (p.a.uuid);
    p.b.receiver->peerConnected (p.a.uuid);
    // Meeting again may queue messages of its own; they are dropped so that the count below is
    // about the digest alone.
    p.room.inFlight.clear();

    // The third digest in all but the first since the return, so it must not ask.
    p.b.sync->handleDigest (p.a.uuid, p.a.sync->getClock(), p.a.sync->getDigest());
    EXPECT_EQ (p.room.countInFlight (Kind::request, p.b.uuid, p.a.uuid), 0) << "the mismatches were forgotten";
}

TEST (ValueTreeSynchroniser, aClockBlobClaimingMoreEntriesThanItHoldsIsReadAsTheEntriesItHas)
{
    TwoPeers p;

    juce::ValueTree scratch ("MAP");
    sync_test::ChangeBlobRecorder recorder (scratch);
    scratch.setProperty ("tempo", 77, nullptr);

    // a count of a billion entries, followed by one
    juce::MemoryOutputStream clock;
    // A clock blob is a count, then for each entry 16 uuid bytes and a four-byte counter. Just 20
    // bytes follow this count, so a reader that reserved room by the count would ask for
    // gigabytes.
    clock.writeInt (1000000000);
    clock.write (p.a.uuid.getRawData(), 16);
    clock.writeInt (1);

    // Packed by hand, because ValueTreeSyncMessage is built from a real VectorClock, which cannot
    // state a false count.
    OSCMessage message (juce::OSCAddressPattern ("/vt-sync/session-state"));
    message.addBlob (clock.getMemoryBlock());
    message.addBlob (recorder.last());
    message.addInt32 (0);

    SentMessage m;
    m.from = p.a.uuid;
    m.to = p.b.uuid;
    m.bytes = message.toBytes();
    p.room.deliver (m);

    EXPECT_EQ ((int) p.b.tree["tempo"], 77);
    EXPECT_EQ (p.b.sync->getClock(), (VectorClock { { p.a.uuid, 1 } }));
}

namespace
{
    // Packs the bytes a peer would send, so that deliver goes through the decoding of a real
    // message, clock included. kind is left at its default, which stands for a change.
    SentMessage packedChange (const juce::Uuid& from, const juce::Uuid& to, const VectorClock& clock,
                              const juce::MemoryBlock& blob)
    {
        SentMessage m;
        m.from = from;
        m.to = to;
        m.bytes = ValueTreeSyncMessage ("session-state", clock, blob, false).toBytes();
        return m;
    }

    // Sets kind, unlike packedChange, since the default is not a digest.
    SentMessage packedDigest (const juce::Uuid& from, const juce::Uuid& to, const VectorClock& clock)
    {
        SentMessage m;
        m.kind = Kind::digest;
        m.from = from;
        m.to = to;
        m.bytes = ValueTreeSyncDigestMessage ("session-state", clock, 42).toBytes();
        return m;
    }

    // The scratch tree is new and gets one property, so last() is the blob of that one change.
    juce::MemoryBlock propertyBlob (const juce::Identifier& name, const juce::var& value)
    {
        juce::ValueTree scratch ("MAP");
        sync_test::ChangeBlobRecorder recorder (scratch);
        scratch.setProperty (name, value, nullptr);
        return recorder.last();
    }

    // Peers that left the room, each with a counter of its own
    VectorClock withPeersThatLeft (VectorClock clock, int count)
    {
        // Counters rise from 100, so uuidNumber (1000) has the smallest of them, which the test of
        // a full clock relies on. The clock is taken by value; the caller's stays as it was.
        for (int i = 0; i < count; ++i)
            clock[uuidNumber (1000 + i)] = 100 + i;

        return clock;
    }
}

TEST (ValueTreeSynchroniser, changesAndDigestsWithAClockOutOfRangeAreRefusedAndCounted)
{
    struct Case
    {
        const char* name;
        VectorClock clock;
    };

    TwoPeers p;
    const auto blob = propertyBlob ("tempo", 99);

    // The first case has one entry too many: maxVectorClockEntries peers that left, plus the
    // sender. In the others a single counter is out of range, whoever it belongs to.
    const std::vector<Case> cases {
        { "more entries than a clock holds", withPeersThatLeft ({ { p.a.uuid, 50 } }, (int) maxVectorClockEntries) },
        { "the sender's counter at INT32_MAX", { { p.a.uuid, INT32_MAX } } },
        { "our own counter at INT32_MAX", { { p.a.uuid, 50 }, { p.b.uuid, INT32_MAX } } },
        { "a counter just above the limit", { { p.a.uuid, maxVectorClockCounter + 1 } } },
        { "a negative counter", { { p.a.uuid, 50 }, { uuidNumber (7), -1 } } },
    };

    auto refused = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto digestBefore = p.b.digest();
        const auto clockBefore = p.b.sync->getClock();

        p.room.deliver (packedChange (p.a.uuid, p.b.uuid, c.clock, blob));
        p.room.deliver (packedDigest (p.a.uuid, p.b.uuid, c.clock));

        // the network thread's half refuses before anything is posted
        p.b.receiver->receiveChange (p.a.uuid, "session-state", c.clock, blob, false);
        p.b.receiver->receiveDigest (p.a.uuid, "session-state", c.clock, 42);
        // Two messages by bytes and two by receiver, each counted once: 4, then 8, up to 20 after
        // the five cases.
        refused += 4;

        EXPECT_EQ (p.b.sync->getNumRefusedClocks(), refused);
        EXPECT_EQ (p.b.digest(), digestBefore);
        EXPECT_EQ (p.b.sync->getClock(), clockBefore);
        EXPECT_TRUE (p.room.inFlight.empty());
        EXPECT_EQ (p.b.sync->getDigest(), digestBefore);
    }

    // A clock that was out of range when it was read arrives as none
    p.b.receiver->receiveChange (p.a.uuid, "session-state", std::nullopt, blob, false);
    EXPECT_EQ (p.b.sync->getNumRefusedClocks(), refused + 1);

    // The same change with a clock in range is taken
    p.room.deliver (packedChange (p.a.uuid, p.b.uuid, { { p.a.uuid, 1 } }, blob));
    // A counter as low as 1 is enough to be newer, which it would not be if a refused clock with a
    // at 50 had been merged.
    EXPECT_EQ ((int) p.b.tree["tempo"], 99);
    EXPECT_EQ (p.b.sync->getNumRefusedClocks(), refused + 1);
}

TEST (ValueTreeSynchroniser, ourOwnCounterStopsAtItsLimitInsteadOfWrapping)
{
    TwoPeers p;

    // A peer may hold our counter higher than we do (we reset our clocks); at the limit it is still in range
    p.room.deliver (packedChange (p.a.uuid, p.b.uuid, { { p.a.uuid, 1 }, { p.b.uuid, maxVectorClockCounter } },
                                  propertyBlob ("tempo", 121)));
    ASSERT_EQ ((int) p.b.tree["tempo"], 121);
    // B never edited, so its own counter comes from A's message alone.
    ASSERT_EQ (getClockEntry (p.b.sync->getClock(), p.b.uuid), maxVectorClockCounter);

    p.b.tree.setProperty ("tempo", 122, nullptr);
    p.b.tree.setProperty ("tempo", 123, nullptr);

    // The counter no longer tells these two edits apart, yet both are sent. Wrapping would give a
    // negative counter, which peers refuse.
    EXPECT_EQ (getClockEntry (p.b.sync->getClock(), p.b.uuid), maxVectorClockCounter);
    ASSERT_EQ (p.room.inFlight.size(), 2u);
    EXPECT_TRUE (decodeVectorClockInRange (p.room.inFlight.back().clock).has_value()) << "A takes what B sends";

    EXPECT_TRUE (p.room.deliverAll());
    EXPECT_EQ ((int) p.a.tree["tempo"], 123);
    EXPECT_EQ (p.a.sync->getNumRefusedClocks(), 0);
}

TEST (ValueTreeSynchroniser, aClockThatMergingWouldTakePastTheLimitDropsThePeersThatLeftFirst)
{
    TwoPeers p;
    p.b.tree.setProperty ("tempo", 130, nullptr);
    p.room.inFlight.clear();

    // A's clock holds as many entries as a clock may: A's own and those of peers that left
    const auto fromA = withPeersThatLeft ({ { p.a.uuid, 1 } }, (int) maxVectorClockEntries - 1);
    // The clock is exactly full. Merged with B's { b: 1 } it would have one entry more than the
    // limit, so one has to go.
    ASSERT_TRUE (isVectorClockInRange (fromA));

    p.room.deliver (packedChange (p.a.uuid, p.b.uuid, fromA, propertyBlob ("mood", 1)));
    ASSERT_EQ ((int) p.b.tree["mood"], 1);

    const auto& merged = p.b.sync->getClock();
    EXPECT_EQ (merged.size(), maxVectorClockEntries);
    EXPECT_EQ (getClockEntry (merged, p.b.uuid), 1);
    // These two counters are 1, far below the 100 and up of the others, and still they stay: B
    // itself and the peer it has met are kept, however small their counters.
    EXPECT_EQ (getClockEntry (merged, p.a.uuid), 1);
    EXPECT_EQ (merged.count (uuidNumber (1000)), 0u) << "the smallest counter of a peer that left went";

    // and what B sends from now on, A takes
    p.b.tree.setProperty ("tempo", 131, nullptr);
    EXPECT_TRUE (p.room.deliverAll());
    EXPECT_EQ ((int) p.a.tree["tempo"], 131);
    EXPECT_EQ (p.a.sync->getNumRefusedClocks(), 0);
}

namespace
{
    // length counts the top node: 3 gives STEP with two more nested below it. node is a handle
    // that walks down while top keeps the root.
    juce::ValueTree chainOfNodes (int length)
    {
        juce::ValueTree top ("STEP");

        for (auto node = top; --length > 0;)
        {
            juce::ValueTree child ("STEP");
            node.appendChild (child, nullptr);
            node = child;
        }

        return top;
    }

    // Makes count + 1 nodes, as the parent is one too.
    juce::ValueTree manyNodes (int count)
    {
        juce::ValueTree parent ("GROUP");

        for (int i = 0; i < count; ++i)
            parent.appendChild (juce::ValueTree ("P"), nullptr);

        return parent;
    }

    // Wraps the number 1 in depth arrays, each holding the one before: 2 gives [[1]].
    juce::var nestedArray (int depth)
    {
        juce::var value (1);

        for (int i = 0; i < depth; ++i)
            value = juce::Array<juce::var> { value };

        return value;
    }
}

TEST (ValueTreeSynchroniser, anEditThatMakesTheStateTooLargeForPeersIsUndoneAndNeverSent)
{
    struct Case
    {
        const char* name;
        std::function<void (juce::ValueTree&)> before;    // accepted edits that come first
        std::function<void (juce::ValueTree&)> edit;      // the edit to refuse
    };

    // The lambdas in cases capture these strings by reference, so they must live as long as cases
    // does.
    const auto big = juce::String::repeatedString ("x", 5000000);
    // Leaves less than 200000 bytes to the limit; small then brings 300000 characters and passes
    // it, though the fill before it was accepted.
    const auto almostFull = juce::String::repeatedString ("y", (int) ValueTreeSynchroniser::maxStateBytes - 200000);
    const auto small = juce::String::repeatedString ("z", 300000);

    // In the case of nodes past the limit the two groups have maxSyncTreeNodes - 9 and 21 nodes,
    // 12 too many even before MAP and PIPELINE are added. The chain has maxSyncTreeDepth nodes and
    // hangs under PIPELINE, so MAP and PIPELINE make the whole two levels deeper.
    const std::vector<Case> cases {
        { "a new property of 5 MB", nullptr,
          [&] (juce::ValueTree& t) { t.setProperty ("big", big, nullptr); } },
        { "a property grown to 5 MB", nullptr,
          [&] (juce::ValueTree& t) { t.setProperty ("tempo", big, nullptr); } },
        { "a child carrying 5 MB", nullptr,
          [&] (juce::ValueTree& t) { t.getChild (0).appendChild (juce::ValueTree ("PAD").setProperty ("data", big, nullptr), nullptr); } },
        { "a small child past the limit", [&] (juce::ValueTree& t) { t.setProperty ("fill", almostFull, nullptr); },
          [&] (juce::ValueTree& t) { t.appendChild (juce::ValueTree ("PAD").setProperty ("data", small, nullptr), nullptr); } },
        { "a small property past the limit", [&] (juce::ValueTree& t) { t.setProperty ("fill", almostFull, nullptr); },
          [&] (juce::ValueTree& t) { t.getChild (0).setProperty ("data", small, nullptr); } },
        { "a chain of nodes deeper than peers read", nullptr,
          [&] (juce::ValueTree& t) { t.getChild (0).appendChild (chainOfNodes (maxSyncTreeDepth), nullptr); } },
        { "more nodes than peers read", nullptr,
          [&] (juce::ValueTree& t) { t.appendChild (manyNodes (maxSyncTreeNodes), nullptr); } },
        { "nodes past the limit", [&] (juce::ValueTree& t) { t.appendChild (manyNodes (maxSyncTreeNodes - 10), nullptr); },
          [&] (juce::ValueTree& t) { t.appendChild (manyNodes (20), nullptr); } },
        { "a value nested deeper than peers read", nullptr,
          [&] (juce::ValueTree& t) { t.setProperty ("nested", nestedArray (maxSyncValueNesting + 2), nullptr); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TwoPeers p;

        if (c.before != nullptr)
        {
            // This must be accepted and reach B, or the refusal counted below could come from the
            // preparation instead of the edit.
            c.before (p.a.tree);
            ASSERT_TRUE (p.room.deliverAll());
            ASSERT_EQ (p.a.digest(), p.b.digest());
        }

        // A real copy, because a second handle would share the nodes and change along with the
        // edit.
        const auto content = p.a.tree.createCopy();
        const auto clock = p.a.sync->getClock();
        const auto historySize = p.a.sync->getHistory().size();

        // The edit is undone before this call returns: no message loop runs between it and the
        // checks.
        c.edit (p.a.tree);

        EXPECT_EQ (p.a.sync->getNumRefusedEdits(), 1);
        EXPECT_TRUE (haveSameContent (p.a.tree, content)) << "the tree is as it was before the edit";
        EXPECT_EQ (p.a.sync->getClock(), clock);
        // An undo that was itself counted or recorded would show in the clock or the history.
        EXPECT_EQ (p.a.sync->getHistory().size(), historySize);
        EXPECT_TRUE (p.room.inFlight.empty());
        EXPECT_LE (p.a.sync->countFullStateBytes(), ValueTreeSynchroniser::maxStateBytes);

        // no request loop: the digests agree, and later edits go out as before
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE (p.room.digestRound());

        EXPECT_EQ (p.room.countInFlight (Kind::request, p.b.uuid, p.a.uuid), 0);
        // Both the root and a nested child are edited, to show that the undo left the tree
        // connected to its synchroniser.
        p.a.tree.setProperty ("after", 1, nullptr);
        p.a.tree.getChild (0).setProperty ("after", 2, nullptr);
        EXPECT_TRUE (p.room.deliverAll());
        EXPECT_EQ (p.a.digest(), p.b.digest());
        EXPECT_EQ ((int) p.b.tree.getChild (0)["after"], 2);
        EXPECT_EQ (p.b.sync->getNumRefusedBlobs(), 0);
    }
}

TEST (ValueTreeSynchroniser, aStateTooLargeForPeersIsWithheldNotSent)
{
    TwoPeers p;

    // content that no edit here made: a bulk edit of the owner's
    p.a.sync->applyingRemoteChanges = true;
    p.a.tree.setProperty ("big", juce::String::repeatedString ("x", 5000000), nullptr);
    p.a.sync->applyingRemoteChanges = false;

    // Two ways to send a full state, an answer to one peer and a redirect to all, each withheld
    // once.
    p.a.sync->handleRequest (p.b.uuid);
    p.a.sync->valueTreeRedirected (p.a.tree);

    EXPECT_TRUE (p.room.inFlight.empty());
    EXPECT_EQ (p.a.sync->getNumWithheldStates(), 2);

    // small enough again: the full state goes out
    p.a.sync->applyingRemoteChanges = true;
    // Made under the flag, so no change goes out and the single message counted below is the full
    // state.
    p.a.tree.removeProperty ("big", nullptr);
    p.a.sync->applyingRemoteChanges = false;

    p.a.sync->handleRequest (p.b.uuid);
    EXPECT_EQ (p.room.countInFlight (Kind::change, p.a.uuid, p.b.uuid), 1);
}

TEST (ValueTreeSynchroniser, fullStatesWaitingForTheMessageThreadGiveWayToTheSendersLatest)
{
    TwoPeers p;

    // Swing follows tempo, 61 giving 1 and 63 giving 3, so both properties tell which state won.
    // The lambda works on a tree of its own, since it is called on the second thread.
    const auto fullStateWithTempo = [] (int tempo)
    {
        juce::ValueTree state ("MAP");
        state.setProperty ("tempo", tempo, nullptr);
        state.setProperty ("swing", tempo - 60, nullptr);
        state.appendChild (juce::ValueTree ("PIPELINE"), nullptr);
        sync_test::ChangeBlobRecorder recorder (state);
        recorder.sendFullSyncCallback();
        return recorder.last();
    };

    juce::ValueTree scratch ("MAP");
    sync_test::ChangeBlobRecorder recorder (scratch);
    scratch.setProperty ("swing", 99, nullptr);
    const auto olderChange = recorder.last();

    // A busy message thread: three full states and three requests from one peer wait, with a change of the
    // peer's between the first two full states
    std::thread network ([&]
    {
        p.b.receiver->receiveChange (p.a.uuid, "session-state", VectorClock { { p.a.uuid, 10 } }, fullStateWithTempo (61), false);
        p.b.receiver->receiveRequest (p.a.uuid, "session-state");
        p.b.receiver->receiveChange (p.a.uuid, "session-state", VectorClock { { p.a.uuid, 11 } }, olderChange, false);
        p.b.receiver->receiveChange (p.a.uuid, "session-state", VectorClock { { p.a.uuid, 12 } }, fullStateWithTempo (62), false);
        p.b.receiver->receiveRequest (p.a.uuid, "session-state");
        p.b.receiver->receiveChange (p.a.uuid, "session-state", VectorClock { { p.a.uuid, 13 } }, fullStateWithTempo (63), false);
        p.b.receiver->receiveRequest (p.a.uuid, "session-state");
    });

    network.join();
    // Counted while the messages arrive, before the message loop has run: of three full states and
    // three requests, the last of each is left.
    EXPECT_EQ (p.b.sync->getNumSupersededFullStates(), 2);
    EXPECT_EQ (p.b.sync->getNumSupersededRequests(), 2);

    // Waits for the answer as well as for the clock, because the request may be handled after the
    // state.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return getClockEntry (p.b.sync->getClock(), p.a.uuid) == 13
                                                              && ! p.room.inFlight.empty(); }, 2000));
    // Gives anything still queued time to run, so that a second answer or the older change would
    // be seen by the checks.
    tavo_test::runMessageLoopFor (100);

    // The latest state holds, and the change it already held, handled after it, is older and stays out
    EXPECT_EQ ((int) p.b.tree["tempo"], 63);
    // Swing 99 here would mean that the change under { a: 11 } was applied on top of the state
    // under { a: 13 }.
    EXPECT_EQ ((int) p.b.tree["swing"], 3);
    EXPECT_EQ (getClockEntry (p.b.sync->getClock(), p.a.uuid), 13);

    // One full state answers the three requests
    ASSERT_EQ (count (p.room.inFlight, Kind::change), 1);
    EXPECT_TRUE (p.room.inFlight.front().isReply);
    EXPECT_EQ (p.room.inFlight.front().change[0], 2);
}

TEST (ValueTreeSynchroniser, aChangeThatArrivesAfterAFullStateThatHeldItIsNotAppliedAgain)
{
    // B's change to A waits (a connection that failed and is retried), while C, which took it, gives A its full
    // state. When the change comes, A holds it already, under the change's own clock.
    struct Case
    {
        const char* edit;
        std::function<void (juce::ValueTree&)> make;
    };

    // Each edit shows when it is applied twice. A second add gives two z, a second removal takes y
    // after x, and a second move turns y, w, x into w, x, y.
    const Case cases[] = {
        { "a child added",   [] (juce::ValueTree& t) { t.appendChild (juce::ValueTree ("PAD").setProperty ("padId", "z", nullptr), nullptr); } },
        { "a child removed", [] (juce::ValueTree& t) { t.removeChild (0, nullptr); } },
        { "a child moved",   [] (juce::ValueTree& t) { t.moveChild (0, 2, nullptr); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.edit);
        TestRoom room;
        auto& a = room.addPeer (uuidNumber (1));
        auto& b = room.addPeer (uuidNumber (2));
        auto& third = room.addPeer (uuidNumber (3));

        a.sync->applyingRemoteChanges = true;

        for (const auto* id : { "x", "y", "w" })
            a.tree.appendChild (juce::ValueTree ("PAD").setProperty ("padId", id, nullptr), nullptr);

        a.sync->applyingRemoteChanges = false;
        room.connectAll();
        ASSERT_TRUE (room.deliverAll());
        ASSERT_TRUE (room.allSameDigest());

        c.make (b.tree);
        const auto edited = b.tree.createCopy();

        std::deque<SentMessage> held;

        // Moves B's message to A out of the queue and leaves the one to C. erase returns the next
        // position, so the iterator is not advanced again after it.
        for (auto it = room.inFlight.begin(); it != room.inFlight.end();)
        {
            const auto toA = it->from == b.uuid && it->to == a.uuid;

            if (toA)
                held.push_back (*it);

            it = toA ? room.inFlight.erase (it) : std::next (it);
        }

        ASSERT_EQ (held.size(), 1u);
        ASSERT_TRUE (room.deliverAll());

        // A finds through the digests that it is behind, asks, and takes a full state that holds B's change
        for (int i = 0; i < 10 && ! a.tree.isEquivalentTo (edited); ++i)
            ASSERT_TRUE (room.digestRound());

        ASSERT_TRUE (a.tree.isEquivalentTo (edited));
        // Equal clocks are what lets A tell, when the held change comes, that it already has it.
        ASSERT_EQ (a.sync->getClock(), b.sync->getClock());

        room.inFlight.insert (room.inFlight.end(), held.begin(), held.end());
        ASSERT_TRUE (room.deliverAll());

        // More rounds after the late message, so that a change applied twice would have time to
        // spread to the others.
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE (room.digestRound());

        for (auto* p : { &a, &b, &third })
            EXPECT_TRUE (p->tree.isEquivalentTo (edited)) << p->tree.toXmlString();
    }
}

TEST (ValueTreeSynchroniser, aChangeWhoseSenderHeldAnEditNotYetHereIsNotAppliedToTheNodeThatEditMoved)
{
    // A inserts "new" at the front, then the second peer sets a value on the inserted node, at index 0. The leader
    // hears of that edit before it hears of the insertion (the second peer's connection was faster than A's, or
    // A's message was lost): at its index 0 lies "old", which nobody edited. When all is quiet, every peer holds
    // the value on "new", and "old" as it was.
    struct Case
    {
        const char* what;
        bool editedBySecondPeer;    // else A, which inserted, edits the inserted node itself
    };

    for (const auto& c : { Case { "edited by a peer that took the insertion", true },
                           Case { "edited by the peer that inserted", false } })
    {
        SCOPED_TRACE (c.what);
        TestRoom room;
        auto& a = room.addPeer (uuidNumber (1));
        auto& second = room.addPeer (uuidNumber (2));
        auto& leader = room.addPeer (uuidNumber (3));

        a.sync->applyingRemoteChanges = true;
        a.tree.appendChild (juce::ValueTree ("PAD").setProperty ("padId", "old", nullptr).setProperty ("gain", 1, nullptr), nullptr);
        a.sync->applyingRemoteChanges = false;
        room.connectAll();
        ASSERT_TRUE (room.deliverAll());
        ASSERT_TRUE (room.allSameDigest());

        // The list is now new, old on A, and this is A's first counted edit.
        a.tree.addChild (juce::ValueTree ("PAD").setProperty ("padId", "new", nullptr).setProperty ("gain", 1, nullptr), 0, nullptr);

        // The insertion reaches the second peer only; the leader's copy waits
        const auto insertion = room.inFlight;
        room.inFlight.clear();
        std::deque<SentMessage> held;

        for (const auto& m : insertion)
        {
            if (m.to == leader.uuid)
                held.push_back (m);
            else
                room.deliver (m);
        }

        // A peer that takes a change does not pass it on, so the leader has not heard of the
        // insertion yet.
        ASSERT_TRUE (room.inFlight.empty());

        auto& editor = c.editedBySecondPeer ? second : a;
        ASSERT_EQ (editor.tree.getChild (0)["padId"].toString(), "new");
        // The edit leaves with a clock that counts the insertion, { a: 1, second: 1 } or { a: 2 }.
        // The leader's clock lacks that first edit of A, which shows that index 0 may mean another
        // node there.
        editor.tree.getChild (0).setProperty ("gain", 7, nullptr);

        // Everything but the held insertion arrives, then the insertion (when it was not lost), then the digests
        if (! c.editedBySecondPeer)
            held.clear();

        ASSERT_TRUE (room.deliverAll());
        room.inFlight.insert (room.inFlight.end(), held.begin(), held.end());
        ASSERT_TRUE (room.deliverAll());

        for (int i = 0; i < 12; ++i)
            ASSERT_TRUE (room.digestRound());

        for (auto* p : { &a, &second, &leader })
        {
            // A value of 7 on old would be the edit landing by index on the wrong node.
            EXPECT_EQ (p->tree.getChildWithProperty ("padId", "old")["gain"], juce::var (1)) << p->tree.toXmlString();
            EXPECT_EQ (p->tree.getChildWithProperty ("padId", "new")["gain"], juce::var (7)) << p->tree.toXmlString();
        }
    }
}

TEST (ValueTreeSynchroniser, aChangeAfterTheLeadersOwnRemovalIsNotAppliedWhereALocalRemovalMovedTheChildren)
{
    // A removes "s1" while the leader removes "s0" and then edits "s1", which its removal moved to index 0. A takes
    // the leader's removal, after which its own removal no longer lies at index 1 but at 0: at A's index 0 lies
    // "s2", which nobody edited.
    struct Case
    {
        const char* edit;
        std::function<void (juce::ValueTree&)> make;
    };

    const Case cases[] = {
        { "a value set on s1", [] (juce::ValueTree& list) { list.getChild (0).setProperty ("v", "s1", nullptr); } },
        { "s1 removed",        [] (juce::ValueTree& list) { list.removeChild (0, nullptr); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.edit);
        TwoPeers p;
        auto listOf = [] (TestPeer& peer) { return peer.tree.getChildWithName ("PIPELINE"); };

        for (const auto* id : { "s0", "s1", "s2" })
            listOf (p.a).appendChild (juce::ValueTree ("NODE").setProperty ("id", id, nullptr), nullptr);

        ASSERT_TRUE (p.room.deliverAll());
        ASSERT_TRUE (p.room.allSameDigest());

        // A now holds s0, s2 and B, after the next line, s1, s2. Once A also takes B's removal of
        // s0 it holds s2 alone, at the very index B's next edit names.
        listOf (p.a).removeChild (1, nullptr);
        listOf (p.b).removeChild (0, nullptr);
        ASSERT_EQ (listOf (p.b).getChild (0)["id"].toString(), "s1");
        // make takes a reference that cannot bind to a temporary, hence the named handle; it
        // refers to the same list.
        auto leadersList = listOf (p.b);
        c.make (leadersList);

        ASSERT_TRUE (p.room.deliverAll());

        for (int i = 0; i < 25; ++i)
            ASSERT_TRUE (p.room.digestRound());

        for (auto* peer : { &p.a, &p.b })
        {
            // Just s2 is checked, which neither side touched. What becomes of s0 and s1 after the
            // crossing removals, and whether the trees agree, is left open here.
            const auto s2 = listOf (*peer).getChildWithProperty ("id", "s2");
            EXPECT_TRUE (s2.isValid()) << peer->tree.toXmlString();
            EXPECT_FALSE (s2.hasProperty ("v")) << peer->tree.toXmlString();
        }
    }
}

TEST (ValueTreeSynchroniser, aChangeNamingWhatTheTreesXmlFormCannotHoldIsRefusedAndTheTreeStillReadsBack)
{
    // The saved state holds the tree as XML: one name that the framework's XML parser cannot read, from a peer
    // that misbehaves, would make the whole saved state unreadable
    struct Case
    {
        const char* name;
        std::function<void (juce::ValueTree&)> make;
    };

    const Case cases[] = {
        { "a property name with a space",   [] (juce::ValueTree& t) { t.setProperty ("a b", 1, nullptr); } },
        { "a property name with a quote",   [] (juce::ValueTree& t) { t.setProperty ("a\"b", 1, nullptr); } },
        { "a property name with '='",       [] (juce::ValueTree& t) { t.setProperty ("x=y", 1, nullptr); } },
        { "a non-ASCII property name",      [] (juce::ValueTree& t) { t.setProperty (juce::String (juce::CharPointer_UTF8 ("\xc3\xa9t\xc3\xa9")), 1, nullptr); } },
        { "a child of such a type",         [] (juce::ValueTree& t) { t.appendChild (juce::ValueTree ("PAD /"), nullptr); } },
        { "a grandchild of such a type",    [] (juce::ValueTree& t)
                                            {
                                                juce::ValueTree pad ("PAD");
                                                pad.appendChild (juce::ValueTree ("x>y"), nullptr);
                                                t.appendChild (pad, nullptr);
                                            } },
        { "a full state holding one",       [] (juce::ValueTree& t) { t.setProperty ("a b", 1, nullptr); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TwoPeers p;
        const auto before = p.b.tree.createCopy();

        // Starts from a copy of the shared map, so the full state differs from B's tree by the bad
        // name alone, and A's own tree is not touched.
        juce::ValueTree scratch (p.a.tree.createCopy());
        sync_test::ChangeBlobRecorder recorder (scratch);
        c.make (scratch);

        // The last case is picked by the start of its name, so renaming it would turn it into a
        // repeat of the first. Its blob comes after the one for the edit, and last() takes it.
        if (juce::String (c.name).startsWith ("a full state"))
            recorder.sendFullSyncCallback();

        ASSERT_FALSE (recorder.blobs.empty());
        // { a: 1 } is newer than B's empty clock, so the name is the one thing to refuse.
        p.room.deliver (packedChange (p.a.uuid, p.b.uuid, { { p.a.uuid, 1 } }, recorder.last()));

        EXPECT_EQ (p.b.sync->getNumRefusedBlobs(), 1);
        EXPECT_TRUE (p.b.tree.isEquivalentTo (before)) << p.b.tree.toXmlString();

        // parseXML gives null for text it cannot read. XML brings tempo back as the text 120,
        // which juce::var still treats as equal to the number.
        const auto readBack = juce::parseXML (p.b.tree.createXml()->toString());
        EXPECT_TRUE (readBack != nullptr && juce::ValueTree::fromXml (*readBack).isEquivalentTo (p.b.tree))
            << "the tree's XML does not read back";
    }
}
