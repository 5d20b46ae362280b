/*
 * Carries a synchroniser's traffic over a Peer: changes, requests and digests go out as OSC
 * messages to one uuid, and incoming ones are parsed and handed to the one registered receiver.
 * addReceiver hooks three message listeners and the two connection listeners into the peer;
 * removeReceiver takes them off again, as does the destructor while a receiver is still set. The
 * peer is held by reference and must outlive this object.
 */
#include "SessionSyncNetwork.h"

#include <gd_networking/ValueTreeSyncDigestMessage.h>
#include <gd_networking/ValueTreeSyncMessage.h>
#include <gd_networking/ValueTreeSyncRequestMessage.h>

namespace gd_touchfield
{

SessionSyncNetwork::SessionSyncNetwork (gd_networking::Peer& p)
    : peer (p)
{
}

SessionSyncNetwork::~SessionSyncNetwork()
{
    if (receiver != nullptr)
        removeReceiver (*receiver);
}

juce::Uuid SessionSyncNetwork::getOwnUuid() const
{
    return peer.getUuid();
}

std::vector<juce::Uuid> SessionSyncNetwork::getMetPeers() const
{
    std::vector<juce::Uuid> uuids;

    // The peer's own uuid is left out, so a caller that sends to each returned uuid does not send
    // to itself.
    for (const auto& [uuid, version] : peer.getMetPeers())
        if (uuid != peer.getUuid())
            uuids.push_back (uuid);

    return uuids;
}

juce::uint32 SessionSyncNetwork::getMillisecondCounter() const
{
    return juce::Time::getMillisecondCounter();
}

void SessionSyncNetwork::sendChange (const juce::Uuid& to, const juce::String& id, const gd_networking::VectorClock& clock,
                                     const juce::MemoryBlock& change, bool isReply)
{
    const gd_networking::ValueTreeSyncMessage message (id, clock, change, isReply);

    // A message that reports an invalid id is dropped, and the caller is not told.
    if (message.hasValidId())
        peer.sendTo (message, to);
}

void SessionSyncNetwork::sendRequest (const juce::Uuid& to, const juce::String& id)
{
    if (const auto message = gd_networking::ValueTreeSyncRequestMessage::create (id))
        peer.sendTo (*message, to);
}

void SessionSyncNetwork::sendDigest (const juce::Uuid& to, const juce::String& id, const gd_networking::VectorClock& clock,
                                     juce::uint64 digest)
{
    const gd_networking::ValueTreeSyncDigestMessage message (id, clock, digest);

    if (message.hasValidId())
        peer.sendTo (message, to);
}

void SessionSyncNetwork::addReceiver (Receiver& r)
{
    // Without this, the old listeners would stay registered and, since the handlers read the
    // receiver member, the new receiver would get each message twice.
    if (receiver != nullptr)
        removeReceiver (*receiver);

    // Set before the listeners are registered, because the message handlers dereference it without
    // a null check.
    receiver = &r;

    using Protocol = gd_networking::Peer::Protocol;
    using Sender = gd_networking::Peer::MessageSender;

    auto add = [this] (std::function<void (const gd_networking::OSCMessage&, const Sender&)> handler)
    {
        // The peer is given a raw pointer while the listeners vector owns the object. The
        // unique_ptr keeps its address fixed when the vector grows.
        auto record = std::make_unique<gd_networking::Peer::OSCMessageListener> (peer,
            [this, handler] (const gd_networking::OSCMessage& message, const gd_networking::Address& sender, Protocol protocol)
            {
                handler (message, Sender { peer, sender, protocol });
            });

        peer.addOSCMessageListener (record.get());
        listeners.push_back (std::move (record));
    };

    add ([this] (const gd_networking::OSCMessage& m, const Sender& sender)
    {
        // A message that does not parse as a change is ignored here; the other two handlers filter
        // by their own type in the same way.
        if (const auto change = gd_networking::ValueTreeSyncMessage::fromOSCMessage (m))
            receiver->receiveChange (sender.uuid(), change->getId(), change->getClockIfInRange(), change->getChange(), change->isReply());
    });

    add ([this] (const gd_networking::OSCMessage& m, const Sender& sender)
    {
        if (const auto request = gd_networking::ValueTreeSyncRequestMessage::fromOSCMessage (m))
            receiver->receiveRequest (sender.uuid(), request->getId());
    });

    add ([this] (const gd_networking::OSCMessage& m, const Sender& sender)
    {
        if (const auto digest = gd_networking::ValueTreeSyncDigestMessage::fromOSCMessage (m))
            receiver->receiveDigest (sender.uuid(), digest->getId(), digest->getClockIfInRange(), digest->getDigest());
    });

    peer.addPeerConnectedListener (this);
    peer.addPeerDisconnectedListener (this);
}

void SessionSyncNetwork::removeReceiver (Receiver& r)
{
    // A receiver that has already been replaced cannot unhook its successor.
    if (receiver != &r)
        return;

    peer.removePeerDisconnectedListener (this);
    peer.removePeerConnectedListener (this);

    // Removal waits for a dispatch in progress, so nothing reaches the receiver afterwards
    for (auto it = listeners.rbegin(); it != listeners.rend(); ++it)
        peer.removeOSCMessageListener (it->get());

    listeners.clear();
    // Cleared last, since a message handler may still be using it until its listener has been
    // removed.
    receiver = nullptr;
}

void SessionSyncNetwork::peerConnected (const juce::Uuid& uuid, const gd_networking::PeerVersion&)
{
    if (receiver != nullptr)
        receiver->peerConnected (uuid);
}

void SessionSyncNetwork::peerDisconnected (const juce::Uuid& uuid)
{
    if (receiver != nullptr)
        receiver->peerDisconnected (uuid);
}

} // namespace gd_touchfield
