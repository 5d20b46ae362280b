// Who may pass as a met peer: what an announce from another host, a claimed
// port and a greeting can and cannot make of a stranger. No socket is opened
// (the peer is never started); the interface list and the clock are the
// test's own.

#include "PeerTestDoubles.h"
#include "PeerTestSupport.h"

using namespace gd_networking;

namespace
{
    const juce::String peerHost ("198.18.0.5");
    const juce::String strangerHost ("198.18.0.2");
    constexpr int peerUdp = 17607;
    constexpr int peerTcp = 18607;

    /** A peer with its receive paths open, its own clock, and a count of what reaches its handlers. */
    class IdentityPeer : public peertest::PluginPeerDouble
    {
    public:
        using Peer::beginMeeting;
        using Peer::handleTcpMessage;
        using Peer::handleUnicastPacket;

        IdentityPeer()
        {
            wallClock = [this] { return now; };
            addOSCMessageListener (&midi);
            addOSCMessageListener (&quits);
        }

        ~IdentityPeer() override
        {
            removeOSCMessageListener (&quits);
            removeOSCMessageListener (&midi);
        }

        void announce (const juce::Uuid& u, const juce::String& host, int udp = peerUdp, int tcp = peerTcp)
        {
            handleAnnounce (u, host, udp, tcp, 1, now, false);
        }

        void meet (const juce::Uuid& u, const juce::String& host, int udp = peerUdp, int tcp = peerTcp)
        {
            announce (u, host, udp, tcp);
            beginMeeting (u, false);
            PeerVersion v;
            v.name = "TAVO";
            handleDefinition (DefinitionMessage (v, 1), u);
        }

        void tcpFrom (const OSCMessage& m, const juce::String& host, int port)    { handleTcpMessage (m.toBytes(), Address (host, port)); }
        void greetFrom (const juce::Uuid& u, const juce::String& host, int port, bool usb = false)
        {
            handleTcpMessage (PathHelloMessage (u, usb).toBytes(), Address (host, port));
        }

        juce::int64 now = 5000000;
        std::vector<juce::Uuid> notesFrom;
        int quitsSeen = 0;

        Peer::OSCMessageListener midi { *this, std::function<void (MidiMessage&, juce::Uuid&)> (
            [this] (MidiMessage&, juce::Uuid& sender) { notesFrom.push_back (sender); }) };
        Peer::OSCMessageListener quits { *this, std::function<void (QuitMessage&, juce::Uuid&)> (
            [this] (QuitMessage&, juce::Uuid&) { ++quitsSeen; }) };
    };

    MidiMessage note()
    {
        return MidiMessage (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    }

    juce::StringArray pathHosts (const Peer& peer, const juce::Uuid& u)
    {
        juce::StringArray hosts;

        for (const auto& p : peer.getPathsTo (u))
            hosts.add (p.address);

        return hosts;
    }
}

//==============================================================================
TEST (PeerTestIdentity, forgedAnnounceFromAnotherHostMakesItNoPathAndItsSenderPassesAsNobody)
{
    peertest::CapturedLog log;
    peertest::ChosenInterfaces machine ({ peertest::adapter ("198.18.0.1", 24, false, "eth0") });
    IdentityPeer peer;
    const juce::Uuid met;
    peer.meet (met, peerHost);
    peer.greetFrom (met, peerHost, peerTcp);
    ASSERT_TRUE (peer.hasDefinitionOf (met));

    // The stranger repeats its forged announce, with the peer's own ports and with others.
    for (int i = 0; i < 5; ++i)
    {
        peer.now += 300;
        peer.announce (met, strangerHost, i < 3 ? peerUdp : 17700, i < 3 ? peerTcp : 18700);
    }

    EXPECT_EQ (juce::StringArray (peerHost), pathHosts (peer, met));
    EXPECT_EQ (5, peer.getIgnoredAnnouncesCount());
    EXPECT_EQ (1, log.count (met.toString().substring (0, 8) + " announces from " + strangerHost + ", where we never met it; ignoring it"));
    EXPECT_EQ (0, log.count ("claims new ports"));

    // What it sends in the peer's name, greeted or not, over either transport, acts as nobody.
    const auto droppedBefore = peer.getDroppedFromStrangersCount();
    peer.handleUnicastPacket (note().toBytes(), Address (strangerHost, peerUdp));
    peer.handleUnicastPacket (QuitMessage().toBytes(), Address (strangerHost, peerUdp));
    peer.greetFrom (met, strangerHost, peerTcp);
    peer.tcpFrom (note(), strangerHost, peerTcp);
    peer.tcpFrom (QuitMessage(), strangerHost, peerTcp);
    peertest::pumpFor (100);

    EXPECT_TRUE (peer.notesFrom.empty());
    EXPECT_EQ (0, peer.quitsSeen);
    EXPECT_EQ (droppedBefore + 4, peer.getDroppedFromStrangersCount());
    EXPECT_TRUE (peer.hasDefinitionOf (met));
    EXPECT_EQ (juce::StringArray (peerHost), pathHosts (peer, met));

    // The peer's own path falls silent while the stranger goes on announcing: we still reach it where we met it.
    for (int i = 0; i < 30; ++i)
    {
        peer.now += 300;
        peer.announce (met, strangerHost);
        peer.checkPathsOf (met, peer.now);
    }

    EXPECT_EQ (peerHost, peer.addressOf (met).host);
    EXPECT_EQ (juce::StringArray (peerHost), pathHosts (peer, met));
    EXPECT_EQ (0, log.count ("now reaching"));

    // The peer itself still passes, over both transports.
    peer.tcpFrom (note(), peerHost, peerTcp);
    peer.handleUnicastPacket (note().toBytes(), Address (peerHost, peerUdp));
    EXPECT_EQ (std::vector<juce::Uuid> ({ met, met }), peer.notesFrom);
}

TEST (PeerTestIdentity, tcpSenderPassesAsAPeerOnlyAfterItsGreetingNamedItThere)
{
    peertest::ChosenInterfaces machine ({ peertest::adapter ("198.18.0.1", 24, false, "eth0") });

    struct Greeting { bool other; const juce::String* host; int port; };
    struct Case { const char* what; std::vector<Greeting> greetings; int notePort; bool passes; };

    const Case cases[] = {
        { "no greeting: the port claim alone", {}, peerTcp, false },
        { "greeting naming another uuid", { { true, &peerHost, peerTcp } }, peerTcp, false },
        { "the peer's uuid from another port of its host", { { false, &peerHost, peerTcp + 1 } }, peerTcp + 1, false },
        { "the peer's uuid from another host", { { false, &strangerHost, peerTcp } }, peerTcp, false },
        { "the peer's own greeting", { { false, &peerHost, peerTcp } }, peerTcp, true },
        { "then a connection there names someone else", { { false, &peerHost, peerTcp }, { true, &peerHost, peerTcp } }, peerTcp, false },
        { "and the peer greets again", { { false, &peerHost, peerTcp }, { true, &peerHost, peerTcp }, { false, &peerHost, peerTcp } }, peerTcp, true },
    };

    for (const auto& c : cases)
    {
        IdentityPeer peer;
        const juce::Uuid met, someoneElse;
        peer.meet (met, peerHost);

        for (const auto& g : c.greetings)
            peer.greetFrom (g.other ? someoneElse : met, *g.host, g.port);

        EXPECT_EQ (c.passes ? met : juce::Uuid::null(), peer.findPeerByAddress (Address (peerHost, c.notePort), Peer::Protocol::tcp)) << c.what;

        peer.tcpFrom (note(), peerHost, c.notePort);
        peer.tcpFrom (QuitMessage(), peerHost, c.notePort);
        peertest::pumpFor (50);

        EXPECT_EQ (c.passes ? 1u : 0u, peer.notesFrom.size()) << c.what;
        EXPECT_EQ (c.passes, ! peer.isMetPeer (met)) << c.what;     // a /quit that passes ends the peer
    }
}

TEST (PeerTestIdentity, greetingBeforeThePeerIsHeardCountsOnceItsPathIs)
{
    peertest::ChosenInterfaces machine ({ peertest::adapter ("198.18.0.1", 24, false, "eth0") });
    IdentityPeer peer;
    const juce::Uuid other;

    // It reached us over TCP before its announce did.
    peer.greetFrom (other, peerHost, peerTcp);
    EXPECT_TRUE (peer.findPeerByAddress (Address (peerHost, peerTcp), Peer::Protocol::tcp).isNull());

    peer.announce (other, peerHost);
    EXPECT_EQ (other, peer.findPeerByAddress (Address (peerHost, peerTcp), Peer::Protocol::tcp));
    EXPECT_EQ (other, peer.findPeerByAddress (Address (peerHost, peerUdp), Peer::Protocol::udp));

    // Forgotten, it passes as nobody.
    peer.forgetPeer (other);
    EXPECT_TRUE (peer.findPeerByAddress (Address (peerHost, peerTcp), Peer::Protocol::tcp).isNull());

    // Only the latest greeting from an address counts: a later one naming someone else leaves it nobody's.
    IdentityPeer second;
    const juce::Uuid someoneElse;
    second.greetFrom (other, peerHost, peerTcp);
    second.greetFrom (someoneElse, peerHost, peerTcp);
    second.announce (other, peerHost);
    EXPECT_TRUE (second.findPeerByAddress (Address (peerHost, peerTcp), Peer::Protocol::tcp).isNull());
}

TEST (PeerTestIdentity, portChangeIsBelievedOnlyOverThePathWeReachThePeerBy)
{
    peertest::CapturedLog log;
    peertest::ChosenInterfaces machine ({ peertest::adapter ("198.18.0.1", 24, false, "eth0") });
    IdentityPeer peer;
    const juce::Uuid met;
    const auto met8 = met.toString().substring (0, 8);
    peer.meet (met, peerHost);
    peer.greetFrom (met, peerHost, peerTcp);

    // The stranger claims new ports in the peer's name and connects from them itself.
    peer.announce (met, strangerHost, 17700, 18700);
    peer.greetFrom (met, strangerHost, 18700);
    peer.tcpFrom (GetDefinitionMessage(), strangerHost, 18700);
    peertest::pumpFor (100);

    EXPECT_TRUE (peer.hasDefinitionOf (met));
    EXPECT_EQ (peerTcp, peer.addressOf (met).tcpPort);
    EXPECT_EQ (0, log.count ("meeting it again"));

    // The peer itself: its claim over its path, confirmed by the greeting of its connection from the new port.
    peer.announce (met, peerHost, 17700, 18700);
    EXPECT_EQ (1, log.count (met8 + " claims new ports 17700/18700 from " + peerHost));
    peer.greetFrom (met, peerHost, 18700);
    EXPECT_TRUE (peertest::pumpUntil ([&] { return ! peer.isMetPeer (met); }, 2000));
    EXPECT_EQ (1, log.count (met8 + " announces new ports 17700/18700, meeting it again"));

    // Its next announce is met on the new ports, and its greeting there already counts.
    peer.announce (met, peerHost, 17700, 18700);
    EXPECT_EQ (18700, peer.addressOf (met).tcpPort);
    EXPECT_EQ (met, peer.findPeerByAddress (Address (peerHost, 18700), Peer::Protocol::tcp));
}

TEST (PeerTestIdentity, portsClaimedByAPeerThatQuitCutOffNobodyMetThereLater)
{
    // The peer claims new ports and quits before it confirms them. Then it comes back on those ports, or another
    // program does: met there afresh, its greeting and what it sends over the connection keep it met.
    peertest::ChosenInterfaces machine ({ peertest::adapter ("198.18.0.1", 24, false, "eth0") });

    for (const auto comesBack : { true, false })
    {
        SCOPED_TRACE (comesBack ? "the peer itself comes back" : "another peer takes its ports");
        peertest::CapturedLog log;
        IdentityPeer peer;
        const juce::Uuid quitter, other;
        peer.meet (quitter, peerHost);
        peer.greetFrom (quitter, peerHost, peerTcp);
        peer.announce (quitter, peerHost, 17700, 18700);
        ASSERT_EQ (1, log.count ("claims new ports 17700/18700"));
        peer.tcpFrom (QuitMessage(), peerHost, peerTcp);
        ASSERT_TRUE (peertest::pumpUntil ([&] { return ! peer.isMetPeer (quitter); }, 2000));

        const auto comer = comesBack ? quitter : other;
        peer.meet (comer, peerHost, 17700, 18700);
        ASSERT_TRUE (peer.hasDefinitionOf (comer));
        peer.greetFrom (comer, peerHost, 18700);
        peer.tcpFrom (note(), peerHost, 18700);
        peertest::pumpFor (200);

        EXPECT_TRUE (peer.hasDefinitionOf (comer));
        EXPECT_EQ (18700, peer.addressOf (comer).tcpPort);
        EXPECT_EQ (comer, peer.findPeerByAddress (Address (peerHost, 18700), Peer::Protocol::tcp));
        EXPECT_EQ (std::vector<juce::Uuid> { comer }, peer.notesFrom);
        EXPECT_EQ (0, log.count ("meeting it again"));
    }
}

TEST (PeerTestIdentity, aMetPeersUsbPathIsTakenWithItsGreetingOverTheLinkAndNoLanHostIs)
{
    peertest::CapturedLog log;
    peertest::ChosenInterfaces machine ({ peertest::adapter ("192.168.1.5", 24, false, "wifi"), peertest::adapter ("169.254.3.1", 16, true, "usb0") });
    IdentityPeer peer;
    const juce::Uuid phone;
    const auto phone8 = phone.toString().substring (0, 8);
    peer.meet (phone, "192.168.1.20");
    peer.greetFrom (phone, "192.168.1.20", peerTcp);

    // Announces over the cable alone are no path yet; nor is a LAN host that greets in the phone's name.
    peer.announce (phone, "169.254.3.7");
    peer.announce (phone, "192.168.1.66");
    peer.greetFrom (phone, "192.168.1.66", peerTcp, true);
    peer.now += 300;
    peer.announce (phone, "192.168.1.66");
    EXPECT_EQ (juce::StringArray ("192.168.1.20"), pathHosts (peer, phone));
    EXPECT_EQ (1, log.count (phone8 + " announces from 169.254.3.7, where we never met it; ignoring it"));

    // The phone greets over the link (the connection our probe opened, or its own): the next announce there makes it a path.
    peer.greetFrom (phone, "169.254.3.7", peerTcp, true);
    const auto t0 = peer.now;

    for (auto t = t0; t <= t0 + 1800; t += 300)
    {
        peer.now = t;
        peer.announce (phone, "192.168.1.20");
        peer.announce (phone, "169.254.3.7");
        peer.announce (phone, "192.168.1.66");
    }

    EXPECT_EQ (juce::StringArray ({ "192.168.1.20", "169.254.3.7" }), pathHosts (peer, phone));
    EXPECT_EQ (1, log.count ("path to " + phone8 + " via 169.254.3.7 (USB)"));
    EXPECT_EQ (juce::String ("169.254.3.7"), peer.addressOf (phone).host);
    EXPECT_EQ (1, log.count ("now reaching " + phone8 + " via 169.254.3.7 (USB) instead of 192.168.1.20"));

    // Its messages over the link are its own; the LAN host's are nobody's.
    peer.tcpFrom (note(), "169.254.3.7", peerTcp);
    peer.tcpFrom (note(), "192.168.1.66", peerTcp);
    EXPECT_EQ (std::vector<juce::Uuid> { phone }, peer.notesFrom);
}
