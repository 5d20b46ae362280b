#include <gd_networking/Peer.h>

#include <gd_networking/Diagnostics.h>

#include <algorithm>

namespace gd_networking
{

void Peer::setRoom (int requestedRoom)
{
    const auto r = juce::jlimit (minRoom, maxRoom, requestedRoom);
    const auto old = room.load();

    if (r == old)
        return;

    if (! started)
    {
        room = r;
        return;
    }

    if (Diagnostics::isEnabled())
        logLine ("Peer " + hex (uuid) + ": moving from room " + juce::String (old) + " to room " + juce::String (r));

    for (const auto& [u, a] : addressSnapshot())
        if (u != uuid && isMetPeer (u))
            sendTo (QuitMessage(), u);

    room = r;
    changingRoom = true;
    disconnectAllPeers();
    changingRoom = false;

    onRoomChanged (old, r);
    sendAnnounce();
    updateRoomMembership();
}

std::vector<juce::Uuid> Peer::getPeersInRoom (int roomNumber) const
{
    std::vector<juce::Uuid> result;

    for (const auto& member : roomDirectory.members (roomNumber))
        if (member.uuid != uuid)
            result.push_back (member.uuid);

    if (roomNumber == room.load())
    {
        for (const auto& [u, version] : getMetPeers())
            if (u != uuid && ! isPlaceholder (version) && std::find (result.begin(), result.end(), u) == result.end())
                result.push_back (u);
    }

    return result;
}

void Peer::updateRoomMembership()
{
    std::map<int, std::vector<juce::Uuid>> fresh;

    for (int n = minRoom; n <= maxRoom; ++n)
    {
        auto members = getPeersInRoom (n);

        if (members.empty())
            continue;

        std::sort (members.begin(), members.end());
        fresh[n] = std::move (members);
    }

    if (fresh == roomMembership)
        return;

    roomMembership = std::move (fresh);
    roomsListeners.call ([] (RoomsListener& l) { l.roomsChanged(); });
}

void Peer::forgetRooms()
{
    roomDirectory.clear();
    updateRoomMembership();
}

void Peer::disconnectAllPeers()
{
    std::vector<juce::Uuid> toDisconnect;

    for (const auto& [u, a] : addressSnapshot())
        if (u != uuid)
            toDisconnect.push_back (u);

    for (const auto& [u, version] : getMetPeers())
        if (u != uuid && std::find (toDisconnect.begin(), toDisconnect.end(), u) == toDisconnect.end())
            toDisconnect.push_back (u);

    for (const auto& u : toDisconnect)
        disconnectPeer (u);
}

void Peer::disconnectPeer (const juce::Uuid& u)
{
    bool wasMet = false;

    {
        const std::lock_guard<std::mutex> lock (metPeersMutex);
        const auto found = metPeers.find (u);
        wasMet = found != metPeers.end() && ! isPlaceholder (found->second);
    }

    if (wasMet)
    {
        peerDisconnectedListeners.call ([&] (PeerDisconnectedListener& l)
        {
            try { l.peerDisconnected (u); }
            catch (...) {}
        });
    }

    forgetPeer (u);
}

void Peer::forgetPeer (const juce::Uuid& u)
{
    {
        const std::lock_guard<std::mutex> lock (metPeersMutex);
        metPeers.erase (u);
        peerContexts.erase (u);
    }

    {
        const std::lock_guard<std::mutex> lock (addressMutex);
        addressTable.erase (u);
    }

    lastHeardTimes.erase (u);
    lastAnswerTimes.erase (u);
    forgetPathsOf (u);

    {
        const std::lock_guard<std::mutex> lock (portClaimsMutex);
        portClaims.erase (u);
    }

    updateRoomMembership();
}

void Peer::dropQueuedMessagesTo (const juce::Uuid& u)
{
    std::vector<Address> targets;
    const auto a = addressOf (u);

    if (a.tcpPort > 0)
        targets.push_back ({ a.host, a.tcpPort });

    {
        const std::lock_guard<std::mutex> lock (pathsMutex);
        const auto found = pathTable.find (u);

        if (found != pathTable.end() && found->second.tcpPort > 0)
            for (const auto& path : found->second.paths)
                targets.push_back ({ path.address, found->second.tcpPort });
    }

    for (const auto& target : targets)
        tcpSocket->dropMessagesTo (target);
}

void Peer::confirmPortChange (const juce::Uuid& u)
{
    PortClaim claim;

    {
        const std::lock_guard<std::mutex> lock (portClaimsMutex);
        const auto found = portClaims.find (u);

        if (found == portClaims.end())
            return;

        claim = found->second;
        portClaims.erase (found);
    }

    // Believed only over the path we reach the peer by: from any other host
    // it would let a stranger cut the peer off.
    if (claim.host != addressOf (u).host)
        return;

    if (Diagnostics::isEnabled())
        logLine ("peer " + shortId (uuid) + ": " + shortId (u) + " announces new ports " + juce::String (claim.udpPort)
                 + "/" + juce::String (claim.tcpPort) + ", meeting it again");

    dropQueuedMessagesTo (u);
    disconnectPeer (u);

    // Its next announce, which carries these ports, begins the new meeting.
    const std::lock_guard<std::mutex> lock (pathsMutex);
    auto& entry = pathTable[u];
    entry.udpPort = claim.udpPort;
    entry.tcpPort = claim.tcpPort;
}

} // namespace gd_networking
