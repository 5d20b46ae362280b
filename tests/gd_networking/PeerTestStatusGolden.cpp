// The network entries of the diagnostic report, against golden files in tests/gd_networking/golden/.
// TAVO_UPDATE_GOLDEN=1 writes them anew from what the peer now writes; read the difference before committing it.

#include "PeerTestDoubles.h"
#include "PeerTestSupport.h"

#include <gd_networking/DiagnosticReport.h>
#include <gd_networking/PeerRelayInbox.h>

#include <TestSupport.h>

using namespace gd_networking;

namespace
{
    constexpr juce::int64 statusGoldenNow = 1700000000000;

    struct StatusGoldenPeer : peertest::PluginPeerDouble
    {
        using Peer::beginMeeting;
        using Peer::handleTcpMessage;

        StatusGoldenPeer()
        {
            wallClock = [] { return statusGoldenNow; };
        }

        /** The report entry, with this peer's random uuid written as OWNUUID. */
        juce::String entry (const juce::String& path)
        {
            DiagnosticReport report;
            writeDiagnosticReport (report);
            const auto found = report.getEntries().find (path);
            return found == report.getEntries().end() ? juce::String ("(missing)")
                                                      : found->second.text.replace (getUuid().toString(), "OWNUUID");
        }

        void meet (const juce::Uuid& u, const juce::String& name)
        {
            beginMeeting (u, false);
            PeerVersion v;
            v.name = name;
            v.major = 2;
            v.patch = 7;
            handleDefinition (DefinitionMessage (v, 1), u);
        }
    };

    struct RecordingStatusLink : RelayLink
    {
        void sendFrame (const juce::MemoryBlock&) override {}
    };

    NetworkInterface statusInterface (const char* name, const char* description, const char* address, int prefix, bool usb)
    {
        NetworkInterface i;
        i.friendlyName = name;
        i.description = description;
        i.address = address;
        i.prefixLength = prefix;
        i.isUsbAdapter = usb;
        return i;
    }

    const juce::Uuid statusTcpSenderA ("0123456789abcdef0123456789abcdef");
    const juce::Uuid statusMetWithoutAddress ("22222222333344445555666677778888");
    const juce::Uuid statusDirectOnly ("aaaaaaaa222233334444555566667777");

    struct StatusGoldenCase
    {
        const char* golden;
        std::vector<NetworkInterface> interfaces;
        std::function<void (StatusGoldenPeer&)> setUp;
    };

    const std::vector<StatusGoldenCase>& statusGoldenCases()
    {
        static const std::vector<StatusGoldenCase> cases {
            // Met nobody, hears only its own announces on one interface
            { "peers-only-ourselves.txt", { statusInterface ("wlan0", "", "192.168.1.5", 24, false) },
              [] (StatusGoldenPeer& p)
              {
                  p.heardPeers.reset (statusGoldenNow - 60000);
                  p.heardPeers.announcesSent = 200;
                  p.handleAnnounce (p.getUuid(), "192.168.1.5", -1, -1, 1, statusGoldenNow - 2500, false);
              } },

            // Nothing heard at all, no interface
            { "peers-nothing-heard.txt", {}, [] (StatusGoldenPeer&) {} },

            // Two TCP senders that never announce, and no other announcer: the count leads the verdict, which
            // goes on with the own-announce sentence
            { "peers-two-tcp-senders.txt", { statusInterface ("eth0", "e1000e", "192.168.1.5", 24, false) },
              [] (StatusGoldenPeer& p)
              {
                  p.heardPeers.reset (statusGoldenNow - 30000);
                  p.heardPeers.announcesSent = 100;
                  p.heardPeers.announcesFailed = 2;
                  p.handleAnnounce (p.getUuid(), "192.168.1.5", -1, -1, 1, statusGoldenNow - 300, false);
                  p.noteUnannouncedSender ("192.168.1.40", statusTcpSenderA, statusGoldenNow - 9000);
                  p.noteUnannouncedSender ("192.168.1.41", juce::Uuid::null(), statusGoldenNow - 4000);
                  p.noteUnannouncedSender ("192.168.1.41", juce::Uuid::null(), statusGoldenNow - 1000);
              } },

            // A met peer with no address entry that was never heard since; an announcer whose announces all
            // came directly, 12 from one host and 3 from another, which counts once; a USB interface with a
            // driver and one without
            { "peers-met-without-address.txt",
              { statusInterface ("usb0", "rndis_host", "169.254.3.1", 16, true), statusInterface ("wlan0", "", "192.168.1.5", 24, false) },
              [] (StatusGoldenPeer& p)
              {
                  p.heardPeers.reset (statusGoldenNow - 60000);
                  p.meet (statusMetWithoutAddress, "TAVO");

                  for (int i = 0; i < 12; ++i)
                      p.handleAnnounce (statusDirectOnly, "192.168.1.30", 17607, 18607, 1, statusGoldenNow - 12000 + 1000 * i, true);

                  for (int i = 0; i < 3; ++i)
                      p.handleAnnounce (statusDirectOnly, "10.0.0.30", 17607, 18607, 1, statusGoldenNow - 20000 + 1000 * i, true);
              } },
        };

        return cases;
    }

    juce::File statusGoldenFile (const char* name)
    {
        return tavo_test::sourceFolder().getChildFile ("tests/gd_networking/golden").getChildFile (name);
    }

    void expectStatusGolden (const char* name, const juce::String& actual)
    {
        const auto file = statusGoldenFile (name);

        if (juce::SystemStats::getEnvironmentVariable ("TAVO_UPDATE_GOLDEN", {}).isNotEmpty())
            file.replaceWithText (actual, false, false, "\n");

        EXPECT_EQ (file.loadFileAsString(), actual) << name;
    }
}

TEST (PeerTestStatusGolden, peersTextMatchesTheGoldenFileOfEachCase)
{
    for (const auto& c : statusGoldenCases())
    {
        peertest::ChosenInterfaces machine (c.interfaces);
        StatusGoldenPeer peer;
        c.setUp (peer);
        expectStatusGolden (c.golden, peer.entry ("network/peers.txt"));
    }
}

TEST (PeerTestStatusGolden, tcpStatsEntryIsTheSocketsStatisticsText)
{
    peertest::ChosenInterfaces machine;
    StatusGoldenPeer peer;

    // The first line holds the local time the statistics began; the rest is the fixed table of an idle socket
    const auto entry = peer.entry ("network/tcp-stats.txt");
    const auto golden = statusGoldenFile ("tcp-stats-empty.txt").loadFileAsString();
    EXPECT_TRUE (entry.startsWith ("TCP stats since ")) << entry;
    EXPECT_EQ (entry.fromFirstOccurrenceOf ("\n", false, false), golden.fromFirstOccurrenceOf ("\n", false, false));
}

TEST (PeerTestStatusGolden, relayedPeerSaysSoAndShowsTheRelaysPorts)
{
    peertest::ChosenInterfaces machine;
    StatusGoldenPeer peer;
    RecordingStatusLink link;
    peer.attachRelayLink (link);
    peer.start();

    const auto ports = encodeRelayFrame (RelayFrame::portsFrame (17607, 18607));
    peer.handleRelayFrame (ports.getData(), ports.getSize());

    const auto text = peer.entry ("network/peers.txt");
    EXPECT_TRUE (text.contains ("\nConnected: yes, through a USB relay\nOur ports: UDP 17607, TCP 18607\n\n")) << text;

    peer.stop();
    EXPECT_TRUE (peer.entry ("network/peers.txt").contains ("\nConnected: no\nOur ports: UDP -1, TCP -1\n\n"));
}
