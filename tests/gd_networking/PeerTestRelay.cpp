// The USB relay link: the frame bytes, the relay inbox's thread, and a peer whose whole traffic goes through a
// relay that owns real sockets on the private test network.

#include "FakeUdpSocket.h"
#include "PeerTestDoubles.h"
#include "PeerTestSupport.h"

#include <gd_networking/JuceTcpSocket.h>
#include <gd_networking/JuceUdpSocket.h>
#include <gd_networking/NetworkInterface.h>
#include <gd_networking/PeerRelay.h>
#include <gd_networking/PeerRelayInbox.h>
#include <gd_networking/PortAvailability.h>

#include <TestSupport.h>

using namespace gd_networking;

namespace
{
    // Gives ints, not bytes, so a failed comparison prints readable numbers. The cast through
    // uint8 comes first because the block's elements are plain chars: where char is signed, 0xC7
    // would otherwise come out as -57 instead of 199.
    std::vector<int> relayBytesOf (const juce::MemoryBlock& block)
    {
        std::vector<int> bytes;

        for (size_t i = 0; i < block.getSize(); ++i)
            bytes.push_back ((int) (juce::uint8) block[i]);

        return bytes;
    }

    // Builds a raw frame by hand, so the decoder is tested against bytes that the encoder had no
    // part in. Each value must lie between 0 and 255.
    juce::MemoryBlock relayBlockOf (std::initializer_list<int> bytes)
    {
        juce::MemoryBlock block;

        // One byte is copied from the start of each int, which on a little-endian machine is its
        // low byte: 0xC7 is stored as C7 00 00 00 and only C7 is appended.
        for (auto b : bytes)
            block.append (&b, 1);

        return block;
    }
}

//==============================================================================
TEST (PeerTestRelay, encodesTheFramesAsBothEndsAgree)
{
    const juce::MemoryBlock payload ("0123456789", 10);
    const auto tcp = relayBytesOf (encodeRelayFrame (RelayFrame::traffic (RelayFrame::tcpMessage, "192.168.1.5", 17607, payload)));
    std::vector<int> expected { 0x03, 0x0B };

    for (auto c : juce::String ("192.168.1.5"))
        expected.push_back ((int) c);

    // The port follows the address with its high byte first: 17607 = 0x44 * 256 + 0xC7 = 17408 +
    // 199.
    expected.insert (expected.end(), { 0x44, 0xC7 });

    for (auto c : juce::String ("0123456789"))
        expected.push_back ((int) c);

    // 1 kind byte + 1 length byte + 11 of address + 2 of port + 10 of payload. The payload has no
    // length field: it is whatever remains after the port.
    EXPECT_EQ (tcp.size(), 25u);
    EXPECT_EQ (tcp, expected);

    // A port that does not fit 16 bits goes as 0
    for (const auto port : { 70000, -1 })
        EXPECT_EQ (relayBytesOf (encodeRelayFrame (RelayFrame::traffic (RelayFrame::unicastDatagram, "", port, {}))),
                   (std::vector<int> { 0x02, 0x00, 0x00, 0x00 })) << port;

    // A ports frame has no address and no length byte: after the kind come the UDP port and then
    // the TCP port, 18607 being 0x48AF. Swapping the two would still decode, so the exact bytes
    // are checked here.
    EXPECT_EQ (relayBytesOf (encodeRelayFrame (RelayFrame::portsFrame (17607, 18607))), (std::vector<int> { 0x04, 0x44, 0xC7, 0x48, 0xAF }));

    // The sixteen bytes all differ and rise from 00 to ff, so checking the first and the last also
    // shows that they are written in the order of the text.
    const juce::Uuid u ("00112233445566778899aabbccddeeff");
    const auto identity = relayBytesOf (encodeRelayFrame (RelayFrame::identityFrame (u)));
    // An assertion, because the lines below index up to byte 16: one kind byte and the 16 bytes of
    // the uuid.
    ASSERT_EQ (identity.size(), 17u);
    EXPECT_EQ (identity[0], 0x05);
    EXPECT_EQ (identity[1], 0x00);
    EXPECT_EQ (identity[16], 0xff);

    // An address longer than 255 bytes is cut, not refused
    const auto longAddress = juce::String::repeatedString ("7", 300);
    // With an empty payload the size shows the cut alone: 259 bytes, of which 255 are address, the
    // most that a one-byte length can state.
    const auto cut = encodeRelayFrame (RelayFrame::traffic (RelayFrame::broadcastDatagram, longAddress, 1, {}));
    ASSERT_EQ (cut.getSize(), 1u + 1u + 255u + 2u);
    EXPECT_EQ ((juce::uint8) cut[1], 255);
    // Decoding shows that the length byte and the cut text agree. Were the length taken from the
    // uncut text, the decoder would look for the port in the wrong place.
    const auto back = decodeRelayFrame (cut.getData(), cut.getSize());
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (back->address, longAddress.substring (0, 255));
}

TEST (PeerTestRelay, readsWhatTheRulesAllowAndRefusesTheRest)
{
    // The smallest traffic frame the decoder takes: an address length of 0, port 0x0050 = 80 and
    // no payload. Empty address and empty payload are both valid, so neither may be treated as a
    // failure to read.
    const auto minimal = relayBlockOf ({ 0x03, 0x00, 0x00, 0x50 });
    const auto tcp = decodeRelayFrame (minimal.getData(), minimal.getSize());
    ASSERT_TRUE (tcp.has_value());
    EXPECT_EQ (tcp->kind, RelayFrame::tcpMessage);
    EXPECT_EQ (tcp->address, "");
    EXPECT_EQ (tcp->port, 80);
    EXPECT_EQ (tcp->payload.getSize(), 0u);

    // Fixed bytes rather than an encoded frame, so a mistake made alike in encoder and decoder
    // could not cancel itself out.
    const auto ports = relayBlockOf ({ 0x04, 0x44, 0xC7, 0x48, 0xAF });
    const auto portsFrame = decodeRelayFrame (ports.getData(), ports.getSize());
    ASSERT_TRUE (portsFrame.has_value());
    EXPECT_EQ (portsFrame->udpPort, 17607);
    EXPECT_EQ (portsFrame->tcpPort, 18607);

    const juce::Uuid u ("00112233445566778899aabbccddeeff");
    const auto identity = encodeRelayFrame (RelayFrame::identityFrame (u));
    EXPECT_EQ (decodeRelayFrame (identity.getData(), identity.getSize())->uuid, u);

    // Address, port and payload all have content here, so an error in any offset would show up in
    // at least one of the three checks.
    const auto datagram = encodeRelayFrame (RelayFrame::traffic (RelayFrame::unicastDatagram, "198.18.0.2", 4000, juce::MemoryBlock ("abc", 3)));
    const auto read = decodeRelayFrame (datagram.getData(), datagram.getSize());
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->address, "198.18.0.2");
    EXPECT_EQ (read->port, 4000);
    EXPECT_EQ (read->payload, juce::MemoryBlock ("abc", 3));

    // The two unknown kinds are four bytes long, enough for a traffic frame with an empty address,
    // so the kind alone gets them refused. The frame that starts 0x02, 0x05 holds its whole
    // address but no port: 7 bytes where n = 5 calls for 9.
    const std::vector<juce::MemoryBlock> refused {
        {},
        relayBlockOf ({ 0x00, 0x00, 0x00, 0x00 }),                 // no such kind
        relayBlockOf ({ 0x06, 0x00, 0x00, 0x00 }),
        relayBlockOf ({ 0x01 }),                                   // traffic needs 2 bytes
        relayBlockOf ({ 0x02, 0x05, '1', '.', '2', '.', '3' }),    // shorter than n + 4
        relayBlockOf ({ 0x04, 0x44, 0xC7, 0x48, 0xAF, 0x00 }),     // kind 4 is 5 bytes exactly
        juce::MemoryBlock (identity.getData(), 16),                // kind 5 is 17 bytes exactly
    };

    for (const auto& frame : refused)
        EXPECT_FALSE (decodeRelayFrame (frame.getData(), frame.getSize()).has_value()) << frame.toBase64Encoding();
}

//==============================================================================
namespace
{
    // Keeps what the peer sends and never answers. A real relay replies to the identity with its
    // ports; here the peer stays without them until the test hands it a ports frame itself.
    struct SilentRelayLink : RelayLink
    {
        void sendFrame (const juce::MemoryBlock& frame) override
        {
            const std::lock_guard<std::mutex> hold (lock);
            frames.push_back (frame);
        }

        // Returns a copy made under the lock, so a test can walk through it while the peer goes on
        // sending.
        std::vector<juce::MemoryBlock> sent()
        {
            const std::lock_guard<std::mutex> hold (lock);
            return frames;
        }

        std::mutex lock;
        std::vector<juce::MemoryBlock> frames;
    };

    /** Counts what reaches the handlers, with the name of the thread it came on. */
    struct RelayInboxProbe
    {
        // Registers in the body, when every member the callback uses has been built, and
        // unregisters in the destructor before any of them goes. The peer must outlive the probe.
        explicit RelayInboxProbe (Peer& p) : peer (p)  { peer.addOSCMessageListener (&listener); }
        ~RelayInboxProbe()                             { peer.removeOSCMessageListener (&listener); }

        Peer& peer;
        std::mutex lock;
        juce::StringArray threads;

        Peer::OSCMessageListener listener { peer, [this] (const OSCMessage& m, const Address&, Peer::Protocol)
        {
            // Leaves out the peer's other OSC traffic, so the count is of probe messages alone.
            if (m.getAddressPattern().toString() != "/relay-probe")
                return;

            const std::lock_guard<std::mutex> hold (lock);
            // JUCE returns null here for a thread it did not start, the message thread included,
            // so the name tells a delivery on the inbox's thread from one made elsewhere.
            auto* thread = juce::Thread::getCurrentThread();
            threads.add (thread != nullptr ? thread->getThreadName() : juce::String ("(not a juce thread)"));
        } };

        int count()
        {
            const std::lock_guard<std::mutex> hold (lock);
            return threads.size();
        }
    };

    // The address must match the one RelayInboxProbe filters on, or a test would count nothing and
    // those that expect zero would pass for the wrong reason.
    juce::MemoryBlock relayProbeMessage()
    {
        OSCMessage m (juce::OSCAddressPattern ("/relay-probe"));
        return m.toBytes();
    }
}

TEST (PeerTestRelay, inboxDropsUntilALinkIsAttachedAndStopsWithThePeer)
{
    peertest::ChosenInterfaces machine;
    peertest::PluginPeerDouble peer;
    RelayInboxProbe probe (peer);
    auto& inbox = peer.getRelayInbox();
    // The peer's own sender name gets a message past the check on strangers, so a probe that fails
    // to arrive was dropped by the inbox itself.
    const Address self (Peer::localSenderHost, 1);

    EXPECT_EQ (inbox.getThreadName(), "Peer relay inbox");
    EXPECT_FALSE (inbox.isRunning());
    // Posted with no link attached, so it is dropped, not queued: were it kept, the count would
    // reach 2 once the inbox runs, and the last check of this test expects 1.
    inbox.post (relayProbeMessage(), self);
    peertest::pumpFor (100);
    EXPECT_EQ (probe.count(), 0);

    // Stopping a thread that never ran returns at once
    const auto before = juce::Time::getMillisecondCounter();
    // The difference of the unsigned millisecond counters stays right even if the counter wraps
    // between the two readings.
    inbox.stop();
    EXPECT_LT (juce::Time::getMillisecondCounter() - before, 1000u);

    SilentRelayLink link;
    // The link is attached before start, so that the peer comes up relayed; from then on the inbox
    // both runs and accepts.
    peer.attachRelayLink (link);
    peer.start();
    EXPECT_TRUE (inbox.isRunning());
    EXPECT_TRUE (inbox.isAccepting());

    inbox.post (relayProbeMessage(), self);
    ASSERT_TRUE (peertest::pumpUntil ([&] { return probe.count() == 1; }, 5000));
    EXPECT_EQ (probe.threads[0], "Peer relay inbox");

    // Without the relay's ports the peer announces nothing, only who it is
    ASSERT_TRUE (peertest::pumpUntil ([&] { return link.sent().size() >= 2; }, 5000));
    // Two frames have been sent by now, so the identity is repeated while no ports come back.
    // Being started is not enough to be ready: that takes the relay's ports.
    EXPECT_FALSE (peer.isReady());

    for (const auto& frame : link.sent())
        EXPECT_EQ (relayBytesOf (frame), relayBytesOf (encodeRelayFrame (RelayFrame::identityFrame (peer.getUuid()))));

    // Plays the relay's answer to the identity. The frame takes effect within the call, so the
    // checks below need no waiting, and the peer gives out the relay's ports as its own.
    const auto ports = encodeRelayFrame (RelayFrame::portsFrame (17607, 18607));
    peer.handleRelayFrame (ports.getData(), ports.getSize());
    EXPECT_TRUE (peer.isReady());
    EXPECT_EQ (peer.getUnicastPort(), 17607);
    EXPECT_EQ (peer.getTcpPort(), 18607);
    // This address was never introduced to the peer: while it is relayed, a path counts as USB
    // without the address having been seen before.
    EXPECT_TRUE (peer.isUsbPath ("192.168.1.20"));

    // Stop ends the inbox and detaches the link as well, and with the link go the ports: the
    // unicast port is back at -1.
    peer.stop();
    EXPECT_FALSE (inbox.isRunning());
    EXPECT_FALSE (inbox.isAccepting());
    EXPECT_FALSE (peer.isRelayed());
    EXPECT_EQ (peer.getUnicastPort(), -1);

    // A post after the stop must be dropped like the one before the start. The count stays at the
    // single message delivered in between.
    inbox.post (relayProbeMessage(), self);
    peertest::pumpFor (100);
    EXPECT_EQ (probe.count(), 1);
}

TEST (PeerTestRelay, trafficFromTheRelayNeverPassesForThePeerItself)
{
    peertest::ChosenInterfaces machine;
    peertest::PluginPeerDouble peer;
    RelayInboxProbe probe (peer);
    SilentRelayLink link;
    peer.attachRelayLink (link);
    peer.start();

    // The ports make the peer ready first, so that the frames below meet a peer in normal
    // operation and are not turned away for lack of a running link.
    const auto ports = encodeRelayFrame (RelayFrame::portsFrame (17607, 18607));
    peer.handleRelayFrame (ports.getData(), ports.getSize());
    ASSERT_TRUE (peer.isReady());

    // A relay says who sent what it received on the network: the name this peer gives its own messages is none
    // of those, and what comes with it is a stranger's, not the peer's own (which every check lets through).
    // Each forged frame is followed by the same message from a plain stranger, dropped and counted: the inbox
    // keeps their order, so once that count is reached the forged one has been handled too.
    const auto before = peer.getDroppedFromStrangersCount();
    juce::int64 strangers = 0;

    // Both kinds are tried because the peer tells TCP from UDP when it judges a sender. Each pass
    // adds one plain stranger, so the wait below is for a rise of 2 over the count taken before.
    for (const auto kind : { RelayFrame::tcpMessage, RelayFrame::unicastDatagram })
    {
        for (const auto& host : { Peer::localSenderHost, juce::String ("198.18.0.2") })
        {
            const auto frame = encodeRelayFrame (RelayFrame::traffic (kind, host, 18700, relayProbeMessage()));
            peer.handleRelayFrame (frame.getData(), frame.getSize());
        }

        ++strangers;
    }

    ASSERT_TRUE (peertest::pumpUntil ([&] { return peer.getDroppedFromStrangersCount() - before >= strangers; }, 5000));
    EXPECT_EQ (probe.count(), 0);

    peer.stop();
}

//==============================================================================
namespace
{
    constexpr int relayTestTimeoutMs = 8000;

    // Tries 100 ports, from to from + 99, with the check the caller passes in for UDP or TCP, and
    // returns -1 if none is free. The port is found but not reserved; it is held only once open
    // has bound it.
    int firstFreeRelayPort (int from, bool (*isFree) (int))
    {
        for (int port = from; port < from + 100; ++port)
            if (isFree (port))
                return port;

        return -1;
    }

    /** The computer's side of a USB relay as the bridge keeps one per device: real sockets on the LAN, and frames
        to and from the peer it carries. It greets over TCP as the peer it learnt from the identity frame. */
    struct SocketRelay : RelayLink
    {
        // Wires the way from the network to the peer: each socket's messages go to forward under
        // the kind that socket stands for. The callbacks capture this, so the relay must stay
        // where it is while its sockets are open.
        explicit SocketRelay (Peer& p) : peer (p)
        {
            discovery.setGroupPort (Peer::getBroadcastPort());
            unicast.setGroupPort (Peer::getBroadcastPort());

            discovery.onMessage = [this] (juce::MemoryBlock&& bytes, const Address& sender) { forward (RelayFrame::broadcastDatagram, bytes, sender); };
            unicast.onMessage = [this] (juce::MemoryBlock&& bytes, const Address& sender)   { forward (RelayFrame::unicastDatagram, bytes, sender); };
            tcp.onMessage = [this] (juce::MemoryBlock&& bytes, const Address& sender)       { forward (RelayFrame::tcpMessage, bytes, sender); };
            tcp.makeGreeting = [this] (const Address&)
            {
                // The greeting reads carried when a connection is made, while sendFrame may be
                // writing it, hence the lock. Before the first identity frame it would hold the
                // null uuid.
                const std::lock_guard<std::mutex> hold (lock);
                return PathHelloMessage (carried, true).toBytes();
            };
        }

        bool open()
        {
            // The two ranges start 1000 apart and are 100 long, so they cannot overlap: with a
            // broadcast port of 17606 the UDP search begins at 17906 and the TCP search at 18906.
            // Call open before the peer starts, since the answer to its identity carries these
            // ports.
            udpPort = firstFreeRelayPort (Peer::getBroadcastPort() + 300, isUdpPortFree);
            tcpPort = firstFreeRelayPort (Peer::getBroadcastPort() + 1300, isTcpPortFree);
            return discovery.bind (Peer::getBroadcastPort()) && unicast.bind (udpPort) && tcp.createListener (tcpPort);
        }

        void close()
        {
            tcp.shutdown();
            unicast.shutdown();
            discovery.shutdown();
        }

        // The way from the peer to the network. Frames that do not decode are dropped without
        // being counted; the others are counted by kind and then sent from the socket that belongs
        // to the kind.
        void sendFrame (const juce::MemoryBlock& bytes) override
        {
            auto frame = decodeRelayFrame (bytes.getData(), bytes.getSize());

            if (! frame.has_value())
                return;

            ++fromPeer[frame->kind];

            switch (frame->kind)
            {
                case RelayFrame::identity:
                {
                    {
                        // The inner scope frees the lock before the peer is called below. The
                        // mutex is not recursive, so a call that came back here or to the greeting
                        // on the same thread would otherwise hang.
                        const std::lock_guard<std::mutex> hold (lock);
                        carried = frame->uuid;
                    }

                    // Answered on each identity, so a peer that repeats it gets the ports again.
                    const auto ports = encodeRelayFrame (RelayFrame::portsFrame (udpPort, tcpPort));
                    peer.handleRelayFrame (ports.getData(), ports.getSize());
                    break;
                }

                // A broadcast goes out with an empty address and ignores the one in the frame; the
                // other two kinds go to the host and port the peer wrote in it.
                case RelayFrame::broadcastDatagram: discovery.send (std::move (frame->payload), Address()); break;
                case RelayFrame::unicastDatagram:   unicast.send (std::move (frame->payload), Address (frame->address, frame->port)); break;
                case RelayFrame::tcpMessage:        tcp.send (std::move (frame->payload), Address (frame->address, frame->port)); break;
                default: break;
            }
        }

        // Carries the sender's host and port along with the bytes. Without them the peer could not
        // tell who a message is from, as it sees the relay and no socket of its own.
        void forward (RelayFrame::Kind kind, const juce::MemoryBlock& bytes, const Address& sender)
        {
            ++toPeer[kind];
            const auto frame = encodeRelayFrame (RelayFrame::traffic (kind, sender.host, sender.port, bytes));
            peer.handleRelayFrame (frame.getData(), frame.getSize());
        }

        Peer& peer;
        std::mutex lock;
        juce::Uuid carried = juce::Uuid::null();
        int udpPort = -1;
        int tcpPort = -1;
        // Indexed by frame kind, the highest of which is 5, so slot 0 stays empty. Atomic because
        // the counts rise during traffic while the test reads them.
        std::atomic<int> fromPeer[6] {};
        std::atomic<int> toPeer[6] {};

        // The sockets are declared last and so destroyed first, while the peer reference, the lock
        // and the counters that their callbacks use still exist.
        UdpSocket discovery { std::make_unique<UdpSocketFactory<JuceUdpSocketT<1>>>() };
        UdpSocket unicast { std::make_unique<UdpSocketFactory<JuceUdpSocketT<1>>>() };
        TcpSocket tcp { std::make_unique<TcpSocketFactory<JuceTcpSocket>>() };
    };

    /** MIDI that reached a peer, by sender and transport. */
    struct RelayMidiLog
    {
        explicit RelayMidiLog (Peer& p) : peer (p)     { peer.addOSCMessageListener (&listener); }
        ~RelayMidiLog()                                { peer.removeOSCMessageListener (&listener); }

        Peer& peer;
        std::mutex lock;
        std::vector<std::tuple<juce::Uuid, int, Peer::Protocol>> received;    // sender, note, transport

        // The sender is looked up on arrival and with its protocol, since a peer has one port for
        // UDP and another for TCP. The lookup comes before the lock, so the log's lock is not held
        // during a call into the peer.
        Peer::OSCMessageListener listener { peer, [this] (const OSCMessage& m, const Address& sender, Peer::Protocol protocol)
        {
            if (auto midi = MidiMessage::fromOSCMessage (m))
            {
                const auto from = peer.findPeerByAddress (sender, protocol);
                const std::lock_guard<std::mutex> hold (lock);
                received.emplace_back (from, midi->getMidiMessage().getNoteNumber(), protocol);
            }
        } };

        // Sender, note and transport must all match, so a note that came by the other transport or
        // from an unknown address does not count.
        bool has (const juce::Uuid& from, int note, Peer::Protocol protocol)
        {
            const std::lock_guard<std::mutex> hold (lock);
            return std::find (received.begin(), received.end(), std::make_tuple (from, note, protocol)) != received.end();
        }
    };

    struct RelayQuitWatch : Peer::PeerDisconnectedListener
    {
        void peerDisconnected (const juce::Uuid& u) override    { gone.push_back (u); }
        std::vector<juce::Uuid> gone;
    };

    // Makes the peer's own three sockets readable from the test, which checks that they stayed
    // idle.
    struct RelayedPluginPeer : peertest::PluginPeerDouble
    {
        using Peer::discoverySocket;
        using Peer::unicastSocket;
        using Peer::tcpSocket;
    };

    // The note number is the only thing that differs between the messages, so it is what tells
    // them apart in the logs.
    MidiMessage relayNote (int note)
    {
        return MidiMessage (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
    }
}

TEST (PeerTestRelay, relayedPeerMeetsAndTalksToAPeerOnTheNetworkThroughFrames)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    // Locals are destroyed in reverse order: the logs unregister from peers that still exist, and
    // the relay goes before the peer it refers to.
    RelayedPluginPeer relayed;
    peertest::BridgePeerDouble onLan;
    SocketRelay relay (relayed);
    RelayMidiLog relayedLog (relayed), lanLog (onLan);
    RelayQuitWatch lanWatch;
    onLan.addPeerDisconnectedListener (&lanWatch);

    // The relay opens before the peer starts. An identity answered earlier would carry ports of
    // -1, which the encoder writes as 0.
    ASSERT_TRUE (relay.open());
    relayed.attachRelayLink (relay);
    relayed.start();
    onLan.start();

    ASSERT_TRUE (peertest::pumpUntil ([&] { return relayed.isReady() && onLan.isReady(); }, relayTestTimeoutMs));
    EXPECT_EQ (relayed.getUnicastPort(), relay.udpPort);
    EXPECT_EQ (relayed.getTcpPort(), relay.tcpPort);

    // Being ready concerns each peer alone; a definition in both directions shows that they have
    // met, which the notes below depend on.
    ASSERT_TRUE (peertest::pumpUntil ([&] { return relayed.hasDefinitionOf (onLan.getUuid()) && onLan.hasDefinitionOf (relayed.getUuid()); },
                                      relayTestTimeoutMs));

    // The peer on the LAN knows the relayed peer at the relay's ports, and the relayed peer sees every path as USB
    EXPECT_EQ (onLan.addressOf (relayed.getUuid()).udpPort, relay.udpPort);
    EXPECT_EQ (onLan.addressOf (relayed.getUuid()).tcpPort, relay.tcpPort);
    const auto paths = relayed.getPathsTo (onLan.getUuid());
    ASSERT_FALSE (paths.empty());
    EXPECT_TRUE (paths[0].isUsbLike());

    // TCP both ways, then datagrams both ways
    relayed.sendTo (relayNote (60), onLan.getUuid());
    onLan.sendTo (relayNote (61), relayed.getUuid());
    relayed.sendToAllUnreliable (relayNote (62));
    onLan.sendToAllUnreliable (relayNote (63));

    EXPECT_TRUE (peertest::pumpUntil ([&] { return lanLog.has (relayed.getUuid(), 60, Peer::Protocol::tcp); }, relayTestTimeoutMs));
    EXPECT_TRUE (peertest::pumpUntil ([&] { return relayedLog.has (onLan.getUuid(), 61, Peer::Protocol::tcp); }, relayTestTimeoutMs));
    EXPECT_TRUE (peertest::pumpUntil ([&] { return lanLog.has (relayed.getUuid(), 62, Peer::Protocol::udp); }, relayTestTimeoutMs));
    EXPECT_TRUE (peertest::pumpUntil ([&] { return relayedLog.has (onLan.getUuid(), 63, Peer::Protocol::udp); }, relayTestTimeoutMs));

    // Every kind went through frames, each way
    EXPECT_GE (relay.fromPeer[RelayFrame::identity].load(), 1);
    EXPECT_GE (relay.fromPeer[RelayFrame::broadcastDatagram].load(), 1);
    EXPECT_GE (relay.fromPeer[RelayFrame::unicastDatagram].load(), 1);
    EXPECT_GE (relay.fromPeer[RelayFrame::tcpMessage].load(), 1);
    EXPECT_GE (relay.toPeer[RelayFrame::broadcastDatagram].load(), 1);
    EXPECT_GE (relay.toPeer[RelayFrame::unicastDatagram].load(), 1);
    EXPECT_GE (relay.toPeer[RelayFrame::tcpMessage].load(), 1);

    // The relayed peer's own sockets were never bound: nothing reached it past the relay
    EXPECT_EQ (relayed.discoverySocket->getState(), UdpSocket::State::idle);
    EXPECT_EQ (relayed.unicastSocket->getState(), UdpSocket::State::idle);
    EXPECT_EQ (relayed.tcpSocket->getState(), TcpSocket::State::idle);

    // Its goodbye goes through the relay too, before stop detaches the link
    relayed.stop();
    EXPECT_FALSE (relayed.isRelayed());
    EXPECT_TRUE (peertest::pumpUntil ([&] { return ! lanWatch.gone.empty(); }, relayTestTimeoutMs));

    // The LAN peer stops before the relay closes, so the relay's sockets are still there for
    // whatever it sends on leaving.
    onLan.removePeerDisconnectedListener (&lanWatch);
    onLan.stop();
    relay.close();
}

TEST (PeerTestRelay, relayOpensDiscoveryAgainAfterABindThatFailedOnUnchangedInterfaces)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    // The interfaces are up, but joining the group fails on each of them at first (as while an adapter is still
    // coming up): the bind fails with the interface list it saw, which does not change after
    auto network = std::make_shared<net_test::FakeUdpNetwork>();
    // Only discovery runs on the fake network, where the test decides which interfaces can be
    // joined and can read what was written. Unicast and TCP use real sockets.
    PeerRelay::Sockets sockets;
    sockets.discovery = std::make_unique<net_test::FakeUdpSocketFactory> (network);
    sockets.unicast = std::make_unique<UdpSocketFactory<JuceUdpSocketT<1>>>();
    sockets.tcp = std::make_unique<TcpSocketFactory<JuceTcpSocket>>();

    // Frames meant for the device are thrown away, as this test looks only at what goes out to the
    // network.
    PeerRelay relay ([] (const juce::MemoryBlock&) {}, std::move (sockets));
    relay.start();
    ASSERT_TRUE (peertest::pumpUntil ([&] { return relay.isStarted(); }, relayTestTimeoutMs));
    // With no interface at all the bind would fail for another reason, and the list written below
    // would be empty and let nothing be joined.
    ASSERT_FALSE (getLocalIPv4Addresses().isEmpty());

    {
        const std::lock_guard<std::mutex> hold (network->lock);
        network->joinableInterfaces = getLocalIPv4Addresses();
    }

    // The device's discovery datagrams reach the network once the group can be joined
    ASSERT_TRUE (peertest::pumpUntil ([&] { return relay.getDiscoveryReopenCount() >= 1; }, 3 * PeerRelay::watchdogIntervalMs + 1000));

    // A broadcast needs no address, so the host is empty and the port 0; the payload only has to
    // be something that can be seen written.
    const auto announce = encodeRelayFrame (RelayFrame::traffic (RelayFrame::broadcastDatagram, {}, 0, relayProbeMessage()));
    EXPECT_TRUE (peertest::pumpUntil ([&]
    {
        // Handed over again on each pass, since a datagram that comes before the reopened socket
        // can send may be lost. One recorded write ends the wait.
        relay.handleLinkFrame (announce.getData(), announce.getSize());
        return ! network->getWrites().empty();
    }, relayTestTimeoutMs));

    relay.stop();
}
