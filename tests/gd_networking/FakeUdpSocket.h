/*
 * Replaces datagram sockets in tests: what the sockets send lands in a shared record, and what
 * they receive comes from a queue the test fills. The test also switches single operations to
 * failure through the shared object. Queue, record and poll counter are used under its mutex,
 * while the bound state and the chosen multicast interface belong to each socket.
 */
#pragma once

#include <gd_networking/UdpSocketFactory.h>

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace net_test
{

/** What a fake datagram socket was asked to do, shared between the test and the sockets it makes. */
struct FakeUdpNetwork
{
    struct Write
    {
        juce::String host;
        int port = 0;
        juce::String viaInterface;  // the multicast interface set at the time
        int numBytes = 0;
    };

    struct Incoming
    {
        juce::String host;
        int port = 0;
        int length = 0;   // what read returns; more than the buffer means cut, -1 a failure
    };

    std::mutex lock;
    std::vector<Write> writes;
    std::deque<Incoming> incoming;
    juce::StringArray joinableInterfaces;
    bool bindWorks = true;
    bool reuseWorks = true;
    bool loopbackWorks = true;
    int readinessForWrite = 1;
    int failWritesTo = 0;   // a port whose writes fail
    // Counts down: with 2, the next two polls for reading return -1 and the third looks at the
    // queue again.
    int failingReadPolls = 0;

    std::vector<Write> getWrites()
    {
        std::lock_guard<std::mutex> guard (lock);
        return writes;
    }
};

class FakeUdpSocket : public gd_networking::UdpSocketInterface
{
public:
    explicit FakeUdpSocket (std::shared_ptr<FakeUdpNetwork> n) : network (std::move (n)) {}

    bool bindToPort (int port, const juce::String&) override
    {
        // Port 0 is accepted like any other up to 65535. A failed bind also clears an earlier
        // successful one.
        bound = network->bindWorks && port >= 0 && port <= 65535;
        return bound;
    }

    bool bindToPort (int port) override { return bindToPort (port, {}); }

    // Takes one entry off the queue and returns its length without touching the buffer, so callers
    // can check sizes and senders but not contents. An empty queue gives 0 at once, even for a
    // blocking read.
    int read (void*, int maxBytes, bool, juce::String& host, int& port) override
    {
        std::lock_guard<std::mutex> guard (network->lock);

        if (network->incoming.empty())
            return 0;

        const auto next = network->incoming.front();
        network->incoming.pop_front();

        // On a failure entry the caller's host and port keep their former values.
        if (next.length >= 0)
        {
            host = next.host;
            port = next.port;
        }

        juce::ignoreUnused (maxBytes);
        return next.length;
    }

    int read (void* buffer, int maxBytes, bool block) override
    {
        juce::String h;
        int p = 0;
        return read (buffer, maxBytes, block, h, p);
    }

    int write (const juce::String& host, int port, const void*, int numBytes) override
    {
        std::lock_guard<std::mutex> guard (network->lock);

        // A failed write leaves no trace in the record. With the default of 0, only writes to port
        // 0 fail.
        if (port == network->failWritesTo)
            return -1;

        // Stores the interface as it is now, so a test can tell which one each datagram went out
        // through even if the socket switches between writes.
        network->writes.push_back ({ host, port, multicastInterface, numBytes });
        return numBytes;
    }

    // Never waits, whatever timeout is passed. Forced failures come before the queue, so a waiting
    // datagram stays there until they are used up.
    int waitUntilReady (bool forReading, int) override
    {
        std::lock_guard<std::mutex> guard (network->lock);

        if (forReading && network->failingReadPolls > 0)
        {
            --network->failingReadPolls;
            return -1;
        }

        // For writing, the test's value is returned as it is, so it can play ready, timed out or
        // failed.
        return forReading ? (network->incoming.empty() ? 0 : 1) : network->readinessForWrite;
    }

    void shutdown() override { bound = false; }
    bool setEnablePortReuse (bool) override { return network->reuseWorks; }

    bool joinMulticast (const juce::String&, const juce::String& iface) override
    {
        return network->joinableInterfaces.contains (iface);
    }

    bool joinMulticast (const juce::String& group) override { return joinMulticast (group, {}); }

    bool setMulticastInterface (const juce::String& iface) override
    {
        multicastInterface = iface;
        return true;
    }

    // Depends on order: it fails before a successful bindToPort and again after shutdown.
    bool setMulticastLoopbackEnabled (bool) override { return bound && network->loopbackWorks; }
    // The 1 only marks the socket as bound; it is not the port passed to bindToPort.
    int getBoundPort() const override { return bound ? 1 : -1; }
    int getRawSocketHandle() const override { return -1; }

private:
    std::shared_ptr<FakeUdpNetwork> network;
    bool bound = false;
    juce::String multicastInterface;
};

class FakeUdpSocketFactory : public gd_networking::UdpSocketFactoryInterface
{
public:
    explicit FakeUdpSocketFactory (std::shared_ptr<FakeUdpNetwork> n) : network (std::move (n)) {}

    // Each call makes a fresh, unbound socket on the same network and replaces the one the
    // caller's pointer held.
    std::unique_ptr<gd_networking::UdpSocketInterface>& create (std::unique_ptr<gd_networking::UdpSocketInterface>& socket) override
    {
        socket = std::make_unique<FakeUdpSocket> (network);
        return socket;
    }

private:
    std::shared_ptr<FakeUdpNetwork> network;
};

} // namespace net_test
