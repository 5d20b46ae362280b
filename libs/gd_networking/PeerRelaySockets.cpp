// The relay a USB device reaches the room through (PeerRelay.h). Peer's own use of a relay, from the device's
// side, is in PeerRelay.cpp.

#include <gd_networking/PeerRelay.h>

#include <gd_networking/JuceTcpSocket.h>
#include <gd_networking/JuceUdpSocket.h>
#include <gd_networking/NetworkInterface.h>
#include <gd_networking/PathHelloMessage.h>
#include <gd_networking/Peer.h>
#include <gd_networking/PortAvailability.h>
#include <gd_networking/QuitMessage.h>

#include <arpa/inet.h>

namespace gd_networking
{

namespace
{
    std::optional<juce::uint32> parseIPv4 (const juce::String& text)
    {
        in_addr address {};

        if (text.isEmpty() || text.length() > 15 || inet_pton (AF_INET, text.toRawUTF8(), &address) != 1)
            return {};

        return ntohl (address.s_addr);
    }

    bool sameSubnet (juce::uint32 a, juce::uint32 b, int prefixLength)
    {
        if (prefixLength <= 0)
            return true;

        const auto mask = prefixLength >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefixLength)) - 1u);
        return (a & mask) == (b & mask);
    }
}

//==============================================================================
/** Opens the sockets once, then reopens discovery whenever the watchdog asks. */
class PeerRelay::Worker final : public juce::Thread
{
public:
    explicit Worker (PeerRelay& r) : juce::Thread ("usb relay sockets"), relay (r) {}
    ~Worker() override      { stopThread (threadStopTimeoutMs); }

    void requestReopen()
    {
        reopenRequested = true;
        notify();
    }

    void run() override
    {
        cancelled = false;
        relay.openSockets (cancelled);

        while (! threadShouldExit())
        {
            wait (-1);

            if (threadShouldExit())
                break;

            if (reopenRequested.exchange (false))
                relay.reopenDiscovery();
        }
    }

    void stop()
    {
        // Ends a port search between two probes
        cancelled = true;
        signalThreadShouldExit();
        notify();
        stopThread (threadStopTimeoutMs);
    }

private:
    PeerRelay& relay;
    std::atomic<bool> reopenRequested { false }, cancelled { false };
};

/** Every second on the message thread: a changed interface list asks the worker to reopen discovery. */
class PeerRelay::NetworkWatchdog final : public juce::Timer
{
public:
    explicit NetworkWatchdog (PeerRelay& r) : relay (r) {}
    void timerCallback() override       { relay.checkInterfaces(); }

private:
    PeerRelay& relay;
};

//==============================================================================
PeerRelay::Sockets PeerRelay::Sockets::standard()
{
    Sockets sockets;
    sockets.discovery = std::make_unique<UdpSocketFactory<JuceUdpSocketT<1>>>();
    sockets.unicast = std::make_unique<UdpSocketFactory<JuceUdpSocketT<1>>>();
    sockets.tcp = std::make_unique<TcpSocketFactory<JuceTcpSocket>>();
    return sockets;
}

PeerRelay::PeerRelay (Sender s, Sockets sockets)
    : sender (std::move (s))
{
    discoverySocket = std::make_unique<UdpSocket> (std::move (sockets.discovery));
    unicastSocket = std::make_unique<UdpSocket> (std::move (sockets.unicast));
    tcpSocket = std::make_unique<TcpSocket> (std::move (sockets.tcp));
    worker = std::make_unique<Worker> (*this);
    discoverySocket->setGroupPort (Peer::getBroadcastPort());
    watchdog = std::make_unique<NetworkWatchdog> (*this);

    discoverySocket->onMessage = [this] (juce::MemoryBlock&& bytes, const Address& from)
    {
        forwardToLink (RelayFrame::broadcastDatagram, std::move (bytes), from);
    };

    unicastSocket->onMessage = [this] (juce::MemoryBlock&& bytes, const Address& from)
    {
        forwardToLink (RelayFrame::unicastDatagram, std::move (bytes), from);
    };

    tcpSocket->onMessage = [this] (juce::MemoryBlock&& bytes, const Address& from)
    {
        forwardToLink (RelayFrame::tcpMessage, std::move (bytes), from);
    };

    tcpSocket->makeGreeting = [this] (const Address&) { return makeGreeting(); };
}

PeerRelay::~PeerRelay()
{
    stop();
    watchdog.reset();
    worker.reset();
    tcpSocket.reset();
    unicastSocket.reset();
    discoverySocket.reset();
}

juce::Uuid PeerRelay::getDeviceUuid() const
{
    const std::lock_guard<std::mutex> hold (stateLock);
    return deviceUuid;
}

std::set<Address> PeerRelay::getTcpDestinations() const
{
    const std::lock_guard<std::mutex> hold (stateLock);
    return tcpDestinations;
}

//==============================================================================
void PeerRelay::start()
{
    if (started.load() || worker->isThreadRunning())
        return;

    worker->startThread();
    watchdog->startTimer (watchdogIntervalMs);
}

void PeerRelay::openSockets (const std::atomic<bool>& cancelled)
{
    const auto p = Peer::getBroadcastPort();

    {
        const std::lock_guard<std::mutex> hold (discoveryLock);
        discoverySocket->bind (p);
    }

    // The same ranges a peer searches for its own sockets, so that the device looks like any other peer. Peers
    // starting meanwhile, here or in another program, must not find the same ports free: the search holds the
    // lock they take until both sockets are bound.
    PortSearchLock searchLock (portSearchLockWaitMs, cancelled);
    auto udp = -1;

    for (int port = p + firstUnicastOffset; port <= juce::jmin (65535, p + lastUnicastOffset) && ! cancelled.load(); ++port)
    {
        if (isUdpPortFree (port))
        {
            udp = port;
            break;
        }
    }

    unicastSocket->bind (udp);
    unicastPort = udp;

    auto tcp = -1;

    for (int port = p + firstTcpOffset; port <= juce::jmin (65535, p + lastTcpOffset) && ! cancelled.load(); ++port)
    {
        if (isTcpPortFree (port))
        {
            tcp = port;
            break;
        }
    }

    tcpSocket->createListener (tcp);
    tcpPort = tcp;
    searchLock.release();

    if (! cancelled.load())
        started = true;
}

void PeerRelay::reopenDiscovery()
{
    {
        const std::lock_guard<std::mutex> hold (discoveryLock);

        if (started.load())
        {
            discoverySocket->bind (Peer::getBroadcastPort());

            // The device's connections made from an address the machine no longer has would take its messages
            // into nowhere
            tcpSocket->closeConnectionsNotFrom (discoverySocket->getLocalAddresses());
            ++discoveryReopens;
        }
    }

    reopenPending = false;
}

void PeerRelay::checkInterfaces()
{
    if (! started.load() || reopenPending.load())
        return;

    const auto current = getLocalIPv4Addresses();

    if (current.isEmpty())
        return;

    // Both lists are sorted and without loopback; the socket's own lock guards its copy. A bind that failed
    // keeps the list it saw, which may never change again: such a socket is opened again as well
    if (current != discoverySocket->getLocalAddresses() || discoverySocket->getState() == UdpSocket::State::failed)
    {
        reopenPending = true;
        worker->requestReopen();
    }
}

void PeerRelay::stop()
{
    watchdog->stopTimer();
    worker->stop();

    if (started.load())
    {
        std::set<Address> destinations;

        {
            const std::lock_guard<std::mutex> hold (stateLock);
            destinations.swap (tcpDestinations);
        }

        // The peers the device spoke to learn that it has gone; the TCP socket's shutdown below gives what is
        // queued its drain time to leave before the connections close
        for (const auto& destination : destinations)
            tcpSocket->send (QuitMessage().toBytes(), destination);
    }

    {
        const std::lock_guard<std::mutex> hold (discoveryLock);
        discoverySocket->shutdown();
    }

    unicastSocket->shutdown();
    tcpSocket->shutdown();
    unicastPort = -1;
    tcpPort = -1;
    started = false;
}

//==============================================================================
bool PeerRelay::isAllowedDestination (const juce::String& host, int port, bool tcp)
{
    const auto p = Peer::getBroadcastPort();
    const auto inRange = tcp ? (port >= p + firstTcpOffset && port <= p + lastTcpOffset)
                             : (port >= p && port <= p + lastUnicastOffset);

    if (! inRange || port > 65535)
        return false;

    const auto address = parseIPv4 (host);

    if (! address.has_value())
        return false;

    if ((*address >> 24) == 127)
        return true;

    for (const auto& item : listNetworkInterfaces())
        if (const auto own = parseIPv4 (item.address); own.has_value() && sameSubnet (*address, *own, item.prefixLength))
            return true;

    return false;
}

void PeerRelay::handleLinkFrame (const void* data, size_t numBytes)
{
    auto frame = decodeRelayFrame (data, numBytes);

    if (! frame.has_value() || ! started.load())
        return;

    switch (frame->kind)
    {
        case RelayFrame::broadcastDatagram:
        {
            // Never waits for a reopen of the discovery socket: a discovery datagram lost then is sent again
            std::unique_lock<std::mutex> hold (discoveryLock, std::try_to_lock);

            if (hold.owns_lock())
                discoverySocket->send (std::move (frame->payload), Address());
            else
                ++refusedFrames;

            break;
        }

        case RelayFrame::unicastDatagram:
            if (! isAllowedDestination (frame->address, frame->port, false))
                ++refusedFrames;
            else
                unicastSocket->send (std::move (frame->payload), Address (frame->address, frame->port));

            break;

        case RelayFrame::tcpMessage:
        {
            if (! isAllowedDestination (frame->address, frame->port, true))
            {
                ++refusedFrames;
                break;
            }

            const Address destination (frame->address, frame->port);

            {
                const std::lock_guard<std::mutex> hold (stateLock);
                tcpDestinations.insert (destination);
            }

            tcpSocket->send (std::move (frame->payload), destination);
            break;
        }

        case RelayFrame::identity:
        {
            if (uuidCheck != nullptr && ! frame->uuid.isNull() && uuidCheck (frame->uuid, *this))
            {
                ++refusedFrames;
                break;
            }

            {
                const std::lock_guard<std::mutex> hold (stateLock);
                deviceUuid = frame->uuid;
            }

            sender (encodeRelayFrame (RelayFrame::portsFrame (unicastPort.load(), tcpPort.load())));
            break;
        }

        default:
            break;
    }
}

void PeerRelay::forwardToLink (RelayFrame::Kind kind, juce::MemoryBlock&& payload, const Address& from)
{
    sender (encodeRelayFrame (RelayFrame::traffic (kind, from.host, from.port, std::move (payload))));
}

juce::MemoryBlock PeerRelay::makeGreeting() const
{
    const auto uuid = getDeviceUuid();

    if (uuid.isNull())
        return {};

    return PathHelloMessage (uuid, true).toBytes();
}

} // namespace gd_networking
