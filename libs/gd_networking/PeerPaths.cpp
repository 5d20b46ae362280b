/*
 * Tracks the addresses a peer has been heard from and picks the one to send to, preferring a live
 * USB link. Heard traffic enters through notePathHeard and greetings through handlePathHello; both
 * can lead to choosePath, which writes the chosen host and ports into addressTable and tells
 * listeners of a switch. A timer repeats the check through checkPathsOf, which also drops
 * addresses gone quiet and reports a break in incoming messages. pathsMutex guards the path table,
 * pending greetings and greetedSenders; trafficMutex and addressMutex are taken inside it, so the
 * opposite order could deadlock.
 */
#include <gd_networking/Peer.h>

#include <gd_networking/Diagnostics.h>

#include <arpa/inet.h>

#include <algorithm>

namespace gd_networking
{

namespace
{
    constexpr juce::int64 usbTakeoverMs = 1500;
    // Compared with a strict less-than in checkPathsOf: a path silent for 5000 ms stays, one
    // silent for 5001 ms goes.
    constexpr juce::int64 pathGoneMs = 5001;
    constexpr juce::uint32 interfaceCacheMs = 2000;
    constexpr size_t maxPendingHellos = 64;

    bool parseIPv4 (const juce::String& text, juce::uint32& result)
    {
        in_addr parsed {};

        if (::inet_pton (AF_INET, text.toRawUTF8(), &parsed) != 1)
            return false;

        result = ntohl (parsed.s_addr);
        return true;
    }

    // A lastHeardMs of 0 means never heard, which is not alive whatever the clock says. The limit
    // itself still counts as alive.
    bool isAlive (const PeerPath& p, juce::int64 now)
    {
        return p.lastHeardMs > 0 && now - p.lastHeardMs <= p.aliveLimitMs();
    }
}

//==============================================================================
bool Peer::isLinkLocalAddress (const juce::String& text)
{
    juce::uint32 a = 0;
    return parseIPv4 (text, a) && (a >> 16) == 0xa9feu;     // 169.254.0.0/16
}

std::optional<NetworkInterface> Peer::findInterfaceFor (const juce::String& address, const std::vector<NetworkInterface>& interfaces)
{
    juce::uint32 target = 0;

    if (! parseIPv4 (address, target))
        return {};

    std::optional<NetworkInterface> best;

    for (const auto& i : interfaces)
    {
        juce::uint32 own = 0;

        if (i.prefixLength < 0 || i.prefixLength > 32 || ! parseIPv4 (i.address, own))
            continue;

        // The shift is done in 64 bits and the cast cuts off the upper half: /24 shifts by 8 and
        // leaves 0xffffff00.
        const auto mask = i.prefixLength == 0 ? 0u : (juce::uint32) (0xffffffffull << (32 - i.prefixLength));

        if ((own & mask) == (target & mask) && (! best.has_value() || i.prefixLength > best->prefixLength))
            best = i;
    }

    return best;
}

// Returns -1 only for an empty list, otherwise a valid index. A live USB path in use is never
// left, so two USB links cannot make the choice flip back and forth. A current of -1 means no path
// is in use yet.
int Peer::choosePathIndex (const std::vector<PeerPath>& paths, int current, juce::int64 now)
{
    if (paths.empty())
        return -1;

    bool keepCurrent = false;

    if (current >= 0 && current < (int) paths.size())
    {
        const auto& c = paths[(size_t) current];

        if (c.isUsbLike() && isAlive (c, now))
            return current;

        // A USB path that gets here is no longer alive, so keepCurrent stays false and any live
        // USB path may replace it without the takeover wait.
        if (! c.isUsbLike())
            keepCurrent = isAlive (c, now);
    }

    int best = -1;

    for (int i = 0; i < (int) paths.size(); ++i)
    {
        const auto& p = paths[(size_t) i];

        if (! p.isUsbLike() || ! isAlive (p, now))
            continue;

        // Displacing a live path takes our own sight of the USB link: the
        // peer's word alone (its hello) could come from anyone on that host.
        if (keepCurrent && (! p.usb || now - p.sinceMs < usbTakeoverMs))
            continue;

        // The USB path with the earliest sinceMs wins, and on a tie the lower index. With a live
        // non-USB path in use and sinceMs 10000, the takeover is refused at 11400 and allowed from
        // 11500.
        if (best < 0 || p.sinceMs < paths[(size_t) best].sinceMs)
            best = i;
    }

    if (best >= 0)
        return best;

    if (keepCurrent)
        return current;

    // Reached when no USB path qualifies and the current path is missing or silent. The most
    // recently heard path is the best guess even if it is no longer alive, so sending still has a
    // target.
    int latest = 0;

    for (int i = 1; i < (int) paths.size(); ++i)
        if (paths[(size_t) i].lastHeardMs > paths[(size_t) latest].lastHeardMs)
            latest = i;

    return latest;
}

bool Peer::isUsbPath (const juce::String& address)
{
    // Behind a relay every path is the USB link
    if (isRelayed())
        return true;

    std::vector<NetworkInterface> interfaces;

    {
        // The lock covers the refresh and the copy; the search then runs on the copy. Callers here
        // ask before they take pathsMutex, so listing the interfaces does not hold up the path
        // table.
        const std::lock_guard<std::mutex> lock (interfaceCacheMutex);
        const auto now = juce::Time::getMillisecondCounter();

        if (interfaceCacheTime == 0 || now - interfaceCacheTime > interfaceCacheMs)
        {
            interfaceCache = listNetworkInterfaces();
            // 0 is kept to mean that the cache was never filled, hence at least 1. The unsigned
            // subtraction above stays right when the millisecond counter wraps.
            interfaceCacheTime = std::max (1u, now);
        }

        interfaces = interfaceCache;
    }

    const auto found = findInterfaceFor (address, interfaces);

    if (! found.has_value())
        return false;

    // Both ends must be link-local: an interface with a wide prefix could otherwise match a
    // link-local address without being on that cable.
    return found->isUsbAdapter || (isLinkLocalAddress (found->address) && isLinkLocalAddress (address));
}

//==============================================================================
void Peer::notePathHeard (const juce::Uuid& u, const juce::String& address, juce::int64 t)
{
    const auto usb = isUsbPath (address);
    std::vector<std::pair<juce::Uuid, PeerPath>> switched;

    {
        const std::lock_guard<std::mutex> lock (pathsMutex);
        auto& entry = pathTable[u];

        auto found = std::find_if (entry.paths.begin(), entry.paths.end(),
                                   [&] (const PeerPath& p) { return p.address == address; });

        if (found == entry.paths.end())
        {
            PeerPath path;
            path.address = address;
            entry.paths.push_back (path);
            // push_back may move the vector's storage, so the iterator is taken anew.
            found = entry.paths.end() - 1;

            if (Diagnostics::isEnabled())
                logLine ("Peer " + shortId (uuid) + ": path to " + shortId (u) + " via " + address + (usb ? " (USB)" : ""));
        }

        // Has to be read before refresh, which records the time heard; afterwards a new path could
        // not be told from an old one.
        const auto isNew = found->lastHeardMs == 0;
        found->usb = usb;
        found->refresh (t);

        // A greeting may arrive before its path is known. It waits in pendingHellos and is applied
        // here, before the choice, so that the peer's word on USB already counts.
        if (isNew)
            applyPendingHellos (u, entry);

        choosePath (u, entry, wallClock());
    }

    keepCheckingPaths();
}

void Peer::keepCheckingPaths()
{
    if (started && ! pathCheckTimer.isTimerRunning())
        pathCheckTimer.startTimer (pathCheckIntervalMs);
}

// The caller holds pathsMutex. A negative tcpPort means the port is not known yet, so a greeting
// from any port is accepted. Greetings stay in the list, since hasProvenPath looks for them there.
void Peer::applyPendingHellos (const juce::Uuid& u, PeerPathEntry& entry)
{
    // A hello marks a path this peer has itself heard the peer announce from;
    // it never adds an address of its own (anyone can send one).
    for (auto hello = pendingHellos.begin(); hello != pendingHellos.end(); ++hello)
    {
        if (hello->uuid != u || (entry.tcpPort >= 0 && hello->port != entry.tcpPort))
            continue;

        for (auto& path : entry.paths)
            if (path.address == hello->address)
                path.peerSaysUsb = hello->peerSaysUsb;

        // Only the latest greeting from an address says who is there.
        const auto laterFromThere = std::any_of (hello + 1, pendingHellos.end(), [&] (const PendingPathHello& h)
        {
            return h.address == hello->address && h.port == hello->port;
        });

        if (! laterFromThere)
            noteGreetingLocked (u, hello->address, hello->port);
    }
}

// The caller holds pathsMutex. The sender is recorded for u only if the host is one of u's paths
// and the port is u's known TCP port; otherwise the call can only remove another peer's record.
void Peer::noteGreetingLocked (const juce::Uuid& u, const juce::String& host, int port)
{
    const auto key = std::make_pair (host, port);
    const auto found = pathTable.find (u);

    if (found != pathTable.end() && found->second.tcpPort >= 0 && found->second.tcpPort == port)
    {
        for (const auto& path : found->second.paths)
        {
            if (path.address == host)
            {
                greetedSenders[key] = u;
                return;
            }
        }
    }

    // A connection at that address now says it is someone else: what comes
    // from there no longer passes as the peer greeted there before.
    const auto greeted = greetedSenders.find (key);

    if (greeted != greetedSenders.end() && greeted->second != u)
        greetedSenders.erase (greeted);
}

// Once the peer has paths, only these count. Before that the address table decides, and a peer
// with no entry or an empty host there matches any host. The two locks are taken one after the
// other, not nested.
bool Peer::isKnownHostOf (const juce::Uuid& u, const juce::String& host) const
{
    {
        const std::lock_guard<std::mutex> lock (pathsMutex);
        const auto found = pathTable.find (u);

        if (found != pathTable.end() && ! found->second.paths.empty())
            return std::any_of (found->second.paths.begin(), found->second.paths.end(),
                                [&] (const PeerPath& p) { return p.address == host; });
    }

    const std::lock_guard<std::mutex> lock (addressMutex);
    const auto found = addressTable.find (u);
    return found == addressTable.end() || found->second.host.isEmpty() || found->second.host == host;
}

bool Peer::hasProvenPath (const juce::Uuid& u, const juce::String& host, int tcpPort)
{
    // Whoever holds an address on our LAN can greet in any peer's name, so a
    // met peer's further path must be one only the peer can be at: the other
    // end of a USB link (or of a cable between link-local addresses), by our
    // own interfaces. There, its greeting is the proof.
    if (! isUsbPath (host))
        return false;

    const std::lock_guard<std::mutex> lock (pathsMutex);
    const auto found = pathTable.find (u);

    if (found == pathTable.end() || found->second.tcpPort < 0 || found->second.tcpPort != tcpPort)
        return false;

    // The port must match as well as the host, so a greeting sent from another port on the same
    // address proves nothing.
    return std::any_of (pendingHellos.begin(), pendingHellos.end(), [&] (const PendingPathHello& h)
    {
        return h.uuid == u && h.address == host && h.port == tcpPort;
    });
}

void Peer::handlePathHello (const PathHelloMessage& message, const Address& sender)
{
    const auto u = message.getUuid();

    // Our own greeting coming back, or one without an identity, must not create an entry.
    if (u == uuid || u.isNull())
        return;

    const auto usb = isUsbPath (sender.host);
    const auto now = wallClock();
    bool applied = false;

    {
        const std::lock_guard<std::mutex> lock (pathsMutex);

        // One greeting is kept per peer and host, whatever its port. Removing the old one and
        // appending the new keeps the list in order of arrival, which applyPendingHellos and the
        // size limit rely on.
        pendingHellos.erase (std::remove_if (pendingHellos.begin(), pendingHellos.end(),
                                             [&] (const PendingPathHello& h) { return h.uuid == u && h.address == sender.host; }),
                             pendingHellos.end());
        pendingHellos.push_back ({ u, sender.host, sender.port, usb, message.isUsb(), now });

        if (pendingHellos.size() > maxPendingHellos)
            pendingHellos.erase (pendingHellos.begin());

        noteGreetingLocked (u, sender.host, sender.port);

        const auto found = pathTable.find (u);

        if (found != pathTable.end() && (found->second.tcpPort < 0 || found->second.tcpPort == sender.port))
        {
            for (auto& path : found->second.paths)
            {
                if (path.address == sender.host)
                {
                    path.usb = usb;
                    path.peerSaysUsb = message.isUsb();
                    path.refresh (now);
                    applied = true;
                }
            }
        }
    }

    // checkPathsOf locks pathsMutex itself, so it is queued after the lock is released and reads
    // the clock when it runs.
    if (applied)
        callbackTimer.enqueue ([this, u] { checkPathsOf (u, wallClock()); });

    // The greeting of a connection from the ports a met peer claimed over its
    // current path confirms them (confirmPortChange checks the path again).
    bool claimed = false;

    {
        const std::lock_guard<std::mutex> lock (portClaimsMutex);
        const auto claim = portClaims.find (u);
        claimed = claim != portClaims.end() && claim->second.host == sender.host && claim->second.tcpPort == sender.port;
    }

    if (claimed)
        callbackTimer.enqueue ([this, u] { confirmPortChange (u); });
}

// Brings the paths up to date from the traffic times, drops dead ones, then chooses. The order
// matters: choosing first could pick a path that is about to be removed.
void Peer::checkPathsOf (const juce::Uuid& u, juce::int64 now)
{
    bool silent = false;

    {
        const std::lock_guard<std::mutex> lock (pathsMutex);
        const auto found = pathTable.find (u);

        if (found == pathTable.end())
            return;

        auto& entry = found->second;

        {
            const std::lock_guard<std::mutex> trafficLock (trafficMutex);

            for (auto& path : entry.paths)
            {
                for (const auto port : { entry.tcpPort, entry.udpPort })
                {
                    const auto traffic = trafficTimes.find ({ path.address, port });

                    if (traffic != trafficTimes.end())
                        path.refresh (traffic->second);
                }
            }

            silent = checkInboundSilence (u, entry, now);
        }

        // The last path is kept however old it is, so the peer still has an address to be tried
        // at.
        while (entry.paths.size() >= 2)
        {
            auto oldest = entry.paths.begin();

            for (auto it = entry.paths.begin(); it != entry.paths.end(); ++it)
                if (it->lastHeardMs < oldest->lastHeardMs)
                    oldest = it;

            // If the longest silent path is not gone yet, no other is either.
            if (now - oldest->lastHeardMs < pathGoneMs)
                break;

            if (Diagnostics::isEnabled())
                logLine ("Peer " + shortId (uuid) + ": path to " + shortId (u) + " via " + oldest->address + " is gone");

            // Must come before the erase, which invalidates oldest.
            greetedSenders.erase ({ oldest->address, entry.tcpPort });
            entry.paths.erase (oldest);
        }

        choosePath (u, entry, now);
    }

    if (silent)
    {
        // Listeners are called later and without pathsMutex, so they may call back into the peer.
        // The peer is looked up again because it may have left meanwhile.
        callbackTimer.enqueue ([this, u]
        {
            const auto met = getMetPeers();
            const auto found = met.find (u);

            if (found == met.end() || isPlaceholder (found->second))
                return;

            peerPathChangedListeners.call ([&] (PeerPathChangedListener& l)
            {
                try { l.peerMessagesMayBeLost (u); }
                catch (...) {}
            });
        });
    }
}

// Returns true once per silence: silenceReported blocks repeats until newer traffic clears it. The
// caller holds pathsMutex and trafficMutex.
bool Peer::checkInboundSilence (const juce::Uuid& u, PeerPathEntry& entry, juce::int64 now)
{
    for (const auto& path : entry.paths)
    {
        for (const auto port : { entry.tcpPort, entry.udpPort })
        {
            const auto traffic = trafficTimes.find ({ path.address, port });

            if (traffic != trafficTimes.end() && traffic->second > entry.lastInboundMs)
            {
                entry.lastInboundVia = path.address;
                entry.lastInboundMs = traffic->second;
                entry.silenceReported = false;
            }
        }
    }

    if (entry.lastInboundVia.isEmpty() || entry.silenceReported)
        return false;

    // Anything that refreshed the path counts as a sign of life, not just messages. If the path is
    // no longer in the list, the loop finds nothing and the silence is reported.
    for (const auto& path : entry.paths)
    {
        if (path.address != entry.lastInboundVia)
            continue;

        const auto limit = path.aliveLimitMs();

        if (now - path.lastHeardMs <= limit)
            return false;
    }

    entry.silenceReported = true;

    if (Diagnostics::isEnabled())
        logLine ("Peer " + shortId (uuid) + ": " + shortId (u) + "'s messages came in via " + entry.lastInboundVia
                 + ", now silent: some may be lost");

    return true;
}

// The caller holds pathsMutex. addressMutex is held only while the address is copied out and back,
// not during the redirect. The ports are written back even when the path stays the same.
void Peer::choosePath (const juce::Uuid& u, PeerPathEntry& entry, juce::int64 now)
{
    PeerAddress address;

    {
        const std::lock_guard<std::mutex> lock (addressMutex);
        address = addressTable[u];
    }

    int current = -1;

    for (int i = 0; i < (int) entry.paths.size(); ++i)
        if (entry.paths[(size_t) i].address == address.host)
            current = i;

    const auto chosen = choosePathIndex (entry.paths, current, now);
    const auto oldHost = address.host;
    address.udpPort = entry.udpPort;
    address.tcpPort = entry.tcpPort;

    if (chosen >= 0 && chosen != current)
    {
        const auto& p = entry.paths[(size_t) chosen];

        // An empty old host means this is the peer's first path: there is nothing to redirect and
        // no change to report.
        if (oldHost.isNotEmpty())
        {
            if (Diagnostics::isEnabled())
                logLine ("Peer " + shortId (uuid) + ": now reaching " + shortId (u) + " via " + p.address
                         + (p.isUsbLike() ? " (USB)" : "") + " instead of " + oldHost);

            if (entry.tcpPort > 0)
                tcpSocket->redirect (Address (oldHost, entry.tcpPort), Address (p.address, entry.tcpPort));

            // p is captured by value, as the vector it refers to may change before the callback
            // runs.
            callbackTimer.enqueue ([this, u, p]
            {
                if (! isMetPeer (u))
                    return;

                peerPathChangedListeners.call ([&] (PeerPathChangedListener& l)
                {
                    try { l.peerPathChanged (u, p); }
                    catch (...) {}
                });
            });
        }

        address.host = p.address;
    }

    const std::lock_guard<std::mutex> lock (addressMutex);
    addressTable[u] = address;
}

void Peer::forgetPathsOf (const juce::Uuid& u)
{
    const std::lock_guard<std::mutex> lock (pathsMutex);
    pathTable.erase (u);

    // greetedSenders is keyed by host and port, so a peer's records can only be found by walking
    // the whole map.
    for (auto it = greetedSenders.begin(); it != greetedSenders.end();)
        it = it->second == u ? greetedSenders.erase (it) : std::next (it);
}

void Peer::PathCheckTimer::timerCallback()
{
    const auto now = peer.wallClock();
    // The uuids are copied because checkPathsOf locks pathsMutex, which is not recursive. A peer
    // forgotten in between is harmless: checkPathsOf returns when it finds no entry.
    std::vector<juce::Uuid> uuids;

    {
        const std::lock_guard<std::mutex> lock (peer.pathsMutex);

        for (const auto& [u, entry] : peer.pathTable)
            uuids.push_back (u);
    }

    // With no peer's path to watch the checks rest until a path is heard
    if (uuids.empty())
    {
        // keepCheckingPaths starts the timer again when notePathHeard next records a path.
        stopTimer();
        return;
    }

    for (const auto& u : uuids)
        peer.checkPathsOf (u, now);
}

} // namespace gd_networking
