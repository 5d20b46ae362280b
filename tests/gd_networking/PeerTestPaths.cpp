// Paths to a peer: which address is used, when it switches, what a hello may
// change, and when silence is reported. No socket is opened; the interface
// list and the clock are the test's own.

#include "PeerTestDoubles.h"
#include "PeerTestSupport.h"

using namespace gd_networking;

namespace
{
    // Both times are on the same clock as the now given to choosePathIndex: now - 100 means heard
    // 100 ms ago, and a since of now - 1500 means unbroken traffic for 1500 ms.
    PeerPath path (const char* address, juce::int64 lastHeard, juce::int64 since, bool usb = false, bool peerSaysUsb = false)
    {
        PeerPath p;
        p.address = address;
        p.lastHeardMs = lastHeard;
        p.sinceMs = since;
        p.usb = usb;
        p.peerSaysUsb = peerSaysUsb;
        return p;
    }

    // A peer driven by hand: time stands still until a test moves now, and the listener callbacks
    // are kept in vectors for the test to compare.
    class PathPeer : public peertest::PluginPeerDouble, public Peer::PeerPathChangedListener
    {
    public:
        using Peer::beginMeeting;
        using Peer::handleTcpMessage;

        PathPeer()
        {
            // The lambda reads the member at each call, so assigning now is enough to move the
            // peer's clock.
            wallClock = [this] { return now; };
            addPeerPathChangedListener (this);
        }

        // Runs before the vectors and the base peer are destroyed, so the listener is taken off
        // while both still exist.
        ~PathPeer() override    { removePeerPathChangedListener (this); }

        void peerPathChanged (const juce::Uuid&, const PeerPath& p) override   { changes.push_back (p.address); }
        void peerMessagesMayBeLost (const juce::Uuid& u) override               { lost.push_back (u); }

        // Moves the clock to t before announcing, so the time passed in and the time the peer
        // reads agree.
        void announceFrom (const juce::Uuid& u, const juce::String& host, juce::int64 t)
        {
            now = t;
            handleAnnounce (u, host, 17607, 18607, 1, t, false);
        }

        // Takes a peer from unknown to met: the announce gives it a path, then the meeting begins,
        // and the definition arrives last. The silence test needs this state and asserts it
        // through hasDefinitionOf.
        void meet (const juce::Uuid& u, const juce::String& host)
        {
            handleAnnounce (u, host, 17607, 18607, 1, now, false);
            beginMeeting (u, false);
            PeerVersion v;
            v.name = "TAVO";
            handleDefinition (DefinitionMessage (v, 1), u);
        }

        juce::int64 now = 2000000;
        std::vector<juce::String> changes;
        std::vector<juce::Uuid> lost;
    };

    // Both current and expected are indexes into paths, with -1 for no path.
    struct ChoiceCase
    {
        const char* what;
        std::vector<PeerPath> paths;
        int current;
        int expected;
    };
}

TEST (PeerTestPaths, choosesTheLiveUsbPathAndKeepsALiveLanPathOtherwise)
{
    constexpr juce::int64 now = 100000;

    // The rows sit close to the limits. With the LAN path live, a USB path unbroken for 1400 ms
    // has to wait and one at 1500 ms takes over. A LAN path last heard 3001 ms ago counts as
    // silent, and then the one heard 2000 ms ago beats the one at 2500. A path that is USB only by
    // the peer's word gets no such right to displace a live one.
    const ChoiceCase cases[] = {
        { "no paths", {}, -1, -1 },
        { "live USB current stays",
          { path ("192.168.1.20", now - 100, now - 9000), path ("169.254.3.7", now - 1400, now - 5000, true) }, 1, 1 },
        { "live LAN current stays while USB is new",
          { path ("192.168.1.20", now - 100, now - 9000), path ("169.254.3.7", now - 100, now - 1400, true) }, 0, 0 },
        { "USB unbroken for 1500 ms takes over",
          { path ("192.168.1.20", now - 100, now - 9000), path ("169.254.3.7", now - 100, now - 1500, true) }, 0, 1 },
        { "the peer's USB word alone does not take a live path",
          { path ("192.168.1.20", now - 100, now - 9000), path ("10.0.0.9", now - 100, now - 9000, false, true) }, 0, 0 },
        { "the peer's USB word counts when nothing else lives",
          { path ("192.168.1.20", now - 4000, now - 9000), path ("10.0.0.9", now - 100, now - 9000, false, true) }, 0, 1 },
        { "silent LAN current gives way to the most recently heard",
          { path ("192.168.1.20", now - 3001, now - 9000), path ("10.0.0.9", now - 2000, now - 9000), path ("10.0.0.10", now - 2500, now - 9000) }, 0, 1 },
        { "two live USB paths: the longer unbroken one",
          { path ("169.254.3.7", now - 100, now - 2000, true), path ("169.254.9.9", now - 100, now - 8000, true) }, -1, 1 },
        { "nothing alive, no current: most recently heard, first of equals",
          { path ("10.0.0.1", now - 9000, now - 9000), path ("10.0.0.2", now - 9000, now - 9000) }, -1, 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.expected, Peer::choosePathIndex (c.paths, c.current, now)) << c.what;
}

TEST (PeerTestPaths, interfaceForAnAddressIsTheLongestMatchingPrefix)
{
    const std::vector<NetworkInterface> list {
        peertest::adapter ("0.0.0.0", 0, false, "any"),
        peertest::adapter ("192.168.1.5", 24, false, "wifi"),
        peertest::adapter ("192.168.1.6", 24, false, "second"),
        peertest::adapter ("192.168.0.1", 16, false, "wide"),
        peertest::adapter ("not an address", 32, false, "junk"),
        peertest::adapter ("10.1.1.1", 40, false, "bad prefix"),
    };

    EXPECT_EQ (juce::String ("wifi"), Peer::findInterfaceFor ("192.168.1.20", list)->friendlyName);
    EXPECT_EQ (juce::String ("wide"), Peer::findInterfaceFor ("192.168.7.7", list)->friendlyName);
    EXPECT_EQ (juce::String ("any"), Peer::findInterfaceFor ("10.1.1.1", list)->friendlyName);
    // A host name is not a numeric address, so not even the /0 entry matches it.
    EXPECT_FALSE (Peer::findInterfaceFor ("studio.local", list).has_value());
    // Even an identical address does not match when the prefix length is out of range.
    EXPECT_FALSE (Peer::findInterfaceFor ("10.1.1.1", { peertest::adapter ("10.1.1.1", 40, false) }).has_value());

    EXPECT_TRUE (Peer::isLinkLocalAddress ("169.254.3.7"));
    EXPECT_FALSE (Peer::isLinkLocalAddress ("169.253.3.7"));
    // Only the IPv4 range 169.254.x.x counts here; an IPv6 link-local address does not.
    EXPECT_FALSE (Peer::isLinkLocalAddress ("fe80::1"));
}

TEST (PeerTestPaths, usbPathTakesOverAfterUnbrokenTrafficAndLanReturnsWhenItIsPulled)
{
    peertest::CapturedLog log;
    peertest::ChosenInterfaces machine ({ peertest::adapter ("192.168.1.5", 24, false), peertest::adapter ("169.254.3.1", 16, true, "usb0") });
    PathPeer peer;
    const juce::Uuid phone;
    const auto phone8 = phone.toString().substring (0, 8);
    const auto t0 = peer.now;

    peer.announceFrom (phone, "192.168.1.20", t0);
    EXPECT_EQ (juce::String ("192.168.1.20"), peer.addressOf (phone).host);
    // The first path is not a switch, so nothing is logged as one.
    EXPECT_EQ (0, log.count ("now reaching"));

    // Six rounds with both paths live. USB is first heard at t0 + 300, so at t0 + 1500 it has 1200
    // ms of unbroken traffic and the LAN stays; the last round, at t0 + 1800, reaches 1500 ms and
    // switches.
    for (juce::int64 t = t0 + 300; t <= t0 + 300 + 1500; t += 300)
    {
        peer.announceFrom (phone, "192.168.1.20", t);
        peer.announceFrom (phone, "169.254.3.7", t);

        if (t < t0 + 300 + 1500)
            EXPECT_EQ (juce::String ("192.168.1.20"), peer.addressOf (phone).host) << (t - t0);
    }

    EXPECT_EQ (juce::String ("169.254.3.7"), peer.addressOf (phone).host);
    // Six announces over USB still log the new path once.
    EXPECT_EQ (1, log.count ("path to " + phone8 + " via 169.254.3.7 (USB)"));
    EXPECT_EQ (1, log.count ("now reaching " + phone8 + " via 169.254.3.7 (USB) instead of 192.168.1.20"));

    // The cable is pulled: only the LAN announces go on.
    const auto pulled = t0 + 1800;

    // Twenty rounds, ending when USB has been silent for 6000 ms. That is long enough both to
    // switch back to the LAN and to drop the USB path, hence the single path left at the end.
    for (juce::int64 t = pulled + 300; t <= pulled + 6000; t += 300)
    {
        peer.announceFrom (phone, "192.168.1.20", t);
        // The check is given the same time as the announce, so the LAN path is always fresh when
        // the USB one is judged.
        peer.checkPathsOf (phone, t);
    }

    EXPECT_EQ (juce::String ("192.168.1.20"), peer.addressOf (phone).host);
    EXPECT_EQ (1, log.count ("now reaching " + phone8 + " via 192.168.1.20 instead of 169.254.3.7"));
    EXPECT_EQ (1, log.count ("path to " + phone8 + " via 169.254.3.7 is gone"));
    EXPECT_EQ (1u, peer.getPathsTo (phone).size());
}

TEST (PeerTestPaths, helloOnlyMarksAPathHeardFromThatHost)
{
    peertest::ChosenInterfaces machine ({ peertest::adapter ("192.168.1.5", 24, false) });
    PathPeer peer;
    const juce::Uuid other;
    peer.announceFrom (other, "192.168.1.20", peer.now);

    const auto hello = PathHelloMessage (other, true).toBytes();
    peer.handleTcpMessage (hello, Address ("192.168.1.66", 18607));

    auto paths = peer.getPathsTo (other);
    ASSERT_EQ (1u, paths.size());
    EXPECT_FALSE (paths[0].peerSaysUsb);

    // The same bytes from the host that did announce set the flag, which shows that the sender's
    // address decides.
    peer.handleTcpMessage (hello, Address ("192.168.1.20", 18607));
    paths = peer.getPathsTo (other);
    ASSERT_EQ (1u, paths.size());
    EXPECT_TRUE (paths[0].peerSaysUsb);
}

TEST (PeerTestPaths, helloBeforeTheFirstAnnounceTakesEffectWhenThePathIsHeard)
{
    peertest::ChosenInterfaces machine ({ peertest::adapter ("192.168.1.5", 24, false) });
    PathPeer peer;
    const juce::Uuid other;

    // The hello creates no path by itself, but its USB word is kept for that host and applied when
    // the announce below makes the path.
    peer.handleTcpMessage (PathHelloMessage (other, true).toBytes(), Address ("192.168.1.20", 18607));
    EXPECT_TRUE (peer.getPathsTo (other).empty());

    peer.announceFrom (other, "192.168.1.20", peer.now);
    const auto paths = peer.getPathsTo (other);
    ASSERT_EQ (1u, paths.size());
    EXPECT_TRUE (paths[0].peerSaysUsb);
}

TEST (PeerTestPaths, silenceOfAMetPeersInboundPathIsReportedOnce)
{
    peertest::CapturedLog log;
    peertest::ChosenInterfaces machine ({ peertest::adapter ("192.168.1.5", 24, false) });
    PathPeer peer;
    const juce::Uuid other;
    peer.meet (other, "192.168.1.20");
    ASSERT_TRUE (peer.hasDefinitionOf (other));

    const auto t0 = peer.now;
    // Marks this address as the one the peer's messages come in on, at the time now holds, which
    // is t0.
    peer.noteTraffic (Address ("192.168.1.20", 18607));
    peer.checkPathsOf (other, t0);

    // No traffic follows, so the silence grows to 4000 ms over sixteen checks. One of them reports
    // it and the later ones must not repeat it.
    for (juce::int64 t = t0 + 250; t <= t0 + 4000; t += 250)
        peer.checkPathsOf (other, t);

    // Lets callbacks still waiting on the message loop arrive before they are counted.
    peertest::pumpFor (150);
    EXPECT_EQ (1, log.count (other.toString().substring (0, 8) + "'s messages came in via 192.168.1.20, now silent: some may be lost"));
    EXPECT_EQ (std::vector<juce::Uuid> { other }, peer.lost);

    // Newer traffic clears the report, so the next silence is told again.
    peer.now = t0 + 4100;
    // noteTraffic takes no time of its own, so the clock has to be moved first or the traffic
    // would look as old as before.
    peer.noteTraffic (Address ("192.168.1.20", 18607));

    for (juce::int64 t = t0 + 4250; t <= t0 + 8000; t += 250)
        peer.checkPathsOf (other, t);

    peertest::pumpFor (150);
    // The total for both silences, one report each; the last check comes 3900 ms after the newer
    // traffic.
    EXPECT_EQ (2u, peer.lost.size());
}

TEST (PeerTestPaths, usbAdaptersAreKnownByNameDriverOrDescription)
{
    struct Case { const char* name; const char* description; bool usb; };

    // A name counts when it starts with a USB prefix, in either case, and a driver or description
    // can decide when the name says nothing. The false rows guard against loose matching:
    // "cdc_ether_fake" only begins like a known driver, and "enusb0" has usb in the middle.
    const Case cases[] = {
        { "usb0", "", true },
        { "USB1", "", true },
        { "rndis0", "", true },
        { "ncm0", "", true },
        { "enp0s20u1", "rndis_host", true },
        { "enx0a1b2c3d4e5f", "cdc_ncm", true },
        { "enx020000000001", "cdc_ether", true },
        { "eth1", "ipheth", true },
        { "Ethernet 3", "Remote NDIS Compatible Device", true },
        { "Ethernet 4", "UsbNcm Host Device", true },
        { "eth0", "e1000e", false },
        { "wlan0", "iwlwifi", false },
        { "tavo0", "", false },
        { "veth0", "veth", false },
        { "eth2", "cdc_ether_fake", false },
        { "enusb0", "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.usb, isUsbNetworkAdapter (c.name, c.description)) << c.name << " / " << c.description;
}

TEST (PeerTestPaths, anAddressIsUsbWhenItsInterfaceIsAUsbAdapterOrBothEndsAreLinkLocal)
{
    struct Case
    {
        const char* what;
        std::vector<NetworkInterface> machine;
        const char* address;
        bool usb;
    };

    const Case cases[] = {
        { "behind a USB adapter", { peertest::adapter ("192.168.1.5", 24, false), peertest::adapter ("172.20.10.1", 28, true, "usb0") }, "172.20.10.2", true },
        { "on the LAN", { peertest::adapter ("192.168.1.5", 24, false), peertest::adapter ("172.20.10.1", 28, true, "usb0") }, "192.168.1.20", false },
        { "a cable between link-local ends", { peertest::adapter ("169.254.3.1", 16, false) }, "169.254.3.7", true },
        { "link-local peer through a routed interface", { peertest::adapter ("10.0.0.1", 0, false) }, "169.254.3.7", false },
        { "the longer prefix is not USB", { peertest::adapter ("10.0.0.1", 8, true, "usb0"), peertest::adapter ("10.1.0.1", 16, false) }, "10.1.2.3", false },
        { "no interface matches", { peertest::adapter ("192.168.1.5", 24, false) }, "10.0.0.9", false },
        { "a host name", { peertest::adapter ("0.0.0.0", 0, true, "usb0") }, "phone.local", false },
        { "no interfaces at all", {}, "169.254.3.7", false },
    };

    for (const auto& c : cases)
    {
        // Each row gets its own interface list and a new peer, so no path or adapter carries over
        // from the row before.
        peertest::ChosenInterfaces machine (c.machine);
        PathPeer peer;
        EXPECT_EQ (c.usb, peer.isUsbPath (c.address)) << c.what;
    }
}
