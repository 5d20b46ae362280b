// Moving between rooms while met.

#include "PeerTestDoubles.h"
#include "PeerTestSupport.h"

using namespace gd_networking;

namespace
{
    struct RoomPeer : peertest::PluginPeerDouble, Peer::PeerDisconnectedListener
    {
        RoomPeer()              { addPeerDisconnectedListener (this); }
        ~RoomPeer() override    { removePeerDisconnectedListener (this); }

        void onRoomChanged (int from, int to) override
        {
            roomChanges.push_back ({ from, to });
        }

        void peerDisconnected (const juce::Uuid& u) override
        {
            departures.push_back ({ u, changingRoom.load() });
        }

        std::vector<std::pair<int, int>> roomChanges;
        std::vector<std::pair<juce::Uuid, bool>> departures;
    };

    bool startAndWait (Peer& p)
    {
        p.start();
        return peertest::pumpUntil ([&] { return p.isReady(); }, 5000);
    }
}

TEST (PeerTestRooms, movingRoomSaysGoodbyeAndDisconnectsAsARoomChange)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    peertest::CapturedLog log;
    RoomPeer a, b;
    ASSERT_TRUE (startAndWait (a));
    ASSERT_TRUE (startAndWait (b));
    ASSERT_TRUE (peertest::pumpUntil ([&] { return a.hasDefinitionOf (b.getUuid()) && b.hasDefinitionOf (a.getUuid()); }, 5000));

    a.setRoom (3);

    EXPECT_EQ (3, a.getRoom());
    ASSERT_EQ (1u, a.departures.size());
    EXPECT_EQ (b.getUuid(), a.departures[0].first);
    EXPECT_TRUE (a.departures[0].second);
    EXPECT_FALSE (a.changingRoom.load());
    EXPECT_EQ ((std::vector<std::pair<int, int>> { { 1, 3 } }), a.roomChanges);
    EXPECT_EQ (1, log.count ("Peer " + a.getUuid().toString() + ": moving from room 1 to room 3"));

    // b hears the goodbye at once, then sees a announcing from room 3 and
    // does not meet it again.
    ASSERT_TRUE (peertest::pumpUntil ([&] { return ! b.departures.empty(); }, 3000));
    EXPECT_FALSE (b.departures[0].second);
    ASSERT_TRUE (peertest::pumpUntil ([&] { return b.getRoomMembership().count (3) == 1; }, 3000));
    EXPECT_EQ (std::vector<juce::Uuid> { a.getUuid() }, b.getRoomMembership()[3]);
    // An announce a sent from room 1 just before it moved may still reach b after the goodbye: b then begins a
    // meeting that a, no longer in b's room, leaves unanswered. b never takes a as met, and the meeting ends with
    // its time-out.
    peertest::pumpFor (1000);
    EXPECT_FALSE (b.hasDefinitionOf (a.getUuid()));
    EXPECT_TRUE (peertest::pumpUntil ([&] { return ! b.isMetPeer (a.getUuid()); }, Peer::definitionTimeoutMs + 1000));
    EXPECT_FALSE (b.hasDefinitionOf (a.getUuid()));
    EXPECT_FALSE (a.isMetPeer (b.getUuid()));
}

TEST (PeerTestRooms, sameRoomAgainDoesNothing)
{
    RoomPeer a;
    a.setRoom (1);
    EXPECT_TRUE (a.roomChanges.empty());
}

TEST (PeerTestRooms, setRoomClampsToTheSixteenRoomsAndBeforeStartOnlySetsTheRoom)
{
    struct Case { int requested; int room; };

    for (const auto& c : { Case { 0, 1 }, Case { -5, 1 }, Case { 17, 16 }, Case { 5, 5 }, Case { 16, 16 }, Case { 1, 1 } })
    {
        RoomPeer a;
        a.setRoom (c.requested);
        EXPECT_EQ (c.room, a.getRoom()) << c.requested;
        EXPECT_TRUE (a.roomChanges.empty()) << c.requested;
    }
}

TEST (PeerTestRooms, movingWithThreeMetPeersSaysGoodbyeToEachAndAnnouncesTheNewRoom)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    RoomPeer a, b, c, d;

    for (auto* p : { &a, &b, &c, &d })
        ASSERT_TRUE (startAndWait (*p));

    ASSERT_TRUE (peertest::pumpUntil ([&]
    {
        for (auto* p : { &b, &c, &d })
            if (! a.hasDefinitionOf (p->getUuid()) || ! p->hasDefinitionOf (a.getUuid()))
                return false;

        return true;
    }, 8000));

    a.setRoom (7);

    ASSERT_EQ (3u, a.departures.size());

    for (const auto& [u, changing] : a.departures)
        EXPECT_TRUE (changing);

    EXPECT_EQ ((std::vector<std::pair<int, int>> { { 1, 7 } }), a.roomChanges);

    // Each of the three gets its own goodbye, a departure of a peer, not a room change of its own, and then
    // hears a announce from room 7.
    ASSERT_TRUE (peertest::pumpUntil ([&]
    {
        for (auto* p : { &b, &c, &d })
            if (p->departures.empty() || p->getRoomMembership().count (7) == 0)
                return false;

        return true;
    }, 3000));

    for (auto* p : { &b, &c, &d })
    {
        EXPECT_EQ (a.getUuid(), p->departures.front().first);
        EXPECT_FALSE (p->departures.front().second);
        EXPECT_EQ (std::vector<juce::Uuid> { a.getUuid() }, p->getRoomMembership()[7]);
        EXPECT_TRUE (p->roomChanges.empty());
    }
}
