/*
 * Replaces real TCP connections in tests with sockets that record into one shared network object.
 * The test sets delays, refusals and a write budget there, and reads back connect counts and
 * bytes. A factory gives each socket it makes the same network. Connect builds the "host:port" key
 * under which write later files its bytes, so nothing is recorded before a successful connect. The
 * free functions cut such a recording into payloads and build payloads to compare with.
 */
#pragma once

#include <gd_networking/TcpSocketFactory.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace net_test
{

/** A pretend network for TcpSocket's outgoing side: connects take as long and end as the
    test says, and whatever is written is kept per destination. */
struct FakeTcpNetwork
{
    std::mutex lock;
    std::map<juce::String, juce::MemoryBlock> written;  // "host:port" -> bytes
    std::map<juce::String, int> connectAttempts;
    std::map<int, int> connectDelayMs;                   // port -> delay; default 0
    std::map<int, bool> refusingPorts;                   // port -> refuses
    bool hangForever = false;                            // connects wait until closed
    std::optional<size_t> writeBudget;                   // what writes may still take, all told; empty: no limit

    // Returns a copy made under the lock, so the test may look while sockets still write. An
    // unknown key yields an empty block, and operator[] leaves an entry for it.
    juce::MemoryBlock bytesTo (const juce::String& key)
    {
        std::lock_guard<std::mutex> guard (lock);
        return written[key];
    }

    int attemptsTo (const juce::String& key)
    {
        std::lock_guard<std::mutex> guard (lock);
        return connectAttempts[key];
    }
};

class FakeTcpSocket : public gd_networking::TcpSocketInterface
{
public:
    explicit FakeTcpSocket (std::shared_ptr<FakeTcpNetwork> n) : network (std::move (n)) {}

    bool createListener (int, const juce::String&) override { return true; }
    std::unique_ptr<gd_networking::TcpSocketInterface> waitForNextConnection() override { return {}; }

    // Polls once a millisecond until the socket is closed or the time is up. The caller's timeout
    // counts only with hangForever, which then fails either way; otherwise the port's delay alone
    // sets the wait.
    bool connect (const juce::String& host, int port, int timeoutMs) override
    {
        key = host + ":" + juce::String (port);
        int delay;
        bool refuses, hang;

        {
            // Copies the settings and lets go of the lock before the wait, so other sockets and
            // the test are not held up meanwhile.
            std::lock_guard<std::mutex> guard (network->lock);
            // Counted before the outcome is known, so refused and hanging attempts show up too.
            ++network->connectAttempts[key];
            delay = network->connectDelayMs[port];
            refuses = network->refusingPorts[port];
            hang = network->hangForever;
        }

        const auto end = juce::Time::getMillisecondCounterHiRes() + (hang ? timeoutMs : delay);

        while (! closed && juce::Time::getMillisecondCounterHiRes() < end)
            juce::Thread::sleep (1);

        // Nothing resets closed, so a socket that was closed once can't connect again.
        connected = ! closed && ! refuses && ! hang;
        return connected;
    }

    int write (const void* data, int numBytes) override
    {
        if (! connected)
            return -1;

        std::lock_guard<std::mutex> guard (network->lock);
        auto taken = (size_t) numBytes;

        if (network->writeBudget.has_value())
        {
            // With a budget of 10, a first write of 8 bytes takes 8, a second takes 2 and a third
            // returns 0. The budget is shared by the sockets of this network.
            taken = std::min (taken, *network->writeBudget);
            *network->writeBudget -= taken;
        }

        network->written[key].append (data, taken);
        return (int) taken;
    }

    int read (void*, int, bool) override { return connected ? 0 : -1; }
    int waitUntilReady (bool forReading, int) override { return forReading ? 0 : 1; }
    bool isConnected() const override { return connected; }
    juce::String getHostName() const override { return key.upToFirstOccurrenceOf (":", false, false); }
    // May come from another thread while connect waits: the flags are atomic, and the polling loop
    // sees closed on its next turn.
    void close() override { closed = true; connected = false; }
    int getRawSocketHandle() const override { return -1; }

private:
    std::shared_ptr<FakeTcpNetwork> network;
    juce::String key;
    std::atomic<bool> closed { false }, connected { false };
};

class FakeTcpSocketFactory : public gd_networking::TcpSocketFactoryInterface
{
public:
    explicit FakeTcpSocketFactory (std::shared_ptr<FakeTcpNetwork> n) : network (std::move (n)) {}

    // Fills the caller's pointer, destroying a socket it held before, and returns a reference to
    // that same pointer.
    std::unique_ptr<gd_networking::TcpSocketInterface>& create (std::unique_ptr<gd_networking::TcpSocketInterface>& socket) override
    {
        socket = std::make_unique<FakeTcpSocket> (network);
        return socket;
    }

private:
    std::shared_ptr<FakeTcpNetwork> network;
};

/** Splits a byte stream into its frames' payloads; what is left incomplete is ignored. */
inline std::vector<juce::MemoryBlock> framesIn (const juce::MemoryBlock& stream)
{
    std::vector<juce::MemoryBlock> frames;
    const auto* b = static_cast<const juce::uint8*> (stream.getData());
    size_t offset = 0;

    while (stream.getSize() - offset >= 4)
    {
        // The length prefix is big-endian and doesn't count itself: 00 00 01 02 means 258 payload
        // bytes after the four.
        const size_t length = ((size_t) b[offset] << 24) | ((size_t) b[offset + 1] << 16) | ((size_t) b[offset + 2] << 8) | b[offset + 3];

        // The loop condition guarantees four bytes here, so the unsigned subtraction can't wrap.
        if (stream.getSize() - offset - 4 < length)
            break;

        frames.emplace_back (b + offset + 4, length);
        offset += 4 + length;
    }

    return frames;
}

inline juce::MemoryBlock textBlock (const juce::String& text)
{
    return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// Lowest byte first, the reverse of the length prefix in framesIn: port 8000 (0x1f40) becomes 40
// 1f 00 00.
inline juce::MemoryBlock portMessage (int port)
{
    const char b[4] = { (char) (port & 0xff), (char) ((port >> 8) & 0xff), (char) ((port >> 16) & 0xff), (char) ((port >> 24) & 0xff) };
    return juce::MemoryBlock (b, 4);
}

} // namespace net_test
