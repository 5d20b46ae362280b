// Time from a /midi send on one peer to its typed handler on another, over the
// private test network's loopback TCP: once through the audio thread's queue
// (sendMidiFromAudioThread), whose thread writes the socket itself, and once
// through sendTo on the message thread, which hands the message to the socket's
// thread. Each is set against raw loopback TCP (one write of a frame of the same
// size on a connected socket to a thread blocked in its read), measured the same
// way and interleaved with it, one raw send after each peer send, each after a
// short pause: both see the same load of a shared machine, and neither the
// trailing work of the other. p99_vs_tcp is the ratio to those interleaved
// samples; p99_vs_tcp_alone the ratio to the separate rawLoopbackTcp run before
// it. Also how long Peer::start holds the message thread, and how long until the
// first announce goes out.
//
// Opens sockets that multicast: run it inside scripts/in-private-network.sh.

#include "../tests/gd_networking/PeerTestDoubles.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace gd_networking;

namespace
{
    constexpr int meetTimeoutMs = 10000;
    constexpr double arrivalTimeoutSeconds = 1.0;

    // Every send, the peers' and the raw one, starts after this pause, once the threads of the one before
    // have gone back to sleep: neither is timed against what the other left running.
    constexpr auto settleTime = std::chrono::microseconds (300);

    double secondsNow()
    {
        return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }

        return true;
    }

    /** The separate raw loopback TCP run, before the peers'; zero until it has run. */
    double rawTcpP50Us = 0.0, rawTcpP99Us = 0.0;

    double percentileUs (std::vector<double> latencies, double q)
    {
        std::sort (latencies.begin(), latencies.end());
        return latencies[(size_t) (q * (double) (latencies.size() - 1))] * 1.0e6;
    }

    void setPercentiles (benchmark::State& state, const std::vector<double>& latencies)
    {
        state.counters["p50_us"] = percentileUs (latencies, 0.5);
        state.counters["p99_us"] = percentileUs (latencies, 0.99);
        state.counters["max_us"] = percentileUs (latencies, 1.0);
    }

    /** A framed /midi note as a peer sends it: the length prefix and the OSC packet. */
    int framedMidiBytes()
    {
        const MidiMessage note (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        return 4 + (int) note.toBytes().getSize();
    }

    /** A connected loopback pair with a thread blocked in its read, counting whole frames. */
    struct RawTcpPair
    {
        explicit RawTcpPair (int bytesPerFrame) : frameBytes (bytesPerFrame), frame ((size_t) bytesPerFrame, 0)
        {
            listener = ::socket (AF_INET, SOCK_STREAM, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
            socklen_t length = sizeof (address);
            ::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address));
            ::listen (listener, 1);
            ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length);

            sender = ::socket (AF_INET, SOCK_STREAM, 0);
            const int on = 1;
            ::setsockopt (sender, IPPROTO_TCP, TCP_NODELAY, &on, sizeof (on));

            if (::connect (sender, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
                return;

            receiver = ::accept (listener, nullptr, nullptr);
            connected = receiver >= 0;

            reader = std::thread ([this]
            {
                std::vector<char> in ((size_t) frameBytes);
                int got = 0;

                for (;;)
                {
                    const auto n = ::read (receiver, in.data() + got, (size_t) (frameBytes - got));

                    if (n <= 0)
                        return;

                    got += (int) n;

                    if (got == frameBytes)
                    {
                        got = 0;
                        arrivals.fetch_add (1);
                    }
                }
            });
        }

        ~RawTcpPair()
        {
            ::shutdown (sender, SHUT_RDWR);

            if (reader.joinable())
                reader.join();

            ::close (sender);

            if (receiver >= 0)
                ::close (receiver);

            ::close (listener);
        }

        /** One frame there; the seconds until the reader had it, or a negative value past the time-out. */
        double sendOne()
        {
            std::this_thread::sleep_for (settleTime);
            const auto before = arrivals.load();
            const auto start = secondsNow();
            [[maybe_unused]] const auto written = ::write (sender, frame.data(), frame.size());

            while (arrivals.load() == before)
            {
                if (secondsNow() - start > arrivalTimeoutSeconds)
                    return -1.0;

                std::this_thread::yield();
            }

            return secondsNow() - start;
        }

        const int frameBytes;
        std::vector<char> frame;
        int listener = -1, sender = -1, receiver = -1;
        bool connected = false;
        std::atomic<int> arrivals { 0 };
        std::thread reader;
    };

    /** Two started peers of one room that have met, and a handler on the second. */
    struct MetPair
    {
        MetPair()
        {
            b.addOSCMessageListener (&handler);
            a.start();
            b.start();
            met = pumpUntil ([this] { return a.hasDefinitionOf (b.getUuid()) && b.hasDefinitionOf (a.getUuid()); }, meetTimeoutMs);
        }

        ~MetPair()
        {
            b.removeOSCMessageListener (&handler);
        }

        peertest::PluginPeerDouble a, b;
        std::atomic<int> arrivals { 0 };
        bool met = false;

        Peer::OSCMessageListener handler { b, std::function<void (MidiMessage&, juce::Uuid&)> (
            [this] (MidiMessage&, juce::Uuid&) { arrivals.fetch_add (1); }) };
    };

    template <typename Send>
    void measure (benchmark::State& state, Send&& send)
    {
        if (juce::SystemStats::getEnvironmentVariable ("TAVO_PRIVATE_NET", {}) != "1")
        {
            state.SkipWithError ("opens sockets: run inside scripts/in-private-network.sh");
            return;
        }

        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        MetPair pair;

        if (! pair.met)
        {
            state.SkipWithError ("the two peers did not meet");
            return;
        }

        RawTcpPair raw (framedMidiBytes());

        if (! raw.connected)
        {
            state.SkipWithError ("no loopback connection");
            return;
        }

        std::vector<double> latencies, rawLatencies;
        int note = 0;

        for (auto _ : state)
        {
            std::this_thread::sleep_for (settleTime);
            const auto before = pair.arrivals.load();
            const auto start = secondsNow();
            send (pair, note++ % 2 == 0);

            while (pair.arrivals.load() == before)
            {
                if (secondsNow() - start > arrivalTimeoutSeconds)
                {
                    state.SkipWithError ("a message did not arrive within a second");
                    return;
                }

                std::this_thread::yield();
            }

            const auto elapsed = secondsNow() - start;
            latencies.push_back (elapsed);
            state.SetIterationTime (elapsed);

            // The yardstick, measured the same way right after
            const auto rawElapsed = raw.sendOne();

            if (rawElapsed < 0.0)
            {
                state.SkipWithError ("a raw frame did not arrive within a second");
                return;
            }

            rawLatencies.push_back (rawElapsed);
        }

        setPercentiles (state, latencies);
        state.counters["tcp_p50_us"] = percentileUs (rawLatencies, 0.5);
        state.counters["tcp_p99_us"] = percentileUs (rawLatencies, 0.99);
        state.counters["p50_vs_tcp"] = state.counters["p50_us"] / state.counters["tcp_p50_us"];
        state.counters["p99_vs_tcp"] = state.counters["p99_us"] / state.counters["tcp_p99_us"];

        if (rawTcpP99Us > 0.0)
            state.counters["p99_vs_tcp_alone"] = state.counters["p99_us"] / rawTcpP99Us;

        pair.a.stop();
        pair.b.stop();
    }
}

static void rawLoopbackTcp (benchmark::State& state)
{
    RawTcpPair raw (framedMidiBytes());

    if (! raw.connected)
    {
        state.SkipWithError ("no loopback connection");
        return;
    }

    std::vector<double> latencies;

    for (auto _ : state)
    {
        const auto elapsed = raw.sendOne();

        if (elapsed < 0.0)
        {
            state.SkipWithError ("a raw frame did not arrive within a second");
            return;
        }

        latencies.push_back (elapsed);
        state.SetIterationTime (elapsed);
    }

    setPercentiles (state, latencies);
    state.counters["frame_bytes"] = raw.frameBytes;
    rawTcpP50Us = state.counters["p50_us"];
    rawTcpP99Us = state.counters["p99_us"];
}

static void midiFromAudioThreadQueue (benchmark::State& state)
{
    measure (state, [] (MetPair& pair, bool on)
    {
        const juce::uint8 bytes[] = { (juce::uint8) (on ? 0x90 : 0x80), 60, (juce::uint8) (on ? 100 : 0) };
        pair.a.sendMidiFromAudioThread (bytes, 3, 0, pair.b.getUuid());
    });
}

static void midiThroughSendTo (benchmark::State& state)
{
    measure (state, [] (MetPair& pair, bool on)
    {
        const auto m = on ? juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) : juce::MidiMessage::noteOff (1, 60);
        pair.a.sendTo (MidiMessage (m, 0), pair.b.getUuid());
    });
}

static void peerStartUp (benchmark::State& state)
{
    if (juce::SystemStats::getEnvironmentVariable ("TAVO_PRIVATE_NET", {}) != "1")
    {
        state.SkipWithError ("opens sockets: run inside scripts/in-private-network.sh");
        return;
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::vector<double> firstAnnounceMs;

    for (auto _ : state)
    {
        peertest::PluginPeerDouble peer;
        const auto start = secondsNow();
        peer.start();
        state.SetIterationTime (secondsNow() - start);

        if (! pumpUntil ([&] { return peer.getStartToFirstAnnounceMs() >= 0; }, 5000))
        {
            state.SkipWithError ("no announce within five seconds");
            return;
        }

        firstAnnounceMs.push_back ((double) peer.getStartToFirstAnnounceMs());
        peer.stop();
    }

    std::sort (firstAnnounceMs.begin(), firstAnnounceMs.end());
    state.counters["first_announce_p50_ms"] = firstAnnounceMs[firstAnnounceMs.size() / 2];
    state.counters["first_announce_max_ms"] = firstAnnounceMs.back();
}

BENCHMARK (peerStartUp)->UseManualTime()->Iterations (20)->Unit (benchmark::kMicrosecond);
BENCHMARK (rawLoopbackTcp)->UseManualTime()->Iterations (2000)->Unit (benchmark::kMicrosecond);
BENCHMARK (midiFromAudioThreadQueue)->UseManualTime()->Iterations (2000)->Unit (benchmark::kMicrosecond);
BENCHMARK (midiThroughSendTo)->UseManualTime()->Iterations (2000)->Unit (benchmark::kMicrosecond);
