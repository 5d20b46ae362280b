// A device on a USB link reaches the room through the bridge's relays. The device end is played by the test: it
// listens where the companion app would (127.0.0.1:17607), so the bridge's real loopback backend links to it, and
// speaks link and relay frames byte by byte. Peers on the private network are plain sockets or real peers.

#include "../gd_usblink/RawDevice.h"

#include <UsbRelays.h>

#include <gd_networking/OSCMessage.h>
#include <gd_networking/PathHelloMessage.h>
#include <gd_networking/Peer.h>

#include <TestSupport.h>

#include "../gd_networking/PeerTestDoubles.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>

using namespace usblink_test;

namespace
{
    constexpr int companionPort = 17607;
    const char* const lanHost = "198.18.0.1";

    int discoveryPort()     { return gd_networking::Peer::getBroadcastPort(); }

    /** A TCP listener on an IPv4 address; accept gives the connected socket or -1. */
    struct PlainListener
    {
        PlainListener (const char* host, int port)
        {
            fd = ::socket (AF_INET, SOCK_STREAM, 0);
            const int one = 1;
            ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one));
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons ((uint16_t) port);
            ::inet_pton (AF_INET, host, &address.sin_addr);
            bound = ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0 && ::listen (fd, 8) == 0;
        }

        ~PlainListener()    { close(); }

        void close()
        {
            if (fd >= 0)
                ::close (fd);

            fd = -1;
        }

        int accept (int timeoutMs)
        {
            pollfd p { fd, POLLIN, 0 };
            return ::poll (&p, 1, timeoutMs) == 1 ? ::accept (fd, nullptr, nullptr) : -1;
        }

        int fd = -1;
        bool bound = false;
    };

    int connectTo (const char* host, int port)
    {
        const auto fd = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons ((uint16_t) port);
        ::inet_pton (AF_INET, host, &address.sin_addr);

        if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
        {
            ::close (fd);
            return -1;
        }

        return fd;
    }

    /** A relay frame as the device reads it. */
    struct DeviceRelayFrame
    {
        int kind = 0;
        juce::String address;
        int port = 0;
        Bytes payload;
    };

    DeviceRelayFrame parseRelayFrame (const Bytes& b)
    {
        DeviceRelayFrame f;

        if (b.empty())
            return f;

        f.kind = b[0];

        if (f.kind >= 1 && f.kind <= 3 && b.size() >= 2 && b.size() >= (size_t) b[1] + 4)
        {
            const auto n = b[1];
            f.address = juce::String::fromUTF8 ((const char*) b.data() + 2, n);
            f.port = (b[2 + n] << 8) | b[3 + n];
            f.payload.assign (b.begin() + 4 + n, b.end());
        }
        else if (f.kind == 4 && b.size() == 5)
        {
            f.port = (b[1] << 8) | b[2];     // UDP
            f.payload = { b[3], b[4] };      // TCP, big-endian
        }

        return f;
    }

    Bytes relayTraffic (int kind, const juce::String& host, int port, const Bytes& payload)
    {
        Bytes b { (juce::uint8) kind, (juce::uint8) host.getNumBytesAsUTF8() };
        const auto h = bytesOf (host);
        b.insert (b.end(), h.begin(), h.end());
        b.push_back ((juce::uint8) (port >> 8));
        b.push_back ((juce::uint8) port);
        b.insert (b.end(), payload.begin(), payload.end());
        return b;
    }

    Bytes relayIdentity (const juce::Uuid& uuid)
    {
        Bytes b { 5 };
        b.insert (b.end(), uuid.getRawData(), uuid.getRawData() + 16);
        return b;
    }

    Bytes tcpFrame (const Bytes& payload)
    {
        const auto n = (juce::uint32) payload.size();
        Bytes b { (juce::uint8) (n >> 24), (juce::uint8) (n >> 16), (juce::uint8) (n >> 8), (juce::uint8) n };
        b.insert (b.end(), payload.begin(), payload.end());
        return b;
    }

    Bytes listenPortFrame (int port)
    {
        return tcpFrame ({ (juce::uint8) port, (juce::uint8) (port >> 8), 0, 0 });
    }

    /** The OSC addresses of every TCP frame read from a socket within the time. */
    juce::StringArray oscAddressesOn (RawDevice& socket, int timeoutMs, std::vector<Bytes>* payloads = nullptr)
    {
        juce::StringArray addresses;
        Bytes buffer;
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        while (juce::Time::getMillisecondCounterHiRes() < end)
        {
            auto more = socket.readRaw (65536, 20);
            buffer.insert (buffer.end(), more.begin(), more.end());

            while (buffer.size() >= 4)
            {
                const auto n = ((size_t) buffer[0] << 24) | ((size_t) buffer[1] << 16) | ((size_t) buffer[2] << 8) | buffer[3];

                if (buffer.size() < n + 4)
                    break;

                const Bytes payload (buffer.begin() + 4, buffer.begin() + 4 + (long) n);
                buffer.erase (buffer.begin(), buffer.begin() + 4 + (long) n);

                if (payloads != nullptr)
                    payloads->push_back (payload);

                if (auto m = gd_networking::OSCMessage::tryFromBytes (payload.data(), payload.size()))
                    addresses.add (m->getAddressPattern().toString());
            }
        }

        return addresses;
    }

    gd_usblink::HostSettings loopbackHost()
    {
        gd_usblink::HostSettings settings;
        settings.localHello = { "studio", "Linux", "GLIMMERDOVE", "0.8.3" };
        settings.port = companionPort;
        settings.useUsbmux = false;
        settings.useLoopbackTcp = true;
        settings.linkOptions = { 250, 3000, 0 };
        return settings;
    }

    const juce::String appHello = R"({"name":"tablet","platform":"x","app":"Fingerloom","appVersion":"2.0","protocol":1})";

    /** The bridge side (host and relays) and the device end of its one link. */
    struct RelayRig
    {
        explicit RelayRig (gd_networking::Peer* bridgePeer = nullptr) : relays (host, bridgePeer)
        {
            host.start();
            const auto accepted = app.accept (3000);
            hostConnected = accepted >= 0;
            device = std::make_unique<RawDevice> (accepted);
        }

        ~RelayRig()
        {
            host.stop();
        }

        /** The next relay frame that reaches the device, skipping the link's own frames. */
        DeviceRelayFrame nextRelayFrame (int timeoutMs, int wantedKind)
        {
            const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

            for (;;)
            {
                const auto left = (int) (end - juce::Time::getMillisecondCounterHiRes());

                if (left <= 0)
                    return {};

                // Posted activations and removals run on this, the message thread
                tavo_test::runMessageLoopFor (1);
                const auto frame = device->readFrame (juce::jmin (left, 20));

                if (frame.kind == 4)
                    if (auto relayFrame = parseRelayFrame (frame.payload); relayFrame.kind == wantedKind)
                        return relayFrame;
            }
        }

        void sendRelay (const Bytes& relayFrame)     { device->write (frameBytes (4, relayFrame)); }

        /** Runs the message loop until the condition holds or the time is up, while the device answers the
            link's pings as the app does: a link whose far end is silent for longer than its timeout closes. */
        bool runKeepingLinkAlive (const std::function<bool()>& condition, int timeoutMs)
        {
            const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
            auto nextPong = 0.0;

            while (! condition())
            {
                const auto now = juce::Time::getMillisecondCounterHiRes();

                if (now >= end)
                    return false;

                if (now >= nextPong)
                {
                    device->write (frameBytes (3, {}));
                    nextPong = now + pongIntervalMs;
                }

                tavo_test::runMessageLoopFor (10);
            }

            return true;
        }

        static constexpr double pongIntervalMs = 250.0;

        /** Says the app's hello and waits for the relay to start, answering the link's pings meanwhile: a start
            that comes late on a loaded machine must not race the link's own time-out. A failure tells which step
            never happened. */
        testing::AssertionResult helloAndAwaitStartedRelay (int timeoutMs = 10000)
        {
            device->write (frameBytes (1, bytesOf (appHello)));

            if (runKeepingLinkAlive ([this] { return relay() != nullptr && relay()->isStarted(); }, timeoutMs))
                return testing::AssertionSuccess();

            return testing::AssertionFailure() << "no relay started within " << timeoutMs << " ms: the app's listener "
                                               << (app.bound ? "was" : "was not") << " bound and "
                                               << (hostConnected ? "was" : "was not") << " reached, "
                                               << host.getNumLinks() << " link(s), " << countRelays() << " relay(s)";
        }

        int countRelays()                             { return (int) relays.getNumEntries(); }

        gd_networking::PeerRelay* relay()
        {
            gd_networking::PeerRelay* found = nullptr;
            relays.forEachRelay ([&] (gd_usblink::Link&, gd_networking::PeerRelay& r) { found = &r; });
            return found;
        }

        PlainListener app { "127.0.0.1", companionPort };
        gd_usblink::Host host { loopbackHost() };
        UsbRelays relays;
        std::unique_ptr<RawDevice> device;
        bool hostConnected = false;
    };

    bool interfaceCommand (const juce::String& command)
    {
        return std::system (command.toRawUTF8()) == 0;
    }

    /** A second computer on the LAN: a network namespace of its own, cabled to this one by a veth pair (usbtest0
        here, usbtest1 with 198.51.100.2/24 there), with a TCP listener at the given port. Only the thread that
        makes it enters the namespace; the listener and the namespace outlive that thread. */
    struct FarHost
    {
        static constexpr const char* address = "198.51.100.2";
        static constexpr const char* cable = "usbtest0";

        explicit FarHost (int port)
        {
            std::thread maker ([this, port]
            {
                if (::unshare (CLONE_NEWNET) != 0)
                    return;

                const auto command = juce::String ("ip link add usbtest1 type veth peer name ") + cable + " netns "
                                   + juce::String ((int) ::getpid())
                                   + " && ip link set lo up && ip addr add " + address + "/24 dev usbtest1 && ip link set usbtest1 up";

                if (std::system (command.toRawUTF8()) == 0)
                    listener = std::make_unique<PlainListener> (address, port);
            });
            maker.join();
        }

        ~FarHost()
        {
            listener.reset();
            std::system ((juce::String ("ip link del ") + cable + " 2>/dev/null").toRawUTF8());
        }

        bool isReady() const        { return listener != nullptr && listener->bound; }

        std::unique_ptr<PlainListener> listener;
    };

    /** The address of a connected socket's far end. */
    juce::String peerAddressOf (int fd)
    {
        sockaddr_in address {};
        socklen_t length = sizeof (address);
        char text[INET_ADDRSTRLEN] = {};

        if (::getpeername (fd, reinterpret_cast<sockaddr*> (&address), &length) != 0
            || ::inet_ntop (AF_INET, &address.sin_addr, text, sizeof (text)) == nullptr)
            return {};

        return text;
    }
}

//==============================================================================
TEST (UsbRelays, startOnlyForAProtocolOneHelloAndAnswerTheIdentityWithTheirBoundPorts)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    RelayRig rig;
    ASSERT_TRUE (rig.app.bound);

    // A hello without the protocol gets no sockets on this computer
    rig.device->write (frameBytes (1, bytesOf (R"({"name":"tablet","app":"Fingerloom"})")));
    const auto uuid = juce::Uuid();
    rig.sendRelay (relayIdentity (uuid));
    EXPECT_EQ (rig.nextRelayFrame (1500, 4).kind, 0);
    ASSERT_NE (rig.relay(), nullptr);
    EXPECT_FALSE (rig.relay()->isStarted());

    // A null identity first: ports answered, but no greeting yet
    ASSERT_TRUE (rig.helloAndAwaitStartedRelay());
    rig.sendRelay (relayIdentity (juce::Uuid::null()));
    const auto ports = rig.nextRelayFrame (2000, 4);
    ASSERT_EQ (ports.kind, 4);
    const auto udpPort = ports.port;
    const auto tcpPort = (ports.payload[0] << 8) | ports.payload[1];
    EXPECT_EQ (udpPort, rig.relay()->getUnicastPort());
    EXPECT_EQ (tcpPort, rig.relay()->getTcpPort());
    EXPECT_GE (udpPort, discoveryPort() + 1);
    EXPECT_LE (udpPort, discoveryPort() + 255);
    EXPECT_GE (tcpPort, discoveryPort() + 1001);
    EXPECT_LE (tcpPort, discoveryPort() + 1255);

    RawDevice early (connectTo (lanHost, tcpPort));
    early.write (listenPortFrame (discoveryPort() + 1200));
    EXPECT_FALSE (oscAddressesOn (early, 400).contains ("/path-hello"));

    // The real identity: one ports frame, and later connections greet as the device
    rig.sendRelay (relayIdentity (uuid));
    EXPECT_EQ (rig.nextRelayFrame (2000, 4).kind, 4);
    EXPECT_EQ (rig.nextRelayFrame (300, 4).kind, 0);

    RawDevice later (connectTo (lanHost, tcpPort));
    later.write (listenPortFrame (discoveryPort() + 1201));
    std::vector<Bytes> payloads;
    EXPECT_TRUE (oscAddressesOn (later, 1000, &payloads).contains ("/path-hello"));

    for (auto& p : payloads)
        if (auto m = gd_networking::OSCMessage::tryFromBytes (p.data(), p.size()))
            if (auto hello = gd_networking::PathHelloMessage::fromOSCMessage (*m))
            {
                EXPECT_EQ (hello->getUuid(), uuid);
                EXPECT_TRUE (hello->isUsb());
            }

    // The unicast socket really is at the announced port: a datagram to it reaches the device with its sender
    juce::DatagramSocket udp;
    ASSERT_TRUE (udp.bindToPort (discoveryPort() + 250, lanHost));
    udp.write (lanHost, udpPort, "ping!", 5);
    const auto datagram = rig.nextRelayFrame (2000, 2);
    EXPECT_EQ (datagram.address, lanHost);
    EXPECT_EQ (datagram.port, discoveryPort() + 250);
    EXPECT_EQ (datagram.payload, bytesOf ("ping!"));
}

TEST (UsbRelays, carryAPeersAnnounceToTheDeviceAndTellTheDevicesTcpPeersWhenItGoes)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    RelayRig rig;
    ASSERT_TRUE (rig.helloAndAwaitStartedRelay());

    // A datagram to the discovery port from a second host on the LAN reaches the device as kind 1, with its sender
    juce::DatagramSocket lanPeer;
    ASSERT_TRUE (lanPeer.bindToPort (discoveryPort() + 240, "198.18.0.2"));
    const auto announce = gd_networking::OSCMessage (juce::OSCAddressPattern ("/announce")).toBytes();
    lanPeer.write ("198.18.0.1", discoveryPort(), announce.getData(), (int) announce.getSize());
    const auto heard = rig.nextRelayFrame (3000, 1);
    EXPECT_EQ (heard.address, "198.18.0.2");
    EXPECT_EQ (heard.port, discoveryPort() + 240);
    EXPECT_EQ (heard.payload, Bytes ((const juce::uint8*) announce.getData(), (const juce::uint8*) announce.getData() + announce.getSize()));

    // The device speaks TCP to two peers; a third is never spoken to; destinations off the peer protocol's ports
    // or off this computer's subnets are refused
    PlainListener first (lanHost, discoveryPort() + 1100), second (lanHost, discoveryPort() + 1101),
                  silent (lanHost, discoveryPort() + 1102), offProtocol (lanHost, discoveryPort() + 500);
    rig.sendRelay (relayTraffic (3, lanHost, discoveryPort() + 1100, bytesOf ("one")));
    rig.sendRelay (relayTraffic (3, lanHost, discoveryPort() + 1101, bytesOf ("two")));
    rig.sendRelay (relayTraffic (3, lanHost, discoveryPort() + 500, bytesOf ("sneaky")));
    rig.sendRelay (relayTraffic (3, "203.0.113.9", discoveryPort() + 1100, bytesOf ("far")));
    rig.sendRelay (relayTraffic (2, lanHost, discoveryPort() + 700, bytesOf ("far")));

    RawDevice toFirst (first.accept (3000)), toSecond (second.accept (3000));
    EXPECT_EQ (offProtocol.accept (300), -1);
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return rig.relay()->getRefusedFrameCount() == 3; }, 2000));
    EXPECT_EQ (rig.relay()->getTcpDestinations().size(), 2u);

    std::vector<Bytes> firstPayloads;
    oscAddressesOn (toFirst, 300, &firstPayloads);
    EXPECT_NE (std::find (firstPayloads.begin(), firstPayloads.end(), bytesOf ("one")), firstPayloads.end());

    // The cable comes out, and the app stops listening
    rig.app.close();
    rig.device->closeNow();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return rig.countRelays() == 0; }, 5000));

    EXPECT_TRUE (oscAddressesOn (toFirst, 1000).contains ("/quit"));
    EXPECT_TRUE (oscAddressesOn (toSecond, 1000).contains ("/quit"));
    EXPECT_EQ (silent.accept (100), -1);
}

TEST (UsbRelays, reopenDiscoveryWithinAboutASecondOfANewInterfaceAndNeverWithoutOne)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    RelayRig rig;
    ASSERT_TRUE (rig.helloAndAwaitStartedRelay());

    // The device answers the link's pings meanwhile: silent for longer than the link's timeout of 3 s, it would
    // lose its link, and the relay with it, before the new interface is seen
    rig.runKeepingLinkAlive ([] { return false; }, 2200);
    ASSERT_NE (rig.relay(), nullptr);
    EXPECT_EQ (rig.relay()->getDiscoveryReopenCount(), 0);

    ASSERT_TRUE (interfaceCommand ("ip link add usbtest0 type veth peer name usbtest1 && ip addr add 198.51.100.1/24 dev usbtest0 "
                                   "&& ip link set usbtest0 up && ip link set usbtest1 up"));
    const auto added = juce::Time::getMillisecondCounterHiRes();
    const auto reopened = rig.runKeepingLinkAlive ([&]
    {
        const auto* relay = rig.relay();
        return relay != nullptr && relay->getDiscoveryReopenCount() == 1;
    }, 3000);
    const auto tookMs = juce::Time::getMillisecondCounterHiRes() - added;
    interfaceCommand ("ip link del usbtest0");

    EXPECT_TRUE (reopened);
    EXPECT_LT (tookMs, 2000.0);
    ASSERT_NE (rig.relay(), nullptr);
    EXPECT_EQ (rig.relay()->getDiscoveryReopenCount(), 1);
}

TEST (UsbRelays, leaveNoEntryForALinkThatClosesAtOnce)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    RelayRig rig;
    rig.app.close();
    rig.device->write (frameBytes (1, bytesOf (appHello)));
    rig.device->closeNow();

    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return rig.countRelays() == 0 && rig.host.getNumLinks() <= 1; }, 5000));
    tavo_test::runMessageLoopFor (300);
    EXPECT_EQ (rig.countRelays(), 0);
}

TEST (UsbRelays, refuseAnIdentityThatBelongsToAPeerOnAnotherPath)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    gd_networking::peertest::BridgePeerDouble bridgePeer;
    gd_networking::peertest::PluginPeerDouble lanPeer;
    bridgePeer.start();
    lanPeer.start();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return bridgePeer.isKnownPeer (lanPeer.getUuid()); }, 20000));

    RelayRig rig (&bridgePeer);
    ASSERT_TRUE (rig.helloAndAwaitStartedRelay());

    struct Claim { const char* name; juce::Uuid uuid; bool answered; };

    for (const auto& claim : { Claim { "the bridge's own uuid", bridgePeer.getUuid(), false },
                               Claim { "a peer met on the LAN", lanPeer.getUuid(), false },
                               Claim { "a uuid nobody holds", juce::Uuid(), true } })
    {
        rig.sendRelay (relayIdentity (claim.uuid));
        EXPECT_EQ (rig.nextRelayFrame (claim.answered ? 2000 : 500, 4).kind == 4, claim.answered) << claim.name;
        EXPECT_EQ (rig.relay()->getDeviceUuid() == claim.uuid, claim.answered) << claim.name;
    }

    EXPECT_EQ (rig.relay()->getRefusedFrameCount(), 2);
}

TEST (UsbRelays, reachAPeerOnAnotherComputerAgainAfterThisComputersAddressChanges)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    RelayRig rig;
    ASSERT_TRUE (rig.helloAndAwaitStartedRelay());

    const auto peerPort = discoveryPort() + 1100;
    FarHost far (peerPort);
    ASSERT_TRUE (far.isReady());
    ASSERT_TRUE (interfaceCommand ("ip addr add 198.51.100.1/24 dev usbtest0 && ip link set usbtest0 up"));
    ASSERT_TRUE (rig.runKeepingLinkAlive ([&] { return rig.relay()->getDiscoveryReopenCount() == 1; }, 3000));

    // The device plays a note to the peer over there, through a connection from this computer's first address
    rig.sendRelay (relayTraffic (3, FarHost::address, peerPort, bytesOf ("note-on")));
    const auto first = far.listener->accept (3000);
    ASSERT_EQ (peerAddressOf (first), "198.51.100.1");
    RawDevice fromOldAddress (first);
    std::vector<Bytes> payloads;
    oscAddressesOn (fromOldAddress, 300, &payloads);
    ASSERT_NE (std::find (payloads.begin(), payloads.end(), bytesOf ("note-on")), payloads.end());

    // The network hands this computer a new address; the device's next message, the note's end, must get there.
    // A look at the interfaces between the two commands reopens once more: the reopen after the second is awaited
    ASSERT_TRUE (interfaceCommand ("ip addr del 198.51.100.1/24 dev usbtest0 && ip addr add 198.51.100.7/24 dev usbtest0"));
    ASSERT_TRUE (rig.runKeepingLinkAlive ([&] { return rig.relay()->getDiscoveryReopenCount() >= 2; }, 3000));
    rig.runKeepingLinkAlive ([] { return false; }, 1500);
    rig.sendRelay (relayTraffic (3, FarHost::address, peerPort, bytesOf ("note-off")));

    payloads.clear();
    const auto second = far.listener->accept (3000);
    oscAddressesOn (fromOldAddress, 100, &payloads);

    if (second >= 0)
    {
        EXPECT_EQ (peerAddressOf (second), "198.51.100.7");
        RawDevice fromNewAddress (second);
        oscAddressesOn (fromNewAddress, 1000, &payloads);
    }

    EXPECT_NE (std::find (payloads.begin(), payloads.end(), bytesOf ("note-off")), payloads.end())
        << "the note's end reached the peer over no connection; a connection from the new address: " << (second >= 0);
}
