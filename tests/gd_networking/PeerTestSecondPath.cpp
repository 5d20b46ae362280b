// A phone reached over the LAN and then over a USB link as well: the peer
// finds the second path, takes it by the path rules, and what it sends the
// phone moves with it. The phone is played here with the library's own TCP
// socket and plain datagrams, at 198.18.0.1 (its LAN address) and 198.18.0.2
// (the far end of its cable). The machine's interface list is the test's own,
// so that 198.18.0.2 lies behind a USB adapter without touching the private
// network's setup, which every other test shares.

#include "PeerTestDoubles.h"
#include "PeerTestSupport.h"

#include <gd_networking/GetDefinitionMessage.h>
#include <gd_networking/JuceTcpSocket.h>
#include <gd_networking/TcpSocketFactory.h>

#include <algorithm>

using namespace gd_networking;

namespace
{
    const juce::String lanHost ("198.18.0.1");
    const juce::String usbHost ("198.18.0.2");

    struct Phone
    {
        Phone()
        {
            for (tcpPort = 42000; tcpPort < 42100 && ! startTcp(); ++tcpPort) {}

            lan.bindToPort (0, lanHost);
            usb.bindToPort (0, usbHost);
        }

        ~Phone()    { stopTcp(); }

        bool startTcp()
        {
            auto s = std::make_unique<TcpSocket> (std::make_unique<TcpSocketFactory<JuceTcpSocket>>());
            auto* raw = s.get();
            s->makeGreeting = [this] (const Address& remote) { return PathHelloMessage (uuid, remote.host == usbHost).toBytes(); };
            s->onMessage = [this, raw] (juce::MemoryBlock&& bytes, const Address& from)
            {
                const auto m = OSCMessage::tryFromBytes (bytes);

                if (! m.has_value())
                    return;

                if (GetDefinitionMessage::fromOSCMessage (*m).has_value())
                {
                    PeerVersion v;
                    v.name = "Fingerloom";
                    raw->send (DefinitionMessage (v, 1).toBytes(), from);
                }
                else if (m->getAddressPattern().toString() == "/seq")
                {
                    const std::lock_guard<std::mutex> lock (mutex);
                    received.push_back ({ m->getIntOrZero (0), from.host });
                }
            };

            if (! s->createListener (tcpPort))
                return false;

            socket = std::move (s);
            return true;
        }

        void stopTcp()
        {
            if (socket != nullptr)
                socket->shutdown();

            socket.reset();
        }

        void announce (juce::DatagramSocket& from, const Peer& to)
        {
            const auto bytes = AnnounceMessage (uuid, udpPort, tcpPort, 1).toBytes();
            from.write (lanHost, to.getUnicastPort(), bytes.getData(), (int) bytes.getSize());
        }

        /** Announces over both links every 300 ms, as the phone does, until the condition holds. */
        bool announceUntil (const Peer& to, const std::function<bool()>& condition, int timeoutMs)
        {
            const auto start = juce::Time::getMillisecondCounter();

            while (juce::Time::getMillisecondCounter() - start < (juce::uint32) timeoutMs)
            {
                announce (lan, to);
                announce (usb, to);

                if (peertest::pumpUntil (condition, Peer::announceIntervalMs))
                    return true;
            }

            return false;
        }

        std::vector<std::pair<int, juce::String>> receivedCopy() const
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return received;
        }

        juce::Uuid uuid;
        std::unique_ptr<TcpSocket> socket;
        int tcpPort = 0;
        int udpPort = 42999;
        juce::DatagramSocket lan, usb;
        mutable std::mutex mutex;
        std::vector<std::pair<int, juce::String>> received;
    };

    struct PathListener : Peer::PeerPathChangedListener
    {
        void peerPathChanged (const juce::Uuid&, const PeerPath& p) override    { changes.push_back (p.address); }
        void peerMessagesMayBeLost (const juce::Uuid&) override                  {}
        std::vector<juce::String> changes;
    };

    OSCMessage numbered (int n)
    {
        OSCMessage m (juce::OSCAddressPattern ("/seq"));
        m.addInt32 (n);
        return m;
    }
}

TEST (PeerTestNetwork, aSecondPathOverUsbIsFoundTakenAfterUnbrokenTrafficAndQueuedTrafficFollowsIt)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    peertest::CapturedLog log;
    peertest::ChosenInterfaces machine ({ peertest::adapter ("198.18.0.1", 32, false, "tavo0"),
                                          peertest::adapter ("198.18.0.2", 32, true, "usb0") });
    peertest::PluginPeerDouble peer;
    PathListener listener;
    peer.addPeerPathChangedListener (&listener);
    peer.start();
    ASSERT_TRUE (peertest::pumpUntil ([&] { return peer.isReady(); }, 5000));

    Phone phone;
    ASSERT_NE (nullptr, phone.socket);
    const auto phone8 = phone.uuid.toString().substring (0, 8);

    // Met over the LAN; its announces over the cable alone make no path until it greets there.
    ASSERT_TRUE (peertest::pumpUntil ([&]
    {
        phone.announce (phone.lan, peer);
        return peer.hasDefinitionOf (phone.uuid);
    }, 5000));
    EXPECT_EQ (lanHost, peer.addressOf (phone.uuid).host);

    // The cable is plugged in: the peer asks over it, the phone greets back, and the next announce there makes
    // the second path. A live LAN path stays in use for now.
    ASSERT_TRUE (phone.announceUntil (peer, [&] { return peer.getPathsTo (phone.uuid).size() == 2; }, 4000));
    const auto found = juce::Time::getMillisecondCounter();
    EXPECT_EQ (1, log.count ("path to " + phone8 + " via 198.18.0.2 (USB)"));
    EXPECT_EQ (lanHost, peer.addressOf (phone.uuid).host);

    // The phone's TCP side goes away for a moment: what the peer sends now waits behind the failed connect to
    // the LAN address.
    phone.stopTcp();
    peer.sendTo (numbered (-1), phone.uuid);
    peertest::pumpFor (100);

    constexpr int held = 5;

    for (int i = 0; i < held; ++i)
        peer.sendTo (numbered (i), phone.uuid);

    // After 1500 ms of unbroken announces over the cable the USB path is taken.
    ASSERT_TRUE (phone.announceUntil (peer, [&] { return peer.addressOf (phone.uuid).host == usbHost; }, 3000));
    EXPECT_GE (juce::Time::getMillisecondCounter() - found, (juce::uint32) PeerPath::usbAliveMs - Peer::announceIntervalMs);
    EXPECT_EQ (1, log.count ("now reaching " + phone8 + " via 198.18.0.2 (USB) instead of 198.18.0.1"));

    // The phone is back: what waited for the LAN address arrives over the cable, in order.
    ASSERT_TRUE (phone.startTcp());
    ASSERT_TRUE (phone.announceUntil (peer, [&]
    {
        const auto got = phone.receivedCopy();
        return std::count_if (got.begin(), got.end(), [] (const auto& r) { return r.first >= 0; }) >= held;
    }, 5000));

    std::vector<std::pair<int, juce::String>> heldArrivals;

    for (const auto& r : phone.receivedCopy())
        if (r.first >= 0)
            heldArrivals.push_back (r);

    ASSERT_EQ ((size_t) held, heldArrivals.size());

    for (int i = 0; i < held; ++i)
    {
        EXPECT_EQ (i, heldArrivals[(size_t) i].first);
        EXPECT_EQ (usbHost, heldArrivals[(size_t) i].second) << i;
    }

    EXPECT_TRUE (peertest::pumpUntil ([&] { return listener.changes == std::vector<juce::String> { usbHost }; }, 1000));
    peer.removePeerPathChangedListener (&listener);
}
