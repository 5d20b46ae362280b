#include <gd_networking/Peer.h>

#include <gd_networking/Diagnostics.h>
#include <gd_networking/JuceTcpSocket.h>
#include <gd_networking/JuceUdpSocket.h>
#include <gd_networking/PeerRelayInbox.h>
#include <gd_networking/PortAvailability.h>

namespace gd_networking
{

const juce::String Peer::waitingName { "Waiting..." };
const juce::String Peer::unknownName { "Unknown" };
const juce::String Peer::localSenderHost { "(this peer)" };

//==============================================================================
void PeerPath::refresh (juce::int64 t) noexcept
{
    // A gap above 1500 ms breaks the unbroken stretch a USB path must show.
    constexpr juce::int64 unbrokenGapMs = 1500;

    if (lastHeardMs >= t)
        return;

    if (lastHeardMs == 0 || t - lastHeardMs > unbrokenGapMs)
        sinceMs = t;

    lastHeardMs = t;
}

//==============================================================================
Peer::Peer()
{
    relayInbox = std::make_unique<RelayInbox> (*this);
    discoverySocket = std::make_unique<UdpSocket> (std::make_unique<UdpSocketFactory<JuceUdpSocketT<1>>>());
    unicastSocket = std::make_unique<UdpSocket> (std::make_unique<UdpSocketFactory<JuceUdpSocketT<1>>>());
    tcpSocket = std::make_unique<TcpSocket> (std::make_unique<TcpSocketFactory<JuceTcpSocket>>());

    quitHandler = OSCMessageListener (*this, std::function<void (QuitMessage&, juce::Uuid&)> (
        [this] (QuitMessage&, juce::Uuid& sender)
        {
            callbackTimer.enqueue ([this, sender] { handlePeerQuit (sender); });
        }));

    getDefinitionHandler = OSCMessageListener (*this, std::function<void (GetDefinitionMessage&, juce::Uuid&)> (
        [this] (GetDefinitionMessage&, juce::Uuid& sender)
        {
            if (sender.isNull() || sender == uuid)
                return;

            sendTo (DefinitionMessage (getPeerVersion(), room.load()), sender);
            sendTo (PeerContextMessage (getPeerContext()), sender);
        }));

    peerContextHandler = OSCMessageListener (*this, std::function<void (PeerContextMessage&, juce::Uuid&)> (
        [this] (PeerContextMessage& message, juce::Uuid& sender)
        {
            if (sender.isNull())
                return;

            // Kept only for peers being met or met: contexts outlive their
            // peers, and anyone heard in our room may send one.
            const std::lock_guard<std::mutex> lock (metPeersMutex);

            if (metPeers.find (sender) != metPeers.end())
                peerContexts[sender] = message.getPeerContext();
        }));

    pingHandler = OSCMessageListener (*this, std::function<void (PingMessage&, juce::Uuid&)> (
        [this] (PingMessage&, juce::Uuid& sender)
        {
            if (! sender.isNull() && sender != uuid)
                sendTo (PongMessage(), sender);
        }));

    discoverySocket->onMessage = [this] (juce::MemoryBlock&& bytes, const Address& sender)
    {
        handleDiscoveryPacket (bytes, sender);
    };

    discoverySocket->onError = [this] (const UdpSocketError& error)
    {
        if (error.kind == UdpSocketError::readFailed && ++discoveryReadFailures >= readFailuresBeforeFailing)
            socketKeepsFailing = true;
    };

    unicastSocket->onMessage = [this] (juce::MemoryBlock&& bytes, const Address& sender)
    {
        handleUnicastPacket (bytes, sender);
    };

    unicastSocket->onError = [this] (const UdpSocketError& error)
    {
        if (error.kind == UdpSocketError::readFailed && ++unicastReadFailures >= readFailuresBeforeFailing)
            socketKeepsFailing = true;
    };

    tcpSocket->onMessage = [this] (juce::MemoryBlock&& bytes, const Address& sender)
    {
        handleTcpMessage (bytes, sender);
    };

    tcpSocket->makeGreeting = [this] (const Address& remote) { return makeGreeting (remote); };

    addOSCMessageListener (&quitHandler);
    addOSCMessageListener (&getDefinitionHandler);
    addOSCMessageListener (&peerContextHandler);
    addOSCMessageListener (&pingHandler);

    audioSendSlots.resize ((size_t) audioSendFifo.getTotalSize());

    // What this peer sends itself needs no socket: it is heard with its ports taken, before they are bound,
    // and with no network at all
    localInbox.start ([this] (juce::MemoryBlock&& bytes)
    {
        handleTcpMessage (bytes, Address { localSenderHost, addressOf (uuid).tcpPort });
    });
}

Peer::~Peer()
{
    callbackTimer.cancelAll();
    stop();
    stopPortSearch();
    localInbox.stop();
    relayInbox->stop();

    removeOSCMessageListener (&pingHandler);
    removeOSCMessageListener (&peerContextHandler);
    removeOSCMessageListener (&getDefinitionHandler);
    removeOSCMessageListener (&quitHandler);

    // The sockets' threads call into the tables below; they stop here, before
    // any member is destroyed.
    tcpSocket.reset();
    unicastSocket.reset();
    discoverySocket.reset();
}

void Peer::onRoomChanged (int, int) {}
juce::ValueTree Peer::getRoomPreviewContent() { return {}; }
void Peer::onOwnAnnouncesNotHeard() {}

int Peer::getUnicastPort() const    { return isRelayed() ? relayUdpPort.load() : unicastSocket->getPort(); }
int Peer::getTcpPort() const        { return isRelayed() ? relayTcpPort.load() : tcpSocket->getListenPort(); }

bool Peer::isReady() const
{
    if (isRelayed())
        return relayUdpPort > 0 && relayTcpPort > 0;

    if (bindingPending)
        return false;

    return discoverySocket->getState() != UdpSocket::State::idle
        && unicastSocket->getState() != UdpSocket::State::idle
        && tcpSocket->getState() != TcpSocket::State::idle;
}

//==============================================================================
void Peer::start()
{
    if (started)
        stop();

    // A relayed peer starts afresh: the peers it knew were met over the sockets
    if (isRelayed())
        disconnectAllPeers();

    forgetRooms();
    heardPeers.reset (wallClock());
    ownAnnounceFiled = false;
    watchdog.reset();
    startTimeMs = wallClock();
    startToFirstAnnounceMs = -1;

    startAudioDrain();

    // A relayed peer's traffic goes through the link alone: its sockets stay unbound, so nothing reaches it past the
    // relay and stop, which only detaches the link, leaves no socket behind
    if (! isRelayed())
        bindSockets (-1, -1);

    startTimers();
}

void Peer::startAudioDrain()
{
    if (audioDrainRunning.exchange (true))
        return;

    try
    {
        audioDrainThread = std::thread ([this] { drainAudioSends(); });
    }
    catch (...)
    {
        // No thread to be had: what the audio thread queues waits, and the watchdog's next tick tries again
        audioDrainRunning = false;

        if (Diagnostics::isEnabled())
            logLine ("Peer " + hex (uuid) + ": no thread for the audio thread's sends -- trying again");
    }
}

void Peer::startTimers()
{
    announceSendTimer.startTimer (announceIntervalMs);
    multicastTestTimer.startTimer (multicastTestDelayMs);
    // Counting from now rather than from the first tick lets a freeze that
    // hits before that tick be told apart from silent peers as well.
    cleanupTimer.lastTick = wallClock();
    cleanupTimer.startTimer (cleanupIntervalMs);
    networkWatchdogTimer.startTimer (NetworkWatchdog::tickIntervalMs);
    started = true;
    keepCheckingPaths();
}

void Peer::stop()
{
    if (! started)
        return;

    cleanupTimer.stopTimer();
    pathCheckTimer.stopTimer();
    networkWatchdogTimer.stopTimer();
    multicastTestTimer.stopTimer();
    announceSendTimer.stopTimer();

    OneShotTimer::flush (pendingTimers);

    for (const auto& [peerUuid, version] : getMetPeers())
        if (peerUuid != uuid)
            sendTo (QuitMessage(), peerUuid);

    stopPortSearch();

    if (isRelayed())
    {
        detachRelayLink();
    }
    else
    {
        discoverySocket->shutdown();
        unicastSocket->shutdown();
        tcpSocket->shutdown();
    }

    if (audioDrainRunning.exchange (false) && audioDrainThread.joinable())
    {
        audioSendsQueued.post();
        audioDrainThread.join();
    }

    started = false;
    forgetRooms();

    // No announce tick comes to file what waits
    callbackTimer.runWaiting();
}

//==============================================================================
void Peer::bindSockets (int preferredUdpPort, int preferredTcpPort)
{
    const auto broadcastPort = getBroadcastPort();
    discoverySocket->setGroupPort (broadcastPort);
    unicastSocket->setGroupPort (broadcastPort);
    discoverySocket->bind (broadcastPort);
    searchRetries = 0;
    searchPorts (preferredUdpPort, preferredTcpPort);
}

void Peer::searchPorts (int preferredUdpPort, int preferredTcpPort)
{
    const auto broadcastPort = getBroadcastPort();
    stopPortSearch();
    bindingPending = true;
    portSearchFailed = false;
    portSearchCancelled = false;
    const auto generation = ++bindGeneration;

    const std::lock_guard<std::mutex> handleLock (portSearchHandleLock);

    try
    {
        portSearch = std::thread ([this, generation, broadcastPort, preferredUdpPort, preferredTcpPort]
        {
            searchPortsNow (generation, broadcastPort, preferredUdpPort, preferredTcpPort);
        });
    }
    catch (...)
    {
        // No thread to be had: the sockets stay unbound, which the watchdog takes for a failed bind and
        // binds again at its next tick
        portSearchFailed = true;
        bindingPending = false;

        if (Diagnostics::isEnabled())
            logLine ("Peer " + hex (uuid) + ": no thread for the port search");
    }
}

void Peer::searchPortsNow (int generation, int broadcastPort, int preferredUdpPort, int preferredTcpPort)
{
    // 3 s: far more than a normal search, short enough that a peer stuck
    // elsewhere cannot keep us from ever binding.
    constexpr int searchLockWaitMs = 3000;
    auto searchLock = std::make_shared<PortSearchLock> (searchLockWaitMs, portSearchCancelled);

    const auto search = [this] (int preferred, int avoided, int first, int span, bool (*isFree) (int))
    {
        if (preferred >= 1 && isFree (preferred))
            return preferred;

        for (int port = first; port < first + span && port <= 65535; ++port)
        {
            if (portSearchCancelled)
                return -1;

            if (port != avoided && isFree (port))
                return port;
        }

        return -1;
    };

    const auto udpPort = search (preferredUdpPort, -1, broadcastPort + 1, unicastPortSearchSpan, isUdpPortFree);

    // Peers believe our new ports once we connect to them from a TCP port they don't know us at: a new unicast
    // port behind the TCP port they know could never be believed, and the datagrams both ways went to and came
    // from a port they no longer take for ours. A unicast port we could not keep takes the TCP port with it
    const auto keepsTcpPort = preferredUdpPort < 1 || udpPort < 1 || udpPort == preferredUdpPort;
    const auto tcpPort = search (keepsTcpPort ? preferredTcpPort : -1, keepsTcpPort ? -1 : preferredTcpPort,
                                 broadcastPort + tcpPortSearchOffset, tcpPortSearchSpan, isTcpPortFree);

    // The lock goes with the posted call and is released once the found
    // ports are bound (or the call is dropped).
    if (! portSearchCancelled)
        callbackTimer.enqueue ([this, generation, udpPort, tcpPort, searchLock, preferredUdpPort, preferredTcpPort]
        {
            finishBinding (generation, udpPort, tcpPort, preferredUdpPort, preferredTcpPort);
        });
}

void Peer::finishBinding (int generation, int udpPort, int tcpPort, int preferredUdpPort, int preferredTcpPort)
{
    if (generation != bindGeneration || ! bindingPending)
        return;

    {
        const std::lock_guard<std::mutex> handleLock (portSearchHandleLock);

        if (portSearch.joinable())
            portSearch.join();
    }

    // A search that waited in vain for the lock goes on without it, and may find the ports that another peer
    // found at the same time, with or without the lock, and has bound since. The unicast socket shares its port
    // without a word, and the datagrams of both would be split between them: the ports are tested again here,
    // where the peers of this process bind one at a time, and taken ones are searched for afresh.
    if (searchRetries < maxSearchRetries
         && ((udpPort >= 1 && ! isUdpPortFree (udpPort)) || (tcpPort >= 1 && ! isTcpPortFree (tcpPort))))
    {
        ++searchRetries;

        if (Diagnostics::isEnabled())
            logLine ("Peer " + hex (uuid) + ": ports " + juce::String (udpPort) + "/" + juce::String (tcpPort)
                     + " were taken after we found them -- searching again");

        searchPorts (preferredUdpPort, preferredTcpPort);
        return;
    }

    unicastSocket->bind (udpPort);
    tcpSocket->createListener (tcpPort);

    discoveryReadFailures = 0;
    unicastReadFailures = 0;
    announceSendFailures = 0;
    socketKeepsFailing = false;
    watchdog.noteRebind (juce::Time::getMillisecondCounter());
    bindingPending = false;

    if (watchdog.isAwaitingRebind())
        watchdog.rebindFinished (diagnoseNetwork());

    // Others hear about the ports at once rather than at the next tick.
    if (started)
        sendAnnounce();
}

void Peer::stopPortSearch()
{
    portSearchCancelled = true;

    {
        const std::lock_guard<std::mutex> handleLock (portSearchHandleLock);

        if (portSearch.joinable())
            portSearch.join();
    }

    bindingPending = false;
    ++bindGeneration;
}

void Peer::rebindSockets()
{
    if (! started)
        return;

    if (Diagnostics::isEnabled())
        logLine ("Peer " + hex (uuid) + ": rebinding sockets");

    const auto udpPort = unicastSocket->getPort();
    const auto tcpPort = tcpSocket->getListenPort();
    unicastSocket->shutdown();
    tcpSocket->shutdown();
    bindSockets (udpPort, tcpPort);

    ownAnnouncesHeard = false;
    ownAnnounceFiled = false;
    multicastTestTimer.startTimer (multicastTestDelayMs);
}

void Peer::rebindDiscoverySocket()
{
    if (! started)
        return;

    if (Diagnostics::isEnabled())
        logLine ("Peer " + hex (uuid) + ": rebinding the broadcast socket");

    discoverySocket->bind (getBroadcastPort());

    // The connections made from an address the machine no longer has would take our messages into nowhere
    tcpSocket->closeConnectionsNotFrom (discoverySocket->getLocalAddresses());

    discoveryReadFailures = 0;
    announceSendFailures = 0;
    socketKeepsFailing = false;
    watchdog.noteRebind (juce::Time::getMillisecondCounter());

    ownAnnouncesHeard = false;
    ownAnnounceFiled = false;
    multicastTestTimer.startTimer (multicastTestDelayMs);
}

NetworkDiagnosis Peer::diagnoseNetwork() const
{
    NetworkDiagnosis result;
    const auto current = lookUpLocalAddresses();

    if (current.isEmpty())
        return result;

    const auto atBind = discoverySocket->getLocalAddresses();

    if (current == atBind)
    {
        if (portSearchFailed
            || discoverySocket->getState() == UdpSocket::State::failed
            || unicastSocket->getState() == UdpSocket::State::failed
            || tcpSocket->getState() == TcpSocket::State::listenFailed)
        {
            result.needed = true;
            result.reason = "a socket failed to bind";
        }
        else if (socketKeepsFailing)
        {
            result.needed = true;
            result.reason = "a socket keeps failing";
        }

        return result;
    }

    result.needed = true;
    result.interfacesChanged = true;
    result.reason = "network interfaces changed (" + atBind.joinIntoString (", ") + " -> " + current.joinIntoString (", ") + ")";
    return result;
}

void Peer::watchdogTick()
{
    if (started && ! audioDrainRunning)
        startAudioDrain();

    // The relay owns the sockets that carry a relayed peer's traffic
    if (isRelayed())
        return;

    NetworkWatchdog::Actions actions;
    actions.diagnose = [this] { return diagnoseNetwork(); };
    actions.log = [this] (const juce::String& reason)
    {
        if (Diagnostics::isEnabled())
            logLine ("Peer " + hex (uuid) + ": " + reason);
    };
    actions.rebind = [this] (bool interfacesChanged)
    {
        if (interfacesChanged)
        {
            rebindDiscoverySocket();
            watchdog.rebindFinished (diagnoseNetwork());
        }
        else
        {
            rebindSockets();
        }
    };

    watchdog.tick (juce::Time::getMillisecondCounter(), actions);
}

//==============================================================================
void Peer::AnnounceSendTimer::timerCallback()
{
    // What our own announces left waiting is filed first, the last of them 300 ms ago at most
    peer.callbackTimer.runWaiting();
    peer.sendAnnounce();
}

void Peer::MulticastTestTimer::timerCallback()
{
    stopTimer();

    if (! peer.ownAnnouncesHeard)
        peer.onOwnAnnouncesNotHeard();
}

void Peer::DisconnectedPeersCleanupTimer::timerCallback()   { peer.cleanupTick(); }
void Peer::NetworkWatchdogTimer::timerCallback()            { peer.watchdogTick(); }

//==============================================================================
juce::Uuid Peer::findPeerByAddress (const Address& a, Protocol protocol) const
{
    if (a.host == localSenderHost)
        return uuid;

    // A TCP connection is filed under the port its first frame claims, which
    // anyone can claim: only the greeting that named the peer known at that
    // address makes it pass as that peer.
    if (protocol == Protocol::tcp)
        return findGreetedSender (a);

    {
        const std::lock_guard<std::mutex> lock (addressMutex);

        for (const auto& [u, entry] : addressTable)
        {
            // Our own entry is only ever reached through the local loopback:
            // a network sender that claims our ports is not us.
            if (u == uuid)
                continue;

            if (entry.host == a.host && entry.udpPort == a.port)
                return u;
        }
    }

    const std::lock_guard<std::mutex> lock (pathsMutex);

    for (const auto& [u, entry] : pathTable)
    {
        if (entry.udpPort != a.port)
            continue;

        for (const auto& path : entry.paths)
            if (path.address == a.host)
                return u;
    }

    return juce::Uuid::null();
}

juce::Uuid Peer::findGreetedSender (const Address& a) const
{
    juce::Uuid greeted;

    {
        const std::lock_guard<std::mutex> lock (pathsMutex);
        const auto found = greetedSenders.find ({ a.host, a.port });

        if (found == greetedSenders.end())
            return juce::Uuid::null();

        greeted = found->second;
        const auto entry = pathTable.find (greeted);

        if (entry != pathTable.end() && entry->second.tcpPort == a.port)
            for (const auto& path : entry->second.paths)
                if (path.address == a.host)
                    return greeted;
    }

    const std::lock_guard<std::mutex> lock (addressMutex);
    const auto entry = addressTable.find (greeted);

    if (greeted != uuid && entry != addressTable.end() && entry->second.host == a.host && entry->second.tcpPort == a.port)
        return greeted;

    return juce::Uuid::null();
}

//==============================================================================
void Peer::logLine (const juce::String& text) const
{
    Diagnostics::log (text);
}

juce::String Peer::hex (const juce::Uuid& u)
{
    return u.toString().toLowerCase();
}

juce::String Peer::shortId (const juce::Uuid& u) const
{
    return hex (u).substring (0, 8);
}

bool Peer::isPlaceholder (const PeerVersion& v)
{
    return v.name == waitingName || v.name == unknownName;
}

} // namespace gd_networking
