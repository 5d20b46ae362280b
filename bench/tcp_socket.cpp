// Throughput and round-trip time of framed messages between two TcpSockets on loopback.
// Run it inside scripts/in-private-network.sh, like everything that opens sockets.

#include <gd_networking/JuceTcpSocket.h>
#include <gd_networking/TcpSocket.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace gd_networking;

namespace
{
    // Binding to port 0 makes the kernel pick an unused loopback port, and getsockname reads that
    // choice back. The probe socket is closed before returning so that a listener can bind the
    // number itself.
    int freePort()
    {
        const auto h = ::socket (AF_INET, SOCK_STREAM, 0);
        // Value-initialisation leaves sin_port at 0, which is what asks the kernel to choose.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::bind (h, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        socklen_t length = sizeof (address);
        ::getsockname (h, reinterpret_cast<sockaddr*> (&address), &length);
        ::close (h);
        return ntohs (address.sin_port);
    }

    // Polls until the counter reaches target, a running total and not an increment, and returns
    // false once the timeout has passed. The acquire load pairs with the release increments in
    // Pair's callbacks.
    bool waitFor (const std::atomic<juce::int64>& counter, juce::int64 target, int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

        while (counter.load (std::memory_order_acquire) < target)
        {
            if (std::chrono::steady_clock::now() > end)
                return false;

            // Yielding instead of sleeping keeps a sleep's wake-up delay out of the measured
            // times, at the price of a busy core.
            std::this_thread::yield();
        }

        return true;
    }

    struct Pair
    {
        TcpSocket a { std::make_unique<TcpSocketFactory<JuceTcpSocket>>() };
        TcpSocket b { std::make_unique<TcpSocketFactory<JuceTcpSocket>>() };
        Address addressOfA, addressOfB;
        std::atomic<juce::int64> receivedByA { 0 }, receivedByB { 0 };

        Pair()
        {
            a.onMessage = [this] (juce::MemoryBlock&&, const Address&) { receivedByA.fetch_add (1, std::memory_order_release); };
            b.onMessage = [this] (juce::MemoryBlock&&, const Address&) { receivedByB.fetch_add (1, std::memory_order_release); };

            addressOfA = { "127.0.0.1", freePort() };
            addressOfB = { "127.0.0.1", freePort() };
            a.createListener (addressOfA.port);
            b.createListener (addressOfB.port);

            // Opens the connection before anything is measured.
            a.send (juce::MemoryBlock (4, true), addressOfB);
            waitFor (receivedByB, 1, 5000);
        }
    };
}

static void framesPerSecond (benchmark::State& state)
{
    Pair pair;
    const auto frameBytes = (size_t) state.range (0);
    constexpr int framesPerBatch = 1000;
    // The message that opened the connection is already counted, so the first batch normally waits
    // for a total of 1001, not 1000.
    juce::int64 expected = pair.receivedByB.load();

    for (auto _ : state)
    {
        // The whole batch is sent without waiting between frames; the iteration ends only when b
        // has counted the last one.
        for (int i = 0; i < framesPerBatch; ++i)
            pair.a.send (juce::MemoryBlock (frameBytes, true), pair.addressOfB);

        expected += framesPerBatch;

        if (! waitFor (pair.receivedByB, expected, 20000))
        {
            state.SkipWithError ("frames did not arrive");
            break;
        }
    }

    state.SetItemsProcessed (state.iterations() * framesPerBatch);
    // Each frame counts four bytes more than its payload: a batch of 16-byte frames counts 20,000
    // bytes.
    state.SetBytesProcessed (state.iterations() * framesPerBatch * (juce::int64) (frameBytes + 4));
    state.SetLabel ("items/s = frames per second");
}

BENCHMARK (framesPerSecond)->UseRealTime()->Arg (16)->Arg (256)->Arg (4096)->Arg (65536)->Unit (benchmark::kMillisecond);

static void smallMessageRoundTrip (benchmark::State& state)
{
    Pair pair;

    // b answers every message at once, from its manager thread.
    pair.b.onMessage = [&pair] (juce::MemoryBlock&& block, const Address& from)
    {
        // This callback replaces the counting one, so receivedByB stands still from here on and
        // the loop waits on receivedByA.
        pair.b.send (std::move (block), from);
    };

    juce::int64 expected = pair.receivedByA.load();

    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        // Six characters and three raw bytes; the explicit length of 9 leaves out the literal's
        // terminating null.
        pair.a.send (juce::MemoryBlock ("/midi \x90\x3c\x64", 9), pair.addressOfB);
        ++expected;

        if (! waitFor (pair.receivedByA, expected, 5000))
        {
            state.SkipWithError ("no answer");
            break;
        }

        // UseManualTime takes the iteration's time from this call. Only one message is under way
        // at a time, so this is latency, not throughput.
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }

    state.SetLabel ("time = round trip of a 9-byte message; one way is half");
}

BENCHMARK (smallMessageRoundTrip)->UseManualTime()->Unit (benchmark::kMicrosecond);
