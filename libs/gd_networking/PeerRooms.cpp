#include <gd_networking/Peer.h>

#include <gd_networking/ChangeBlobCheck.h>
#include <gd_networking/Diagnostics.h>
#include <gd_networking/SyncIds.h>
#include <gd_networking/TreeHash.h>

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

    // A preview shows the room as the peer that made it saw it, itself first: once that peer has left the room, it
    // goes, though others stay behind (a phone, which makes none), and the tile shows who is there until one of them
    // answers
    for (auto it = previewCache.begin(); it != previewCache.end();)
    {
        const auto members = fresh.find (it->first);
        const auto makerStays = members != fresh.end()
                             && std::binary_search (members->second.begin(), members->second.end(), it->second.uuid);
        it = makerStays ? std::next (it) : previewCache.erase (it);
    }

    roomMembership = std::move (fresh);
    roomsListeners.call ([] (RoomsListener& l) { l.roomsChanged(); });
}

void Peer::forgetRooms()
{
    roomDirectory.clear();
    previewRotation.clear();
    previewCache.clear();
    ownPreviewHash = 0;
    updateRoomMembership();
}

//==============================================================================
namespace
{
    juce::ValueTree makePeerNode (const juce::String& uuidHex, const PeerVersion& version, const PeerContext& context)
    {
        juce::ValueTree node (SyncIds::PEER);
        node.setProperty (SyncIds::uuid, uuidHex, nullptr);
        node.setProperty (SyncIds::name, version.name, nullptr);
        node.setProperty (SyncIds::hostName, context.hostName, nullptr);
        node.setProperty (SyncIds::dawName, context.knownDawName(), nullptr);
        node.setProperty (SyncIds::isSessionHolder, version.isSessionHolder, nullptr);
        return node;
    }
}

juce::ValueTree Peer::buildOwnRoomPreview()
{
    juce::ValueTree preview (SyncIds::ROOM_PREVIEW);
    preview.setProperty (SyncIds::room, room.load(), nullptr);

    juce::ValueTree peers (SyncIds::PEERS);
    peers.appendChild (makePeerNode (hex (uuid), getPeerVersion(), getPeerContext()), nullptr);

    for (const auto& [u, version] : getMetPeers())
        if (u != uuid && ! isPlaceholder (version))
            peers.appendChild (makePeerNode (hex (u), version, getContextOf (u)), nullptr);

    juce::ValueTree content (SyncIds::CONTENT);
    auto owned = getRoomPreviewContent();

    if (owned.isValid())
        content.appendChild (owned.getParent().isValid() ? owned.createCopy() : owned, nullptr);

    preview.appendChild (peers, nullptr);
    preview.appendChild (content, nullptr);
    return preview;
}

std::optional<RoomPreview> Peer::getRoomPreview (int roomNumber)
{
    if (roomNumber == room.load())
    {
        auto tree = buildOwnRoomPreview();
        return RoomPreview { roomNumber, digestOfValueTree (tree), uuid, tree };
    }

    const auto cached = previewCache.find (roomNumber);

    if (cached == previewCache.end())
        return {};

    return cached->second;
}

void Peer::publishRoomPreview()
{
    if (! started || ! isReady())
        return;

    const auto ownRoom = room.load();
    const auto hash = digestOfValueTree (buildOwnRoomPreview());

    if (hash != ownPreviewHash)
    {
        ownPreviewHash = hash;
        roomsListeners.call ([] (RoomsListener& l) { l.roomsChanged(); });
    }

    for (int i = minRoom; i <= maxRoom; ++i)
    {
        if (i == ownRoom)
            continue;

        std::vector<RoomMember> candidates;

        for (const auto& member : roomDirectory.members (i))
            if (member.tcpPort > 0 && member.uuid != uuid)
                candidates.push_back (member);

        if (candidates.empty())
        {
            previewRotation.erase (i);
            continue;
        }

        std::sort (candidates.begin(), candidates.end(),
                   [] (const RoomMember& a, const RoomMember& b) { return a.uuid < b.uuid; });

        // A new entry starts with a uuid no peer has, so the first cycle asks the first candidate.
        auto& entry = previewRotation[i];
        size_t target = 0;

        for (size_t j = 0; j < candidates.size(); ++j)
            if (candidates[j].uuid == entry.lastAsked)
                target = entry.awaitingReply ? (j + 1) % candidates.size() : j;

        const auto& asked = candidates[target];
        entry.lastAsked = asked.uuid;
        entry.awaitingReply = true;

        const auto cached = previewCache.find (i);
        const auto knownHash = cached != previewCache.end() ? cached->second.hash : (juce::uint64) 0;

        // A request lives for one cycle: the next asks again. Without a deadline, those a peer could not be
        // reached for waited out the socket's back-off and came to it all at once when it could, each answered
        // with the whole tree, long after the view that asked had gone
        sendOverTcp (RoomPreviewRequestMessage (uuid, getTcpPort(), knownHash).toBytes(),
                     Address (asked.host, asked.tcpPort), (double) roomPreviewIntervalMs);
    }
}

void Peer::handleRoomPreviewRequest (const juce::Uuid& requester, const Address& replyAddress, juce::uint64 knownHash)
{
    if (! isReady() || replyAddress.port <= 0)
        return;

    // Previews name the peers of this room, their computers and DAWs: they go
    // only to a peer heard announcing (in any room) from the host that asks,
    // and only to the port that peer announced.
    bool known = false;

    for (int n = minRoom; n <= maxRoom && ! known; ++n)
        for (const auto& member : roomDirectory.members (n))
            if (member.uuid == requester && member.uuid != uuid && member.host == replyAddress.host
                 && member.tcpPort == replyAddress.port)
                known = true;

    if (! known)
        return;

    const auto tree = buildOwnRoomPreview();
    const auto hash = digestOfValueTree (tree);
    juce::MemoryBlock data;

    if (hash != knownHash)
    {
        juce::MemoryOutputStream out (data, false);
        tree.writeToStream (out);
    }

    sendOverTcp (RoomPreviewMessage (uuid, room.load(), hash, data).toBytes(), replyAddress, 0.0);
}

void Peer::handleRoomPreview (const RoomPreviewMessage& message, const juce::String& senderHost)
{
    const auto previewRoom = message.getRoom();

    if (previewRoom == room.load() || previewRoom < minRoom || previewRoom > maxRoom)
        return;

    const auto members = roomDirectory.members (previewRoom);

    if (members.empty())
        return;

    // Taken only as the answer of the peer we asked, from the host it announces from.
    const auto entry = previewRotation.find (previewRoom);

    if (entry == previewRotation.end() || ! entry->second.awaitingReply || entry->second.lastAsked != message.getUuid())
        return;

    const auto asked = std::find_if (members.begin(), members.end(),
                                     [&] (const RoomMember& m) { return m.uuid == message.getUuid(); });

    if (asked == members.end() || asked->host != senderHost)
        return;

    entry->second.awaitingReply = false;

    const auto cached = previewCache.find (previewRoom);

    if (cached != previewCache.end() && cached->second.hash == message.getHash())
        return;

    const auto& data = message.getContent();

    if (data.isEmpty() || ! isTreeBlobSafeToRead (data.getData(), data.getSize()))
        return;

    auto tree = juce::ValueTree::readFromData (data.getData(), data.getSize());

    if (! tree.isValid() || ! tree.hasType (SyncIds::ROOM_PREVIEW))
        return;

    previewCache[previewRoom] = RoomPreview { previewRoom, message.getHash(), message.getUuid(), tree };
    roomsListeners.call ([] (RoomsListener& l) { l.roomsChanged(); });
}

void Peer::startWatchingRooms()
{
    // Two views of one peer may show at once (an instance's own window beside the host's editor): the first that
    // shows starts the previews, and the one that hides leaves them to the other
    if (numRoomWatchers++ > 0)
        return;

    roomPreviewTimer.startTimer (roomPreviewIntervalMs);
    publishRoomPreview();
}

void Peer::stopWatchingRooms()
{
    if (numRoomWatchers == 0 || --numRoomWatchers > 0)
        return;

    roomPreviewTimer.stopTimer();
    previewRotation.clear();
}

void Peer::RoomPreviewTimer::timerCallback()
{
    peer.publishRoomPreview();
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
    eraseMetPeer (u);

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
    {
        const std::lock_guard<std::mutex> lock (pathsMutex);
        auto& entry = pathTable[u];
        entry.udpPort = claim.udpPort;
        entry.tcpPort = claim.tcpPort;
    }

    keepCheckingPaths();
}

} // namespace gd_networking
