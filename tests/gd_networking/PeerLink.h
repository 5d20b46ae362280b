/*
 * Connects a Peer to the ValueTreeSyncNetwork interface, so a synchroniser can run over real peer
 * messages. Outgoing calls count themselves, build a typed message and pass it to sendTo. Incoming
 * messages and meeting events arrive through listeners on the peer, which load the stored receiver
 * and forward to it. Nothing is forwarded until addReceiver has run, and removeReceiver undoes it.
 * The link keeps a reference to the peer and uses it in its destructor, so the peer has to outlive
 * it.
 */
#pragma once

#include <gd_networking/Peer.h>
#include <gd_networking/ValueTreeSyncDigestMessage.h>
#include <gd_networking/ValueTreeSyncMessage.h>
#include <gd_networking/ValueTreeSyncRequestMessage.h>
#include <gd_networking/ValueTreeSyncNetwork.h>

#include <atomic>

namespace sync_test
{
using namespace gd_networking;

// The synchroniser's view of a peer: its messages go out with sendTo, and what the peer hears for it
// comes back through typed handlers and the meeting listeners
class PeerLink  : public ValueTreeSyncNetwork,
                  private Peer::PeerConnectedListener,
                  private Peer::PeerDisconnectedListener
{
public:
    explicit PeerLink (Peer& p) : peer (p) {}
    // The destructor body runs before the members are destroyed, so the handlers still exist while
    // they are taken off the peer. With no receiver set there is nothing to undo.
    ~PeerLink() override                    { if (auto* r = receiver.load()) removeReceiver (*r); }

    juce::Uuid getOwnUuid() const override  { return peer.getUuid(); }

    std::vector<juce::Uuid> getMetPeers() const override
    {
        std::vector<juce::Uuid> met;

        // A peer still carrying waitingName has an entry but has not told its version yet, so it
        // does not count as met. The own uuid is left out so the synchroniser does not send to
        // itself.
        for (auto& [uuid, version] : peer.getMetPeers())
            if (version.name != Peer::waitingName && uuid != peer.getUuid())
                met.push_back (uuid);

        return met;
    }

    juce::uint32 getMillisecondCounter() const override    { return juce::Time::getMillisecondCounter(); }

    void sendChange (const juce::Uuid& to, const juce::String& id, const VectorClock& clock,
                     const juce::MemoryBlock& change, bool isReply) override
    {
        // Counted before the message is built, so a call whose id is refused still raises the
        // counter.
        ++changesSent;

        // An id that cannot form an address makes create return nothing, and the call then ends
        // without sending.
        if (auto message = ValueTreeSyncMessage::create (id, clock, change, isReply))
            peer.sendTo (*message, to);
    }

    void sendRequest (const juce::Uuid& to, const juce::String& id) override
    {
        ++requestsSent;

        if (auto message = ValueTreeSyncRequestMessage::create (id))
            peer.sendTo (*message, to);
    }

    void sendDigest (const juce::Uuid& to, const juce::String& id, const VectorClock& clock,
                     juce::uint64 digest) override
    {
        ++digestsSent;

        if (auto message = ValueTreeSyncDigestMessage::create (id, clock, digest))
            peer.sendTo (*message, to);
    }

    // What the synchroniser sent, for tests that watch the traffic
    std::atomic<int> changesSent { 0 }, requestsSent { 0 }, digestsSent { 0 };

    void addReceiver (Receiver& r) override
    {
        // Stored before the listeners are added, so the first callback already finds its receiver.
        // One receiver is held at a time.
        receiver = &r;
        peer.addPeerConnectedListener (this);
        peer.addPeerDisconnectedListener (this);
        peer.addOSCMessageListener (&changeHandler);
        peer.addOSCMessageListener (&requestHandler);
        peer.addOSCMessageListener (&digestHandler);
    }

    void removeReceiver (Receiver& r) override
    {
        // A receiver other than the stored one leaves the registrations as they are.
        if (receiver.load() != &r)
            return;

        peer.removeOSCMessageListener (&digestHandler);
        peer.removeOSCMessageListener (&requestHandler);
        peer.removeOSCMessageListener (&changeHandler);
        peer.removePeerDisconnectedListener (this);
        peer.removePeerConnectedListener (this);
        // Cleared after the listeners are gone; the destructor then finds null and does not remove
        // them a second time.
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

    // Declared ahead of the handlers because members are initialised in this order and the
    // handlers take the peer in their initialisers.
    Peer& peer;
    // Callbacks load this once into a local, so the null check and the call use the same pointer.
    std::atomic<Receiver*> receiver { nullptr };

    // The parameter type in the spelled-out std::function names the message class this handler
    // takes.
    Peer::OSCMessageListener changeHandler { peer, std::function<void (ValueTreeSyncMessage&, juce::Uuid&)> (
        [this] (ValueTreeSyncMessage& m, juce::Uuid& sender)
        {
            if (auto* r = receiver.load())
                r->receiveChange (sender, m.getId(), m.getClockIfInRange(), m.getChange(), m.isReply());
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
                r->receiveDigest (sender, m.getId(), m.getClockIfInRange(), m.getDigest());
        }) };
};

} // namespace sync_test
