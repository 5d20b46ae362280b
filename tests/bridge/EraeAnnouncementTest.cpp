// The bridge tells TAVO instances of its Erae controllers: "/external-devices" half a second after an instance
// connects, and again to every instance when the controllers change.

#include "BridgeFixture.h"
#include "../gd_networking/PeerTestDoubles.h"
#include "../gd_networking/PortTaker.h"

#include <Erae.h>

#include <gd_touchfield/ExternalDevicesMessage.h>

#include <mutex>

using bridge_test::BridgeFixture;

namespace
{
    /** A TAVO peer that keeps every device list it is sent, with the time it arrived. */
    struct ListeningPlugin : gd_networking::peertest::PluginPeerDouble
    {
        ListeningPlugin()
        {
            addOSCMessageListener (&listener);
        }

        ~ListeningPlugin() override
        {
            removeOSCMessageListener (&listener);
        }

        struct Received
        {
            std::vector<gd_touchfield::ExternalDevice> devices;
            double atMs;
        };

        std::vector<Received> received()
        {
            const std::lock_guard<std::mutex> l (lock);
            return lists;
        }

        OSCMessageListener listener { *this, std::function<void (gd_touchfield::ExternalDevicesMessage&, juce::Uuid&)> (
            [this] (gd_touchfield::ExternalDevicesMessage& m, juce::Uuid&)
            {
                const std::lock_guard<std::mutex> l (lock);
                lists.push_back ({ m.getDevices(), juce::Time::getMillisecondCounterHiRes() });
            }) };

        std::mutex lock;
        std::vector<Received> lists;
    };
}

TEST_F (BridgeFixture, aConnectingPlugInHearsOfTheControllersHalfASecondLater)
{
    makeBridge();
    const auto controller = midiBus->plug ("Erae Touch MIDI");
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return bridge->getEraeTouchFields().getDevices().size() == 1
                                                             && bridge->getEraeTouchFields().getDevices()[0].ready; }, 5000));

    ListeningPlugin plugin;
    plugin.start();
    double metAt = 0.0;
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&]
    {
        if (metAt == 0.0 && bridge->isMetPeer (plugin.getUuid()))
            metAt = juce::Time::getMillisecondCounterHiRes();

        return ! plugin.received().empty();
    }, 20000));

    const auto first = plugin.received().front();
    EXPECT_GE (first.atMs - metAt, 300.0);
    ASSERT_EQ (first.devices.size(), 1u);
    EXPECT_EQ (first.devices[0].deviceId, EraeConnect::eraeDeviceUuid (controller->outputIdentifier));
    EXPECT_EQ (first.devices[0].name, "Erae Touch");
    EXPECT_EQ (first.devices[0].fallbackName, "Erae Touch MIDI");
    EXPECT_EQ (first.devices[0].aspectWidth, 42);
    EXPECT_EQ (first.devices[0].aspectHeight, 24);
    EXPECT_EQ (bridge->getDelayedEraeAnnouncements(), 1);

    // A second controller: every instance hears at once, first with no zone size, then with it
    const auto second = midiBus->plug ("Erae Touch MIDI");
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&]
    {
        const auto lists = plugin.received();
        return lists.back().devices.size() == 2 && lists.back().devices[1].aspectWidth == 42;
    }, 5000));

    const auto lists = plugin.received();
    EXPECT_EQ (lists.back().devices[0].name, "Erae Touch (1)");
    EXPECT_EQ (lists.back().devices[1].name, "Erae Touch (2)");
    plugin.stop();
}

TEST_F (BridgeFixture, aPlugInThatLeavesWithinHalfASecondIsSentNothing)
{
    makeBridge();
    midiBus->plug ("Erae Touch MIDI");

    {
        ListeningPlugin plugin;
        plugin.start();
        // Met both ways: the plug-in's goodbye goes to the peers it knows
        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&]
        {
            return bridge->hasDefinitionOf (plugin.getUuid()) && plugin.hasDefinitionOf (bridge->getUuid());
        }, 20000));
        const auto metAt = juce::Time::getMillisecondCounterHiRes();
        plugin.stop();
        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ! bridge->isMetPeer (plugin.getUuid()); }, 2000));
        ASSERT_LT (juce::Time::getMillisecondCounterHiRes() - metAt, 400.0) << "left too late to test";
    }

    tavo_test::runMessageLoopFor (800);
    EXPECT_EQ (bridge->getDelayedEraeAnnouncements(), 0);
}

TEST_F (BridgeFixture, listsAControllerWithoutAZoneSizeUntilItAnswers)
{
    makeBridge();
    EXPECT_TRUE (bridge->makeExternalDevicesMessage().getDevices().empty());
    midiBus->plug ("Erae 2 MIDI");
    ASSERT_EQ (bridge->makeExternalDevicesMessage().getDevices().size(), 1u);
    EXPECT_EQ (bridge->makeExternalDevicesMessage().getDevices()[0].name, "Erae 2");
    EXPECT_EQ (bridge->makeExternalDevicesMessage().getDevices()[0].aspectWidth, 0);     // before its zone reply
}

TEST_F (BridgeFixture, aPlugInThatMeetsTheBridgeAgainHearsOfTheControllersAgain)
{
    // The plug-in's view of the bridge ends while the bridge's view of it goes on: here the bridge's sockets move
    // to other ports, which the plug-in believes by meeting it there afresh (as it does after the bridge stalled
    // past the time it waits for a silent peer). The plug-in forgets the devices of a peer that leaves, so it
    // must hear of them again from the bridge it met again
    makeBridge();
    midiBus->plug ("Erae Touch MIDI");
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return bridge->getEraeTouchFields().getDevices().size() == 1
                                                             && bridge->getEraeTouchFields().getDevices()[0].ready; }, 5000));

    struct Departures : gd_networking::Peer::PeerDisconnectedListener
    {
        void peerDisconnected (const juce::Uuid& u) override    { gone.push_back (u); }
        std::vector<juce::Uuid> gone;
    };

    ListeningPlugin plugin;
    Departures departures;
    plugin.addPeerDisconnectedListener (&departures);
    plugin.start();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ! plugin.received().empty()
                                                             && plugin.received().back().devices.size() == 1; }, 20000));

    const auto oldUdp = bridge->getUnicastPort();
    // Another peer searches ports while the bridge rebinds, and something takes the bridge's unicast port
    const auto taken = gd_networking::peertest::rebindLosingUnicastPort ([&] { bridge->rebindSockets(); }, oldUdp);
    ASSERT_NE (taken, nullptr);

    const auto before = plugin.received().size();

    const auto metAgain = tavo_test::runMessageLoopUntil ([&]
    {
        return ! departures.gone.empty() && plugin.hasDefinitionOf (bridge->getUuid())
            && plugin.addressOf (bridge->getUuid()).tcpPort == bridge->getTcpPort();
    }, 15000);

    taken->release();
    ASSERT_TRUE (metAgain) << "the plug-in never met the bridge on its new ports";
    ASSERT_EQ (bridge->getUuid(), departures.gone.front());

    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return plugin.received().size() > before
                                                             && plugin.received().back().devices.size() == 1; }, 3000))
        << "the plug-in met the bridge again and never heard of its controller";

    plugin.stop();
    plugin.removePeerDisconnectedListener (&departures);
}
