// Time from a /midi send on one peer to its typed handler on another, over
// the private test network's loopback TCP: once through the audio thread's
// queue (sendMidiFromAudioThread) and once through sendTo. Also how long
// Peer::start holds the message thread, and how long until the first
// announce goes out.
//
// Opens sockets that multicast: run it inside scripts/in-private-network.sh.

#include "../tests/gd_networking/PeerTestDoubles.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace gd_networking;

namespace
{
    constexpr int meetTimeoutMs = 10000;
    constexpr double arrivalTimeoutSeconds = 1.0;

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

        std::vector<double> latencies;
        int note = 0;

        for (auto _ : state)
        {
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
        }

        std::sort (latencies.begin(), latencies.end());
        const auto at = [&] (double q) { return latencies[(size_t) (q * (double) (latencies.size() - 1))] * 1.0e6; };
        state.counters["p50_us"] = at (0.5);
        state.counters["p99_us"] = at (0.99);
        state.counters["max_us"] = latencies.back() * 1.0e6;

        pair.a.stop();
        pair.b.stop();
    }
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
BENCHMARK (midiFromAudioThreadQueue)->UseManualTime()->Iterations (2000)->Unit (benchmark::kMicrosecond);
BENCHMARK (midiThroughSendTo)->UseManualTime()->Iterations (2000)->Unit (benchmark::kMicrosecond);
