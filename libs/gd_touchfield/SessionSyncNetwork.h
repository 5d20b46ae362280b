#pragma once

#include <gd_networking/Peer.h>
#include <gd_networking/ValueTreeSyncNetwork.h>

#include <memory>
#include <mutex>
#include <vector>

namespace gd_touchfield
{

/** The peer network as the session map's synchroniser sees it: the peer's uuid, its met peers and its
    sending, and the vt-sync messages and meetings it hears, handed to the synchroniser.
*/
class SessionSyncNetwork : public gd_networking::ValueTreeSyncNetwork,
                           private gd_networking::Peer::PeerConnectedListener,
                           private gd_networking::Peer::PeerDisconnectedListener
{
public:
    explicit SessionSyncNetwork (gd_networking::Peer& peer);
    ~SessionSyncNetwork() override;

    juce::Uuid getOwnUuid() const override;
    std::vector<juce::Uuid> getMetPeers() const override;
    juce::uint32 getMillisecondCounter() const override;

    void sendChange (const juce::Uuid& to, const juce::String& id, const gd_networking::VectorClock& clock,
                     const juce::MemoryBlock& change, bool isReply) override;
    void sendRequest (const juce::Uuid& to, const juce::String& id) override;
    void sendDigest (const juce::Uuid& to, const juce::String& id, const gd_networking::VectorClock& clock,
                     juce::uint64 digest) override;

    void addReceiver (Receiver& receiver) override;
    void removeReceiver (Receiver& receiver) override;

private:
    void peerConnected (const juce::Uuid& uuid, const gd_networking::PeerVersion& version) override;
    void peerDisconnected (const juce::Uuid& uuid) override;

    gd_networking::Peer& peer;
    Receiver* receiver = nullptr;
    std::vector<std::unique_ptr<gd_networking::Peer::OSCMessageListener>> listeners;
};

} // namespace gd_touchfield
