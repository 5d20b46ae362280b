// Synchronisers over real peers on the private test network: three peers in one process, each with its own
// sockets, meeting over TCP and keeping one tree the same.

#include "PeerTestDoubles.h"
#include "PeerTestSupport.h"

#include "PeerLink.h"

#include <gd_networking/TreeHash.h>
#include <gd_networking/ValueTreeSynchroniser.h>

#include <iostream>

using namespace gd_networking;
using sync_test::PeerLink;

namespace
{
    constexpr int stationReadyTimeoutMs = 5000;
    constexpr int stationsMeetTimeoutMs = 8000;

    // Digests every second; three mismatches, a request and a merge fit well within this
    constexpr int convergeTimeoutMs = 10000;

    // The member order matters: network is built from peer, so peer comes first, and the
    // synchroniser is made in the constructor body, once the network and the tree it is handed
    // exist.
    struct SyncStation
    {
        SyncStation()
        {
            sync = std::make_unique<ValueTreeSynchroniser> (network, "session-state", tree);
        }

        ~SyncStation()
        {
            // Ends the synchroniser while the network and the tree it was given still live;
            // declared last, it would also be destroyed first without this line.
            sync.reset();
        }

        peertest::PluginPeerDouble peer;
        juce::ValueTree tree { "MAP" };
        PeerLink network { peer };
        std::unique_ptr<ValueTreeSynchroniser> sync;
    };

    bool allMet (std::vector<SyncStation*> stations)
    {
        // Each ordered pair is checked, six for three stations, since a may know b before b knows
        // a.
        for (auto* a : stations)
            for (auto* b : stations)
                if (a != b && ! a->peer.hasDefinitionOf (b->peer.getUuid()))
                    return false;

        return true;
    }

    bool sameDigest (std::vector<SyncStation*> stations)
    {
        // Hashes the trees themselves instead of asking the synchronisers, so a stale cached
        // digest cannot hide a difference. An empty list never reaches front().
        for (auto* s : stations)
            if (digestOfValueTree (s->tree) != digestOfValueTree (stations.front()->tree))
                return false;

        return true;
    }

    bool startAll (std::vector<SyncStation*> stations)
    {
        for (auto* s : stations)
        {
            // Each station must be ready before the next one starts, so three stations may take up
            // to 15 s here and 8 s more to meet.
            s->peer.start();

            if (! peertest::pumpUntil ([s] { return s->peer.isReady(); }, stationReadyTimeoutMs))
                return false;
        }

        return peertest::pumpUntil ([&] { return allMet (stations); }, stationsMeetTimeoutMs);
    }
}

TEST (ValueTreeSyncOverPeers, aPeerThatJoinsEmptyTakesTheRoomsTreeAndEditsReachEveryPeer)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    SyncStation a, b, c;
    a.sync->applyingRemoteChanges = true;
    a.tree.setProperty ("tempo", 120, nullptr);
    a.tree.appendChild (juce::ValueTree ("PIPELINE"), nullptr);
    a.sync->applyingRemoteChanges = false;

    ASSERT_TRUE (startAll ({ &a, &b, &c }));
    // Waiting for b too matters for the next edit: until A's state is there, b has no PIPELINE and
    // getChildWithName would give an invalid tree.
    ASSERT_TRUE (peertest::pumpUntil ([&] { return (int) c.tree["tempo"] == 120 && (int) b.tree["tempo"] == 120; },
                                      convergeTimeoutMs));

    b.tree.getChildWithName ("PIPELINE").appendChild (juce::ValueTree ("NOTE").setProperty ("channel", 2, nullptr),
                                                      nullptr);

    EXPECT_TRUE (peertest::pumpUntil ([&] { return sameDigest ({ &a, &b, &c }); }, convergeTimeoutMs));
    EXPECT_EQ ((int) a.tree.getChildWithName ("PIPELINE").getChild (0)["channel"], 2);
}

TEST (ValueTreeSyncOverPeers, concurrentEditsOnThreePeersConvergeThroughTheDigests)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    SyncStation a, b, c;
    ASSERT_TRUE (startAll ({ &a, &b, &c }));

    // made in one message-thread turn, so that none has arrived anywhere before all are made
    a.tree.setProperty ("tempo", 100, nullptr);
    b.tree.setProperty ("tempo", 110, nullptr);
    c.tree.setProperty ("tempo", 120, nullptr);
    b.tree.appendChild (juce::ValueTree ("PAD").setProperty ("padId", "b", nullptr), nullptr);
    c.tree.appendChild (juce::ValueTree ("PAD").setProperty ("padId", "c", nullptr), nullptr);

    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (peertest::pumpUntil ([&] { return sameDigest ({ &a, &b, &c }); }, convergeTimeoutMs));
    std::cout << "three peers converged after " << (juce::Time::getMillisecondCounter() - start) << " ms" << std::endl;
    // Equal digests would also hold if both PADs were lost or one replaced the other, so the count
    // shows that the merge kept both. Which tempo wins is left open.
    EXPECT_EQ (a.tree.getNumChildren(), 2) << a.tree.toXmlString();
}
