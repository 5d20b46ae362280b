// TcpSocket: how queued messages find or open a connection.

#include <gd_networking/TcpSocket.h>

#include <juce_events/juce_events.h>

#include <cerrno>

namespace gd_networking
{

void TcpSocket::send (juce::MemoryBlock&& payload, const Address& destination, double deadlineDelayMs)
{
    const auto t = now();

    {
        std::unique_lock<std::mutex> guard (queueLock);

        if (writeDirectly (payload, destination, t, guard))
            return;

        outgoing.push_back ({ destination, std::move (payload), t, deadlineDelayMs > 0.0 ? t + deadlineDelayMs : 0.0 });
    }

    waiter.wake();
}

bool TcpSocket::writeDirectly (const juce::MemoryBlock& payload, const Address& destination, double enqueueTime,
                               std::unique_lock<std::mutex>& queueGuard)
{
    // The message thread hands everything to the manager: it carries the user interface and the session's
    // sync, and a write here would make it do the kernel's loopback work as well.
    if (payload.getSize() > directWriteMaxBytes || juce::MessageManager::existsAndIsCurrentThread())
        return false;

    // Nothing queued before this message may wait anywhere for its connection: not in the queue, not with
    // the manager (which sleeps with nothing released from a back-off) and not in the connection's write
    // queue. Then writing here keeps the order on the connection and saves the wake of the manager.
    if (shuttingDownFlag || ! outgoing.empty() || ! addressChanges.empty())
        return false;

    // Never waits: the manager holds this lock while it reads, and the caller may be the message thread.
    std::unique_lock<std::mutex> connectionGuard (connectionLock, std::try_to_lock);

    // Read under the connection lock: a manager that wakes clears it before it takes this lock for anything
    if (! connectionGuard.owns_lock() || ! directWritesAllowed.load())
        return false;

    auto* c = findConnection (destination);

    if (c == nullptr || ! c->writeQueue.empty() || ! c->socket->isConnected())
        return false;

    // From here on whatever is sent later reaches this connection only after this lock is released.
    queueGuard.unlock();

    appendFrame (*c, payload.getData(), payload.getSize(), enqueueTime);
    auto& item = c->writeQueue.front();
    item.firstWriteTime = now();
    const auto numWritten = c->socket->write (item.bytes.getData(), (int) item.bytes.getSize());

    if (numWritten > 0)
    {
        const auto t = now();
        item.written = (size_t) numWritten;
        c->lastWriteProgressTime = t;

        if (item.written >= item.bytes.getSize())
        {
            statistics.record (TcpSocketStatistics::writeRow, c->address, t - item.firstWriteTime, true);
            statistics.record (TcpSocketStatistics::queueLatencyRow, c->address, t - item.enqueueTime, true);
            c->writeQueue.pop_front();
            return true;
        }
    }

    // The rest when the socket takes more, or the report of a failed write, is the manager's.
    outputPending = true;
    connectionGuard.unlock();
    waiter.wake();
    return true;
}

void TcpSocket::redirect (const Address& from, const Address& to)
{
    if (from == to)
        return;

    {
        std::lock_guard<std::mutex> guard (queueLock);
        addressChanges.push_back ({ from, to });
    }

    waiter.wake();
}

void TcpSocket::dropMessagesTo (const Address& address)
{
    {
        std::lock_guard<std::mutex> guard (queueLock);
        addressChanges.push_back ({ address, std::nullopt });
    }

    waiter.wake();
}

void TcpSocket::dropMessage (const OutgoingMessage& message, double t)
{
    statistics.record (TcpSocketStatistics::queueLatencyRow, message.destination, t - message.enqueueTime, false);
}

//==============================================================================
bool TcpSocket::dispatchOutgoing()
{
    if (shuttingDownFlag)
        return false;

    std::unique_lock<std::mutex> guard (queueLock, std::try_to_lock);

    if (! guard.owns_lock())
        return false;

    applyAddressChanges();
    releaseHeldMessages (now());

    bool didSomething = false;

    // Held messages are older than anything in the queue, so they go first.
    while (! released.empty() && ! shuttingDownFlag)
    {
        auto message = std::move (released.front());
        released.pop_front();
        guard.unlock();
        didSomething = true;
        handleOutgoing (std::move (message), now());
        guard.lock();
    }

    while (! outgoing.empty() && ! shuttingDownFlag)
    {
        auto message = std::move (outgoing.front());
        outgoing.pop_front();
        guard.unlock();
        didSomething = true;
        handleOutgoing (std::move (message), now());
        guard.lock();
    }

    return didSomething;
}

void TcpSocket::handleOutgoing (OutgoingMessage&& message, double t)
{
    if (message.deadline > 0.0 && message.deadline <= t)
    {
        dropMessage (message, t);
        return;
    }

    {
        std::lock_guard<std::mutex> guard (connectionLock);

        if (auto* c = findConnection (message.destination))
        {
            sendOnConnection (*c, std::move (message));
            return;
        }
    }

    for (auto& pending : pendingConnections)
    {
        if (pending->address == message.destination)
        {
            pending->waiting.push_back (std::move (message));
            return;
        }
    }

    const auto failed = failedAttempts.find (message.destination);

    if (failed != failedAttempts.end())
    {
        if (failed->second.retryAt > t)
        {
            holdOrDrop (std::move (message), failed->second, t);
            return;
        }

        if (! failed->second.held.empty())
        {
            // The back-off is over: the messages that waited it out go first.
            auto held = std::move (failed->second.held);
            failed->second.held.clear();

            for (auto& h : held)
                handleOutgoing (std::move (h), t);

            handleOutgoing (std::move (message), t);
            return;
        }
    }

    startConnecting (std::move (message), t);
}

void TcpSocket::holdOrDrop (OutgoingMessage&& message, FailedAttempt& entry, double t)
{
    // A message with a deadline is worthless late (a note-on); one without (a note-off, a
    // goodbye, a map change) waits out the back-off until the peer is given up.
    if (message.deadline > 0.0)
    {
        dropMessage (message, t);
        return;
    }

    if (entry.held.size() >= maxHeldMessagesPerDestination)
    {
        dropMessage (entry.held.front(), t);
        entry.held.pop_front();
    }

    entry.held.push_back (std::move (message));
}

void TcpSocket::releaseHeldMessages (double t)
{
    for (auto it = failedAttempts.begin(); it != failedAttempts.end();)
    {
        auto& entry = it->second;

        if (entry.retryAt <= t && ! entry.held.empty())
        {
            for (auto& m : entry.held)
                released.push_back (std::move (m));

            entry.held.clear();
        }

        // Every address a stranger's announce named is tried once and fails: remembered for good, they would
        // pile up, and every pass of this thread walks them. A destination tried again soon after its back-off
        // fails again before this and keeps backing off further.
        if (entry.held.empty() && t - entry.retryAt > failedDestinationMemoryMs)
            it = failedAttempts.erase (it);
        else
            ++it;
    }

    numFailedDestinations = failedAttempts.size();
}

void TcpSocket::sendOnConnection (Connection& c, OutgoingMessage&& message)
{
    if (c.socket->isConnected())
    {
        appendFrame (c, message.payload.getData(), message.payload.getSize(), message.enqueueTime);

        if (! flushConnection (c))
            removeConnection (c.socket.get());

        return;
    }

    reportError (TcpSocketError::connectionLost, "Lost connection", message.destination);
    removeConnection (c.socket.get());
    dropMessage (message, now());
}

void TcpSocket::startConnecting (OutgoingMessage&& message, double t)
{
    bool full;

    {
        // As for accepted connections, a host holding more than the destination's gives one up.
        std::lock_guard<std::mutex> guard (connectionLock);
        full = connections.size() + pendingConnections.size() >= (size_t) connectionLimit
            && ! closeOldestOfGreediestHost (message.destination.host, false);
    }

    if (full)
    {
        reportError (TcpSocketError::connectionLimit,
                     "Maximum connections reached (" + juce::String (connectionLimit) + "), cannot create new connection",
                     message.destination);
        dropMessage (message, t);
        return;
    }

    auto pending = std::make_unique<PendingConnection>();
    pending->address = message.destination;
    pending->startTime = t;
    pending->waiting.push_back (std::move (message));

    if (factory != nullptr)
        factory->create (pending->socket);

    auto* p = pending.get();

    const auto connectNow = [this, p]
    {
        try
        {
            p->connected = p->socket != nullptr && p->socket->connect (p->address.host, p->address.port, connectTimeoutMs);
        }
        catch (...)
        {
            p->connected = false;
        }

        p->connectError = p->connected ? 0 : errno;
        p->done = true;
        waiter.wake();
    };

    try
    {
        p->connectThread = std::thread (connectNow);
    }
    catch (...)
    {
        // No thread to be had: report it as the failed connect it is.
        p->connected = false;
        p->connectError = EAGAIN;
        p->done = true;
    }

    pendingConnections.push_back (std::move (pending));
}

bool TcpSocket::advancePendingConnections()
{
    bool didSomething = false;

    for (size_t i = 0; i < pendingConnections.size();)
    {
        auto& p = *pendingConnections[i];
        const auto t = now();

        for (auto it = p.waiting.begin(); it != p.waiting.end();)
        {
            if (it->deadline > 0.0 && it->deadline <= t)
            {
                dropMessage (*it, t);
                it = p.waiting.erase (it);
                didSomething = true;
            }
            else
            {
                ++it;
            }
        }

        if (! p.done)
        {
            ++i;
            continue;
        }

        auto finished = std::move (pendingConnections[i]);
        pendingConnections.erase (pendingConnections.begin() + (std::ptrdiff_t) i);
        didSomething = true;

        if (finished->connectThread.joinable())
            finished->connectThread.join();

        statistics.record (TcpSocketStatistics::connectRow, finished->address, t - finished->startTime, finished->connected);

        if (finished->connected)
        {
            bool exists;

            {
                std::lock_guard<std::mutex> guard (connectionLock);
                exists = findConnection (finished->address) != nullptr;
            }

            if (exists)
            {
                // The peer connected to us meanwhile; its connection carries both ways.
                finished->socket->close();
            }
            else if (! addOutgoingConnection (*finished))
            {
                auto& entry = failedAttempts[finished->address];

                for (auto& m : finished->waiting)
                    holdOrDrop (std::move (m), entry, t);

                continue;
            }

            for (auto& m : finished->waiting)
            {
                if (m.deadline > 0.0 && m.deadline <= now())
                {
                    dropMessage (m, now());
                    continue;
                }

                std::lock_guard<std::mutex> guard (connectionLock);

                if (auto* c = findConnection (finished->address))
                    sendOnConnection (*c, std::move (m));
                else
                    dropMessage (m, now());
            }
        }
        else
        {
            errno = finished->connectError;
            reportError (TcpSocketError::connectFailed, "Failed to connect to " + finished->address.toString(), finished->address);
            registerFailedAttempt (finished->address, t);
            auto& entry = failedAttempts[finished->address];

            for (auto& m : finished->waiting)
                holdOrDrop (std::move (m), entry, t);
        }
    }

    return didSomething;
}

bool TcpSocket::addOutgoingConnection (PendingConnection& pending)
{
    std::lock_guard<std::mutex> guard (connectionLock);

    Connection c;
    c.socket = std::move (pending.socket);
    c.address = pending.address;
    connections.push_back (std::move (c));
    auto& added = connections.back();

    const auto port = (juce::int32) listenPort.load();
    const char portMessage[4] = { (char) (port & 0xff), (char) ((port >> 8) & 0xff),
                                  (char) ((port >> 16) & 0xff), (char) ((port >> 24) & 0xff) };
    appendFrame (added, portMessage, sizeof (portMessage), 0.0);

    if (makeGreeting)
    {
        const auto greeting = makeGreeting (added.address);

        if (greeting.getSize() > 0)
            appendFrame (added, greeting.getData(), greeting.getSize(), 0.0);
    }

    if (flushConnection (added))
    {
        forgetFailedAttempt (pending.address);
        return true;
    }

    reportError (TcpSocketError::connectFailed, "Failed to send port message", pending.address);
    registerFailedAttempt (pending.address, now());
    connections.pop_back();
    return false;
}

void TcpSocket::registerFailedAttempt (const Address& address, double t)
{
    auto& entry = failedAttempts[address];
    entry.backOff = entry.backOff <= 0.0 ? firstBackOffMs : juce::jmin (entry.backOff * 2.0, maxBackOffMs);
    entry.retryAt = t + entry.backOff;
}

void TcpSocket::forgetFailedAttempt (const Address& address)
{
    const auto it = failedAttempts.find (address);

    if (it == failedAttempts.end())
        return;

    // The peer is reachable again: what waited out the back-off goes out now.
    for (auto& m : it->second.held)
        released.push_back (std::move (m));

    failedAttempts.erase (it);
}

void TcpSocket::takeOverPendingMessages (const Address& address)
{
    // Found now, the connection takes every later message for address at once, while what was queued before
    // waited on for the connect, which ends up closed or failing: those messages came after the later ones.
    // Moved to the released ones, they go out first, in their order.
    for (auto& pending : pendingConnections)
    {
        if (pending->address != address)
            continue;

        for (auto& m : pending->waiting)
            released.push_back (std::move (m));

        pending->waiting.clear();
    }
}

void TcpSocket::applyAddressChanges()
{
    const auto t = now();

    for (const auto& change : addressChanges)
    {
        std::vector<OutgoingMessage> moved;

        const auto collect = [&] (std::deque<OutgoingMessage>& from)
        {
            for (auto it = from.begin(); it != from.end();)
            {
                if (it->destination == change.from)
                {
                    if (change.to.has_value())
                    {
                        it->destination = *change.to;
                        moved.push_back (std::move (*it));
                    }
                    else
                    {
                        dropMessage (*it, t);
                    }

                    it = from.erase (it);
                }
                else
                {
                    ++it;
                }
            }
        };

        // Oldest first: what waited out a back-off, then what waits on a connect.
        if (auto failed = failedAttempts.find (change.from); failed != failedAttempts.end())
            collect (failed->second.held);

        collect (released);

        for (auto& pending : pendingConnections)
            if (pending->address == change.from)
                collect (pending->waiting);

        if (change.to.has_value())
        {
            for (auto& m : outgoing)
                if (m.destination == change.from)
                    m.destination = *change.to;

            outgoing.insert (outgoing.begin(), std::make_move_iterator (moved.begin()), std::make_move_iterator (moved.end()));
        }
        else
        {
            for (auto it = outgoing.begin(); it != outgoing.end();)
            {
                if (it->destination == change.from)
                {
                    dropMessage (*it, t);
                    it = outgoing.erase (it);
                }
                else
                {
                    ++it;
                }
            }
        }
    }

    addressChanges.clear();
}

void TcpSocket::abandonPendingConnections()
{
    for (auto& p : pendingConnections)
    {
        // Calls off a connect still waiting, so that shutdown need not sit out its time-out.
        if (p->socket != nullptr)
            p->socket->close();

        if (p->connectThread.joinable())
            p->connectThread.join();

        p->waiting.clear();
    }

    pendingConnections.clear();
}

} // namespace gd_networking
