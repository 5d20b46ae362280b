#pragma once

#include <gd_networking/Address.h>
#include <gd_networking/NetworkInterface.h>
#include <gd_networking/SocketEventWaiter.h>
#include <gd_networking/UdpSocketError.h>
#include <gd_networking/UdpSocketFactory.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

namespace gd_networking
{

/** One bound datagram socket in the multicast group, with its own manager thread.

    Sends with an empty host go to the group on every joined interface and to each joined
    interface's directed broadcast address; sends with a host go to that host alone.
    onMessage, onError and the send completions run on the manager thread (completions of
    datagrams still queued at shutdown run on the thread that shuts down).
*/
class UdpSocket : private juce::Thread
{
public:
    enum State
    {
        idle = 0,
        running = 1,
        failed = 2,
        shuttingDown = 3,
        shutDown = 4
    };

    using Completion = std::function<void (bool sent, const UdpSocketError&)>;

    struct OutgoingDatagram
    {
        Address destination;  // empty host: group plus broadcast; port 0: the group port
        juce::MemoryBlock payload;
        Completion onSent;
    };

    static constexpr const char* groupAddress = "239.255.42.1";

    // The largest payload an IPv4 datagram can carry; a longer one cannot arrive whole.
    static constexpr int maxDatagramBytes = 65507;

    explicit UdpSocket (std::unique_ptr<UdpSocketFactoryInterface> factory);
    ~UdpSocket() override;

    /** Sets the socket up on port and starts the thread. Message thread. The outcome is
        read through getState; the result says the same. */
    bool bind (int port);

    /** Stops the thread, tells the completions of unsent datagrams, closes the socket. */
    void shutdown();

    /** Queues a datagram and wakes the thread; any thread, never waits for the network. */
    void send (juce::MemoryBlock&& payload, const Address& destination, Completion onSent = {});

    /** The same payload to each destination, as that many sends, with one wake of the socket's thread. */
    void sendToEach (const juce::MemoryBlock& payload, const std::vector<Address>& destinations);

    State getState() const noexcept { return static_cast<State> (state.load()); }

    /** The port last asked for, even when binding failed; -1 before the first bind. */
    int getPort() const noexcept { return port.load(); }

    /** Where group and broadcast sends and sends to port 0 go: the discovery port. Until it
        is set, the socket's own port. */
    void setGroupPort (int newGroupPort) noexcept { groupPort = newGroupPort; }
    int getGroupPort() const noexcept;

    /** The local addresses found at the last bind, whether or not each join worked. */
    juce::StringArray getLocalAddresses() const;

    /** The interfaces on which joining the group worked at the last bind. */
    juce::StringArray getJoinedInterfaces() const;

    /** The directed broadcast addresses of the joined interfaces. */
    juce::StringArray getBroadcastAddresses() const;

    /** Datagrams that did not fit the read buffer and were dropped rather than delivered cut. */
    juce::uint64 getTruncatedDatagramCount() const noexcept { return truncatedDatagrams.load(); }

    /** Tests only: a smaller read buffer, so that the truncation path can be reached. */
    void setMaximumDatagramSize (int numBytes);

    bool isManagerThreadRunning() const { return isThreadRunning(); }

    std::function<void (juce::MemoryBlock&&, const Address&)> onMessage = [] (juce::MemoryBlock&&, const Address&) {};
    std::function<void (const UdpSocketError&)> onError = [] (const UdpSocketError&) {};

private:
    // The manager thread asks for real-time scheduling, at the lowest real-time priority: above every ordinary
    // thread, so that the network is served at once, and below the audio threads of hosts and audio servers,
    // which run at higher real-time priorities and must never wait for the network. Its owner gives it 2000 ms
    // to end.
    static constexpr int realtimePriority = 0;
    static constexpr int threadStopTimeoutMs = 2000;

    void run() override;

    bool readOne();
    bool writeQueued();
    bool sendOne (const OutgoingDatagram& datagram, UdpSocketError& error);
    void reportError (int kind, const juce::String& message, int osError);
    UdpSocketError makeError (int kind, const juce::String& message, int osError) const;
    bool failSetup (const juce::String& message);
    void runCompletions();

    std::unique_ptr<UdpSocketFactoryInterface> factory;
    std::unique_ptr<UdpSocketInterface> socket;
    SocketEventWaiter waiter;

    std::atomic<int> port { -1 };
    std::atomic<int> groupPort { -1 };
    std::atomic<int> state { idle };
    std::atomic<bool> shuttingDownFlag { false };
    std::atomic<juce::uint64> truncatedDatagrams { 0 };

    juce::StringArray joinedInterfaces;  // written by bind and shutdown only, while no thread runs
    juce::StringArray localAddresses;
    mutable std::mutex addressesLock;    // guards joinedInterfaces and localAddresses for readers

    juce::StringArray broadcastAddresses;
    mutable std::mutex broadcastLock;

    std::deque<OutgoingDatagram> outgoing;
    std::mutex queueLock;

    std::deque<std::function<void()>> completions;  // manager thread only
    juce::HeapBlock<char> readBuffer;
    int readSize = maxDatagramBytes;

    JUCE_DECLARE_NON_COPYABLE (UdpSocket)
};

} // namespace gd_networking
