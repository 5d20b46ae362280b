// Room previews: what a peer tells a peer of another room about its own, and
// what it keeps of the answers it gets. Real peers and sockets, in the private
// network.

#include "PeerTestDoubles.h"
#include "PeerTestSupport.h"

#include <gd_networking/JuceTcpSocket.h>
#include <gd_networking/TcpSocketFactory.h>
#include <gd_networking/TreeHash.h>

using namespace gd_networking;

namespace
{
    const juce::String hostA ("198.18.0.1");

    class PreviewPeer : public peertest::PluginPeerDouble, public Peer::RoomsListener
    {
    public:
        PreviewPeer()               { addRoomsListener (this); }
        ~PreviewPeer() override     { stopWatchingRooms(); removeRoomsListener (this); }

        juce::ValueTree getRoomPreviewContent() override     { return content; }
        void roomsChanged() override                          { ++roomsChangedCalls; }

        juce::ValueTree content;
        int roomsChangedCalls = 0;
    };

    bool startPreviewPeer (Peer& p)
    {
        p.start();
        return peertest::pumpUntil ([&] { return p.isReady(); }, 5000);
    }

    /** a in room 1, b in room 2 with a map of one pad. */
    bool startInRoomsOneAndTwo (PreviewPeer& a, PreviewPeer& b)
    {
        b.content = juce::ValueTree ("TOUCHFIELD", { { "pads", 1 } });
        b.setRoom (2);
        return startPreviewPeer (a) && startPreviewPeer (b);
    }

    /** A bare TCP endpoint that asks for previews the way a peer of room 3 would, keeps the answers and counts the
        requests it is asked. */
    struct Requester
    {
        Requester()
        {
            socket.makeGreeting = [this] (const Address&) { return PathHelloMessage (uuid, false).toBytes(); };
            socket.onMessage = [this] (juce::MemoryBlock&& bytes, const Address&)
            {
                if (const auto m = OSCMessage::tryFromBytes (bytes))
                {
                    const std::lock_guard<std::mutex> lock (mutex);

                    if (const auto preview = RoomPreviewMessage::fromOSCMessage (*m))
                        answers.push_back (*preview);
                    else if (RoomPreviewRequestMessage::fromOSCMessage (*m))
                        ++requestsHeard;
                }
            };

            for (port = 41000; port < 41100 && ! socket.createListener (port); ++port) {}
        }

        ~Requester()   { socket.shutdown(); }

        void ask (const Peer& peer, juce::uint64 knownHash, int replyPort = 0)
        {
            socket.send (RoomPreviewRequestMessage (uuid, replyPort > 0 ? replyPort : port, knownHash).toBytes(),
                         Address (hostA, peer.getTcpPort()));
        }

        int numRequests() const
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return requestsHeard;
        }

        size_t numAnswers() const
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return answers.size();
        }

        RoomPreviewMessage answer (size_t i) const
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return answers.at (i);
        }

        juce::Uuid uuid;
        TcpSocket socket { std::make_unique<TcpSocketFactory<JuceTcpSocket>>() };
        int port = 0;
        mutable std::mutex mutex;
        std::vector<RoomPreviewMessage> answers;
        int requestsHeard = 0;
    };

    juce::MemoryBlock previewBytesOf (const juce::ValueTree& tree)
    {
        juce::MemoryBlock data;
        juce::MemoryOutputStream out (data, false);
        tree.writeToStream (out);
        return data;
    }
}

TEST (PeerTestRoomPreviews, aRequestGetsTheTreeAndAnEmptyAnswerWhenItsHashIsCurrent)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    PreviewPeer peer;
    PeerContext context;
    context.hostName = "studio";
    context.dawName = "Unknown";
    peer.setContext (context);
    peer.content = juce::ValueTree ("TOUCHFIELD", { { "pads", 3 } });
    ASSERT_TRUE (startPreviewPeer (peer));

    Requester requester;
    ASSERT_GT (requester.port, 0);

    // Nobody heard announcing from there: no answer.
    requester.ask (peer, 0);
    peertest::pumpFor (400);
    EXPECT_EQ (0u, requester.numAnswers());

    // Heard in room 3, the requester is answered with the whole tree.
    peer.handleAnnounce (requester.uuid, hostA, 41999, requester.port, 3, peer.wallClock(), false);
    requester.ask (peer, 0);
    ASSERT_TRUE (peertest::pumpUntil ([&] { return requester.numAnswers() == 1; }, 3000));

    const auto first = requester.answer (0);
    EXPECT_EQ (peer.getUuid(), first.getUuid());
    EXPECT_EQ (1, first.getRoom());
    const auto tree = juce::ValueTree::readFromData (first.getContent().getData(), first.getContent().getSize());
    ASSERT_TRUE (tree.hasType ("ROOM_PREVIEW"));
    EXPECT_EQ (first.getHash(), digestOfValueTree (tree));
    EXPECT_EQ (first.getHash(), peer.getRoomPreview (1)->hash);
    EXPECT_EQ (juce::var (1), tree["room"]);
    ASSERT_EQ (2, tree.getNumChildren());

    const auto self = tree.getChild (0).getChild (0);
    EXPECT_TRUE (tree.getChild (0).hasType ("PEERS"));
    EXPECT_EQ (juce::var (peer.getUuid().toString()), self["uuid"]);
    EXPECT_EQ (juce::var ("TAVO"), self["name"]);
    EXPECT_EQ (juce::var ("studio"), self["hostName"]);
    EXPECT_EQ (juce::var (juce::String()), self["dawName"]);
    EXPECT_EQ (juce::var (true), self["isSessionHolder"]);
    EXPECT_TRUE (tree.getChild (1).hasType ("CONTENT"));
    ASSERT_EQ (1, tree.getChild (1).getNumChildren());
    EXPECT_EQ (juce::var (3), tree.getChild (1).getChild (0)["pads"]);

    // Asked with the current hash: the same hash, no data.
    requester.ask (peer, first.getHash());
    ASSERT_TRUE (peertest::pumpUntil ([&] { return requester.numAnswers() == 2; }, 3000));
    EXPECT_EQ (first.getHash(), requester.answer (1).getHash());
    EXPECT_TRUE (requester.answer (1).getContent().isEmpty());

    // Answers go only to the port the requester announced.
    requester.ask (peer, 0, requester.port + 1);
    peertest::pumpFor (400);
    EXPECT_EQ (2u, requester.numAnswers());
}

TEST (PeerTestRoomPreviews, aWatchedRoomIsAskedOfItsPeerAndOnlyTheAskedPeersAnswerIsKept)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    PreviewPeer a, b;
    ASSERT_TRUE (startInRoomsOneAndTwo (a, b));
    ASSERT_TRUE (peertest::pumpUntil ([&] { return a.getRoomMembership().count (2) == 1; }, 3000));

    a.startWatchingRooms();
    ASSERT_TRUE (peertest::pumpUntil ([&] { return a.getRoomPreview (2).has_value(); }, 3000));

    const auto kept = *a.getRoomPreview (2);
    EXPECT_EQ (b.getUuid(), kept.uuid);
    EXPECT_EQ (kept.hash, b.getRoomPreview (2)->hash);
    EXPECT_EQ (juce::var (b.getUuid().toString()), kept.tree.getChild (0).getChild (0)["uuid"]);
    EXPECT_EQ (juce::var (1), kept.tree.getChild (1).getChild (0)["pads"]);

    // While a's request is out, answers from anyone but b at b's host are dropped.
    a.publishRoomPreview();
    auto forged = juce::ValueTree ("ROOM_PREVIEW", { { "room", 2 } });
    const auto forgedBytes = previewBytesOf (forged);
    const auto calls = a.roomsChangedCalls;
    a.handleRoomPreview (RoomPreviewMessage (juce::Uuid(), 2, 77, forgedBytes), hostA);
    a.handleRoomPreview (RoomPreviewMessage (b.getUuid(), 2, 78, forgedBytes), "198.18.0.2");
    a.handleRoomPreview (RoomPreviewMessage (b.getUuid(), 1, 79, forgedBytes), hostA);
    EXPECT_EQ (kept.hash, a.getRoomPreview (2)->hash);
    EXPECT_EQ (calls, a.roomsChangedCalls);

    // The answer carries no data while nothing changed: the cached tree stays the very same.
    peertest::pumpFor (300);
    EXPECT_TRUE (a.getRoomPreview (2)->tree == kept.tree);
    EXPECT_EQ (calls, a.roomsChangedCalls);

    // b's room changes: the timer's next cycle brings the new tree.
    b.content = juce::ValueTree ("TOUCHFIELD", { { "pads", 2 } });
    ASSERT_TRUE (peertest::pumpUntil ([&] { return a.getRoomPreview (2)->hash != kept.hash; }, Peer::roomPreviewIntervalMs + 1500));
    EXPECT_EQ (juce::var (2), a.getRoomPreview (2)->tree.getChild (1).getChild (0)["pads"]);

    a.stopWatchingRooms();
    EXPECT_FALSE (a.isWatchingRooms());
}

TEST (PeerTestRoomPreviews, aRequestThatFindsNobodyIsNotDeliveredLaterWithTheNextOnes)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    PreviewPeer peer;
    ASSERT_TRUE (startPreviewPeer (peer));

    // A peer of room 3 announces a TCP port at which nothing listens: its computer's firewall, a listener that
    // went, a program that hangs. The picker asks it at every cycle.
    Requester room3;
    ASSERT_GT (room3.port, 0);
    room3.socket.shutdown();

    const auto announce = [&] { peer.handleAnnounce (room3.uuid, hostA, 41999, room3.port, 3, peer.wallClock(), false); };
    constexpr int unansweredCycles = 12;

    for (int i = 0; i < unansweredCycles; ++i)
    {
        announce();
        peer.publishRoomPreview();
        peertest::pumpFor (100);
    }

    peertest::pumpFor (Peer::roomPreviewIntervalMs + 500);

    // It can be reached again: the cycles that follow ask it once each, and the requests of the cycles it missed
    // are not brought to it all at once.
    ASSERT_TRUE (room3.socket.createListener (room3.port));

    for (int cycle = 0; cycle < 40 && room3.numRequests() == 0; ++cycle)
    {
        announce();
        peer.publishRoomPreview();
        peertest::pumpUntil ([&] { return room3.numRequests() > 0; }, 250);
    }

    ASSERT_GT (room3.numRequests(), 0);

    peertest::pumpFor (300);
    EXPECT_LE (room3.numRequests(), 2);
}

TEST (PeerTestRoomPreviews, aRoomsPreviewGoesWithThePeerThatMadeItWhenOthersStayBehind)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    PreviewPeer a, b;
    ASSERT_TRUE (startInRoomsOneAndTwo (a, b));

    // A phone stays in room 2 beside b; it makes no previews of its own
    Requester phone;
    ASSERT_GT (phone.port, 0);
    const auto phoneAnnounces = [&] { a.handleAnnounce (phone.uuid, hostA, 41999, phone.port, 2, a.wallClock(), false); };
    phoneAnnounces();

    ASSERT_TRUE (peertest::pumpUntil ([&] { return a.getRoomMembership()[2].size() == 2; }, 3000));
    a.startWatchingRooms();
    ASSERT_TRUE (peertest::pumpUntil ([&] { phoneAnnounces(); return a.getRoomPreview (2).has_value(); }, 3 * Peer::roomPreviewIntervalMs));
    ASSERT_EQ (b.getUuid(), a.getRoomPreview (2)->uuid);

    // b moves on to room 4: room 2's tile no longer shows b and its map, and room 4's comes to show them
    b.setRoom (4);
    ASSERT_TRUE (peertest::pumpUntil ([&] { phoneAnnounces(); return a.getRoomMembership().count (4) == 1; }, 3000));
    EXPECT_EQ (std::vector<juce::Uuid> { phone.uuid }, a.getRoomMembership()[2]);
    EXPECT_FALSE (a.getRoomPreview (2).has_value());

    ASSERT_TRUE (peertest::pumpUntil ([&] { phoneAnnounces(); return a.getRoomPreview (4).has_value(); }, 3 * Peer::roomPreviewIntervalMs));
    EXPECT_EQ (b.getUuid(), a.getRoomPreview (4)->uuid);
    EXPECT_FALSE (a.getRoomPreview (2).has_value());
}
