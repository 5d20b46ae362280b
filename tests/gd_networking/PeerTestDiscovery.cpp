// The discovery bookkeeping of a peer, driven by handing it announces and
// cleanup ticks with a clock of the test's own. No socket is opened.

#include "PeerTestDoubles.h"
#include "PeerTestSupport.h"

using namespace gd_networking;

namespace
{
    struct ClockedPeer : peertest::PluginPeerDouble
    {
        // The lambda reads now at the moment of the call, so a test moves the peer's clock just by
        // assigning to that member.
        ClockedPeer()
        {
            wallClock = [this] { return now; };
        }

        // Sets the clock before running the tick, so the tick sees t as the present. Nothing here
        // demands that t grows, which lets a test turn the clock back.
        void tickAt (juce::int64 t)
        {
            now = t;
            cleanupTick();
        }

        juce::int64 now = 1000000;
    };

    // Keeps the ids in the order they were reported. Tests compare the whole vector, so a peer
    // reported twice fails them just as a missing one does.
    struct DisconnectRecorder : Peer::PeerDisconnectedListener
    {
        void peerDisconnected (const juce::Uuid& u) override { gone.push_back (u); }
        std::vector<juce::Uuid> gone;
    };

    // The discovery log lines name a device by the first eight characters of its id, while the
    // line about erasing a peer carries the full id.
    juce::String first8 (const juce::Uuid& u)
    {
        return u.toString().substring (0, 8);
    }
}

TEST (PeerTestDiscovery, announceFromAnotherRoomIsLoggedAndListedOnly)
{
    peertest::CapturedLog log;
    ClockedPeer peer;
    // A default-constructed juce::Uuid is random, so this id differs from the peer's own.
    const juce::Uuid other;

    // 18607 is the TCP port, as the check below shows, 3 is the room, and the last argument says
    // whether the announce was sent to us directly.
    peer.handleAnnounce (other, "198.18.0.5", 17607, 18607, 3, peer.now, false);

    EXPECT_EQ (1, log.count ("Discovery: hearing " + first8 (other) + " from 198.18.0.5, room 3"));
    ASSERT_EQ (1u, peer.roomDirectory.members (3).size());
    EXPECT_EQ (18607, peer.roomDirectory.members (3)[0].tcpPort);
    EXPECT_FALSE (peer.isKnownPeer (other));
    EXPECT_FALSE (peer.isMetPeer (other));
    // The directory alone feeds this answer: the device is listed in room 3 although it is neither
    // known nor met.
    EXPECT_EQ (std::vector<juce::Uuid> { other }, peer.getPeersInRoom (3));
}

TEST (PeerTestDiscovery, announceOfARoomOutsideOneToSixteenIsOnlyLogged)
{
    peertest::CapturedLog log;
    ClockedPeer peer;
    const juce::Uuid other;

    // An announced room is not clamped the way setRoom clamps our own: 99 is logged as it came and
    // gets no place in the directory, not even in room 16.
    peer.handleAnnounce (other, "198.18.0.5", 17607, 18607, 99, peer.now, false);

    EXPECT_EQ (1, log.count ("Discovery: hearing " + first8 (other) + " from 198.18.0.5, room 99"));
    EXPECT_TRUE (peer.roomDirectory.isEmpty());
    EXPECT_FALSE (peer.isKnownPeer (other));
}

TEST (PeerTestDiscovery, directAnnounceIsLoggedAsSuch)
{
    peertest::CapturedLog log;
    ClockedPeer peer;
    const juce::Uuid other;

    // Room 1 is the room a peer has before any setRoom, so this announcer shares our room and
    // becomes known and addressable at once.
    peer.handleAnnounce (other, "198.18.0.5", 17607, 18607, 1, peer.now, true);

    EXPECT_EQ (1, log.count ("Discovery: hearing " + first8 (other) + " from 198.18.0.5, room 1, through an announce sent to us directly"));
    EXPECT_TRUE (peer.isKnownPeer (other));
    EXPECT_EQ (juce::String ("198.18.0.5"), peer.addressOf (other).host);
}

TEST (PeerTestDiscovery, oldBuildAnnounceWhileInRoomTwoGoesToRoomOneOnly)
{
    peertest::CapturedLog log;
    ClockedPeer peer;
    peer.setRoom (2);
    const juce::Uuid old;

    // An old announce carries no room and just one port. It is filed under room 1, so a peer that
    // has moved to room 2 does not take the sender for one of its own.
    peer.handleOldAnnounce (old, "198.18.0.6", 17610, peer.now);

    EXPECT_EQ (1, log.count ("Discovery: hearing " + first8 (old) + " from 198.18.0.6, no room (an old build)"));
    EXPECT_EQ (1u, peer.roomDirectory.members (1).size());
    EXPECT_TRUE (peer.roomDirectory.members (2).empty());
    EXPECT_FALSE (peer.isKnownPeer (old));
}

TEST (PeerTestDiscovery, oldBuildInOurRoomIsAddressableWithoutTcp)
{
    ClockedPeer peer;
    const juce::Uuid old;

    peer.handleOldAnnounce (old, "198.18.0.6", 17610, peer.now);

    const auto a = peer.addressOf (old);
    EXPECT_EQ (juce::String ("198.18.0.6"), a.host);
    EXPECT_EQ (17610, a.udpPort);
    // -1 stands for no TCP port. The single port of the old announce is the UDP one.
    EXPECT_EQ (-1, a.tcpPort);
    EXPECT_EQ (juce::String ("Unknown"), peer.getMetPeers()[old].name);
}

TEST (PeerTestDiscovery, sixtyFiveAnnouncersDropTheOldestWhichIsNewWhenHeardAgain)
{
    peertest::CapturedLog log;
    ClockedPeer peer;
    // Each element is built by the default constructor, so these are 65 different random ids.
    std::vector<juce::Uuid> announcers (65);

    // The announces are 1 ms apart, from now to now + 64. Index 0 is therefore the oldest when the
    // 65th arrives and the limit of 64 forces one out.
    for (size_t i = 0; i < announcers.size(); ++i)
        peer.handleAnnounce (announcers[i], "198.18.0.9", 17607, 18607, 5, peer.now + (juce::int64) i, false);

    EXPECT_EQ (64u, peer.heardPeers.numAnnouncers());
    EXPECT_FALSE (peer.heardPeers.hasAnnouncer (announcers[0], "198.18.0.9"));

    peer.handleAnnounce (announcers[0], "198.18.0.9", 17607, 18607, 5, peer.now + 100, false);
    // Two plain hearing lines, one from the loop and one from just now: the dropped entry left no
    // memory, otherwise the second line would say "again".
    EXPECT_EQ (2, log.count ("Discovery: hearing " + first8 (announcers[0]) + " from 198.18.0.9, room 5"));
}

TEST (PeerTestDiscovery, silentAnnouncerIsReportedOnceAfterFiveSecondsAndLeavesTheDirectory)
{
    peertest::CapturedLog log;
    ClockedPeer peer;
    const juce::Uuid other;
    const auto t0 = peer.now;

    for (int i = 0; i < 3; ++i)
        peer.handleAnnounce (other, "198.18.0.5", 17607, 18607, 2, t0 + 300 * i, false);

    // The three announces fall at t0, t0 + 300 and t0 + 600, and silence is measured from the last
    // of them.
    const auto last = t0 + 600;
    peer.tickAt (last + 4500);
    // Exactly 5000 ms of silence is still within the limit. The ticks after the first are at most
    // 500 ms apart, since a long gap would be treated as a freeze and move the times on.
    peer.tickAt (last + 5000);
    EXPECT_EQ (0, log.count ("no longer hearing"));
    EXPECT_EQ (1u, peer.roomDirectory.members (2).size());

    peer.tickAt (last + 5400);
    // A second tick past the limit, to show that the report is not repeated.
    peer.tickAt (last + 5800);
    EXPECT_EQ (1, log.count ("Discovery: no longer hearing " + first8 (other) + " from 198.18.0.5 (3 announces)"));
    EXPECT_TRUE (peer.roomDirectory.members (2).empty());

    peer.handleAnnounce (other, "198.18.0.5", 17607, 18607, 2, last + 6000, false);
    // The entry outlives the silence report, which is how the peer can tell a return from a first
    // hearing.
    EXPECT_EQ (1, log.count ("Discovery: hearing " + first8 (other) + " again from 198.18.0.5, room 2"));
}

TEST (PeerTestDiscovery, quietNetworkIsReportedOnceAfterAMinute)
{
    peertest::CapturedLog log;
    ClockedPeer peer;
    // The peer is never started here, so the test itself sets the moment from which the quiet
    // minute counts.
    peer.heardPeers.reset (peer.now);
    const auto t0 = peer.now;

    // Ticks run on to 61 s, past the 60 s mark, so a message repeated on later ticks would raise
    // the count above one.
    for (juce::int64 t = t0 + 500; t <= t0 + 61000; t += 500)
        peer.tickAt (t);

    EXPECT_EQ (1, log.count ("Discovery: no other device heard for 60 s; our announces: 0 sent, 0 failed, heard back on no interface"));
}

TEST (PeerTestDiscovery, frozenMessageThreadCountsAgainstNobody)
{
    peertest::CapturedLog log;
    ClockedPeer peer;
    DisconnectRecorder recorder;
    peer.addPeerDisconnectedListener (&recorder);
    const juce::Uuid old;
    const auto t0 = peer.now;

    peer.handleOldAnnounce (old, "198.18.0.6", 17610, t0);
    peer.tickAt (t0 + 500);
    // The gap of 7000 ms less a regular 500 moves the last sign of life on by 6500, to t0 + 6500.
    // Without that the peer would be 7500 ms silent here and erased in this very tick.
    peer.tickAt (t0 + 500 + 7000);

    EXPECT_EQ (1, log.count ("Peer cleanup tick 7000 ms after the last: we were frozen, not counting it against peers"));
    EXPECT_TRUE (peer.isMetPeer (old));
    EXPECT_TRUE (recorder.gone.empty());

    // Of the 7 s gap only one regular tick's 500 ms counted: the peer has been
    // silent for 1000 ms now and goes once that passes 5000 ms.
    for (juce::int64 t = t0 + 8000; t <= t0 + 11500; t += 500)
        peer.tickAt (t);

    // At t0 + 11500 the counted silence is exactly 5000 ms, which is not yet too long. The next
    // tick makes it 5500.
    EXPECT_TRUE (peer.isMetPeer (old));

    peer.tickAt (t0 + 12000);
    EXPECT_FALSE (peer.isMetPeer (old));
    EXPECT_FALSE (peer.isKnownPeer (old));
    EXPECT_EQ (std::vector<juce::Uuid> { old }, recorder.gone);
    EXPECT_EQ (1, log.count (old.toString() + " not seen for long, erasing from peers"));
    // The recorder is destroyed before the peer, being declared after it, so it has to be taken
    // off the list first.
    peer.removePeerDisconnectedListener (&recorder);
}

TEST (PeerTestDiscovery, wallClockSetBackErasesAPeerThatFellSilentAndKeepsOneThatTalks)
{
    // The system clock set back by an hour, by hand or by a time server, between two ticks
    constexpr juce::int64 stepBackMs = 3600 * 1000;

    peertest::CapturedLog log;
    ClockedPeer peer;
    DisconnectRecorder recorder;
    peer.addPeerDisconnectedListener (&recorder);
    const juce::Uuid silent, talking;
    // The default start of 1000000 is less than the hour to be taken off, so a larger time is set
    // to keep the clock positive after the step.
    const auto t0 = peer.now = 1800000000000;

    peer.handleOldAnnounce (silent, "198.18.0.6", 17610, t0);
    peer.handleOldAnnounce (talking, "198.18.0.7", 17610, t0);
    peer.tickAt (t0 + 500);

    // One peer says nothing more; the other is heard on the new clock before the next tick, and every 500 ms
    const auto back = t0 + 1000 - stepBackMs;

    for (juce::int64 t = back; t <= back + 5500; t += 500)
    {
        // The time is handed over with the announce, 200 ms before the tick, so the talking peer
        // already has a time on the new clock when the first tick after the step runs.
        peer.handleOldAnnounce (talking, "198.18.0.7", 17610, t - 200);
        peer.tickAt (t);

        // The silent peer was last heard at t0, now nearly an hour ahead, so its silence counts
        // from back instead. It is 4500 ms here, 5000 at the next tick and 5500 at the last, which
        // erases it.
        if (t == back + 4500)
            EXPECT_TRUE (peer.isMetPeer (silent));
    }

    EXPECT_FALSE (peer.isMetPeer (silent));
    EXPECT_TRUE (peer.isMetPeer (talking));
    EXPECT_EQ (std::vector<juce::Uuid> { silent }, recorder.gone);
    // The last tick was at t0 + 500 and this one at t0 + 1000 - 3600000, a difference of -3599500
    // ms.
    EXPECT_EQ (1, log.count ("Peer cleanup tick -3599500 ms after the last: the clock was set back, what was heard later counts from now"));
    peer.removePeerDisconnectedListener (&recorder);
}

TEST (PeerTestDiscovery, trafficFromAKnownAddressKeepsASilentPeerAlive)
{
    ClockedPeer peer;
    const juce::Uuid old;
    const auto t0 = peer.now;

    peer.handleOldAnnounce (old, "198.18.0.6", 17610, t0);

    for (juce::int64 t = t0 + 500; t <= t0 + 12000; t += 500)
    {
        // noteTraffic is given no time, so the clock must be moved before it and not only by
        // tickAt.
        peer.now = t;
        peer.noteTraffic (Address ("198.18.0.6", 17610));
        peer.tickAt (t);
    }

    // The one announce is 12 s old by now, so only the traffic can have kept the peer.
    EXPECT_TRUE (peer.isMetPeer (old));

    // Traffic from another port of that host is no sign of this peer.
    for (juce::int64 t = t0 + 12500; t <= t0 + 17500; t += 500)
    {
        peer.now = t;
        peer.noteTraffic (Address ("198.18.0.6", 9999));
        peer.tickAt (t);
    }

    // The last traffic that counted came at t0 + 12000. At t0 + 17000 the silence is exactly 5000
    // ms, and the tick at t0 + 17500 erases the peer.
    EXPECT_FALSE (peer.isMetPeer (old));
}

// Values outside 1 to 16 go to the nearer end: 0 and -5 become 1, 17 becomes 16.
TEST (PeerTestDiscovery, roomIsClampedAndSetQuietlyBeforeStart)
{
    ClockedPeer peer;
    peer.setRoom (0);
    EXPECT_EQ (1, peer.getRoom());
    peer.setRoom (-5);
    EXPECT_EQ (1, peer.getRoom());
    peer.setRoom (17);
    EXPECT_EQ (16, peer.getRoom());
    peer.setRoom (5);
    EXPECT_EQ (5, peer.getRoom());
}
