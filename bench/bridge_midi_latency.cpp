// Time from a plug-in's /midi send to the event at the bridge's JACK port, as a DAW's JACK client reads it:
// a plug-in peer and the bridge in one process, a JACK server of our own (dummy driver, 48 kHz, 64-frame
// periods, synchronous), and a reading client. Both ends read CLOCK_MONOTONIC: the sender when it means to
// send, the reader in the period in which the event reaches it. Once with steady delivery, once with each message held back 0-30 ms at random
// before it is sent (order kept, stamped with its intended time), as an uneven network would.
//
// Opens sockets that multicast and a JACK server: run it inside scripts/in-private-network.sh, best in a
// /dev/shm of its own:  unshare -m sh -c 'mount -t tmpfs tmpfs /dev/shm && exec bench_bridge_midi_latency'

#include "../tests/gd_networking/PeerTestDoubles.h"

#include <MainComponent.h>

#include <benchmark/benchmark.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <random>
#include <thread>

namespace
{
    constexpr int numMessages = 400;
    constexpr int messageIntervalMs = 5;
    constexpr int maxHeldBackMs = 30;

    juce::int64 monotonicMicros()
    {
        timespec t {};
        clock_gettime (CLOCK_MONOTONIC, &t);
        return (juce::int64) t.tv_sec * 1000000 + t.tv_nsec / 1000;
    }

    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
        }

        return true;
    }

    /** A JACK server of this process's own, ended with it. */
    struct OwnJackServer
    {
        OwnJackServer()
        {
            const auto name = "tavo-bench-" + juce::String (getpid());
            setenv ("JACK_DEFAULT_SERVER", name.toRawUTF8(), 1);
            setenv ("JACK_NO_AUDIO_RESERVATION", "1", 1);

            pid = fork();

            if (pid == 0)
            {
                freopen ("/dev/null", "w", stdout);
                freopen ("/dev/null", "w", stderr);
                execlp ("jackd", "jackd", "-S", "-n", name.toRawUTF8(), "-d", "dummy", "-r", "48000", "-p", "64", (char*) nullptr);
                _exit (127);
            }
        }

        ~OwnJackServer()
        {
            // A terminated server removes its files; a killed one would leave them in /dev/shm
            if (pid > 0)
            {
                kill (pid, SIGTERM);
                waitpid (pid, nullptr, 0);
            }
        }

        pid_t pid = -1;
    };

    /** A DAW's side: a JACK client whose input follows the bridge's port; records when each message
        (its index in the note and velocity bytes) reaches it.
    */
    struct PortReader
    {
        PortReader()
        {
            for (int attempt = 0; attempt < 100 && client == nullptr; ++attempt)
            {
                client = jack_client_open ("tavo-bench-reader", JackNoStartServer, nullptr);

                if (client == nullptr)
                    juce::Thread::sleep (50);
            }

            if (client == nullptr)
                return;

            input = jack_port_register (client, "input", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
            jack_set_process_callback (client, [] (jack_nframes_t n, void* self) { return static_cast<PortReader*> (self)->process (n); }, this);
            jack_activate (client);
        }

        ~PortReader()
        {
            if (client != nullptr)
                jack_client_close (client);
        }

        bool connect()
        {
            return client != nullptr && jack_connect (client, "Glimmerdove:GLIMMERDOVE", "tavo-bench-reader:input") == 0;
        }

        int process (jack_nframes_t numFrames)
        {
            // Our monotonic clock, not JACK's: jack_get_time runs on a raw clock that drifts from it
            const auto now = monotonicMicros();
            auto* buffer = jack_port_get_buffer (input, numFrames);

            for (jack_nframes_t i = 0; i < jack_midi_get_event_count (buffer); ++i)
            {
                jack_midi_event_t event {};

                if (jack_midi_event_get (&event, buffer, i) != 0 || event.size != 3 || (event.buffer[0] & 0xF0) != 0x90)
                    continue;

                const auto index = (event.buffer[1] << 7) | event.buffer[2];

                if (index < numMessages)
                {
                    arrivals[(size_t) index] = now;
                    received.fetch_add (1);
                }
            }

            return 0;
        }

        jack_client_t* client = nullptr;
        jack_port_t* input = nullptr;
        std::array<std::atomic<juce::int64>, numMessages> arrivals {};
        std::atomic<int> received { 0 };
    };

    void measure (benchmark::State& state, bool heldBack)
    {
        if (juce::SystemStats::getEnvironmentVariable ("TAVO_PRIVATE_NET", {}) != "1")
        {
            state.SkipWithError ("opens sockets: run inside scripts/in-private-network.sh");
            return;
        }

        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        OwnJackServer server;
        PortReader reader;

        if (server.pid <= 0 || reader.client == nullptr)
        {
            state.SkipWithError ("no JACK server");
            return;
        }

        MainComponent bridge;
        gd_networking::peertest::PluginPeerDouble plugin;
        plugin.start();

        if (! pumpUntil ([&] { return bridge.isForwardingMidi() && bridge.hasDefinitionOf (plugin.getUuid())
                                      && plugin.hasDefinitionOf (bridge.getUuid()); }, 20000)
            || ! reader.connect())
        {
            state.SkipWithError ("the bridge did not open its port or meet the plug-in");
            return;
        }

        std::vector<double> latenciesUs;

        for (auto _ : state)
        {
            reader.received = 0;
            std::array<juce::int64, numMessages> intended {};
            std::atomic<bool> done { false };

            // A sending thread of its own, as the plug-in's audio side is; the message thread keeps the peers going
            std::thread sender ([&]
            {
                std::mt19937 random (12345);
                std::uniform_int_distribution<int> heldBackMs (0, maxHeldBackMs);
                const auto start = monotonicMicros() + 10000;
                juce::int64 lastSend = 0;

                for (int i = 0; i < numMessages; ++i)
                {
                    intended[(size_t) i] = start + (juce::int64) i * messageIntervalMs * 1000;
                    const auto sendAt = std::max (lastSend, intended[(size_t) i] + (heldBack ? heldBackMs (random) * 1000 : 0));
                    lastSend = sendAt;

                    while (monotonicMicros() < sendAt)
                        std::this_thread::sleep_for (std::chrono::microseconds (100));

                    const juce::uint8 bytes[] = { 0x90, (juce::uint8) (i >> 7), (juce::uint8) (i & 0x7F) };
                    // Stamped with the time it was meant to leave: the bridge's jitter buffer evens out the rest
                    plugin.sendOverTcp (gd_networking::MidiMessage (juce::MidiMessage (bytes, 3), intended[(size_t) i] / 1000).toBytes(),
                                        { plugin.addressOf (bridge.getUuid()).host, plugin.addressOf (bridge.getUuid()).tcpPort }, 0.0);
                }

                done = true;
            });

            pumpUntil ([&] { return done.load() && reader.received.load() >= numMessages; }, 30000);
            sender.join();

            for (int i = 0; i < numMessages; ++i)
                if (const auto arrived = reader.arrivals[(size_t) i].load(); arrived > 0)
                    latenciesUs.push_back ((double) (arrived - intended[(size_t) i]));

            if ((int) latenciesUs.size() < numMessages)
            {
                state.SkipWithError ("messages were lost");
                return;
            }

            for (auto& a : reader.arrivals)
                a = 0;
        }

        std::sort (latenciesUs.begin(), latenciesUs.end());
        const auto at = [&] (double q) { return latenciesUs[(size_t) (q * (double) (latenciesUs.size() - 1))]; };
        state.counters["p50_us"] = at (0.5);
        state.counters["p99_us"] = at (0.99);
        state.counters["max_us"] = latenciesUs.back();
        state.counters["messages"] = (double) latenciesUs.size();

        plugin.stop();
    }
}

static void bridgeMidiToJackPortSteady (benchmark::State& state)      { measure (state, false); }
static void bridgeMidiToJackPortHeldBack (benchmark::State& state)    { measure (state, true); }

BENCHMARK (bridgeMidiToJackPortSteady)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (bridgeMidiToJackPortHeldBack)->Iterations (1)->Unit (benchmark::kMillisecond);
