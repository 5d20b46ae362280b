#include <gd_networking/Peer.h>

#include <gd_networking/Diagnostics.h>

#include <algorithm>
#include <set>

namespace gd_networking
{

namespace
{
    PeerVersion placeholder (const juce::String& name)
    {
        PeerVersion v;
        v.name = name;
        v.major = 0;
        v.minor = 0;
        v.patch = 0;
        v.isSessionHolder = false;
        return v;
    }
}

//==============================================================================
std::map<juce::Uuid, PeerVersion> Peer::getMetPeers() const
{
    const std::lock_guard<std::mutex> lock (metPeersMutex);
    return metPeers;
}

bool Peer::isMetPeer (const juce::Uuid& u) const
{
    const std::lock_guard<std::mutex> lock (metPeersMutex);
    return metPeers.find (u) != metPeers.end();
}

bool Peer::hasDefinitionOf (const juce::Uuid& u) const
{
    const std::lock_guard<std::mutex> lock (metPeersMutex);
    const auto found = metPeers.find (u);
    return found != metPeers.end() && found->second.name != waitingName;
}

int Peer::countMeetingsUnderWay() const
{
    const std::lock_guard<std::mutex> lock (metPeersMutex);
    return (int) std::count_if (metPeers.begin(), metPeers.end(),
                                [] (const auto& entry) { return entry.second.name == waitingName; });
}

//==============================================================================
void Peer::beginMeeting (const juce::Uuid& u, bool direct)
{
    {
        const std::lock_guard<std::mutex> lock (metPeersMutex);
        metPeers[u] = placeholder (waitingName);
    }

    sendAnnounce();

    if (direct)
    {
        sendTo (DefinitionMessage (getPeerVersion(), room.load()), u);
        sendTo (PeerContextMessage (getPeerContext()), u);
    }

    requestWithTimeout (GetDefinitionMessage(), u,
                        [this] (const DefinitionMessage& reply, const juce::Uuid& sender)
                        {
                            callbackTimer.enqueue ([this, reply, sender] { handleDefinition (reply, sender); });
                        },
                        [this, u] { handleDefinitionTimeout (u); });
}

void Peer::requestWithTimeout (const OSCMessage& message, const juce::Uuid& destination,
                               std::function<void (const DefinitionMessage&, const juce::Uuid&)> onReply,
                               std::function<void()> onTimeout)
{
    auto record = std::make_shared<OSCMessageListener>();
    auto pending = std::make_shared<std::atomic<bool>> (true);
    record->peer = this;

    // The time-out holds the record. Removing it waits for a reply being handled on a socket thread, so the
    // record outlives every call of its callback whichever side wins.
    OneShotTimer::create (pendingTimers, definitionTimeoutMs, [this, record, pending, onTimeout]
    {
        if (pending->exchange (false))
        {
            removeOSCMessageListener (record.get());

            if (onTimeout)
                onTimeout();
        }
    });

    // The record's own callback refers to the record only weakly, so a record never owns itself.
    std::weak_ptr<OSCMessageListener> weakRecord = record;

    record->callback = [this, destination, pending, weakRecord, onReply] (const OSCMessage& m, const Address& sender, Protocol protocol)
    {
        const auto reply = DefinitionMessage::fromOSCMessage (m);

        if (! reply.has_value() || findPeerByAddress (sender, protocol) != destination)
            return;

        // Held before the race is decided: once the time-out has lost it drops its reference, and this one
        // keeps the record (and this callback) alive until the reply is handled.
        const auto strong = weakRecord.lock();

        if (strong == nullptr || ! pending->exchange (false))
            return;

        removeOSCMessageListener (strong.get());

        if (onReply)
            onReply (*reply, destination);
    };

    // The list shares the record while it is registered or being called, so that the last reference is never
    // dropped inside the record's own callback.
    addOSCMessageListener (record);
    sendTo (message, destination);
}

void Peer::handleDefinition (const DefinitionMessage& reply, const juce::Uuid& u)
{
    const auto version = reply.getPeerVersion();

    {
        // A definition that arrives after the meeting ended (time-out, /quit,
        // erased as silent) must not bring the peer back: it would have no
        // address and nothing would ever erase it again.
        const std::lock_guard<std::mutex> lock (metPeersMutex);
        const auto found = metPeers.find (u);

        if (found == metPeers.end() || found->second.name != waitingName)
            return;
    }

    // The met peers hold our own placeholders under these names: a peer met under one would pass for a meeting
    // still under way (taking its place for good, never sent to) or for an old build (never told of as gone when
    // we leave the room), though we told of it as met. Such a definition ends the meeting as one from another room.
    if (isPlaceholder (version))
    {
        if (Diagnostics::isEnabled())
            logLine ("peer " + hex (u) + " answered under the name " + Diagnostics::receivedText (version.name)
                     + ", which we keep for peers not met yet; ignoring it");

        dropQueuedMessagesTo (u);
        forgetPeer (u);
        return;
    }

    if (reply.getRoom() == room.load())
    {
        if (Diagnostics::isEnabled())
            logLine ("new peer " + Diagnostics::receivedText (version.name) + "-v" + juce::String (version.major) + "." + juce::String (version.minor)
                     + "." + juce::String (version.patch) + "@" + hex (u));

        {
            const std::lock_guard<std::mutex> lock (metPeersMutex);
            metPeers[u] = version;
        }

        heardPeers.noteMet (u);
        forgetOthersAtAddressOf (u);

        peerConnectedListeners.call ([&] (PeerConnectedListener& l)
        {
            try { l.peerConnected (u, version); }
            catch (...) {}
        });

        updateRoomMembership();
    }
    else
    {
        if (Diagnostics::isEnabled())
            logLine ("peer " + hex (u) + " answered from room " + juce::String (reply.getRoom()) + ", ignoring it");

        dropQueuedMessagesTo (u);
        forgetPeer (u);
    }
}

void Peer::forgetOthersAtAddressOf (const juce::Uuid& u)
{
    // One TCP port of a host is one program's listener: a peer still filed where the peer just met answered from has
    // gone without its goodbye, as a program that was killed and started again on the same free ports does. Kept, it
    // passed for alive on the newcomer's traffic for good, and got its own copy of everything sent to all, which
    // reached the newcomer twice. Its queued messages stay: they now go to the newcomer's listener.
    const auto at = addressOf (u);

    if (at.tcpPort <= 0 || at.host.isEmpty())
        return;

    for (const auto& [other, a] : addressSnapshot())
    {
        if (other == u || other == uuid || a.host != at.host || a.tcpPort != at.tcpPort)
            continue;

        if (Diagnostics::isEnabled())
            logLine ("peer " + shortId (uuid) + ": " + shortId (u) + " answers at " + at.host + ":" + juce::String (at.tcpPort)
                     + ", where " + shortId (other) + " was: " + shortId (other) + " has gone");

        disconnectPeer (other);
    }
}

void Peer::handleDefinitionTimeout (const juce::Uuid& u)
{
    if (Diagnostics::isEnabled())
        logLine ("peer " + shortId (uuid) + ": definition request to " + shortId (u) + " timed out");

    eraseMetPeer (u);
}

void Peer::handlePeerQuit (const juce::Uuid& u)
{
    juce::String name;

    {
        const std::lock_guard<std::mutex> lock (metPeersMutex);
        const auto found = metPeers.find (u);

        if (found == metPeers.end())
            return;

        name = found->second.name;
    }

    if (Diagnostics::isEnabled())
        logLine ("peer disconnected " + Diagnostics::receivedText (name) + "@" + hex (u));

    peerDisconnectedListeners.call ([&] (PeerDisconnectedListener& l)
    {
        try { l.peerDisconnected (u); }
        catch (...) {}
    });

    eraseMetPeer (u);

    dropQueuedMessagesTo (u);

    {
        const std::lock_guard<std::mutex> lock (addressMutex);
        addressTable.erase (u);
    }

    lastHeardTimes.erase (u);
    forgetPathsOf (u);

    {
        // New ports it claimed and never confirmed go with it: kept, the claim was confirmed by the greeting of
        // whoever was met there later, the peer itself come back on them, and cut that fresh meeting off
        const std::lock_guard<std::mutex> lock (portClaimsMutex);
        portClaims.erase (u);
    }

    updateRoomMembership();
}

void Peer::eraseMetPeer (const juce::Uuid& u)
{
    // Its context goes with it: anyone heard in our room may be met and tell one, and kept after the peer, the
    // contexts of every uuid a stranger ever announced would pile up for good
    const std::lock_guard<std::mutex> lock (metPeersMutex);
    metPeers.erase (u);
    peerContexts.erase (u);
}

PeerContext Peer::getContextOf (const juce::Uuid& u) const
{
    const std::lock_guard<std::mutex> lock (metPeersMutex);
    const auto found = peerContexts.find (u);
    return found != peerContexts.end() ? found->second : PeerContext();
}

void Peer::noteTraffic (const Address& sender)
{
    const auto now = wallClock();
    const std::lock_guard<std::mutex> lock (trafficMutex);
    trafficTimes[{ sender.host, sender.port }] = now;
}

juce::int64 Peer::lastActivityOf (const juce::Uuid& u) const
{
    const auto heard = lastHeardTimes.find (u);

    if (heard == lastHeardTimes.end())
        return -1;

    std::vector<std::pair<juce::String, int>> candidates, tcpCandidates;

    {
        const std::lock_guard<std::mutex> lock (addressMutex);
        const auto found = addressTable.find (u);

        if (found != addressTable.end())
        {
            tcpCandidates.push_back ({ found->second.host, found->second.tcpPort });
            candidates.push_back ({ found->second.host, found->second.udpPort });
        }
    }

    {
        const std::lock_guard<std::mutex> lock (pathsMutex);
        const auto found = pathTable.find (u);

        if (found != pathTable.end())
        {
            for (const auto& path : found->second.paths)
            {
                tcpCandidates.push_back ({ path.address, found->second.tcpPort });
                candidates.push_back ({ path.address, found->second.udpPort });
            }
        }
    }

    // A connection from a host and port speaks for the peer greeted there last: once another program has greeted
    // us from the port (one that came up on the ports a departed peer left free), what comes from there is that
    // program's sign of life, and kept the departed peer listed for as long as the program talked
    for (const auto& c : tcpCandidates)
        if (findGreetedSender (Address (c.first, c.second)) == u)
            candidates.push_back (c);

    auto latest = heard->second;
    const std::lock_guard<std::mutex> lock (trafficMutex);

    for (const auto& c : candidates)
    {
        const auto found = trafficTimes.find (c);

        if (found != trafficTimes.end())
            latest = std::max (latest, found->second);
    }

    return latest;
}

void Peer::shiftTimesAfterFreeze (juce::int64 delta)
{
    const auto now = wallClock();
    const auto shifted = [delta, now] (juce::int64 t) { return std::min (now, t + delta); };

    for (auto& [u, t] : lastHeardTimes)
        t = shifted (t);

    roomDirectory.shift (delta, now);
    heardPeers.shift (delta, now);

    {
        const std::lock_guard<std::mutex> lock (pathsMutex);

        for (auto& [u, entry] : pathTable)
            for (auto& path : entry.paths)
                if (path.lastHeardMs != 0)
                    path.lastHeardMs = shifted (path.lastHeardMs);
    }

    const std::lock_guard<std::mutex> lock (trafficMutex);

    for (auto& [key, t] : trafficTimes)
        t = shifted (t);
}

void Peer::eraseSilentPeer (const juce::Uuid& u)
{
    if (Diagnostics::isEnabled())
        logLine (hex (u) + " not seen for long, erasing from peers");

    peerDisconnectedListeners.call ([&] (PeerDisconnectedListener& l)
    {
        try { l.peerDisconnected (u); }
        catch (...) {}
    });

    eraseMetPeer (u);

    dropQueuedMessagesTo (u);

    {
        const std::lock_guard<std::mutex> lock (addressMutex);
        addressTable.erase (u);
    }

    rememberDeparture (u, wallClock());
    forgetPathsOf (u);
    lastHeardTimes.erase (u);

    const std::lock_guard<std::mutex> lock (portClaimsMutex);
    portClaims.erase (u);
}

void Peer::cleanupTick()
{
    const auto now = wallClock();

    for (auto it = lastAnswerTimes.begin(); it != lastAnswerTimes.end();)
    {
        if (now - it->second > answerMemoryMs)
            it = lastAnswerTimes.erase (it);
        else
            ++it;
    }

    auto& lastTick = cleanupTimer.lastTick;

    if (lastTick > 0 && now - lastTick > freezeGapMs)
    {
        if (Diagnostics::isEnabled())
            logLine ("Peer cleanup tick " + juce::String (now - lastTick)
                     + " ms after the last: we were frozen, not counting it against peers");

        shiftTimesAfterFreeze (now - lastTick - cleanupIntervalMs);
    }
    else if (lastTick > 0 && now < lastTick)
    {
        // The system clock was set back: what was heard before it lay ahead of now by up to the whole step, and
        // a peer that fell silent stayed listed until the clock came round to it again. What lies ahead counts
        // as heard now; what was heard since the step, before this tick, is already on the new clock and stays
        if (Diagnostics::isEnabled())
            logLine ("Peer cleanup tick " + juce::String (now - lastTick)
                     + " ms after the last: the clock was set back, what was heard later counts from now");

        shiftTimesAfterFreeze (0);
    }

    lastTick = now;

    std::vector<juce::Uuid> silent;

    for (const auto& [u, t] : lastHeardTimes)
        if (u != uuid && lastActivityOf (u) < now - peerSilenceLimitMs)
            silent.push_back (u);

    for (const auto& u : silent)
        eraseSilentPeer (u);

    reportDiscovery (now);
    roomDirectory.expire (now);
    updateRoomMembership();

    std::set<std::pair<juce::String, int>> live;

    {
        const std::lock_guard<std::mutex> lock (addressMutex);

        for (const auto& [u, a] : addressTable)
        {
            live.insert ({ a.host, a.udpPort });
            live.insert ({ a.host, a.tcpPort });
        }
    }

    {
        const std::lock_guard<std::mutex> lock (pathsMutex);

        for (const auto& [u, entry] : pathTable)
        {
            for (const auto& path : entry.paths)
            {
                live.insert ({ path.address, entry.tcpPort });
                live.insert ({ path.address, entry.udpPort });
            }
        }
    }

    const std::lock_guard<std::mutex> lock (trafficMutex);

    for (auto it = trafficTimes.begin(); it != trafficTimes.end();)
    {
        if (live.count (it->first) == 0)
            it = trafficTimes.erase (it);
        else
            ++it;
    }
}

} // namespace gd_networking
