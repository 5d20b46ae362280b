// The watchdog against what the machine reports: no network at all, then an
// interface that comes up, and a second interface beside the first.
//
// The log is written by a thread of its own, which a busy machine may hold up
// for a while: the waits for its lines allow for that, and end as soon as a
// line is there.

#include "PeerTestDoubles.h"
#include "PeerTestSupport.h"

#include <gd_networking/NetworkInterface.h>

using namespace gd_networking;

namespace
{
    /** Makes the peers of this test see the interfaces it chooses. */
    NetworkInterface testInterface (const juce::String& address)
    {
        NetworkInterface i;
        i.friendlyName = "tavo0";
        i.address = address;
        i.prefixLength = 24;
        return i;
    }
}

TEST (PeerTestWatchdogNetwork, peerWithoutNetworkStillPlaysToItselfAndWaitsForAnInterface)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    peertest::CapturedLog log;
    peertest::ChosenInterfaces machine;
    peertest::PluginPeerDouble peer;

    std::atomic<int> ownNotes { 0 };
    Peer::OSCMessageListener handler (peer, std::function<void (MidiMessage&, juce::Uuid&)> (
        [&] (MidiMessage&, juce::Uuid& sender) { if (sender == peer.getUuid()) ++ownNotes; }));
    peer.addOSCMessageListener (&handler);

    peer.start();
    ASSERT_TRUE (peertest::pumpUntil ([&] { return peer.isReady(); }, 5000));
    EXPECT_FALSE (peer.diagnoseNetwork().needed);

    peer.sendTo (MidiMessage (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0), peer.getUuid());
    peer.sendToAll (MidiMessage (juce::MidiMessage::noteOff (1, 60), 0));
    peer.sendToAllUnreliable (MidiMessage (juce::MidiMessage::controllerEvent (1, 1, 2), 0));
    EXPECT_TRUE (peertest::pumpUntil ([&] { return ownNotes.load() == 3; }, 2000));

    // No interface: nothing to rebind onto, however long it lasts.
    peertest::pumpFor (2500);
    EXPECT_EQ (0, log.count ("rebinding"));

    machine.set ({ testInterface ("198.18.0.1") });
    ASSERT_TRUE (log.waitFor ("Peer " + peer.getUuid().toString() + ": network interfaces changed ( -> 198.18.0.1)", 10000));
    EXPECT_TRUE (log.waitFor ("Peer " + peer.getUuid().toString() + ": rebinding the broadcast socket", 5000));

    // The unicast socket could not join anything at start either; the next
    // tick sees it failed and rebinds everything.
    EXPECT_TRUE (log.waitFor ("Peer " + peer.getUuid().toString() + ": a socket failed to bind", 10000));
    EXPECT_TRUE (log.waitFor ("Peer " + peer.getUuid().toString() + ": rebinding sockets", 5000));
    EXPECT_TRUE (peertest::pumpUntil ([&] { return ! peer.diagnoseNetwork().needed; }, 10000));
    EXPECT_TRUE (peertest::pumpUntil ([&] { return peer.ownAnnouncesHeard.load(); }, 10000));

    peer.removeOSCMessageListener (&handler);
    peer.stop();
}

TEST (PeerTestWatchdogNetwork, secondInterfaceRebindsOnlyTheDiscoverySocket)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    peertest::CapturedLog log;
    peertest::ChosenInterfaces machine;
    machine.set ({ testInterface ("198.18.0.1") });
    peertest::PluginPeerDouble peer;

    peer.start();
    ASSERT_TRUE (peertest::pumpUntil ([&] { return peer.isReady(); }, 5000));
    const auto udp = peer.getUnicastPort();

    machine.set ({ testInterface ("198.18.0.1"), testInterface ("198.18.7.1") });
    const auto id = peer.getUuid().toString();
    ASSERT_TRUE (log.waitFor ("Peer " + id + ": network interfaces changed (198.18.0.1 -> 198.18.0.1, 198.18.7.1)", 10000));
    EXPECT_TRUE (log.waitFor ("Peer " + id + ": rebinding the broadcast socket", 5000));

    peertest::pumpFor (1500);
    EXPECT_EQ (0, log.count ("rebinding sockets"));
    EXPECT_EQ (1, log.count ("rebinding the broadcast socket"));
    EXPECT_EQ (udp, peer.getUnicastPort());
    EXPECT_EQ (1000, peer.getWatchdogBackoffMs());
    peer.stop();
}

namespace
{
    struct SocketPeer : peertest::PluginPeerDouble
    {
        void discoveryReadFails()
        {
            UdpSocketError e;
            e.kind = UdpSocketError::readFailed;
            e.message = "Error reading bytes from socket.";
            discoverySocket->onError (e);
        }

        void discoveryWriteFails()
        {
            UdpSocketError e;
            e.kind = UdpSocketError::writeFailed;
            discoverySocket->onError (e);
        }
    };
}

TEST (PeerTestWatchdogNetwork, tenReadFailuresInARowMarkTheSocketFailingAndGetItRebound)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    peertest::CapturedLog log;
    SocketPeer peer;
    peer.start();
    ASSERT_TRUE (peertest::pumpUntil ([&] { return peer.isReady(); }, 5000));

    // A datagram in between starts the count again; other kinds do not count.
    for (int i = 0; i < 9; ++i)
        peer.discoveryReadFails();

    peer.handleDiscoveryPacket (juce::MemoryBlock ("x", 1), Address ("198.18.0.1", 17606));

    for (int i = 0; i < 9; ++i)
    {
        peer.discoveryReadFails();
        peer.discoveryWriteFails();
    }

    EXPECT_FALSE (peer.socketKeepsFailing.load());
    EXPECT_FALSE (peer.diagnoseNetwork().needed);

    // The peer's own announces keep arriving and may start the count again
    // at any moment; what holds is that it never takes fewer than ten.
    int failuresNeeded = 0;

    for (peer.discoveryReadFailures = 0; ! peer.socketKeepsFailing.load() && failuresNeeded < 1000; ++failuresNeeded)
        peer.discoveryReadFails();

    EXPECT_TRUE (peer.socketKeepsFailing.load());
    EXPECT_GE (failuresNeeded, 10);
    EXPECT_EQ (juce::String ("a socket keeps failing"), peer.diagnoseNetwork().reason);

    const auto id = peer.getUuid().toString();
    ASSERT_TRUE (log.waitFor ("Peer " + id + ": a socket keeps failing", 10000));
    EXPECT_TRUE (log.waitFor ("Peer " + id + ": rebinding sockets", 5000));
    EXPECT_TRUE (peertest::pumpUntil ([&] { return peer.isReady() && ! peer.socketKeepsFailing.load(); }, 10000));
    EXPECT_FALSE (peer.diagnoseNetwork().needed);
    peer.stop();
}

TEST (PeerTestWatchdogNetwork, ownAnnouncesNeverHeardBackAreReported)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    // An interface the machine does not have: nothing joins, nothing comes back.
    peertest::ChosenInterfaces machine;
    machine.set ({ testInterface ("198.18.99.1") });
    peertest::PluginPeerDouble peer;

    // The test's delay runs from the start: a start slowed by a busy machine leaves less of it to wait out here
    const auto started = juce::Time::getMillisecondCounter();
    peer.start();
    ASSERT_TRUE (peertest::pumpUntil ([&] { return peer.isReady(); }, 5000));
    const auto untilShortlyBeforeTheTest = 2500 - (int) (juce::Time::getMillisecondCounter() - started);

    if (untilShortlyBeforeTheTest > 0)
    {
        peertest::pumpFor (untilShortlyBeforeTheTest);
        EXPECT_EQ (0, peer.ownAnnouncesNotHeardCalls.load());
    }

    EXPECT_TRUE (peertest::pumpUntil ([&] { return peer.ownAnnouncesNotHeardCalls.load() >= 1; }, 8000));
    EXPECT_FALSE (peer.ownAnnouncesHeard.load());
    peer.stop();
}
