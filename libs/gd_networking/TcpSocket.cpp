/*
 * Runs a set of TCP connections that carry length-prefixed frames, with a manager thread looping
 * over accepting, reading, delivering and writing. Bytes read from a socket collect in its
 * connection's receive buffer, are cut into frames there and become events, which reach the
 * handlers once the connection lock is released. Outgoing frames take the opposite path through a
 * write queue per connection, flushed as far as the socket accepts. Other threads leave work in
 * queues or fields of their own and then wake the manager. A listener must be created before
 * anything runs, and shutdown stops the thread before it tears down the state they share.
 */
#include <gd_networking/TcpSocket.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

namespace gd_networking
{

namespace
{
    // The bytes are combined by shifts, so the result doesn't depend on the machine's byte order
    // or on p being aligned. The bytes 00 00 01 02 give 258. The caller must have 4 bytes at p.
    juce::uint32 readBigEndian32 (const char* p) noexcept
    {
        const auto* b = reinterpret_cast<const juce::uint8*> (p);
        return ((juce::uint32) b[0] << 24) | ((juce::uint32) b[1] << 16) | ((juce::uint32) b[2] << 8) | (juce::uint32) b[3];
    }

    // The port message has the opposite byte order to the frame prefix: the bytes 39 30 00 00
    // (hex) give 0x3039, which is port 12345. The result is signed, so a high top byte gives a
    // negative number, which the port range check refuses.
    juce::int32 readLittleEndian32 (const char* p) noexcept
    {
        const auto* b = reinterpret_cast<const juce::uint8*> (p);
        return (juce::int32) ((juce::uint32) b[0] | ((juce::uint32) b[1] << 8) | ((juce::uint32) b[2] << 16) | ((juce::uint32) b[3] << 24));
    }

    enum class End { remote, own };

    /** The dotted IPv4 text of the connection's remote or own end, or empty. */
    juce::String ipv4Of (int handle, End end)
    {
        if (handle < 0)
            return {};

        // sockaddr_storage has room for an address of whatever family the socket has; the family
        // is checked before it is read as IPv4.
        sockaddr_storage address {};
        socklen_t length = sizeof (address);
        auto* named = reinterpret_cast<sockaddr*> (&address);
        const auto result = end == End::remote ? ::getpeername (handle, named, &length) : ::getsockname (handle, named, &length);

        // An IPv6 end or an unconnected socket gives an empty text, which callers treat as
        // unknown: acceptOne then asks the socket for its host name, and
        // closeConnectionsFromLostAddresses keeps the connection.
        if (result != 0 || address.ss_family != AF_INET)
            return {};

        char text[INET_ADDRSTRLEN] = {};

        if (::inet_ntop (AF_INET, &reinterpret_cast<const sockaddr_in&> (address).sin_addr, text, sizeof (text)) == nullptr)
            return {};

        return juce::String (text);
    }
}

TcpSocket::FrameHeader TcpSocket::readFrameHeader (const void* bytes, size_t numBytes) noexcept
{
    FrameHeader header;

    // With at least 4 bytes guaranteed from here on, numBytes - 4 below cannot wrap around.
    if (bytes == nullptr || numBytes < 4)
        return header;

    header.payloadBytes = readBigEndian32 (static_cast<const char*> (bytes));

    // The size is judged from the prefix alone, so an oversized frame is refused before its
    // payload is collected. A prefix of 0 with exactly 4 bytes present is a complete, empty frame,
    // since 0 >= 0.
    if (header.payloadBytes > maxFrameBytes)
        header.status = FrameHeader::tooLarge;
    else if (numBytes - 4 >= header.payloadBytes)
        header.status = FrameHeader::complete;

    return header;
}

// Times and limits in this class are in milliseconds on this counter, not wall-clock time, so only
// differences between them mean anything. Several time fields use 0.0 to say "not set".
double TcpSocket::now()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// Constructing starts no thread and opens no socket; createListener does both. The read buffer is
// allocated once and shared by the connections, which is possible because readAll reads them one
// after another.
TcpSocket::TcpSocket (std::unique_ptr<TcpSocketFactoryInterface> factoryToUse)
    : juce::Thread ("TCP socket manager thread"),
      factory (std::move (factoryToUse))
{
    readBuffer.allocate ((size_t) readBufferBytes, true);
}

// The thread has to end here, while the members that run() works on still exist; the Thread base
// is destroyed only after them.
TcpSocket::~TcpSocket()
{
    shutdown();
}

// On the manager thread the error is only queued, because callers there often hold connectionLock
// and a handler that asked hasConnectionTo would then deadlock. On another thread, as when
// createListener fails, the handler is called at once. The system error code is read now, since
// later calls could change it before delivery.
void TcpSocket::reportError (int kind, const juce::String& message, const Address& address)
{
    auto error = makeTcpSocketError (kind, message, lastSocketErrorCode(), address);

    if (juce::Thread::getCurrentThread() == static_cast<juce::Thread*> (this))
        events.push_back ({ {}, {}, std::move (error) });
    else if (onError)
        onError (error);
}

// Must be called without connectionLock held. Messages and errors come out in the order they were
// found.
void TcpSocket::deliverEvents()
{
    // The list is swapped out first, so an event added while a handler runs doesn't disturb this
    // loop; it waits for the next call.
    std::vector<Event> due;
    due.swap (events);

    for (auto& e : due)
    {
        try
        {
            if (e.error.has_value())
            {
                if (onError)
                    onError (*e.error);
            }
            else if (onMessage)
            {
                onMessage (std::move (e.message), e.address);
            }
        }
        catch (...)
        {
            // A handler that throws loses its own message only.
        }
    }
}

//==============================================================================
bool TcpSocket::createListener (int port)
{
    if (getState() != idle)
        shutdown();

    state = idle;
    listenPort = port;
    // run() leaves its loop as soon as this flag is set, so it must be cleared before the thread
    // starts.
    shuttingDownFlag = false;

    listener.reset();

    // The tests run in order and stop at the first failure, so listener is used only after the
    // factory has reported success.
    const auto created = factory != nullptr
                      && factory->create (listener) != nullptr
                      && listener->createListener (port, "0.0.0.0");

    if (! created)
    {
        reportError (TcpSocketError::listenFailed, "Couldn't create listener on port " + juce::String (port), {});
        listener.reset();
        state = listenFailed;
        return false;
    }

    juce::Thread::RealtimeOptions options;
    options.priority = realtimePriority;

    // Without the right to real-time scheduling the thread runs at normal priority rather
    // than not at all.
    if (! startRealtimeThread (options) && ! startThread())
    {
        reportError (TcpSocketError::listenFailed, "Couldn't start the socket thread for port " + juce::String (port), {});
        listener.reset();
        state = listenFailed;
        return false;
    }

    state = listening;
    return true;
}

// Waits at most shutdownDrainMs for queued output to leave, and returns at once when no running
// manager could send it.
void TcpSocket::drainBeforeShutdown()
{
    if (! isThreadRunning() || (getState() != listening && getState() != peerIdentified))
        return;

    // Two full passes after this point have seen everything queued before it.
    const auto passesAtStart = passes.load();
    // One pass is not enough, because the pass under way may already be beyond its sending step.
    // If the count is 10 now, reaching 11 may only end that pass, while the one that brings it to
    // 12 began after this point.
    const auto end = juce::Time::getMillisecondCounterHiRes() + shutdownDrainMs;

    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        bool queued;

        {
            std::lock_guard<std::mutex> guard (queueLock);
            queued = ! outgoing.empty() || ! addressChanges.empty();
        }

        if (passes.load() >= passesAtStart + 2 && ! queued && ! outputPending)
            return;

        // A manager with nothing to do sleeps without making passes, so it is woken on each round
        // to let the count advance.
        waiter.wake();
        juce::Thread::sleep (2);
    }
}

void TcpSocket::shutdown()
{
    // A goodbye queued just before this call still gets out.
    drainBeforeShutdown();

    // Set only after the drain, since the flag makes run() and several of its steps stop early and
    // would keep queued messages from leaving.
    shuttingDownFlag = true;
    state = shuttingDown;
    directWritesAllowed = false;

    // The thread is stopped before its sockets are closed, so none is closed under a call.
    if (isThreadRunning())
    {
        waiter.wake();
        stopThread (threadStopTimeoutMs);
    }

    if (listener != nullptr)
        listener->close();

    // From here on the manager has been stopped, which is why its own containers, otherwise
    // touched by that thread alone, can be cleared from this one.
    listener.reset();
    abandonPendingConnections();
    waiter.clear();
    waiter.resetWake();

    {
        std::lock_guard<std::mutex> guard (connectionLock);
        connections.clear();
    }

    failedAttempts.clear();
    released.clear();
    events.clear();

    {
        std::lock_guard<std::mutex> guard (queueLock);
        outgoing.clear();
    }

    outputPending = false;
    shuttingDownFlag = false;
    state = shutDown;
}

//==============================================================================
void TcpSocket::inject (juce::MemoryBlock&& message, const Address& sender)
{
    try
    {
        injected.enqueue ({ std::move (message), sender });
    }
    catch (...)
    {
        // Out of memory: the message is lost, as a datagram would be.
        return;
    }

    // The wake comes after the message is in the queue, so the pass it triggers finds the message.
    waiter.wake();
}

bool TcpSocket::hasConnectionTo (const Address& address) const
{
    // Accepted connections that have not told their port are filed with port -1; without this test
    // such an address could match one of them.
    if (address.port < 0)
        return false;

    std::lock_guard<std::mutex> guard (connectionLock);

    for (const auto& c : connections)
        if (c.address == address)
            return true;

    return false;
}

//==============================================================================
void TcpSocket::run()
{
    while (! threadShouldExit() && ! shuttingDownFlag)
    {
        // The try block encloses a single pass, so an exception costs the rest of that pass and
        // the loop goes on.
        try
        {
            const auto passStart = now();
            bool didSomething = false;

            // A pass that follows a busy one did not sleep: one look at every socket at once tells the steps
            // below which have something, where each would otherwise ask the system of its own socket
            if (! readinessKnown)
                lookAtSockets();

            // Each step is called on the left of ||, so it runs even when an earlier step has
            // already done something; the other way round it would be skipped.
            didSomething = closeConnectionsFromLostAddresses() || didSomething;
            didSomething = acceptOne() || didSomething;
            deliverEvents();
            didSomething = advancePendingConnections() || didSomething;
            deliverEvents();
            didSomething = readAll() || didSomething;
            // The readiness seen by the last wait is used up once the sockets have been read. Kept
            // any longer, it would report data that is already gone.
            readinessKnown = false;
            deliverEvents();
            didSomething = deliverInjected() || didSomething;
            didSomething = dispatchOutgoing() || didSomething;
            deliverEvents();
            didSomething = flushAll() || didSomething;
            deliverEvents();
            // Updated before passes is incremented, so drainBeforeShutdown, which reads the count
            // first, sees a value at least as new as that pass.
            updateOutputPending();

            statistics.recordLoopPass (now() - passStart);
            ++passes;

            // After a busy pass the loop goes round again without sleeping. This lets acceptOne
            // take one connection and readAll one buffer per pass and still get through a backlog.
            if (! didSomething)
                waitForActivity();
        }
        catch (...)
        {
            // One bad frame or handler must not end the socket.
            events.clear();
            readinessKnown = false;
            ++passes;
        }
    }
}

void TcpSocket::updateOutputPending()
{
    bool pending = ! pendingConnections.empty() || ! released.empty();

    {
        std::lock_guard<std::mutex> guard (connectionLock);

        for (const auto& c : connections)
            pending = pending || ! c.writeQueue.empty();
    }

    outputPending = pending;
}

// Tells the waiter which sockets to watch and for what. Returns true when some time limit is
// running, so that the next wait must not be unbounded.
bool TcpSocket::registerSockets()
{
    std::vector<SocketEventWaiter::Registration> wanted;

    const auto listenerResting = now() < acceptRestUntil;

    // A resting listener is left out because it is still readable and would end every wait at
    // once. Its rest counts as a time limit, so the thread comes back to it.
    if (listener != nullptr && ! listenerResting)
        wanted.push_back ({ listener->getRawSocketHandle(), SocketEventWaiter::acceptable | SocketEventWaiter::closed });

    // Connections being opened, held messages and half-done frames have time limits that no socket
    // event announces: while any is there the thread looks again every checkIntervalMs. Otherwise it
    // sleeps until a socket or a wake calls.
    bool timeLimited = listenerResting || ! pendingConnections.empty() || ! released.empty()
                    || std::any_of (failedAttempts.begin(), failedAttempts.end(),
                                    [] (const auto& entry) { return ! entry.second.held.empty(); });

    {
        std::lock_guard<std::mutex> guard (connectionLock);

        for (const auto& c : connections)
        {
            // Writability is asked for only while something is queued: an idle socket can nearly
            // always be written to and would keep the thread from sleeping.
            wanted.push_back ({ c.socket->getRawSocketHandle(),
                                SocketEventWaiter::readable | SocketEventWaiter::closed
                                    | (c.writeQueue.empty() ? 0 : SocketEventWaiter::writable) });

            timeLimited = timeLimited || c.address.port == -1 || c.receiveBuffer.getSize() > 0 || ! c.writeQueue.empty();
        }
    }

    waiter.update (wanted);
    return timeLimited;
}

void TcpSocket::waitForActivity()
{
    const auto timeLimited = registerSockets();

    // While this thread sleeps, a sender may write a small message to an idle connection itself
    directWritesAllowed = released.empty() && ! shuttingDownFlag;
    waiter.wait (timeLimited ? checkIntervalMs : SocketEventWaiter::untilActivity);
    directWritesAllowed = false;

    // The wake is cleared before the next pass looks at the queues. Work handed in after this line
    // sets it again and ends the following wait, so none is overlooked.
    if (waiter.mayHaveBeenWoken())
        waiter.resetWake();

    readinessKnown = true;
}

void TcpSocket::lookAtSockets()
{
    // No sleep: a wake seen here stays set for the next wait, which then returns at once
    registerSockets();
    waiter.wait (0);
    readinessKnown = true;
}

// Callers treat 1 as ready and anything else as nothing to read. A socket about which the last
// wait says neither is asked directly, without blocking.
int TcpSocket::pollForReading (TcpSocketInterface& socket) const
{
    // Right after a wait the waiter knows which sockets were quiet and which had something: asking each
    // again would cost a system call per socket on every wake.
    if (readinessKnown)
    {
        const auto seen = waiter.readinessAfterWait (socket.getRawSocketHandle());

        if (seen == SocketEventWaiter::Readiness::ready)
            return 1;

        if (seen == SocketEventWaiter::Readiness::notReady)
            return 0;
    }

    return socket.waitUntilReady (true, 0);
}

// Takes at most one connection per call. It returns true even when that connection is turned away,
// so that the next pass looks for another without sleeping first.
bool TcpSocket::acceptOne()
{
    if (shuttingDownFlag || listener == nullptr || now() < acceptRestUntil)
        return false;

    if (pollForReading (*listener) != 1)
        return false;

    auto socket = listener->waitForNextConnection();

    if (socket == nullptr)
    {
        // Read straight after the failed accept, before another system call can replace it.
        const auto error = lastSocketErrorCode();

        // Out of descriptors or kernel memory, the connection stays queued and the listener readable: the
        // listener rests between tries rather than waking this thread without end, and it is told once
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)
        {
            acceptRestUntil = now() + checkIntervalMs;

            if (! std::exchange (acceptRefusalTold, true))
                reportError (TcpSocketError::listenFailed,
                             "Cannot accept a connection: " + juce::String (std::strerror (error)) + " -- trying again", {});
        }

        return false;
    }

    // An accept that works ends the spell of refusals, so a later shortage is reported again.
    acceptRefusalTold = false;

    auto host = ipv4Of (socket->getRawSocketHandle(), End::remote);

    if (host.isEmpty())
        host = socket->getHostName();

    // Port -1 marks the peer as unidentified until parseFrames reads its port message; the port it
    // connected from is not its listening port.
    const Address address (host, -1);
    std::lock_guard<std::mutex> guard (connectionLock);

    // The overall limit is applied before the one for unidentified connections, and a newcomer has
    // to pass both. On refusal its socket is released as this method returns.
    if ((int) connections.size() >= connectionLimit && ! closeOldestOfGreediestHost (host, false))
    {
        reportError (TcpSocketError::connectionLimit,
                     "Maximum connections reached (" + juce::String (connectionLimit) + "), rejecting connection", address);
        return true;
    }

    if (! makeRoomForUnidentified (host))
    {
        ++unidentifiedTurnedAway;
        reportError (TcpSocketError::connectionLimit,
                     "Maximum unidentified connections reached (" + juce::String (unidentifiedConnectionLimit)
                         + "), rejecting connection",
                     address);
        return true;
    }

    Connection c;
    c.socket = std::move (socket);
    c.address = address;
    c.acceptTime = now();
    connections.push_back (std::move (c));
    return true;
}

// Expects connectionLock to be held. Below the limit nothing is closed; at the limit only
// unidentified connections are counted and can be displaced, so identified peers are untouched.
bool TcpSocket::makeRoomForUnidentified (const juce::String& host)
{
    const auto waiting = std::count_if (connections.begin(), connections.end(),
                                        [] (const Connection& c) { return c.address.port == -1; });

    if (waiting < unidentifiedConnectionLimit)
        return true;

    return closeOldestOfGreediestHost (host, true);
}

bool TcpSocket::closeOldestOfGreediestHost (const juce::String& host, bool unidentifiedOnly)
{
    // Full: the host holding the most gives one up, so a host that floods us only ever
    // displaces its own connections and a newcomer from elsewhere still gets in.
    const auto counts = [unidentifiedOnly] (const Connection& c) { return ! unidentifiedOnly || c.address.port == -1; };
    std::map<juce::String, int> perHost;

    for (const auto& c : connections)
        if (counts (c))
            ++perHost[c.address.host];

    juce::String greediest;
    int most = 0;

    // The newcomer's host is left out here and compared afterwards. Among hosts with equal counts
    // the first in map order is taken, because a later one has to hold strictly more.
    for (const auto& [h, count] : perHost)
    {
        if (h != host && count > most)
        {
            greediest = h;
            most = count;
        }
    }

    // Suppose A holds 30 and B holds 20. A newcomer from C has 0 against 30, so A loses its
    // oldest. A newcomer from A has 30 against 20 and is refused. A tie is refused too, as is the
    // case where no other host holds any.
    if (perHost[host] >= most)
        return false;

    for (auto it = connections.begin(); it != connections.end(); ++it)
    {
        // The list keeps accept order: the first one found has waited longest.
        if (counts (*it) && it->address.host == greediest)
        {
            if (unidentifiedOnly)
                ++unidentifiedTurnedAway;

            const auto limit = unidentifiedOnly ? "Maximum unidentified connections reached (" + juce::String (unidentifiedConnectionLimit)
                                                : "Maximum connections reached (" + juce::String (connectionLimit);
            // Reported before the erase, because the address is read from the connection about to
            // go.
            reportError (TcpSocketError::connectionLimit, limit + "), closing the oldest from " + greediest, it->address);

            connections.erase (it);
            return true;
        }
    }

    return false;
}

//==============================================================================
void TcpSocket::closeConnectionsNotFrom (const juce::StringArray& ownAddresses)
{
    {
        std::lock_guard<std::mutex> guard (ownAddressesLock);
        // A newer list replaces one not yet acted on, so only the latest counts. An empty list is
        // still a request: it closes the connections whose own end has a known address outside
        // loopback.
        keptOwnAddresses = ownAddresses;
    }

    waiter.wake();
}

bool TcpSocket::closeConnectionsFromLostAddresses()
{
    std::optional<juce::StringArray> ownAddresses;

    {
        std::lock_guard<std::mutex> guard (ownAddressesLock);
        // The swap takes the list and leaves none behind, so each list is acted on once, and
        // ownAddressesLock is not held while the connections are examined.
        ownAddresses.swap (keptOwnAddresses);
    }

    if (! ownAddresses.has_value())
        return false;

    bool closedAny = false;
    std::lock_guard<std::mutex> guard (connectionLock);

    for (auto it = connections.begin(); it != connections.end();)
    {
        // An end the system names no address of (not connected any more, or not a system socket) is left to
        // the reading step, and a loopback end never goes
        const auto own = ipv4Of (it->socket->getRawSocketHandle(), End::own);

        if (own.isEmpty() || own.startsWith ("127.") || ownAddresses->contains (own))
        {
            ++it;
            continue;
        }

        reportError (TcpSocketError::connectionLost, "Our address " + own + " is gone. Closing the connection.", it->address);
        // Called before the erase so that the unsent messages are entered in the statistics as
        // failed; they are not sent again.
        failQueuedWrites (*it, now());
        it = connections.erase (it);
        closedAny = true;
    }

    return closedAny;
}

// Reads each connection at most once per call, up to readBufferBytes, so a peer sending a lot
// doesn't hold up the others. A frame of the maximum size, 10485760 bytes plus its prefix,
// therefore needs at least 161 reads.
bool TcpSocket::readAll()
{
    bool didSomething = false;
    std::lock_guard<std::mutex> guard (connectionLock);

    for (size_t i = 0; i < connections.size() && ! shuttingDownFlag;)
    {
        auto& c = connections[i];
        // Erasing moves the next connection into slot i and leaves c unusable. Each use of remove
        // is therefore the last act on c, followed by continue without advancing i.
        const auto remove = [this, i] { connections.erase (connections.begin() + (std::ptrdiff_t) i); };

        if (! c.socket->isConnected())
        {
            reportError (TcpSocketError::connectionLost, "Lost connection", c.address);
            remove();
            continue;
        }

        auto t = now();

        if (pollForReading (*c.socket) == 1)
        {
            const auto numRead = c.socket->read (readBuffer.get(), readBufferBytes, false);

            // The socket was reported ready, so a read without data means the peer has closed or
            // the read failed. With no partial frame in the buffer this is an ordinary end and no
            // error is reported.
            if (numRead <= 0)
            {
                if (c.receiveBuffer.getSize() > 0)
                    reportError (TcpSocketError::connectionLost,
                                 "Connection closed mid-frame (" + juce::String ((juce::int64) c.receiveBuffer.getSize()) + " bytes unread)",
                                 c.address);

                remove();
                continue;
            }

            didSomething = true;
            t = now();

            // An empty buffer means these bytes begin a new frame, so its read time is measured
            // from here.
            if (c.receiveBuffer.getSize() == 0)
                c.frameStartTime = t;

            c.lastReadTime = t;
            c.receiveBuffer.append (readBuffer.get(), (size_t) numRead);

            if (! parseFrames (c, t))
            {
                remove();
                continue;
            }
        }

        // Counted from the accept, so sending a few bytes now and then doesn't extend it. The
        // check follows parsing, so a port message read in this same round still counts.
        if (c.address.port == -1 && t - c.acceptTime > portMessageLimitMs)
        {
            ++silentConnectionsClosed;
            reportError (TcpSocketError::protocolError,
                         "No port message within " + juce::String (portMessageLimitMs) + " ms ("
                             + juce::String ((juce::int64) c.receiveBuffer.getSize()) + " bytes in). Closing the connection.",
                         c.address);
            remove();
            continue;
        }

        // Counted from the last read, not from the start of the frame: a large frame on a slow
        // link may take far longer than stallLimitMs as long as bytes keep coming.
        if (c.receiveBuffer.getSize() > 0 && t - c.lastReadTime > stallLimitMs)
        {
            reportError (TcpSocketError::connectionLost,
                         "Frame unfinished for " + juce::String (stallLimitMs) + " ms ("
                             + juce::String ((juce::int64) c.receiveBuffer.getSize()) + " bytes in). Closing the connection.",
                         c.address);
            statistics.record (TcpSocketStatistics::readRow, c.address, t - c.frameStartTime, false);
            remove();
            continue;
        }

        ++i;
    }

    return didSomething;
}

// Cuts as many complete frames as the buffer holds and keeps the rest for the next read. False
// means the connection can't go on; the caller removes it, as c is still in use here. Expects
// connectionLock to be held.
bool TcpSocket::parseFrames (Connection& c, double t)
{
    const auto* data = static_cast<const char*> (c.receiveBuffer.getData());
    const auto size = c.receiveBuffer.getSize();
    size_t offset = 0;

    for (;;)
    {
        // Take 20 bytes: an 8-byte port message and the start of a 100-byte frame. The first round
        // moves offset to 8. The second sees 12 bytes, of which 8 are payload, finds the frame
        // incomplete and stops, and those 12 bytes stay.
        const auto header = readFrameHeader (data + offset, size - offset);
        const auto length = header.payloadBytes;

        if (header.status == FrameHeader::incomplete)
            break;

        if (header.status == FrameHeader::tooLarge)
        {
            reportError (TcpSocketError::protocolError,
                         "Frame size " + juce::String ((juce::int64) length) + " bytes exceeds maximum of "
                             + juce::String ((juce::int64) maxFrameBytes) + " bytes.",
                         c.address);
            return false;
        }

        juce::MemoryBlock payload (data + offset + 4, length);
        statistics.record (TcpSocketStatistics::readRow, c.address, t - c.frameStartTime, true);
        // If more bytes follow this frame, they came with the latest read, so the next frame is
        // timed from there.
        c.frameStartTime = c.lastReadTime;
        offset += 4 + length;

        if (c.address.port == -1)
        {
            // A port outside 1..65535 names no listener; taking it would also leave the
            // connection waiting for a port message for good.
            const auto port = length == 4 ? readLittleEndian32 (static_cast<const char*> (payload.getData())) : 0;

            // A first frame whose payload isn't exactly 4 bytes long has been turned into port 0
            // and is refused by this same test.
            if (port < 1 || port > 65535)
            {
                reportError (TcpSocketError::protocolError, "Failed to read port number from connection", c.address);
                return false;
            }

            // From here on the connection can be found under the peer's listening address, and its
            // further frames are delivered as messages.
            c.address.port = port;
            forgetFailedAttempt (c.address);
            takeOverPendingMessages (c.address);

            if (makeGreeting)
            {
                // This callback runs with connectionLock held. The mutex is not recursive, so
                // calling hasConnectionTo from it would lock up the thread.
                const auto greeting = makeGreeting (c.address);

                if (greeting.getSize() > 0)
                {
                    // The enqueue time of 0.0 keeps the greeting out of the queue latency
                    // statistics.
                    appendFrame (c, greeting.getData(), greeting.getSize(), 0.0);

                    if (! flushConnection (c))
                        return false;
                }
            }

            state = peerIdentified;
        }
        else
        {
            // The lock is held here, so the message is only queued; run() delivers it right after
            // the reading step.
            events.push_back ({ std::move (payload), c.address, std::nullopt });
        }
    }

    // Removed once after the loop: data stays valid while frames are being cut, and the remaining
    // bytes are moved a single time however many frames there were.
    c.receiveBuffer.removeSection (0, offset);
    return true;
}

bool TcpSocket::deliverInjected()
{
    bool didSomething = false;
    InjectedMessage item;

    while (! shuttingDownFlag && injected.try_dequeue (item))
    {
        didSomething = true;

        // No lock is held here, so the handler may call back into this object. A message it
        // injects meanwhile can be picked up by this same loop.
        if (onMessage)
            onMessage (std::move (item.message), item.sender);
    }

    return didSomething;
}

//==============================================================================
void TcpSocket::appendFrame (Connection& c, const void* payload, size_t numBytes, double enqueueTime)
{
    WriteItem item;
    item.bytes.setSize (numBytes + 4);
    auto* b = static_cast<juce::uint8*> (item.bytes.getData());
    const auto length = (juce::uint32) numBytes;
    // The length goes out high byte first, as readBigEndian32 expects: a 258-byte payload gets the
    // prefix 00 00 01 02 and makes an item of 262 bytes.
    b[0] = (juce::uint8) (length >> 24);
    b[1] = (juce::uint8) (length >> 16);
    b[2] = (juce::uint8) (length >> 8);
    b[3] = (juce::uint8) length;

    // An empty payload may come with a null pointer, which memcpy must not be given even for 0
    // bytes.
    if (numBytes > 0)
        std::memcpy (b + 4, payload, numBytes);

    item.enqueueTime = enqueueTime;

    // The stall clock restarts when an idle connection gets work. Otherwise a connection that last
    // wrote a minute ago would count as stalled the first time its socket accepts nothing.
    if (c.writeQueue.empty())
        c.lastWriteProgressTime = now();

    c.writeQueue.push_back (std::move (item));
}

// Writes until the queue is empty or the socket accepts no more. True means the connection can
// stay, possibly with data left over; after false its queue has been emptied and the caller must
// remove it.
bool TcpSocket::flushConnection (Connection& c)
{
    while (! c.writeQueue.empty())
    {
        auto& item = c.writeQueue.front();

        if (item.firstWriteTime == 0.0)
            item.firstWriteTime = now();

        const auto left = item.bytes.getSize() - item.written;
        // A partial write resumes where it stopped: if 100 of 262 bytes were accepted, the next
        // call offers the remaining 162 from offset 100. The frame stays at the front until
        // finished, so frames never mix on the wire.
        const auto numWritten = c.socket->write (static_cast<const char*> (item.bytes.getData()) + item.written, (int) left);

        if (numWritten == 0)
            break;

        if (numWritten < 0)
        {
            reportError (TcpSocketError::writeFailed, "Failed to write message", c.address);
            failQueuedWrites (c, now());
            return false;
        }

        const auto t = now();
        item.written += (size_t) numWritten;
        c.lastWriteProgressTime = t;

        if (item.written >= item.bytes.getSize())
        {
            statistics.record (TcpSocketStatistics::writeRow, c.address, t - item.firstWriteTime, true);

            if (item.enqueueTime > 0.0)
                statistics.record (TcpSocketStatistics::queueLatencyRow, c.address, t - item.enqueueTime, true);

            c.writeQueue.pop_front();
        }
    }

    if (c.writeQueue.empty())
        return true;

    // Any accepted byte restarts this limit, so a slow reader is kept and only one that accepts
    // nothing for longer than stallLimitMs is cut off.
    if (now() - c.lastWriteProgressTime > stallLimitMs)
    {
        reportError (TcpSocketError::connectionLost,
                     "Nothing written for " + juce::String (stallLimitMs) + " ms, the peer doesn't read", c.address);
        failQueuedWrites (c, now());
        return false;
    }

    return true;
}

// Enters what was queued as failed and discards it. Only the front item can have been started, so
// it alone may count as a failed write; items with an enqueue time also count as failed in the
// latency row.
void TcpSocket::failQueuedWrites (Connection& c, double t)
{
    if (! c.writeQueue.empty() && c.writeQueue.front().firstWriteTime > 0.0)
        statistics.record (TcpSocketStatistics::writeRow, c.address, t - c.writeQueue.front().firstWriteTime, false);

    for (const auto& item : c.writeQueue)
        if (item.enqueueTime > 0.0)
            statistics.record (TcpSocketStatistics::queueLatencyRow, c.address, t - item.enqueueTime, false);

    c.writeQueue.clear();
}

bool TcpSocket::flushAll()
{
    bool didSomething = false;
    // Failed connections are noted by socket and removed after the loop, since erasing inside it
    // would invalidate the iteration. The socket's address stays the same when the vector moves
    // its connections, unlike a pointer to the connection itself.
    std::vector<const TcpSocketInterface*> failedOnes;
    std::lock_guard<std::mutex> guard (connectionLock);

    for (auto& c : connections)
    {
        if (c.writeQueue.empty())
            continue;

        const auto lengthBefore = c.writeQueue.size();
        const auto* frontBefore = c.writeQueue.front().bytes.getData();
        const auto writtenBefore = c.writeQueue.front().written;

        if (! flushConnection (c))
        {
            failedOnes.push_back (c.socket.get());
            continue;
        }

        // Only real progress counts as activity. If a full socket counted as well, run() would
        // spin on it instead of sleeping until it becomes writable.
        if (c.writeQueue.size() != lengthBefore
             || (! c.writeQueue.empty() && (c.writeQueue.front().bytes.getData() != frontBefore
                                             || c.writeQueue.front().written != writtenBefore)))
            didSomething = true;
    }

    for (const auto* socket : failedOnes)
        removeConnection (socket);

    return didSomething || ! failedOnes.empty();
}

// The pointer leads into the vector, so it is good only while the lock is held and no connection
// is added or removed.
TcpSocket::Connection* TcpSocket::findConnection (const Address& address)
{
    for (auto& c : connections)
        if (c.address == address)
            return &c;

    return nullptr;
}

void TcpSocket::removeConnection (const TcpSocketInterface* socket)
{
    for (auto it = connections.begin(); it != connections.end(); ++it)
    {
        if (it->socket.get() == socket)
        {
            connections.erase (it);
            return;
        }
    }
}

} // namespace gd_networking
