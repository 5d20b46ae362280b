#include <gd_networking/Peer.h>

#include <gd_networking/Diagnostics.h>

#include <algorithm>

namespace gd_networking
{

//==============================================================================
AnnounceMessage Peer::makeAnnounce() const
{
    return AnnounceMessage (uuid, getUnicastPort(), getTcpPort(), room.load());
}

void Peer::sendAnnounce()
{
    if (sendAnnounceThroughRelay())
        return;

    // Until the port search has finished there are no ports to announce, and
    // an announce carrying -1 would make others file us without a TCP port.
    if (bindingPending)
        return;

    if (startToFirstAnnounceMs.load() < 0)
        startToFirstAnnounceMs = wallClock() - startTimeMs.load();

    discoverySocket->send (makeAnnounce().toBytes(), Address(), [this] (bool sent, const UdpSocketError&)
    {
        if (sent)
        {
            ++heardPeers.announcesSent;
            announceSendFailures = 0;
        }
        else
        {
            ++heardPeers.announcesFailed;

            if (++announceSendFailures >= announceFailuresBeforeFailing)
                socketKeepsFailing = true;
        }
    });
}

void Peer::handleDiscoveryPacket (const juce::MemoryBlock& bytes, const Address& sender)
{
    discoveryReadFailures = 0;

    const auto message = OSCMessage::tryFromBytes (bytes);

    if (! message.has_value())
        return;

    if (const auto announce = AnnounceMessage::fromOSCMessage (*message))
    {
        const auto time = wallClock();
        const auto a = *announce;

        // Our own announce comes back every 300 ms; once filed, another copy of it only renews the times it was
        // heard, which can wait for the next announce tick rather than wake the message thread of its own
        postAnnounce ([this, a, host = sender.host, time]
        {
            handleAnnounce (a.getUuid(), host, a.getUdpPort(), a.getTcpPort(), a.getRoom(), time, false);
        }, isOwnAnnounceAsFiled (a, sender.host));
    }
    else if (const auto old = AnnounceMessageV1::fromOSCMessage (*message))
    {
        const auto time = wallClock();
        const auto a = *old;
        postAnnounce ([this, a, host = sender.host, time]
        {
            handleOldAnnounce (a.getUuid(), host, a.getPort(), time);
        });
    }
}

bool Peer::isOwnAnnounceAsFiled (const AnnounceMessage& a, const juce::String& host) const
{
    if (a.getUuid() != uuid || ! ownAnnounceFiled.load() || a.getRoom() != room.load())
        return false;

    const auto own = addressOf (uuid);

    if (own.udpPort != a.getUdpPort() || own.tcpPort != a.getTcpPort())
        return false;

    // A copy heard on another of our interfaces counts too, but only from an address known already: looking the
    // addresses up again is for the message thread
    if (own.host == host)
        return true;

    const std::lock_guard<std::mutex> lock (localAddressesMutex);
    return knownLocalAddresses.contains (host);
}

void Peer::postAnnounce (std::function<void()> handle, bool unhurried)
{
    // The message thread takes an announce far more slowly than a host of the LAN can send them: queued without end,
    // a flood of forged ones under ever new uuids held the thread for minutes and grew the queue for as long as it
    // lasted. Past the limit an announce is lost, as a datagram may be; a peer announces again 300 ms later.
    if (announcesWaiting.fetch_add (1) >= maxAnnouncesWaiting)
    {
        announcesWaiting.fetch_sub (1);
        return;
    }

    auto callback = [this, h = std::move (handle)]
    {
        announcesWaiting.fetch_sub (1);
        h();
    };

    if (unhurried)
        callbackTimer.enqueueUnhurried (std::move (callback));
    else
        callbackTimer.enqueue (std::move (callback));
}

void Peer::handleAnnounce (const juce::Uuid& u, const juce::String& host, int udpPort, int tcpPort,
                           int announcedRoom, juce::int64 time, bool direct)
{
    const auto isOwn = (u == uuid);
    const auto result = heardPeers.noteAnnounce (u, host, announcedRoom, false, uuid, time, direct);

    if (result != HeardPeers::nothingNew && Diagnostics::isEnabled())
    {
        juce::String line ("Discovery: hearing ");
        line << (isOwn ? juce::String ("our own announces") : shortId (u))
             << (result == HeardPeers::heardAgain ? " again" : "")
             << " from " << host << ", room " << announcedRoom;

        if (direct)
            line << ", through an announce sent to us directly";

        logLine (line);
    }

    if (u.isNull())
        return;

    // An old build's entry names no TCP port, which a current announce does: one under its uuid from the host it
    // was heard at comes from a current peer there, which that entry, passing for a met peer, kept from ever
    // being met. The old entry goes and the peer is heard as a new one
    if (! isOwn && isOldBuildEntry (u) && isKnownHostOf (u, host))
        forgetPeer (u);

    // An announce costs nothing to forge and its sender address can be
    // spoofed: a met peer's uuid heard from a host that is none of its paths
    // changes nothing, unless the peer greeted us from there over a link only
    // it can be at.
    //
    // Only a program on this computer sends from one of its addresses: the system drops a datagram from the
    // network that claims one. A met peer heard from another of them is the peer on this computer that we met
    // at an address the computer has since given up, as when its network hands it a new one; were it taken for a
    // stranger there, the plug-in and the bridge beside it would lose each other for a minute.
    const auto fromStranger = ! isOwn && (isMetPeer (u) ? ! isKnownHostOf (u, host) : departedFromElsewhere (u, host, time))
                           && ! isKnownLocalHost (host);

    if (fromStranger && ! hasProvenPath (u, host, tcpPort))
    {
        probeNewPath (u, host, tcpPort, time);
        ignoreAnnounceFromStranger (u, host, result != HeardPeers::nothingNew);
        return;
    }

    // A room no view can show is no room: such an announce is only logged.
    const auto isRealRoom = announcedRoom >= minRoom && announcedRoom <= maxRoom;

    if (! isOwn && isRealRoom && roomDirectory.update (announcedRoom, u, host, tcpPort, time))
        updateRoomMembership();

    if (announcedRoom != room.load())
        return;

    if (isOwn)
    {
        // Only our own sockets' ports from one of our own addresses make our
        // own entry: a forged announce with our uuid must not make another
        // host pass for us.
        if (udpPort == getUnicastPort() && tcpPort == getTcpPort() && isLocalHost (host))
            applyOwnAnnounceEntry (host, udpPort, tcpPort);
        else
            return;
    }
    else
    {
        bool portsDiffer = false;
        bool knownPorts = false;

        {
            const std::lock_guard<std::mutex> lock (pathsMutex);
            const auto found = pathTable.find (u);

            if (found != pathTable.end() && found->second.tcpPort >= 0)
            {
                knownPorts = true;
                portsDiffer = found->second.udpPort != udpPort || found->second.tcpPort != tcpPort;
            }
        }

        if (isMetPeer (u) && knownPorts && portsDiffer && addressOf (u).host != host)
        {
            // Only the host we reach the peer at may speak of its ports: it is
            // there that the peer must confirm them.
            ++ignoredAnnounces;

            if (result != HeardPeers::nothingNew && Diagnostics::isEnabled())
                logLine ("peer " + shortId (uuid) + ": " + shortId (u) + " claims new ports " + juce::String (udpPort)
                         + "/" + juce::String (tcpPort) + " from " + Diagnostics::receivedText (host)
                         + ", which is not where we reach it; ignoring the claim");
        }
        else if (isMetPeer (u) && knownPorts && portsDiffer)
        {
            // Announces are data about a peer, not commands: the new ports are
            // believed once the peer itself confirms them by connecting from
            // there (handleTcpMessage), so one forged datagram cuts nobody off.
            const std::lock_guard<std::mutex> lock (portClaimsMutex);
            auto& claim = portClaims[u];

            if (claim.host != host || claim.udpPort != udpPort || claim.tcpPort != tcpPort)
            {
                claim = { host, udpPort, tcpPort };

                if (Diagnostics::isEnabled())
                    logLine ("peer " + shortId (uuid) + ": " + shortId (u) + " claims new ports " + juce::String (udpPort)
                             + "/" + juce::String (tcpPort) + " from " + host + ", waiting for it to confirm them");
            }
        }
        else if (! isMetPeer (u))
        {
            const std::lock_guard<std::mutex> lock (pathsMutex);
            auto& entry = pathTable[u];
            const auto tcpPortChanged = entry.tcpPort != tcpPort;
            entry.udpPort = udpPort;
            entry.tcpPort = tcpPort;

            // A peer that binds new ports can greet us from them before we hear its announce of them: its
            // greeting was then held against the ports we knew and passed for nobody. Its paths are known
            // already, so notePathHeard finds none new to apply it to; unapplied, everything that comes over
            // its connection stays a stranger's for as long as the connection lasts, and no meeting ends
            if (tcpPortChanged && ! entry.paths.empty())
                applyPendingHellos (u, entry);
        }

        notePathHeard (u, host, time);
    }

    if (! isReady())
        return;

    if (isOwn)
    {
        ownAnnouncesHeard = true;
        ownAnnounceFiled = true;
    }
    else
    {
        if (! direct)
        {
            const auto last = lastAnswerTimes.find (u);
            const auto throttled = hasDefinitionOf (u) && last != lastAnswerTimes.end() && time - last->second < answerThrottleMs;

            if (! throttled)
                sendDirectAnswer (u, host, udpPort, time);
        }

        if (! isMetPeer (u))
        {
            // Announces cost nothing to forge; each new uuid makes us open a
            // connection to where it says. A bounded number of meetings at a
            // time keeps a flood of them from making us a flood ourselves;
            // the others are met from a later announce.
            if (countMeetingsUnderWay() < maxMeetingsUnderWay)
                beginMeeting (u, direct);
        }
        else if (direct && ! hasDefinitionOf (u))
        {
            // The meeting began from its group announce, and its request for
            // our definition may have reached us before we knew it and been
            // dropped. A direct announce says it knows us now: tell it
            // unasked, so that neither side waits out the time-out.
            sendTo (DefinitionMessage (getPeerVersion(), room.load()), u);
            sendTo (PeerContextMessage (getPeerContext()), u);
        }
    }

    lastHeardTimes[u] = time;
}

void Peer::ignoreAnnounceFromStranger (const juce::Uuid& u, const juce::String& host, bool firstHeard)
{
    ++ignoredAnnounces;

    // Once per host and stretch of hearing, as the heard log itself.
    if (firstHeard && Diagnostics::isEnabled())
        logLine ("peer " + shortId (uuid) + ": " + shortId (u) + " announces from " + Diagnostics::receivedText (host)
                 + ", where we never met it; ignoring it");
}

void Peer::rememberDeparture (const juce::Uuid& u, juce::int64 now)
{
    // A silent peer is erased after 5 s; were its uuid free from then on, one
    // announce from elsewhere would begin a meeting there, and what we send
    // the peer would go to whoever answers it.
    DepartedPeer departed;
    departed.erasedMs = now;

    for (const auto& path : getPathsTo (u))
        departed.hosts.push_back (path.address);

    if (departed.hosts.empty())
        return;

    for (auto it = departedPeers.begin(); it != departedPeers.end();)
        it = now - it->second.erasedMs > departedMemoryMs ? departedPeers.erase (it) : std::next (it);

    if (departedPeers.size() >= maxDepartedPeers && departedPeers.find (u) == departedPeers.end())
    {
        auto oldest = departedPeers.begin();

        for (auto it = departedPeers.begin(); it != departedPeers.end(); ++it)
            if (it->second.erasedMs < oldest->second.erasedMs)
                oldest = it;

        departedPeers.erase (oldest);
    }

    departedPeers[u] = std::move (departed);
}

bool Peer::departedFromElsewhere (const juce::Uuid& u, const juce::String& host, juce::int64 now)
{
    const auto found = departedPeers.find (u);

    if (found == departedPeers.end())
        return false;

    if (now - found->second.erasedMs > departedMemoryMs)
    {
        departedPeers.erase (found);
        return false;
    }

    const auto& hosts = found->second.hosts;
    return std::find (hosts.begin(), hosts.end(), host) == hosts.end();
}

void Peer::probeNewPath (const juce::Uuid& u, const juce::String& host, int tcpPort, juce::int64 time)
{
    // Over a USB link the peer only greets us once one side connects there.
    // We do, with a /ping, whose connection carries our greeting and brings
    // back the peer's; its next announce over the link then finds the proof.
    constexpr juce::int64 probeIntervalMs = 2000;
    constexpr juce::int64 probeMemoryMs = 10000;
    constexpr size_t maxProbes = 64;

    if (tcpPort <= 0 || ! isUsbPath (host))
        return;

    {
        const std::lock_guard<std::mutex> lock (pathsMutex);
        const auto found = pathTable.find (u);

        if (found == pathTable.end() || found->second.tcpPort != tcpPort)
            return;
    }

    const auto key = std::make_pair (u, host);
    const auto last = pathProbeTimes.find (key);

    if (last != pathProbeTimes.end() && time - last->second < probeIntervalMs && time >= last->second)
        return;

    if (last == pathProbeTimes.end() && pathProbeTimes.size() >= maxProbes)
    {
        for (auto it = pathProbeTimes.begin(); it != pathProbeTimes.end();)
            it = time - it->second > probeMemoryMs ? pathProbeTimes.erase (it) : std::next (it);

        if (pathProbeTimes.size() >= maxProbes)
            return;
    }

    pathProbeTimes[key] = time;
    sendOverTcp (PingMessage().toBytes(), Address (host, tcpPort), 0.0);
}

void Peer::sendDirectAnswer (const juce::Uuid& u, const juce::String& host, int udpPort, juce::int64 time)
{
    lastAnswerTimes[u] = time;
    ++heardPeers.directAnswers;
    sendDatagram (makeAnnounce().toBytes(), Address { host, udpPort });
}

bool Peer::isLocalHost (const juce::String& host) const
{
    return isKnownLocalHost (host) || lookUpLocalAddresses().contains (host);
}

bool Peer::isKnownLocalHost (const juce::String& host) const
{
    if (host.startsWith ("127."))
        return true;

    const std::lock_guard<std::mutex> lock (localAddressesMutex);
    return knownLocalAddresses.contains (host);
}

juce::StringArray Peer::lookUpLocalAddresses() const
{
    auto addresses = getLocalIPv4Addresses();
    const std::lock_guard<std::mutex> lock (localAddressesMutex);
    knownLocalAddresses = addresses;
    return addresses;
}

void Peer::applyOwnAnnounceEntry (const juce::String& host, int udpPort, int tcpPort)
{
    const std::lock_guard<std::mutex> lock (addressMutex);
    addressTable[uuid] = PeerAddress { host, udpPort, tcpPort };
}

bool Peer::isOldBuildEntry (const juce::Uuid& u) const
{
    {
        const std::lock_guard<std::mutex> lock (metPeersMutex);
        const auto found = metPeers.find (u);

        if (found == metPeers.end() || found->second.name != unknownName)
            return false;
    }

    return addressOf (u).tcpPort < 0;
}

void Peer::handleOldAnnounce (const juce::Uuid& u, const juce::String& host, int udpPort, juce::int64 time)
{
    constexpr int oldBuildRoom = 1;
    const auto result = heardPeers.noteAnnounce (u, host, oldBuildRoom, true, uuid, time, false);

    if (result != HeardPeers::nothingNew && Diagnostics::isEnabled())
    {
        logLine (juce::String ("Discovery: hearing ")
                 + (u == uuid ? juce::String ("our own announces") : shortId (u))
                 + (result == HeardPeers::heardAgain ? " again" : "")
                 + " from " + host + ", no room (an old build)");
    }

    if (u.isNull() || u == uuid)
        return;

    // As for current announces: a met peer is not moved by a datagram from another host.
    if (isMetPeer (u) && ! isKnownHostOf (u, host))
    {
        ignoreAnnounceFromStranger (u, host, result != HeardPeers::nothingNew);
        return;
    }

    // A peer met through current announces has a TCP port, which this layout cannot name: taken from an old
    // announce under its uuid, the entry below would leave it without one, out of reach of all we send it
    if (isMetPeer (u) && addressOf (u).tcpPort > 0)
    {
        ++ignoredAnnounces;
        return;
    }

    if (roomDirectory.update (oldBuildRoom, u, host, -1, time))
        updateRoomMembership();

    if (room.load() != oldBuildRoom)
        return;

    {
        const std::lock_guard<std::mutex> lock (addressMutex);
        addressTable[u] = PeerAddress { host, udpPort, -1 };
    }

    {
        const std::lock_guard<std::mutex> lock (metPeersMutex);

        if (metPeers.find (u) == metPeers.end())
        {
            PeerVersion oldBuild;
            oldBuild.name = unknownName;
            metPeers[u] = oldBuild;
        }
    }

    lastHeardTimes[u] = time;
}

void Peer::noteUnannouncedSender (const juce::String& host, const juce::Uuid& u, juce::int64 time)
{
    heardPeers.noteSender (host, u, time);
}

void Peer::reportDiscovery (juce::int64 now)
{
    const auto nameOf = [this] (const juce::Uuid& u)
    {
        return u == uuid ? juce::String ("our own announces") : shortId (u);
    };

    for (const auto& announcer : heardPeers.takeSilentAnnouncers (now))
        if (Diagnostics::isEnabled())
            logLine ("Discovery: no longer hearing " + nameOf (announcer.uuid) + " from " + announcer.host
                     + " (" + juce::String (announcer.announces) + " announces)");

    for (const auto& sender : heardPeers.takeSendersWithoutAnnounce (now))
        if (Diagnostics::isEnabled())
            logLine ("Discovery: " + (sender.uuid.isNull() ? juce::String ("a device") : shortId (sender.uuid))
                     + " at " + sender.host + " reaches us over TCP, but we never heard it announce: "
                       "its multicast doesn't reach us, and everything it sends is dropped");

    if (! heardPeers.quietReported && heardPeers.listeningSince != 0
        && now - std::max (heardPeers.listeningSince, heardPeers.lastOtherHeard) >= HeardPeers::quietReportAfterMs)
    {
        heardPeers.quietReported = true;
        juce::StringArray hosts;

        for (const auto& [key, announcer] : heardPeers.announcers)
            if (announcer.uuid == uuid && ! announcer.silent)
                hosts.add (announcer.host);

        if (Diagnostics::isEnabled())
            logLine ("Discovery: no other device heard for " + juce::String (HeardPeers::quietReportAfterMs / 1000)
                     + " s; our announces: " + juce::String (heardPeers.announcesSent.load()) + " sent, "
                     + juce::String (heardPeers.announcesFailed.load()) + " failed, heard back on "
                     + (hosts.isEmpty() ? juce::String ("no interface") : hosts.joinIntoString (", ")));
    }
}

} // namespace gd_networking
