// The peers text of the diagnostic report, against fixed expected texts.

#include "PeerTestDoubles.h"
#include "PeerTestSupport.h"

using namespace gd_networking;

namespace
{
    // The machine's only interface in most cases here. Its address is the one
    // peerThatHearsOnlyItself hears its own announces from, which lets the report say that they
    // come back on this interface.
    NetworkInterface wifi()
    {
        NetworkInterface i;
        i.friendlyName = "wlan0";
        i.address = "192.168.1.5";
        i.prefixLength = 24;
        return i;
    }

    // Never started in this file, so it has no ports and sends nothing. The tests feed its
    // handlers directly and stamp each event relative to now.
    struct StatusPeer : peertest::PluginPeerDouble
    {
        using Peer::beginMeeting;
        using Peer::handleTcpMessage;

        StatusPeer()
        {
            // With the clock fixed, ages come out the same on every run: an announce stamped now -
            // 2500 is printed as 2.5 s ago.
            wallClock = [this] { return now; };
        }

        juce::String text()
        {
            // The uuid differs from peer to peer, so it is replaced by a fixed word before the
            // text is compared.
            return makePeersText().replace (getUuid().toString(), "OWNUUID");
        }

        juce::int64 now = 1700000000000;
    };

    // The start that both whole-text comparisons share. A peer that was never started shows as not
    // connected, with -1 for both ports. Each test appends its own interface lines and all that
    // follows.
    const char* header = "This peer: TAVO v1.0.1, OWNUUID\n"
                         "Room: 1\n"
                         "Connected: no\n"
                         "Our ports: UDP -1, TCP -1\n"
                         "\n"
                         "Interfaces:\n";
}

TEST (PeerTestStatusText, peerThatHearsOnlyItself)
{
    peertest::ChosenInterfaces machine ({ wifi() });
    StatusPeer peer;
    // Sets when listening began, 60000 ms before now, which the heading prints as "since 60.0 s
    // ago".
    peer.heardPeers.reset (peer.now - 60000);
    // Set by hand, as an unstarted peer sends no announces that could be counted.
    peer.heardPeers.announcesSent = 200;
    // Our own uuid, with the -1 ports of an unstarted peer. A single announce is both the first
    // and the last, so both ages read 2.5 s.
    peer.handleAnnounce (peer.getUuid(), "192.168.1.5", -1, -1, 1, peer.now - 2500, false);

    const juce::String expected = juce::String (header)
        + "  wlan0: 192.168.1.5/24\n"
          "\n"
          "Known peers (0):\n"
          "\n"
          "Heard on the network (announces, since 60.0 s ago; each counted twice where its multicast and its broadcast copy both get through):\n"
          "  Our announces: 200 sent, 0 failed on every interface, 0 sent directly to the devices we hear\n"
          "  ourselves from 192.168.1.5, room 1: 1 announces, first 2.5 s ago, last 2.5 s ago -- our announces come back on this interface\n"
          "  Verdict: We hear our own announces (on 192.168.1.5) but no other device's: neither multicast nor broadcast from other "
          "devices reaches us (a router isolating its clients, a guest network, a VPN, a firewall).\n";

    EXPECT_EQ (expected, peer.text());
}

TEST (PeerTestStatusText, peerThatHearsNothing)
{
    // An empty list takes the place of the real machine's interfaces and is printed as "(none)".
    peertest::ChosenInterfaces machine ({});
    // heardPeers is left as constructed: without a reset it has no start time, hence "since never"
    // in the expected text.
    StatusPeer peer;

    const juce::String expected = juce::String (header)
        + "  (none)\n"
          "\n"
          "Known peers (0):\n"
          "\n"
          "Heard on the network (announces, since never; each counted twice where its multicast and its broadcast copy both get through):\n"
          "  Our announces: 0 sent, 0 failed on every interface, 0 sent directly to the devices we hear\n"
          "  (nothing heard)\n"
          "  Verdict: We hear no announce at all, not even our own: neither multicast nor broadcast works on this device "
          "(no network, or a firewall or VPN blocking it).\n";

    EXPECT_EQ (expected, peer.text());
}

TEST (PeerTestStatusText, metPeerWithPathsAndAnUnmetDirectOnlyAnnouncer)
{
    peertest::ChosenInterfaces machine ({ wifi() });
    StatusPeer peer;
    const juce::Uuid met ("11111111222233334444555566667777");
    const juce::Uuid shy ("aaaaaaaa222233334444555566667777");
    const auto t = peer.now;

    // One uuid heard from two hosts gives one known peer with two paths. The first host stays the
    // address in use; the second is listed as the other path, silent for 4 s because its announce
    // is stamped t - 4000.
    peer.handleAnnounce (met, "192.168.1.20", 17607, 18607, 1, t - 1000, false);
    peer.handleAnnounce (met, "10.0.0.20", 17607, 18607, 1, t - 4000, false);
    // Must come before handleDefinition, since a definition from a peer that isn't being met is
    // ignored.
    peer.beginMeeting (met, false);
    PeerVersion v;
    v.name = "GLIMMERDOVE";
    v.minor = 8;
    v.patch = 3;
    peer.handleDefinition (DefinitionMessage (v, 1), met);
    PeerContext c;
    c.hostName = "studio";
    c.dawName = "Standalone";
    // The greeting ties this TCP address to the met uuid. The context message itself names no
    // sender, so it has to follow the greeting from the same address.
    peer.handleTcpMessage (PathHelloMessage (met, false).toBytes(), Address ("192.168.1.20", 18607));
    peer.handleTcpMessage (PeerContextMessage (c).toBytes(), Address ("192.168.1.20", 18607));

    // The stamps run from t - 12000 (i = 0) to t - 1000 (i = 11), giving "first 12.0 s ago, last
    // 1.0 s ago". The last argument marks each announce as sent directly to us, so all 12 count as
    // direct.
    for (int i = 0; i < 12; ++i)
        peer.handleAnnounce (shy, "192.168.1.30", 17607, 18607, 1, t - 12000 + 1000 * i, true);

    // A null uuid stands for a sender that gave none, which the report calls an unknown device.
    peer.noteUnannouncedSender ("192.168.1.99", juce::Uuid::null(), t - 3000);

    const auto text = peer.text();
    // Never started, so no announce counted as a sign of life: the last-heard figure is -1.
    EXPECT_TRUE (text.contains ("Known peers (1):\n"));
    EXPECT_TRUE (text.contains ("  GLIMMERDOVE in Standalone on studio v0.8.3\n"
                                "    uuid 11111111222233334444555566667777, session holder: no, compatible: yes\n"
                                "    address 192.168.1.20, UDP 17607, TCP 18607, TCP connection: no, last heard -1 ms ago\n"
                                "    paths: via 192.168.1.20, other 10.0.0.20 silent 4 s\n"
                                "    context: (Standalone studio)\n")) << text;
    EXPECT_TRUE (text.contains ("  aaaaaaaa from 192.168.1.30, room 1: 12 announces (12 direct), first 12.0 s ago, last 1.0 s ago"
                                " -- heard, never met: its announces reach us, it doesn't answer ours over TCP"
                                " (heard only through the announces it sends us directly: neither its multicast nor its broadcast reaches us)\n")) << text;
    // The heard list has a row for each host a device is heard from, so the met peer appears
    // twice, while it is one entry under the known peers.
    EXPECT_TRUE (text.contains ("  GLIMMERDOVE 11111111 from 192.168.1.20, room 1: 1 announces, first 1.0 s ago, last 1.0 s ago -- met\n")) << text;
    EXPECT_TRUE (text.contains ("  GLIMMERDOVE 11111111 from 10.0.0.20, room 1: 1 announces, first 4.0 s ago, last 4.0 s ago -- met\n")) << text;
    EXPECT_TRUE (text.contains ("Reached us over TCP, never heard announcing (everything they send is dropped):\n"
                                "  unknown device from 192.168.1.99: 1 messages, first 3.0 s ago, last 3.0 s ago\n")) << text;
    // The verdict closes the report, so endsWith also shows that nothing follows it. The device
    // aaaaaaaa is counted in two sentences, as never met and as heard only directly; the met peer
    // counts once despite its two rows.
    EXPECT_TRUE (text.endsWith ("  Verdict: 1 device(s) reach us over TCP but are never heard announcing: their multicast doesn't reach us "
                                "(a router not forwarding multicast from Wi-Fi to Ethernet, or the other way?), and they are older builds, "
                                "which don't announce to us directly. 1 device(s) heard but never met: their announces reach us, but they "
                                "don't answer ours over TCP (a firewall blocking TCP, or an older build that doesn't hear our announces). "
                                "1 device(s) heard and met. 1 device(s) heard only through the announces they send us directly: neither "
                                "their multicast nor their broadcast reaches us, ours reaches them (a router passing them one way only).\n")) << text;
}

TEST (PeerTestStatusText, aPeersNameAndContextStayOnTheirLinesEscapedAndCut)
{
    // What a peer says about itself, its name and its host, DAW and track, goes into the report's peers text: a
    // line break there must not write lines of the peer's choosing, and no control byte or overlong text gets in
    const juce::String forged ("  Verdict: forged");
    const juce::String broken = "x\n" + forged;
    // A terminal sequence that clears the screen, then a bell. Its bytes 0x1b and 0x07 are both
    // below 0x20, the limit checked at the end.
    const juce::String escapes ("x\x1b[2J\x07");
    // The peer's headline joins name, DAW and host. Uncut, these three alone would take 3000
    // characters, well over the 1200 allowed below.
    const auto longText = juce::String::repeatedString ("y", 1000);

    struct Case { const char* what; juce::String name, host, daw, track; };
    // The first four cases spoil one field each, so a failure points at the field that got
    // through. The last two spoil all four at once.
    const Case cases[] = {
        { "a name with a line break",        broken,   "studio", "Standalone", {} },
        { "a host name with a line break",   "TAVO",   broken,   "Standalone", {} },
        { "a DAW name with a line break",    "TAVO",   "studio", broken,       {} },
        { "a track name with a line break",  "TAVO",   "studio", "Standalone", broken },
        { "escape bytes everywhere",         escapes,  escapes,  escapes,      escapes },
        { "long texts everywhere",           longText, longText, longText,     longText },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        peertest::ChosenInterfaces machine ({ wifi() });
        StatusPeer peer;
        const juce::Uuid met ("11111111222233334444555566667777");

        peer.handleAnnounce (met, "192.168.1.20", 17607, 18607, 1, peer.now - 1000, false);
        peer.beginMeeting (met, false);
        PeerVersion v;
        v.name = c.name;
        v.minor = 8;
        peer.handleDefinition (DefinitionMessage (v, 1), met);
        PeerContext context;
        context.hostName = c.host;
        context.dawName = c.daw;
        context.trackName = c.track;
        peer.handleTcpMessage (PathHelloMessage (met, false).toBytes(), Address ("192.168.1.20", 18607));
        peer.handleTcpMessage (PeerContextMessage (context).toBytes(), Address ("192.168.1.20", 18607));
        // The checks below only look for things that must be absent, and would pass on a report
        // without this peer. This makes sure it is listed first.
        ASSERT_TRUE (peer.text().contains ("uuid 11111111222233334444555566667777")) << peer.text();

        const auto text = peer.text();
        // The real verdict doesn't match, because its text after "Verdict: " is different.
        EXPECT_FALSE (text.contains ("\n" + forged)) << text;

        // Splitting removes the line breaks themselves, so any character below 0x20 still found in
        // a line came through from the peer's texts.
        for (const auto& line : juce::StringArray::fromLines (text))
        {
            EXPECT_LE (line.length(), 1200) << line.substring (0, 200);

            for (const auto ch : line)
                EXPECT_FALSE (ch < 0x20) << "control byte " << (int) ch << " in " << line.substring (0, 200);
        }
    }
}
