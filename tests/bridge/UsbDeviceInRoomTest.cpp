// A companion app on a USB cable plays in the room: the bridge (its main component, with its link host and
// relays) links to the app's port, and the app's own peer, attached to its end of the link, meets a TAVO peer on
// the network through the relay, sends it a pad note, and is seen to leave when the cable comes out.

#include "BridgeFixture.h"

#include "../gd_networking/PeerTestDoubles.h"

#include <gd_networking/MidiMessage.h>
#include <gd_usblink/Link.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

using namespace bridge_test;
using namespace gd_networking;

namespace
{
    /** The app's side: its peer's relay frames travel as data frames of its end of the link. */
    struct AppEnd : RelayLink, gd_usblink::Link::Listener
    {
        void sendFrame (const juce::MemoryBlock& frame) override
        {
            const std::lock_guard<std::mutex> hold (lock);

            if (link != nullptr)
                link->send (gd_usblink::Frame::data, frame.getData(), frame.getSize());
        }

        void helloReceived (gd_usblink::Link&) override {}
        void frameReceived (gd_usblink::Link&, const juce::MemoryBlock& payload) override    { peer->handleRelayFrame (payload.getData(), payload.getSize()); }
        void linkClosed (gd_usblink::Link&) override {}
        void linkQuiet (gd_usblink::Link&) override {}

        void unplug()
        {
            std::shared_ptr<gd_usblink::Link> l;
            { const std::lock_guard<std::mutex> hold (lock); l.swap (link); }

            if (l != nullptr)
            {
                l->setListener (nullptr);
                l->close();
            }
        }

        Peer* peer = nullptr;
        std::mutex lock;
        std::shared_ptr<gd_usblink::Link> link;
    };

    struct AppPeer : peertest::PluginPeerDouble
    {
        ~AppPeer() override     { callbackTimer.cancelAll(); stop(); }

        PeerVersion getPeerVersion() override
        {
            auto v = PluginPeerDouble::getPeerVersion();
            v.name = "Fingerloom";
            v.isSessionHolder = false;
            return v;
        }
    };

    struct NotesHeard
    {
        explicit NotesHeard (Peer& p) : peer (p)   { peer.addOSCMessageListener (&listener); }
        ~NotesHeard()                              { peer.removeOSCMessageListener (&listener); }

        bool has (const juce::Uuid& from, int note)
        {
            const std::lock_guard<std::mutex> hold (lock);
            return std::find (notes.begin(), notes.end(), std::make_pair (from, note)) != notes.end();
        }

        Peer& peer;
        std::mutex lock;
        std::vector<std::pair<juce::Uuid, int>> notes;
        Peer::OSCMessageListener listener { peer, std::function<void (MidiMessage&, juce::Uuid&)> ([this] (MidiMessage& m, juce::Uuid& from)
        {
            const std::lock_guard<std::mutex> hold (lock);
            notes.emplace_back (from, m.getMidiMessage().getNoteNumber());
        }) };
    };

    struct Departures : Peer::PeerDisconnectedListener
    {
        void peerDisconnected (const juce::Uuid& u) override    { const std::lock_guard<std::mutex> h (lock); gone.push_back (u); }
        bool has (const juce::Uuid& u)                          { const std::lock_guard<std::mutex> h (lock); return std::find (gone.begin(), gone.end(), u) != gone.end(); }
        std::mutex lock;
        std::vector<juce::Uuid> gone;
    };

    int listenOnLoopback (int port)
    {
        const auto fd = ::socket (AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one));
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons ((uint16_t) port);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        ::listen (fd, 4);
        return fd;
    }
}

TEST_F (BridgeFixture, deviceOnAUsbLinkMeetsATavoPeerPlaysItANoteAndIsSeenToLeave)
{
    const auto appListener = listenOnLoopback (MainComponent::companionAppPort);
    makeBridge();

    peertest::PluginPeerDouble tavo;
    NotesHeard tavoNotes (tavo);
    Departures tavoDepartures;
    tavo.addPeerDisconnectedListener (&tavoDepartures);
    tavo.start();

    AppPeer app;
    AppEnd appEnd;
    appEnd.peer = &app;
    app.attachRelayLink (appEnd);

    // The bridge's loopback backend finds the app within its one-second pass
    pollfd p { appListener, POLLIN, 0 };
    ASSERT_EQ (::poll (&p, 1, 3000), 1);
    const auto connection = ::accept (appListener, nullptr, nullptr);
    ::close (appListener);

    {
        const std::lock_guard<std::mutex> hold (appEnd.lock);
        appEnd.link = gd_usblink::Link::create (std::make_shared<gd_usblink::SocketStream> (connection), "app", "bridge",
                                                { "tablet", "x", "Fingerloom", "2.0" }, { 250, 3000, 0 }, &appEnd);
    }

    app.start();

    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&]
    {
        return app.hasDefinitionOf (tavo.getUuid()) && tavo.hasDefinitionOf (app.getUuid());
    }, 20000)) << [&]
    {
        juce::String text;
        bridge->getUsbRelays().forEachRelay ([&] (gd_usblink::Link& l, PeerRelay& relay)
        {
            text << "relay started " << (int) relay.isStarted() << " ports " << relay.getUnicastPort() << "/" << relay.getTcpPort()
                 << " refused " << relay.getRefusedFrameCount() << " uuid " << relay.getDeviceUuid().toDashedString()
                 << " link closed " << (int) l.isClosed() << "\n";
        });
        text << "app ready " << (int) app.isReady() << " knows tavo " << (int) app.isKnownPeer (tavo.getUuid())
             << " tavo knows app " << (int) tavo.isKnownPeer (app.getUuid()) << " app " << app.getUuid().toDashedString()
             << " bridge knows app " << (int) bridge->isKnownPeer (app.getUuid()) << "\n" << app.makePeersText() << "\n" << tavo.makePeersText();
        return text;
    }();

    app.sendTo (MidiMessage (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), juce::Time::currentTimeMillis()), tavo.getUuid());
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return tavoNotes.has (app.getUuid(), 64); }, 5000));

    // The TAVO peer knows the app at this computer's address and the relay's ports
    int relayTcpPort = -1;
    bridge->getUsbRelays().forEachRelay ([&] (gd_usblink::Link&, PeerRelay& relay) { relayTcpPort = relay.getTcpPort(); });
    EXPECT_EQ (tavo.addressOf (app.getUuid()).tcpPort, relayTcpPort);

    // The cable comes out: the relay's /quit tells the TAVO peer at once, long before it would time the app out
    appEnd.unplug();
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return tavoDepartures.has (app.getUuid()); }, 2500));

    app.stop();
    tavo.removePeerDisconnectedListener (&tavoDepartures);
}
