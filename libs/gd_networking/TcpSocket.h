#pragma once

#include <gd_networking/Address.h>
#include <gd_networking/SocketEventWaiter.h>
#include <gd_networking/TcpSocketError.h>
#include <gd_networking/TcpSocketFactory.h>
#include <gd_networking/TcpSocketStatistics.h>

#include <concurrentqueue/concurrentqueue.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace gd_networking
{

/** The reliable side of a peer: one listener and at most 50 connections carrying
    length-prefixed frames, all run by one manager thread.

    A connection is filed under the remote peer's listening address. The connecting side
    tells its listening port in its first frame (4 bytes, little-endian), so both ends file a
    connection under the address they would send to. Other threads hand work in through
    send, inject, redirect and dropMessagesTo; onMessage, onError and makeGreeting run on the
    manager thread.
*/
class TcpSocket : private juce::Thread
{
public:
    enum State
    {
        idle = 0,
        listening = 1,
        peerIdentified = 2,
        listenFailed = 3,
        shuttingDown = 4,
        shutDown = 5
    };

    // At the limit a newcomer takes the place of the oldest connection of the host holding the
    // most, when its own host holds fewer: a host that opens connections by the dozen only ever
    // displaces its own.
    static constexpr int connectionLimit = 50;

    // Accepted connections that have not yet told their listening port get this share of
    // connectionLimit and this long to tell it, so that a stranger's silent connections can
    // never crowd out the peers we meet.
    static constexpr int unidentifiedConnectionLimit = 16;
    static constexpr int portMessageLimitMs = 5000;
    static constexpr juce::uint32 maxFrameBytes = 10485760;  // 10 MiB
    static constexpr int stallLimitMs = 5000;
    static constexpr int readBufferBytes = 65536;
    static constexpr int connectTimeoutMs = 2000;
    static constexpr int checkIntervalMs = 50;  // how often time limits are looked at while one runs
    static constexpr double firstBackOffMs = 500.0;
    static constexpr double maxBackOffMs = 4000.0;

    // A destination that failed is remembered for its back-off, and this long after it ends while nothing waits
    // for it: one tried again within it backs off further, one never tried again is forgotten.
    static constexpr double failedDestinationMemoryMs = maxBackOffMs;

    // At shutdown, queued messages (a goodbye above all) get this long to leave.
    static constexpr int shutdownDrainMs = 500;

    // Messages without a deadline wait out a back-off; past this many for one destination
    // the oldest are dropped, so that a peer that never comes back cannot eat memory.
    static constexpr size_t maxHeldMessagesPerDestination = 4096;

    // A message up to this size for an idle connection is written by the thread that sends it
    // (a note, a ping), unless that is the message thread; larger ones are the manager's, so that
    // no caller copies megabytes into the kernel.
    static constexpr size_t directWriteMaxBytes = 1024;

    /** What the bytes at the front of a receive buffer hold. */
    struct FrameHeader
    {
        enum Status
        {
            incomplete,  // fewer than 4 bytes, or the payload has not all arrived
            complete,    // 4 + payloadBytes bytes make one frame
            tooLarge     // the length prefix exceeds maxFrameBytes: the connection cannot go on
        };

        Status status = incomplete;
        juce::uint32 payloadBytes = 0;  // read from the prefix once its 4 bytes are there; 0 may be a frame
    };

    /** Reads the frame at the front of numBytes bytes; bytes may be null when numBytes is 0. */
    static FrameHeader readFrameHeader (const void* bytes, size_t numBytes) noexcept;

    explicit TcpSocket (std::unique_ptr<TcpSocketFactoryInterface> factory);
    ~TcpSocket() override;

    /** Listens on port and starts the manager thread; shuts down first when not idle.
        Message thread. The outcome is read through getState; the result says the same. */
    bool createListener (int port);

    /** Gives queued messages a short time to leave, then stops everything. The object can
        listen again afterwards. Message thread. */
    void shutdown();

    /** Queues a message for destination; any thread, never waits for the network. A
        deadlineDelayMs above 0 drops the message if it has not gone out by then; without a
        deadline it waits until it is sent or the destination is given up.

        A small message for a connection with nothing waiting, while the manager sleeps, is
        written at once by a caller other than the message thread (non-blocking); what the
        socket does not take, and any failure, is left to the manager. */
    void send (juce::MemoryBlock&& payload, const Address& destination, double deadlineDelayMs = 0.0);

    /** Moves what is still waiting for from over to to; any thread. */
    void redirect (const Address& from, const Address& to);

    /** Drops what is still waiting for address (not what a connection is writing); any thread. */
    void dropMessagesTo (const Address& address);

    /** Closes the connections whose own end lies on an address that is none of ownAddresses (the machine's
        IPv4 addresses without loopback); any thread. The system keeps such a connection open when its address
        goes, and what is written to it then goes nowhere until the system gives up on it, a quarter of an hour
        later; the next message opens a connection from an address the machine has. */
    void closeConnectionsNotFrom (const juce::StringArray& ownAddresses);

    /** Delivers a message through onMessage as if it had come from sender; any thread. */
    void inject (juce::MemoryBlock&& message, const Address& sender);

    /** Any thread, but not from inside makeGreeting of this socket. */
    bool hasConnectionTo (const Address& address) const;

    State getState() const noexcept { return static_cast<State> (state.load()); }
    int getListenPort() const noexcept { return listenPort.load(); }

    juce::String getStatisticsText() const { return statistics.getText(); }
    const TcpSocketStatistics& getStatistics() const noexcept { return statistics; }

    /** Passes the manager thread has made through its loop; an idle socket's thread makes none. */
    juce::uint64 getNumLoopPasses() const noexcept { return passes.load(); }

    /** Accepted connections closed for sending no valid port message in time. */
    juce::uint64 getSilentConnectionsClosed() const noexcept { return silentConnectionsClosed.load(); }

    /** Accepted connections refused or closed early because unidentified ones were at their limit. */
    juce::uint64 getUnidentifiedConnectionsTurnedAway() const noexcept { return unidentifiedTurnedAway.load(); }

    /** Destinations whose failed connects are remembered (for their back-off and the messages held for them). */
    size_t getNumFailedDestinations() const noexcept { return numFailedDestinations.load(); }

    bool isManagerThreadRunning() const { return isThreadRunning(); }

    std::function<void (juce::MemoryBlock&&, const Address&)> onMessage = [] (juce::MemoryBlock&&, const Address&) {};
    std::function<void (const TcpSocketError&)> onError = [] (const TcpSocketError&) {};
    std::function<juce::MemoryBlock (const Address&)> makeGreeting;

    struct InjectedMessage
    {
        juce::MemoryBlock message;
        Address sender;
    };

private:
    // The manager thread asks for real-time scheduling, at the lowest real-time priority: above every ordinary
    // thread, so that the network is served at once, and below the audio threads of hosts and audio servers,
    // which run at higher real-time priorities and must never wait for the network. Its owner gives it 2000 ms
    // to end.
    static constexpr int realtimePriority = 0;
    static constexpr int threadStopTimeoutMs = 2000;

    struct WriteItem
    {
        juce::MemoryBlock bytes;
        size_t written = 0;
        double enqueueTime = 0.0;     // 0 for the port message and the greeting
        double firstWriteTime = 0.0;
    };

    struct Connection
    {
        std::unique_ptr<TcpSocketInterface> socket;
        Address address;       // port -1 until an accepted connection's port message arrives
        double acceptTime = 0.0;
        juce::MemoryBlock receiveBuffer;
        double frameStartTime = 0.0;
        double lastReadTime = 0.0;
        std::deque<WriteItem> writeQueue;
        double lastWriteProgressTime = 0.0;
    };

    struct OutgoingMessage
    {
        Address destination;
        juce::MemoryBlock payload;
        double enqueueTime = 0.0;
        double deadline = 0.0;  // 0: none
    };

    struct PendingConnection
    {
        Address address;
        std::unique_ptr<TcpSocketInterface> socket;
        std::deque<OutgoingMessage> waiting;
        double startTime = 0.0;
        std::thread connectThread;
        bool connected = false;
        int connectError = 0;  // errno of the connect thread
        std::atomic<bool> done { false };
    };

    struct AddressChange
    {
        Address from;
        std::optional<Address> to;
    };

    // What the manager found while holding the connection lock, handed to onMessage and
    // onError only after the lock is released, so that handlers may take any lock of theirs.
    struct Event
    {
        juce::MemoryBlock message;
        Address address;
        std::optional<TcpSocketError> error;
    };

    struct FailedAttempt
    {
        double retryAt = 0.0;
        double backOff = 0.0;
        std::deque<OutgoingMessage> held;  // messages without a deadline waiting out the back-off
    };

    void run() override;
    void startManagerThread();

    int pollForReading (TcpSocketInterface& socket) const;
    bool acceptOne();
    bool makeRoomForUnidentified (const juce::String& host);
    // Closes the oldest connection (of those not yet identified, or of all) of the host that holds
    // the most of them, unless host holds as many itself; expects the connection lock to be held.
    bool closeOldestOfGreediestHost (const juce::String& host, bool unidentifiedOnly);
    bool readAll();
    bool deliverInjected();
    bool flushAll();
    void waitForActivity();
    void lookAtSockets();
    bool registerSockets();

    bool parseFrames (Connection& connection, double now);
    void appendFrame (Connection& connection, const void* payload, size_t numBytes, double enqueueTime);
    bool flushConnection (Connection& connection);
    void failQueuedWrites (Connection& connection, double now);
    // Both expect the connection lock to be held. A connection is removed by its identity, not
    // its address: two connections may share an address for a while (both ends connecting at
    // once), and the one that failed must not take the healthy one with it.
    Connection* findConnection (const Address& address);
    void removeConnection (const TcpSocketInterface* socket);

    bool closeConnectionsFromLostAddresses();

    bool dispatchOutgoing();
    bool writeDirectly (const juce::MemoryBlock& payload, const Address& destination, double enqueueTime,
                        std::unique_lock<std::mutex>& queueGuard);
    bool advancePendingConnections();
    void abandonPendingConnections();
    void applyAddressChanges();
    void handleOutgoing (OutgoingMessage&& message, double now);
    void startConnecting (OutgoingMessage&& message, double now);
    bool addOutgoingConnection (PendingConnection& pending);
    void sendOnConnection (Connection& connection, OutgoingMessage&& message);
    void holdOrDrop (OutgoingMessage&& message, FailedAttempt& entry, double now);
    void registerFailedAttempt (const Address& address, double now);
    void forgetFailedAttempt (const Address& address);
    // What waits on our own connect to address goes out ahead of anything sent later, over the peer's connection
    // that has just said it comes from there.
    void takeOverPendingMessages (const Address& address);
    void releaseHeldMessages (double now);
    void dropMessage (const OutgoingMessage& message, double now);
    void updateOutputPending();
    void drainBeforeShutdown();

    void reportError (int kind, const juce::String& message, const Address& address);
    void deliverEvents();

    static double now();

    std::unique_ptr<TcpSocketFactoryInterface> factory;
    std::unique_ptr<TcpSocketInterface> listener;
    SocketEventWaiter waiter;

    std::atomic<int> listenPort { -1 };
    std::atomic<int> state { idle };
    std::atomic<bool> shuttingDownFlag { false };
    std::atomic<bool> outputPending { false };  // set by the manager: something still waits to go out

    // Set by the manager while it sleeps with no message of its own waiting (none released from a
    // back-off), cleared as it wakes; read under the connection lock by writeDirectly.
    std::atomic<bool> directWritesAllowed { false };
    std::atomic<juce::uint64> passes { 0 };
    std::atomic<juce::uint64> silentConnectionsClosed { 0 };
    std::atomic<juce::uint64> unidentifiedTurnedAway { 0 };
    std::atomic<size_t> numFailedDestinations { 0 };

    std::vector<Connection> connections;
    mutable std::mutex connectionLock;

    std::vector<std::unique_ptr<PendingConnection>> pendingConnections;  // manager thread only
    std::map<Address, FailedAttempt> failedAttempts;                    // manager thread only
    std::deque<OutgoingMessage> released;  // held messages whose back-off is over; manager thread only
    std::vector<Event> events;             // manager thread only
    bool readinessKnown = false;           // from a wait until the reading step after it; manager thread only
    double acceptRestUntil = 0.0;          // no descriptor for the last connection: the listener waits; manager thread only
    bool acceptRefusalTold = false;        // manager thread only

    moodycamel::ConcurrentQueue<InjectedMessage> injected;

    std::deque<OutgoingMessage> outgoing;
    std::vector<AddressChange> addressChanges;
    std::mutex queueLock;

    std::optional<juce::StringArray> keptOwnAddresses;  // the last closeConnectionsNotFrom not yet carried out
    std::mutex ownAddressesLock;

    juce::HeapBlock<char> readBuffer;
    TcpSocketStatistics statistics;

    JUCE_DECLARE_NON_COPYABLE (TcpSocket)
};

} // namespace gd_networking
