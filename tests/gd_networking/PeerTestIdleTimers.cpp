// What a started peer keeps running while nobody else is around: the path checks rest while no other peer's path
// is known, start when one is heard and rest again once it has gone; its own announces, heard back every 300 ms
// from one of the machine's addresses, are still filed as its own, in its announce ticks: they start no pass of the
// callback timer of their own.

#include "PeerTestDoubles.h"
#include "PeerTestSupport.h"

using namespace gd_networking;

TEST (PeerTestIdleTimers, pathChecksRunOnlyWhileAnotherPeersPathIsKnown)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    peertest::PluginPeerDouble a;
    a.start();
    ASSERT_TRUE (peertest::pumpUntil ([&] { return a.isReady() && a.ownAnnouncesHeard.load(); }, 5000));

    // Alone: its own announces keep coming back and are filed, and no check runs
    peertest::pumpFor (700);
    EXPECT_FALSE (a.isCheckingPaths());
    EXPECT_EQ (juce::String ("198.18.0.1"), a.addressOf (a.getUuid()).host);
    EXPECT_TRUE (a.getPathsTo (a.getUuid()).empty());

    juce::Uuid other;

    {
        peertest::PluginPeerDouble b;
        other = b.getUuid();
        b.start();
        ASSERT_TRUE (peertest::pumpUntil ([&] { return a.hasDefinitionOf (other) && b.hasDefinitionOf (a.getUuid()); }, 8000));
        EXPECT_FALSE (a.getPathsTo (other).empty());
        EXPECT_TRUE (a.isCheckingPaths());

        // While the other peer is around the checks keep running
        peertest::pumpFor (600);
        EXPECT_TRUE (a.isCheckingPaths());
    }

    // It said goodbye: its paths go, and with them the checks (an announce still under way may bring a path
    // back until it is erased as silent, 5 s later)
    EXPECT_TRUE (peertest::pumpUntil ([&] { return ! a.isCheckingPaths(); }, 9000));
    EXPECT_TRUE (a.getPathsTo (other).empty());
    EXPECT_EQ (juce::String ("198.18.0.1"), a.addressOf (a.getUuid()).host);
}

TEST (PeerTestIdleTimers, pathChecksStopWithThePeerAndStayStoppedAfterIt)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    peertest::PluginPeerDouble a, b;
    a.start();
    b.start();
    ASSERT_TRUE (peertest::pumpUntil ([&] { return a.hasDefinitionOf (b.getUuid()) && a.isCheckingPaths(); }, 8000));

    // A stopped peer checks nothing, whatever announces are still handled after the stop
    a.stop();
    EXPECT_FALSE (a.isCheckingPaths());
    peertest::pumpFor (700);
    EXPECT_FALSE (a.isCheckingPaths());
}

TEST (PeerTestIdleTimers, aloneItsOwnAnnouncesAreFiledWithoutPassesOfTheirOwn)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    peertest::PluginPeerDouble a;
    a.start();
    ASSERT_TRUE (peertest::pumpUntil ([&] { return a.isReady() && a.ownAnnouncesHeard.load(); }, 5000));
    peertest::pumpFor (700);

    const auto ownAnnouncesFiled = [&]
    {
        juce::int64 count = 0;

        for (const auto& entry : a.heardPeers.snapshot())
            if (entry.uuid == a.getUuid())
                count += entry.announces;

        return count;
    };

    // Each pass of the callback timer costs a wake of the framework's timer thread and of the message thread;
    // looked at every 2 ms for 1.2 s, a pass for each announce heard back (33 ms of every 300) shows many times
    const auto filedBefore = ownAnnouncesFiled();
    int passesSeen = 0;

    for (int i = 0; i < 600; ++i)
    {
        tavo_test::runMessageLoopFor (2);

        if (a.callbackTimer.isTimerRunning())
            ++passesSeen;
    }

    EXPECT_EQ (0, passesSeen);
    EXPECT_GE (ownAnnouncesFiled() - filedBefore, 3) << "its own announces are still filed, every 300 ms";
    EXPECT_EQ (juce::String ("198.18.0.1"), a.addressOf (a.getUuid()).host);
}
