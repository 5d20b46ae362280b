// Synchronisers over real peers on the private test network: three peers in one process, each with its own
// sockets, meeting over TCP and keeping one tree the same.

#include "PeerTestDoubles.h"
#include "PeerTestSupport.h"

#include <gd_networking/TreeHash.h>
#include <gd_networking/ValueTreeSyncDigestMessage.h>
#include <gd_networking/ValueTreeSyncMessage.h>
#include <gd_networking/ValueTreeSyncRequestMessage.h>
#include <gd_networking/ValueTreeSynchroniser.h>

#include <iostream>

using namespace gd_networking;

namespace
{
    // The synchroniser's view of a peer: its messages go out with sendTo, and what the peer hears for it
    // comes back through typed handlers and the meeting listeners
    class PeerLink  : public ValueTreeSyncNetwork,
                      private Peer::PeerConnectedListener,
                      private Peer::PeerDisconnectedListener
    {
    public:
        explicit PeerLink (Peer& p) : peer (p) {}
        ~PeerLink() override                    { if (auto* r = receiver.load()) removeReceiver (*r); }

        juce::Uuid getOwnUuid() const override  { return peer.getUuid(); }

        std::vector<juce::Uuid> getMetPeers() const override
        {
            std::vector<juce::Uuid> met;

            for (auto& [uuid, version] : peer.getMetPeers())
                if (version.name != Peer::waitingName && uuid != peer.getUuid())
                    met.push_back (uuid);

            return met;
        }

        juce::uint32 getMillisecondCounter() const override    { return juce::Time::getMillisecondCounter(); }

        void sendChange (const juce::Uuid& to, const juce::String& id, const VectorClock& clock,
                         const juce::MemoryBlock& change, bool isReply) override
        {
            if (auto message = ValueTreeSyncMessage::create (id, clock, change, isReply))
                peer.sendTo (*message, to);
        }

        void sendRequest (const juce::Uuid& to, const juce::String& id) override
        {
            if (auto message = ValueTreeSyncRequestMessage::create (id))
                peer.sendTo (*message, to);
        }

        void sendDigest (const juce::Uuid& to, const juce::String& id, const VectorClock& clock,
                         juce::uint64 digest) override
        {
            if (auto message = ValueTreeSyncDigestMessage::create (id, clock, digest))
                peer.sendTo (*message, to);
        }

        void addReceiver (Receiver& r) override
        {
            receiver = &r;
            peer.addPeerConnectedListener (this);
            peer.addPeerDisconnectedListener (this);
            peer.addOSCMessageListener (&changeHandler);
            peer.addOSCMessageListener (&requestHandler);
            peer.addOSCMessageListener (&digestHandler);
        }

        void removeReceiver (Receiver& r) override
        {
            if (receiver.load() != &r)
                return;

            peer.removeOSCMessageListener (&digestHandler);
            peer.removeOSCMessageListener (&requestHandler);
            peer.removeOSCMessageListener (&changeHandler);
            peer.removePeerDisconnectedListener (this);
            peer.removePeerConnectedListener (this);
            receiver = nullptr;
        }

    private:
        void peerConnected (const juce::Uuid& uuid, const PeerVersion&) override
        {
            if (auto* r = receiver.load())
                r->peerConnected (uuid);
        }

        void peerDisconnected (const juce::Uuid& uuid) override
        {
            if (auto* r = receiver.load())
                r->peerDisconnected (uuid);
        }

        Peer& peer;
        std::atomic<Receiver*> receiver { nullptr };

        Peer::OSCMessageListener changeHandler { peer, std::function<void (ValueTreeSyncMessage&, juce::Uuid&)> (
            [this] (ValueTreeSyncMessage& m, juce::Uuid& sender)
            {
                if (auto* r = receiver.load())
                    r->receiveChange (sender, m.getId(), m.getClock(), m.getChange(), m.isReply());
            }) };

        Peer::OSCMessageListener requestHandler { peer, std::function<void (ValueTreeSyncRequestMessage&, juce::Uuid&)> (
            [this] (ValueTreeSyncRequestMessage& m, juce::Uuid& sender)
            {
                if (auto* r = receiver.load())
                    r->receiveRequest (sender, m.getId());
            }) };

        Peer::OSCMessageListener digestHandler { peer, std::function<void (ValueTreeSyncDigestMessage&, juce::Uuid&)> (
            [this] (ValueTreeSyncDigestMessage& m, juce::Uuid& sender)
            {
                if (auto* r = receiver.load())
                    r->receiveDigest (sender, m.getId(), m.getClock(), m.getDigest());
            }) };
    };

    constexpr int readyTimeoutMs = 5000;
    constexpr int meetTimeoutMs = 8000;

    // Digests every second; three mismatches, a request and a merge fit well within this
    constexpr int convergeTimeoutMs = 10000;

    struct SyncStation
    {
        SyncStation()
        {
            sync = std::make_unique<ValueTreeSynchroniser> (network, "session-state", tree);
        }

        ~SyncStation()
        {
            sync.reset();
        }

        peertest::PluginPeerDouble peer;
        juce::ValueTree tree { "MAP" };
        PeerLink network { peer };
        std::unique_ptr<ValueTreeSynchroniser> sync;
    };

    bool allMet (std::vector<SyncStation*> stations)
    {
        for (auto* a : stations)
            for (auto* b : stations)
                if (a != b && ! a->peer.hasDefinitionOf (b->peer.getUuid()))
                    return false;

        return true;
    }

    bool sameDigest (std::vector<SyncStation*> stations)
    {
        for (auto* s : stations)
            if (digestOfValueTree (s->tree) != digestOfValueTree (stations.front()->tree))
                return false;

        return true;
    }

    bool startAll (std::vector<SyncStation*> stations)
    {
        for (auto* s : stations)
        {
            s->peer.start();

            if (! peertest::pumpUntil ([s] { return s->peer.isReady(); }, readyTimeoutMs))
                return false;
        }

        return peertest::pumpUntil ([&] { return allMet (stations); }, meetTimeoutMs);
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
    EXPECT_EQ (a.tree.getNumChildren(), 2) << a.tree.toXmlString();
}
