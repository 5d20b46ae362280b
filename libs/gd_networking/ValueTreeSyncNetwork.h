#pragma once

#include <gd_networking/VectorClock.h>

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace gd_networking
{

/** What a ValueTreeSynchroniser needs from the peer it runs on: who it is, whom it has met, a clock, three
    ways to send and a way to be told about the vt-sync messages and about peers that come and go.

    The Peer provides this in the running system; tests plug in an in-process network.
*/
class ValueTreeSyncNetwork
{
public:
    /** Where the network delivers what arrives for a synchroniser. */
    class Receiver
    {
    public:
        virtual ~Receiver() = default;

        /** A "/vt-sync/" message; any thread. sender is the uuid of the peer whose address the message came
            from, all zeros when it matches no known peer; id is the text after "/vt-sync/". clock is empty
            when the message's clock was out of range (the messages' getClockIfInRange): the message is then
            refused and counted. */
        virtual void receiveChange (const juce::Uuid& sender, const juce::String& id,
                                    const std::optional<VectorClock>& clock,
                                    const juce::MemoryBlock& change, bool isReply) = 0;

        /** A "/vt-sync-request/" message; any thread. */
        virtual void receiveRequest (const juce::Uuid& sender, const juce::String& id) = 0;

        /** A "/vt-sync-digest/" message; any thread. clock as for receiveChange. */
        virtual void receiveDigest (const juce::Uuid& sender, const juce::String& id,
                                    const std::optional<VectorClock>& clock, juce::uint64 digest) = 0;

        /** A peer has been met (it is already among getMetPeers); message thread. */
        virtual void peerConnected (const juce::Uuid& peer) = 0;

        /** A met peer is gone; message thread. */
        virtual void peerDisconnected (const juce::Uuid& peer) = 0;
    };

    virtual ~ValueTreeSyncNetwork() = default;

    /** This peer's uuid. */
    virtual juce::Uuid getOwnUuid() const = 0;

    /** The uuids of the peers met in this room; message thread. */
    virtual std::vector<juce::Uuid> getMetPeers() const = 0;

    /** A monotonic millisecond counter (juce::Time::getMillisecondCounter in the running system). */
    virtual juce::uint32 getMillisecondCounter() const = 0;

    /** Sends "/vt-sync/" + id with the clock, the change blob and the reply flag to one peer. */
    virtual void sendChange (const juce::Uuid& to, const juce::String& id, const VectorClock& clock,
                             const juce::MemoryBlock& change, bool isReply) = 0;

    /** Sends "/vt-sync-request/" + id to one peer. */
    virtual void sendRequest (const juce::Uuid& to, const juce::String& id) = 0;

    /** Sends "/vt-sync-digest/" + id with the clock and the digest to one peer. */
    virtual void sendDigest (const juce::Uuid& to, const juce::String& id, const VectorClock& clock,
                             juce::uint64 digest) = 0;

    /** Starts delivering to the receiver. */
    virtual void addReceiver (Receiver& receiver) = 0;

    /** Stops delivering to the receiver; when this returns, no call to it is running or will start. */
    virtual void removeReceiver (Receiver& receiver) = 0;
};

} // namespace gd_networking
