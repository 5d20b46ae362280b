// 16 instances in one host process, each playing a drum kit with 8 sounding voices, against 16 instances of a
// trivial plug-in that plays a sine, in the same host and the same run: the blocks over their real-time budget at
// host blocks of 256 and 32 samples. One host audio thread plays every instance in turn each block, as a host plays
// the tracks of one audio callback; the message thread runs the framework's own loop meanwhile. The two kinds take
// turns (each kind made afresh for its turn), so that a busy moment of the shared machine hits both alike.
//
// Run it on two cores (taskset -c A,B) and, since every instance opens its peer's sockets and announces, only
// inside the private test network (scripts/in-private-network.sh).
#include <core/NBSamplerEngine.h>
#include <core/NBSamplerVoice.h>
#include <core/PluginProcessor.h>
#include <core/SoundDefaults.h>
#include <core/SoundIds.h>

#include "BenchHost.h"
#include "BenchKit.h"
#include "BenchSample.h"
#include "ProcessorEnvironment.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int numInstances = 16;
    constexpr int voicesPerInstance = 8;
    constexpr int firstGestureNote = 36;
    constexpr int firstNote = 48;
    constexpr std::array<int, 2> blockSizes { 256, 32 };

    // The default drum note lasts about 0.4 s (1 ms attack, 200 ms decay, 200 ms release), so a pattern that
    // strikes every pad every 0.375 s keeps all 8 voices sounding.
    constexpr double strikeIntervalSeconds = 0.375;

    constexpr int settleMs = 1000;
    constexpr int windowMs = 5000;
    constexpr int turnsEach = 1;
    constexpr int voiceCountsPerWindow = 1;
    constexpr int engineWaitMs = 10000;

    struct Environment : bench::ProcessorEnvironment
    {
        juce::File sample = bench::writeStereoSample ("tavo-bench-drum-48k.wav", sampleRate, 1.0, 11);
    };

    Environment& environment()
    {
        static Environment env;
        return env;
    }

    using bench::onMessageThread;

    /** A drum kit of 8 sounds with the default sound (one-shot envelope), each on a note of its own and its own
        root, so unpitched. */
    juce::ValueTree drumKit (const juce::File& sample)
    {
        auto kit = bench::withProperties (SoundIds::KIT, { { SoundIds::numVoices, voicesPerInstance } });

        for (int i = 0; i < voicesPerInstance; ++i)
            kit.appendChild (bench::withProperties (SoundIds::SOUND, { { SoundIds::samplePath, sample.getFullPathName() },
                                                                        { SoundIds::soundId, i + 1 },
                                                                        { SoundIds::minNote, firstNote + i },
                                                                        { SoundIds::maxNote, firstNote + i },
                                                                        { SoundIds::playbackRootNote, firstNote + i } }),
                             nullptr);

        fillKitDefaults (kit);
        return kit;
    }

    double processCpuSeconds()
    {
        timespec t {};
        ::clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
    }

    // The thread that runs the message loop, whose CPU time each window reads
    pthread_t messageThread {};

    double messageThreadCpuSeconds()
    {
        clockid_t id {};
        timespec t {};

        if (::pthread_getcpuclockid (messageThread, &id) != 0 || ::clock_gettime (id, &t) != 0)
            return 0.0;

        return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
    }

    int coresAllowed()
    {
        cpu_set_t set;
        CPU_ZERO (&set);
        return ::sched_getaffinity (0, sizeof (set), &set) == 0 ? CPU_COUNT (&set) : 0;
    }

    /** What one kind of plug-in did at one block size, summed over its turns. */
    struct Figures
    {
        juce::int64 blocks = 0, late = 0;
        double busySeconds = 0.0, wallSeconds = 0.0, worstBlockOfBudget = 0.0, cpuSeconds = 0.0, messageCpuSeconds = 0.0;
        double voiceSum = 0.0;
        int voiceCounts = 0;

        void add (const bench::HostAudioThread::Tally& tally, double cpu, double messageCpu)
        {
            messageCpuSeconds += messageCpu;
            blocks += tally.blocks;
            late += tally.late;
            busySeconds += tally.busySeconds;
            wallSeconds += tally.wallSeconds;
            worstBlockOfBudget = std::max (worstBlockOfBudget, tally.worstBlockOfBudget);
            cpuSeconds += cpu;
        }

        double loadPercent() const       { return wallSeconds > 0.0 ? 100.0 * busySeconds / wallSeconds : 0.0; }
        double processPercent() const    { return wallSeconds > 0.0 ? 100.0 * cpuSeconds / wallSeconds : 0.0; }
        double messagePercent() const    { return wallSeconds > 0.0 ? 100.0 * messageCpuSeconds / wallSeconds : 0.0; }
        double voicesPerInstance() const { return voiceCounts > 0 ? voiceSum / voiceCounts : 0.0; }
    };

    /** Blocks over budget, TAVO to trivial; 1 when neither missed one, infinite when only TAVO did. */
    double lateRatio (const Figures& tavo, const Figures& trivial)
    {
        if (trivial.late > 0)
            return (double) tavo.late / (double) trivial.late;

        return tavo.late == 0 ? 1.0 : std::numeric_limits<double>::infinity();
    }

    /** Every instance strikes its 8 pads once every strike interval, at offsets spread over the block; the
        instances strike in turn over the interval, as tracks of a song do not all start on one sample. */
    bench::HostAudioThread::MidiSource strikes (int blockSize)
    {
        const auto blocksPerStrike = std::max (1, (int) std::lround (strikeIntervalSeconds * sampleRate / blockSize));

        return [blockSize, blocksPerStrike] (size_t instance, juce::int64 block, juce::MidiBuffer& midi)
        {
            if ((block + (juce::int64) instance * blocksPerStrike / numInstances) % blocksPerStrike != 0)
                return;

            for (int pad = 0; pad < voicesPerInstance; ++pad)
                midi.addEvent (juce::MidiMessage::noteOn (1, firstGestureNote + pad, (juce::uint8) 100),
                               (pad * blockSize) / voicesPerInstance);
        };
    }

    /** Every instance's instrument engine that has its voices; message thread. An instance makes its engines anew
        when its map reloads, so a pointer is good only until the message thread turns again. */
    template <typename Processor>
    std::vector<NBSamplerEngine*> readyEngines (const std::vector<std::unique_ptr<Processor>>& instances)
    {
        std::vector<NBSamplerEngine*> engines;

        if constexpr (std::is_same_v<Processor, PluginProcessor>)
            for (auto& instance : instances)
                if (auto* engine = instance->findInstrumentEngine ("inst_1"); engine != nullptr && engine->getNumVoices() > 0)
                    engines.push_back (engine);

        return engines;
    }

    /** Sounding voices of every instance's instrument, averaged over instances; message thread. */
    double soundingVoicesPerInstance (const std::vector<NBSamplerEngine*>& engines)
    {
        if (engines.empty())
            return 0.0;

        int sounding = 0;

        for (auto* engine : engines)
            for (int i = 0; i < engine->getNumVoices(); ++i)
                sounding += engine->getVoice (i)->isVoiceActive() ? 1 : 0;

        return (double) sounding / (double) engines.size();
    }

    /** One turn of one kind: makes the instances, plays them at each block size for a settle time and a measured
        window, and deletes them. False when an instance's instrument got no engine. */
    template <typename Processor>
    bool playTurn (std::array<Figures, blockSizes.size()>& figures, const juce::ValueTree& plugin,
                   bench::HostAudioThread::Priority priority, bool& gotPriority)
    {
        std::vector<std::unique_ptr<Processor>> instances;
        std::vector<juce::AudioProcessor*> processors;
        std::vector<NBSamplerEngine*> engines;

        onMessageThread ([&]
        {
            for (int i = 0; i < numInstances; ++i)
            {
                instances.push_back (std::make_unique<Processor>());
                processors.push_back (instances.back().get());
            }
        });

        if constexpr (std::is_same_v<Processor, PluginProcessor>)
        {
            // The engines come with the first prepareToPlay; the kit loads on the loader's thread after that.
            onMessageThread ([&]
            {
                for (auto& instance : instances)
                {
                    instance->prepareToPlay (sampleRate, blockSizes[0]);
                    instance->addOwnPlugin (bench::padPlugin (voicesPerInstance, firstGestureNote, firstNote, plugin));
                }
            });

            for (int waited = 0; waited < engineWaitMs && engines.size() < instances.size(); waited += 10)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
                onMessageThread ([&] { engines = readyEngines (instances); });
            }
        }

        const auto ready = engines.size() == (std::is_same_v<Processor, PluginProcessor> ? instances.size() : 0);

        for (size_t b = 0; ready && b < blockSizes.size(); ++b)
        {
            bench::HostAudioThread audio (processors, sampleRate, blockSizes[b], strikes (blockSizes[b]), priority);
            std::this_thread::sleep_for (std::chrono::milliseconds (settleMs));
            audio.resetTally();
            const auto cpuStart = processCpuSeconds();
            const auto messageCpuStart = messageThreadCpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            const auto end = start + std::chrono::milliseconds (windowMs);

            // One look only: every look waits for the message thread, which the instances keep busy
            for (int look = 1; look <= voiceCountsPerWindow && ! engines.empty(); ++look)
            {
                std::this_thread::sleep_until (start + std::chrono::milliseconds (windowMs * look / (voiceCountsPerWindow + 1)));
                onMessageThread ([&] { figures[b].voiceSum += soundingVoicesPerInstance (readyEngines (instances)); });
                ++figures[b].voiceCounts;
            }

            std::this_thread::sleep_until (end);
            figures[b].add (audio.tally(), processCpuSeconds() - cpuStart, messageThreadCpuSeconds() - messageCpuStart);
            gotPriority = gotPriority && audio.gotPriority();
        }

        engines.clear();
        onMessageThread ([&] { instances.clear(); });
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        return ready;
    }
}

static void sixteenInstancesOnTwoCores (benchmark::State& state)
{
    auto& env = environment();
    const auto kit = drumKit (env.sample);

    for (auto _ : state)
    {
        using Priority = bench::HostAudioThread::Priority;
        constexpr std::array<Priority, 2> priorities { Priority::normal, Priority::realTime };
        std::array<std::array<Figures, blockSizes.size()>, priorities.size()> trivial, tavo;
        std::array<bool, priorities.size()> gotPriority { true, true };
        auto ready = true;
        messageThread = ::pthread_self();

        // The message loop runs once, to the end of the run: a stopped loop cannot start again
        std::thread director ([&]
        {
            onMessageThread ([] { PluginProcessor warmUp; });

            for (size_t p = 0; p < priorities.size() && ready; ++p)
            {
                for (int turn = 0; turn < turnsEach && ready; ++turn)
                {
                    playTurn<bench::TrivialSineProcessor> (trivial[p], kit, priorities[p], gotPriority[p]);
                    ready = playTurn<PluginProcessor> (tavo[p], kit, priorities[p], gotPriority[p]);
                }
            }

            juce::MessageManager::getInstance()->stopDispatchLoop();
        });

        juce::MessageManager::getInstance()->runDispatchLoop();
        director.join();

        if (! ready)
        {
            state.SkipWithError ("an instance's instrument got no engine");
            return;
        }

        for (size_t p = 0; p < priorities.size(); ++p)
        {
            const auto realTime = priorities[p] == Priority::realTime;

            std::printf ("\n%d instances x %d voices (default drum sound), one host audio thread at %s, %d cores allowed; "
                         "%.1f s measured per kind and block size:\n", numInstances, voicesPerInstance,
                         ! realTime ? "the ordinary priority" : gotPriority[p] ? "a real-time priority (FIFO 70)"
                                                                             : "the ordinary priority (real-time refused)",
                         coresAllowed(), turnsEach * windowMs / 1000.0);

            for (size_t b = 0; b < blockSizes.size(); ++b)
            {
                const auto size = juce::String (blockSizes[b]) + (realTime ? "_rt" : "");
                const auto& t = trivial[p][b];
                const auto& n = tavo[p][b];
                std::printf ("  %3d samples: blocks over budget TAVO %lld of %lld, trivial %lld of %lld (ratio %.2f); "
                             "audio thread load TAVO %.1f %%, trivial %.1f %% (ratio %.2f); worst block TAVO %.0f %%, "
                             "trivial %.0f %% of budget; process CPU TAVO %.0f %%, trivial %.0f %% of a core; "
                             "message thread TAVO %.0f %%, trivial %.0f %% of a core; sounding voices per instance %.1f\n",
                             blockSizes[b], (long long) n.late, (long long) n.blocks, (long long) t.late, (long long) t.blocks,
                             lateRatio (n, t), n.loadPercent(), t.loadPercent(), n.loadPercent() / t.loadPercent(),
                             100.0 * n.worstBlockOfBudget, 100.0 * t.worstBlockOfBudget, n.processPercent(), t.processPercent(),
                             n.messagePercent(), t.messagePercent(), n.voicesPerInstance());

                state.counters["late_tavo_" + size.toStdString()] = (double) n.late;
                state.counters["late_trivial_" + size.toStdString()] = (double) t.late;
                state.counters["late_ratio_" + size.toStdString()] = lateRatio (n, t);
                state.counters["load_ratio_" + size.toStdString()] = n.loadPercent() / t.loadPercent();
                state.counters["voices_" + size.toStdString()] = n.voicesPerInstance();
                state.counters["message_thread_percent_" + size.toStdString()] = n.messagePercent();
            }
        }

        state.counters["cores"] = coresAllowed();
    }

    state.SetLabel ("blocks over budget: TAVO vs trivial sine, same host, same run");
}
BENCHMARK (sixteenInstancesOnTwoCores)->Unit (benchmark::kSecond)->Iterations (1);
