#pragma once

#include <gd_networking/Address.h>
#include <gd_networking/RelayFrame.h>
#include <gd_networking/TcpSocket.h>
#include <gd_networking/UdpSocket.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

namespace gd_networking
{

/** The LAN side of a device that reaches the room through a USB link: on this computer it opens the three
    sockets a peer opens (discovery on P, unicast UDP on P+1..P+255, TCP on P+1001..P+1255) and carries their
    traffic to and from the device as relay frames. To everyone else the device is a peer at this computer's
    addresses and the relay's ports.

    start, stop and the watchdog: the message thread. Opening the sockets (port probing) and reopening discovery
    run on the relay's own thread, so that neither the message thread nor the link's reader waits on them.
    handleLinkFrame: the link's reader thread. Socket callbacks: the sockets' manager threads.
*/
class PeerRelay
{
public:
    using Sender = std::function<void (const juce::MemoryBlock& frame)>;

    /** Answers whether a uuid already belongs to a peer reached by another path; such a device is refused. */
    using UuidCheck = std::function<bool (const juce::Uuid& uuid, const PeerRelay& asking)>;

    struct Sockets
    {
        std::unique_ptr<UdpSocketFactoryInterface> discovery, unicast;
        std::unique_ptr<TcpSocketFactoryInterface> tcp;

        /** The system's sockets. */
        static Sockets standard();
    };

    static constexpr int firstUnicastOffset = 1, lastUnicastOffset = 255;
    static constexpr int firstTcpOffset = 1001, lastTcpOffset = 1255;
    static constexpr int watchdogIntervalMs = 1000;
    static constexpr int threadStopTimeoutMs = 4000;
    // As a peer waits for its port search: longer than any search, short enough that a stuck one cannot block us
    static constexpr int portSearchLockWaitMs = 3000;

    explicit PeerRelay (Sender sender, Sockets sockets = Sockets::standard());
    ~PeerRelay();

    void setUuidCheck (UuidCheck check)             { uuidCheck = std::move (check); }

    /** Opens the sockets on the relay's thread; the relay counts as started once they are open. Message thread. */
    void start();

    /** Tells the peers the device spoke TCP to that it has gone, then closes everything. Message thread. */
    void stop();

    void handleLinkFrame (const void* data, size_t numBytes);

    bool isStarted() const noexcept                 { return started.load(); }
    int getUnicastPort() const noexcept             { return unicastPort.load(); }
    int getTcpPort() const noexcept                 { return tcpPort.load(); }
    juce::Uuid getDeviceUuid() const;
    std::set<Address> getTcpDestinations() const;

    /** Frames from the device refused by the destination rules, and kind 1 frames dropped during a reopen. */
    juce::int64 getRefusedFrameCount() const noexcept       { return refusedFrames.load(); }
    juce::int64 getDiscoveryReopenCount() const noexcept    { return discoveryReopens.load(); }

    /** Where the device may send: the peer protocol's ports (UDP: P to P+255; TCP: P+1001 to P+1255) on an
        address of one of this computer's subnets or of this computer itself. */
    static bool isAllowedDestination (const juce::String& host, int port, bool tcp);

private:
    class Worker;
    class NetworkWatchdog;

    void forwardToLink (RelayFrame::Kind kind, juce::MemoryBlock&& payload, const Address& sender);
    juce::MemoryBlock makeGreeting() const;
    void openSockets (const std::atomic<bool>& cancelled);
    void reopenDiscovery();
    void checkInterfaces();

    Sender sender;
    UuidCheck uuidCheck;
    std::atomic<bool> started { false };

    mutable std::mutex stateLock;
    juce::Uuid deviceUuid = juce::Uuid::null();
    std::set<Address> tcpDestinations;

    // Around every bind, send and shutdown of the discovery socket. The reader thread only ever tries it.
    std::mutex discoveryLock;
    std::unique_ptr<UdpSocket> discoverySocket, unicastSocket;
    std::unique_ptr<TcpSocket> tcpSocket;
    std::atomic<int> unicastPort { -1 }, tcpPort { -1 };
    std::atomic<juce::int64> refusedFrames { 0 }, discoveryReopens { 0 };
    std::atomic<bool> reopenPending { false };

    std::unique_ptr<Worker> worker;
    std::unique_ptr<NetworkWatchdog> watchdog;

    JUCE_DECLARE_NON_COPYABLE (PeerRelay)
};

} // namespace gd_networking
