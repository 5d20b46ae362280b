/*
 * Runs a multicast UDP socket from one manager thread that alternates between reading one datagram
 * and draining the outgoing queue. bind creates the socket, joins the group on the local
 * interfaces, registers the handle with the waiter and only then starts the thread. Senders on
 * other threads just append to the queue under queueLock and wake the waiter. Completions collect
 * during a drain and run once the lock is free. shutdown ends the thread before it closes the
 * socket, then reports the datagrams still queued as unsent.
 */
#include <gd_networking/UdpSocket.h>

#include <cerrno>

namespace gd_networking
{

namespace
{
    int systemError() noexcept
    {
        return errno;
    }
}

UdpSocket::UdpSocket (std::unique_ptr<UdpSocketFactoryInterface> factoryToUse)
    : juce::Thread ("UDP socket manager thread"),
      factory (std::move (factoryToUse))
{
    // Allocated once at the largest size, so setMaximumDatagramSize can lower the read limit
    // without touching the buffer.
    readBuffer.allocate ((size_t) maxDatagramBytes, true);
}

UdpSocket::~UdpSocket()
{
    shutdown();
}

// A negative group port means none was set. Bound to 5000 with the group port at -1 this gives
// 5000; after setGroupPort (6000) it gives 6000.
int UdpSocket::getGroupPort() const noexcept
{
    const auto g = groupPort.load();
    return g >= 0 ? g : port.load();
}

juce::StringArray UdpSocket::getLocalAddresses() const
{
    std::lock_guard<std::mutex> guard (addressesLock);
    return localAddresses;
}

juce::StringArray UdpSocket::getJoinedInterfaces() const
{
    std::lock_guard<std::mutex> guard (addressesLock);
    return joinedInterfaces;
}

juce::StringArray UdpSocket::getBroadcastAddresses() const
{
    std::lock_guard<std::mutex> guard (broadcastLock);
    return broadcastAddresses;
}

void UdpSocket::setMaximumDatagramSize (int numBytes)
{
    // The manager thread reads readSize without a lock, so it may change only while that thread is
    // stopped.
    jassert (! isThreadRunning());
    readSize = juce::jlimit (1, maxDatagramBytes, numBytes);
}

UdpSocketError UdpSocket::makeError (int kind, const juce::String& message, int osError) const
{
    UdpSocketError e;
    e.kind = kind;
    e.message = message;
    e.timeMs = juce::Time::currentTimeMillis();
    e.osError = osError;
    return e;
}

void UdpSocket::reportError (int kind, const juce::String& message, int osError)
{
    if (onError)
        onError (makeError (kind, message, osError));
}

// Returns false so that bind can return the call directly. errno is read before the socket is
// closed, since closing may overwrite it. The handler runs on the thread that called bind, before
// the state turns to failed.
bool UdpSocket::failSetup (const juce::String& message)
{
    reportError (UdpSocketError::setupFailed, message, systemError());

    // A half set-up socket would keep the port taken for nothing.
    if (socket != nullptr)
        socket->shutdown();

    state = failed;
    return false;
}

bool UdpSocket::bind (int newPort)
{
    // Any earlier use, even a failed one, is fully wound down first, so the old thread is gone
    // before its socket is replaced below.
    if (getState() != idle)
        shutdown();

    state = idle;
    port = newPort;

    socket.reset();

    if (factory == nullptr || factory->create (socket) == nullptr)
        return failSetup ("Couldn't bind socket to port " + juce::String (newPort));

    if (! socket->bindToPort (newPort))
        return failSetup ("Couldn't bind socket to port " + juce::String (newPort));

    if (! socket->setEnablePortReuse (true))
        return failSetup ("Couldn't enable port reuse on " + juce::String (newPort));

    const auto addresses = getLocalIPv4Addresses();
    juce::StringArray joined;

    // An interface that refuses the join is skipped. With three addresses and one refusal, setup
    // goes on with two; it fails only when none joined.
    for (const auto& address : addresses)
        if (socket->joinMulticast (groupAddress, address))
            joined.add (address);

    {
        std::lock_guard<std::mutex> guard (addressesLock);
        localAddresses = addresses;
        joinedInterfaces = joined;
    }

    juce::StringArray broadcasts;
    const auto interfaces = listNetworkInterfaces();

    // Addresses in one subnet share a broadcast address. Keeping it once stops each group send
    // from being broadcast there twice.
    for (const auto& address : joined)
        for (const auto& item : interfaces)
            if (item.address == address)
                if (auto b = directedBroadcastAddress (item.address, item.prefixLength); b.isNotEmpty())
                    broadcasts.addIfNotAlreadyThere (b);

    {
        std::lock_guard<std::mutex> guard (broadcastLock);
        broadcastAddresses = broadcasts;
    }

    if (joined.isEmpty())
        return failSetup ("Couldn't join multicast on any interface for port " + juce::String (newPort));

    if (! socket->setMulticastLoopbackEnabled (true))
        return failSetup ("Couldn't set multicast loopback " + juce::String (newPort));

    // Registered before the thread starts, because run may wait on it straight away.
    waiter.update ({ { socket->getRawSocketHandle(), SocketEventWaiter::readable | SocketEventWaiter::closed } });

    juce::Thread::RealtimeOptions options;
    options.priority = realtimePriority;

    // Without the right to real-time scheduling the thread runs at normal priority rather
    // than not at all.
    if (! startRealtimeThread (options) && ! startThread())
        return failSetup ("Couldn't start the socket thread for port " + juce::String (newPort));

    state = running;
    return true;
}

void UdpSocket::shutdown()
{
    shuttingDownFlag = true;
    state = shuttingDown;

    // The thread never blocks in the socket, so it is stopped before the socket is closed:
    // the socket is then never closed under a call that is still using it.
    if (isThreadRunning())
    {
        // The thread may be asleep in the waiter. As shuttingDownFlag is already set, waking it
        // makes it leave its loop instead of waiting again.
        waiter.wake();
        stopThread (threadStopTimeoutMs);
    }

    waiter.clear();
    waiter.resetWake();

    if (socket != nullptr)
        socket->shutdown();

    {
        std::lock_guard<std::mutex> guard (queueLock);
        const auto record = makeError (UdpSocketError::shuttingDown, "UdpSocket shutting down", 0);

        for (auto& datagram : outgoing)
        {
            if (datagram.onSent)
            {
                // A completion that throws must not keep the remaining ones from being told.
                try
                {
                    datagram.onSent (false, record);
                }
                catch (...)
                {
                }
            }
        }

        outgoing.clear();
    }

    completions.clear();

    {
        std::lock_guard<std::mutex> guard (addressesLock);
        joinedInterfaces.clear();
    }

    {
        std::lock_guard<std::mutex> guard (broadcastLock);
        broadcastAddresses.clear();
    }

    // Cleared last; if it stayed set, the thread of a later bind would leave its loop at once.
    shuttingDownFlag = false;
    state = shutDown;
}

// The wake follows the release of the lock, so the woken thread can take the queue. The state
// isn't checked: a datagram sent before the first bind stays queued until the thread starts.
void UdpSocket::send (juce::MemoryBlock&& payload, const Address& destination, Completion onSent)
{
    {
        std::lock_guard<std::mutex> guard (queueLock);
        outgoing.push_back ({ destination, std::move (payload), std::move (onSent) });
    }

    waiter.wake();
}

void UdpSocket::sendToEach (const juce::MemoryBlock& payload, const std::vector<Address>& destinations)
{
    if (destinations.empty())
        return;

    {
        std::lock_guard<std::mutex> guard (queueLock);

        // Each entry owns its own copy of the payload. With no completion, a failed send is
        // reported through onError alone.
        for (const auto& destination : destinations)
            outgoing.push_back ({ destination, juce::MemoryBlock (payload), {} });
    }

    waiter.wake();
}

void UdpSocket::run()
{
    while (! threadShouldExit() && ! shuttingDownFlag)
    {
        try
        {
            bool didSomething = readOne();
            // writeQueued must stand on the left of the ||. The other way round, a successful read
            // would skip the write, and steady incoming traffic could hold up sends.
            didSomething = writeQueued() || didSomething;

            if (! didSomething)
            {
                waiter.wait();

                // A wake that comes after the wait looked stays set, so the next wait sees it
                if (waiter.mayHaveBeenWoken())
                    waiter.resetWake();
            }
        }
        catch (...)
        {
            // One bad datagram or handler must not end the socket.
        }
    }
}

bool UdpSocket::readOne()
{
    const auto ready = socket->waitUntilReady (true, 0);

    if (ready == 0)
        return false;

    if (ready < 0)
    {
        // Returning false sends the loop to the waiter rather than straight back to the same
        // error.
        reportError (UdpSocketError::readFailed, "Error waiting for read. ", systemError());
        return false;
    }

    juce::String senderHost;
    int senderPort = 0;
    const auto numBytes = socket->read (readBuffer.get(), readSize, false, senderHost, senderPort);

    if (numBytes < 0)
    {
        reportError (UdpSocketError::readFailed, "Error reading bytes from socket.", systemError());
        return true;
    }

    // A result above readSize marks a datagram longer than the limit: 150 against a limit of 100
    // is counted and dropped.
    if (numBytes > readSize)
    {
        // Cut datagrams are never delivered: a message read short would parse as wrong data.
        ++truncatedDatagrams;
        return true;
    }

    // No bytes and no sender means nothing arrived. No bytes with a sender is an empty datagram,
    // which UDP allows, and it is delivered.
    if (numBytes == 0 && senderHost.isEmpty())
        return false;

    if (onMessage)
        onMessage (juce::MemoryBlock (readBuffer.get(), (size_t) numBytes), Address (senderHost, senderPort));

    return true;
}

bool UdpSocket::sendOne (const OutgoingDatagram& datagram, UdpSocketError& error)
{
    // Fills in the caller's error and passes it to onError at once, so onError hears of a failure
    // before the datagram's completion does.
    const auto fail = [this, &error] (const juce::String& message)
    {
        error = makeError (UdpSocketError::writeFailed, message, systemError());

        if (onError)
            onError (error);

        return false;
    };

    const auto ready = socket->waitUntilReady (false, 0);

    if (ready < 0)
        return fail ("Error waiting for write.");

    // The datagram has already left the queue and isn't put back, so a socket that can't take it
    // now means it is dropped.
    if (ready == 0)
        return fail ("Write timeout.");

    const auto targetPort = getGroupPort();
    const auto* data = datagram.payload.getData();
    const auto size = (int) datagram.payload.getSize();

    if (datagram.destination.host.isEmpty())
    {
        // One successful group write counts as sent, even if the other interfaces fail. Broadcast
        // results are ignored, so they can't turn a failure into success.
        bool sentOnAny = false;

        for (const auto& iface : getJoinedInterfaces())
        {
            socket->setMulticastInterface (iface);

            if (socket->write (groupAddress, targetPort, data, size) > 0)
                sentOnAny = true;
        }

        for (const auto& broadcast : getBroadcastAddresses())
            socket->write (broadcast, targetPort, data, size);

        return sentOnAny ? true : fail ({});
    }

    const auto destinationPort = datagram.destination.port == 0 ? targetPort : datagram.destination.port;

    if (socket->write (datagram.destination.host, destinationPort, data, size) == -1)
        return fail ({});

    return true;
}

bool UdpSocket::writeQueued()
{
    // Never waits for a sender. Giving up loses nothing, since send and sendToEach wake the waiter
    // after they release the lock.
    std::unique_lock<std::mutex> guard (queueLock, std::try_to_lock);

    if (! guard.owns_lock())
        return false;

    bool didSomething = false;

    while (! outgoing.empty() && ! shuttingDownFlag)
    {
        auto datagram = std::move (outgoing.front());
        outgoing.pop_front();
        // Unlocked while the socket is used, so senders aren't held up and an onError handler may
        // itself call send. Datagrams added meanwhile are picked up by this same loop.
        guard.unlock();

        didSomething = true;
        UdpSocketError error;
        const auto sent = sendOne (datagram, error);

        if (datagram.onSent)
            completions.push_back ([callback = std::move (datagram.onSent), sent, error] { callback (sent, error); });

        guard.lock();
    }

    // A completion may call send, which takes queueLock, so the lock must be free before
    // completions run.
    guard.unlock();
    runCompletions();
    return didSomething;
}

void UdpSocket::runCompletions()
{
    while (! completions.empty())
    {
        // Taken off the queue before the call, so a completion that throws isn't run again and the
        // ones behind it still get their turn.
        auto call = std::move (completions.front());
        completions.pop_front();

        try
        {
            call();
        }
        catch (...)
        {
        }
    }
}

} // namespace gd_networking
