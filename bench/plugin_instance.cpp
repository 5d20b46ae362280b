// Instance construction time and resident memory per instance, alone and against a trivial plug-in (a sine) in
// the same host process and run, and what a fresh host process pays to make one instance of each ready to play:
// the same program run again once per host. Every instance opens its peer's sockets and announces: run this only inside the
// private test network (scripts/in-private-network.sh).
#include <core/PluginProcessor.h>

#include "BenchHost.h"
#include "ProcessorEnvironment.h"
#include "ResidentMemory.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace
{
    using bench::residentKiB;

    using Environment = bench::ProcessorEnvironment;

    Environment& environment()
    {
        static Environment env;
        return env;
    }

    double median (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    }

    std::int64_t monotonicNs()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    // A fresh host process: this program run again with these set, to play one instance of one kind
    constexpr const char* freshHostKindVariable = "TAVO_BENCH_FRESH_HOST";
    constexpr const char* freshHostSpawnedVariable = "TAVO_BENCH_FRESH_HOST_SPAWNED_NS";
    constexpr const char* freshHostResultVariable = "TAVO_BENCH_FRESH_HOST_RESULT";
    constexpr const char* freshHostFolderVariable = "TAVO_BENCH_FRESH_HOST_FOLDER";

    struct FreshHost
    {
        double readySinceSpawnMs = 0.0, instanceReadyMs = 0.0, residentKiB = 0.0, residentBeforeKiB = 0.0;
    };

    /** What a host does to make one processor of the kind ready to play: the constructor, the bus layout,
        prepareToPlay and the first block. */
    template <typename Processor>
    std::unique_ptr<Processor> makeReadyToPlay()
    {
        auto processor = std::make_unique<Processor>();
        processor->setPlayConfigDetails (0, 2, 48000.0, 512);
        processor->prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buffer (juce::jmax (2, processor->getTotalNumOutputChannels()), 512);
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        return processor;
    }

    /** In the fresh host: the framework and folders as a host has them, then one instance made ready to play;
        writes what it took to the result file. */
    template <typename Processor>
    void playOneInstanceInFreshHost (const juce::File& result, std::int64_t spawnedNs, const juce::File& folder)
    {
        environment();

        // The folders of a machine where the plug-in ran before, as a user's are: settings, presets and the
        // sample index are there already
        ApplicationFolders::Roots roots;
        roots.userApplicationData = folder.getChildFile ("config");
        roots.commonApplicationData = folder.getChildFile ("common");
        roots.readSetting = [] (const juce::String&) { return juce::String(); };
        ApplicationFolders::setRootsForTesting (roots);

        const auto residentBefore = residentKiB();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        auto processor = makeReadyToPlay<Processor>();
        const auto instanceMs = juce::Time::getMillisecondCounterHiRes() - start;
        const auto sinceSpawnMs = (double) (monotonicNs() - spawnedNs) / 1.0e6;

        // Playing on a while, as a host does: what the instance holds once its threads have started
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
        const auto resident = residentKiB();

        result.replaceWithText (juce::String (sinceSpawnMs) + " " + juce::String (instanceMs) + " "
                                + juce::String (resident) + " " + juce::String (residentBefore));
        processor.reset();
    }

    /** Runs this program as a fresh host of one instance of the kind ("tavo" or "trivial"), with the folders
        given, and reads its result */
    FreshHost runFreshHost (const char* kind, const juce::File& folder)
    {
        const auto result = juce::File::createTempFile (".fresh-host");
        std::vector<std::string> variables;

        for (auto** variable = environ; *variable != nullptr; ++variable)
            variables.emplace_back (*variable);

        variables.push_back (std::string (freshHostKindVariable) + "=" + kind);
        variables.push_back (std::string (freshHostResultVariable) + "=" + result.getFullPathName().toStdString());
        variables.push_back (std::string (freshHostFolderVariable) + "=" + folder.getFullPathName().toStdString());
        const auto spawnedAt = variables.size();
        variables.emplace_back();

        std::vector<char*> environment;
        std::string self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
        std::string filter = "--benchmark_filter=^freshHostWithOneInstance/";
        char* arguments[] = { self.data(), filter.data(), nullptr };

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

        variables[spawnedAt] = std::string (freshHostSpawnedVariable) + "=" + std::to_string (monotonicNs());

        for (auto& variable : variables)
            environment.push_back (variable.data());

        environment.push_back (nullptr);

        pid_t child = 0;
        FreshHost host;

        if (posix_spawn (&child, self.c_str(), &actions, nullptr, arguments, environment.data()) == 0)
        {
            int status = 0;
            ::waitpid (child, &status, 0);
            const auto fields = juce::StringArray::fromTokens (result.loadFileAsString(), " ", {});

            if (fields.size() == 4)
                host = { fields[0].getDoubleValue(), fields[1].getDoubleValue(), fields[2].getDoubleValue(), fields[3].getDoubleValue() };
        }

        posix_spawn_file_actions_destroy (&actions);
        result.deleteFile();
        return host;
    }

    /** Milliseconds the constructor of one processor of the kind takes; the instance is deleted afterwards and
        the message loop runs a moment, as a host's would. */
    template <typename Processor>
    double constructionMs()
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        auto processor = std::make_unique<Processor>();
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
        benchmark::DoNotOptimize (processor.get());
        processor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        return elapsed;
    }

    /** Milliseconds a host takes to make one processor of the kind ready to play: the constructor, the bus
        layout, prepareToPlay and the first block; the instance is deleted afterwards. */
    template <typename Processor>
    double readyMs()
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        auto processor = makeReadyToPlay<Processor>();
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
        processor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        return elapsed;
    }

    /** Bytes the allocator has handed out and not taken back, in KiB: unlike the resident size, it does not hide
        an instance's memory in pages that earlier instances left to the process. */
    double heapInUseKiB()
    {
        const auto info = ::mallinfo2();
        return (double) (info.uordblks + info.hblkhd) / 1024.0;
    }

    struct Footprint
    {
        double residentKiB = 0.0, heapKiB = 0.0;
    };

    /** What each of a few live, prepared instances of the kind adds to the process: resident and heap KiB. */
    template <typename Processor>
    Footprint footprintPerInstance (int instances)
    {
        const auto residentBefore = (double) residentKiB();
        const auto heapBefore = heapInUseKiB();
        std::vector<std::unique_ptr<Processor>> live;

        for (int i = 0; i < instances; ++i)
        {
            live.push_back (std::make_unique<Processor>());
            live.back()->setPlayConfigDetails (0, 2, 48000.0, 512);
            live.back()->prepareToPlay (48000.0, 512);
        }

        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        const Footprint perInstance { ((double) residentKiB() - residentBefore) / instances, (heapInUseKiB() - heapBefore) / instances };
        live.clear();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        return perInstance;
    }
}

static void constructAndDestroyInstance (benchmark::State& state)
{
    environment();

    double constructionMs = 0.0;

    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        auto processor = std::make_unique<PluginProcessor>();
        constructionMs += juce::Time::getMillisecondCounterHiRes() - start;
        benchmark::DoNotOptimize (processor.get());
        processor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    state.counters["construction_ms"] = constructionMs / (double) state.iterations();
    state.SetLabel ("construction and destruction of one instance");
}
BENCHMARK (constructAndDestroyInstance)->Unit (benchmark::kMillisecond)->Iterations (20);

static void residentMemoryPerInstance (benchmark::State& state)
{
    environment();
    constexpr int instances = 8;

    for (auto _ : state)
    {
        { PluginProcessor warmUp; }

        const auto before = residentKiB();
        std::vector<std::unique_ptr<PluginProcessor>> live;

        for (int i = 0; i < instances; ++i)
        {
            live.push_back (std::make_unique<PluginProcessor>());
            live.back()->prepareToPlay (48000.0, 512);
        }

        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        state.counters["KiB_per_instance"] = (double) (residentKiB() - before) / instances;
        live.clear();
    }
}
BENCHMARK (residentMemoryPerInstance)->Unit (benchmark::kMillisecond)->Iterations (1);

/** One instance against the trivial plug-in in the same process: construction time (medians of constructions
    taken in turn); memory per instance, as heap in use (the figure to compare) and as resident size (which
    pages freed by earlier instances make too small); and the host's whole resident memory with one instance of
    each (the process as it stood before any instance, plus one instance's heap). */
static void instanceAgainstTrivialPlugin (benchmark::State& state)
{
    environment();
    constexpr int constructions = 20;
    constexpr int instancesForMemory = 8;

    for (auto _ : state)
    {
        const auto hostKiB = (double) residentKiB();
        constructionMs<bench::TrivialSineProcessor>();
        constructionMs<PluginProcessor>();

        std::vector<double> trivialMs, tavoMs, trivialReadyMs, tavoReadyMs;

        for (int i = 0; i < constructions; ++i)
        {
            trivialMs.push_back (constructionMs<bench::TrivialSineProcessor>());
            tavoMs.push_back (constructionMs<PluginProcessor>());
            trivialReadyMs.push_back (readyMs<bench::TrivialSineProcessor>());
            tavoReadyMs.push_back (readyMs<PluginProcessor>());
        }

        const auto trivial = footprintPerInstance<bench::TrivialSineProcessor> (instancesForMemory);
        const auto tavo = footprintPerInstance<PluginProcessor> (instancesForMemory);
        const auto trivialKiB = trivial.heapKiB, tavoKiB = tavo.heapKiB;
        const auto trivialTime = median (trivialMs), tavoTime = median (tavoMs);
        const auto trivialReady = median (trivialReadyMs), tavoReady = median (tavoReadyMs);

        std::printf ("\nOne instance against a trivial plug-in, same host process and run:\n"
                     "  construction: TAVO %.3f ms, trivial %.4f ms (ratio %.0f)\n"
                     "  ready to play (constructor, bus layout, prepareToPlay, first block): TAVO %.3f ms, trivial %.4f ms (ratio %.0f)\n"
                     "  heap in use per instance: TAVO %.0f KiB, trivial %.1f KiB (ratio %.0f); resident per instance: "
                     "TAVO %.0f KiB, trivial %.0f KiB\n"
                     "  host's resident memory with one instance: TAVO %.0f KiB, trivial %.0f KiB (ratio %.2f; "
                     "host before any instance %.0f KiB)\n",
                     tavoTime, trivialTime, tavoTime / std::max (trivialTime, 1.0e-6),
                     tavoReady, trivialReady, tavoReady / std::max (trivialReady, 1.0e-6), tavoKiB, trivialKiB,
                     tavoKiB / std::max (trivialKiB, 1.0), tavo.residentKiB, trivial.residentKiB, hostKiB + tavoKiB, hostKiB + trivialKiB,
                     (hostKiB + tavoKiB) / (hostKiB + trivialKiB), hostKiB);

        state.counters["tavo_construction_ms"] = tavoTime;
        state.counters["trivial_construction_ms"] = trivialTime;
        state.counters["construction_ratio"] = tavoTime / std::max (trivialTime, 1.0e-6);
        state.counters["tavo_ready_ms"] = tavoReady;
        state.counters["trivial_ready_ms"] = trivialReady;
        state.counters["ready_ratio"] = tavoReady / std::max (trivialReady, 1.0e-6);
        state.counters["tavo_heap_KiB"] = tavoKiB;
        state.counters["trivial_heap_KiB"] = trivialKiB;
        state.counters["tavo_resident_KiB"] = tavo.residentKiB;
        state.counters["memory_ratio"] = tavoKiB / std::max (trivialKiB, 1.0);
        state.counters["host_memory_ratio"] = (hostKiB + tavoKiB) / (hostKiB + trivialKiB);
    }

    state.SetLabel ("TAVO against a trivial sine plug-in, same host, same run");
}
BENCHMARK (instanceAgainstTrivialPlugin)->Unit (benchmark::kMillisecond)->Iterations (1);

/** What a host sees: a fresh host process (this program again) makes the framework ready, then one instance of
    the kind, plays its first block and plays on; the same for the trivial plug-in, in turn. The hosts share
    folders that an uncounted first host made, as the plug-in's folders are on a machine where it ran before.
    Time from the spawn of the process to the end of the first block, the first instance's own part of it
    (constructor, bus layout, prepareToPlay, first block: it pays what the process pays once), and the process's
    resident memory. */
static void freshHostWithOneInstance (benchmark::State& state)
{
    if (const auto* kind = std::getenv (freshHostKindVariable))
    {
        const juce::File result (juce::String (std::getenv (freshHostResultVariable)));
        const auto spawnedNs = (std::int64_t) std::stoll (std::getenv (freshHostSpawnedVariable));
        const juce::File folder (juce::String (std::getenv (freshHostFolderVariable)));

        for (auto _ : state)
        {
            if (std::string (kind) == "tavo")
                playOneInstanceInFreshHost<PluginProcessor> (result, spawnedNs, folder);
            else
                playOneInstanceInFreshHost<bench::TrivialSineProcessor> (result, spawnedNs, folder);
        }

        return;
    }

    constexpr int hosts = 7;
    environment();

    for (auto _ : state)
    {
        // One host first that finds no folders and makes them, as on a machine's first run; not counted
        const auto folder = environment().folder.getChildFile ("fresh-hosts");
        runFreshHost ("tavo", folder);

        std::vector<double> tavoSinceSpawn, trivialSinceSpawn, tavoInstance, trivialInstance, tavoResident, trivialResident,
                            tavoResidentBefore, trivialResidentBefore;

        for (int i = 0; i < hosts; ++i)
        {
            const auto trivial = runFreshHost ("trivial", folder);
            const auto tavo = runFreshHost ("tavo", folder);
            trivialSinceSpawn.push_back (trivial.readySinceSpawnMs);
            tavoSinceSpawn.push_back (tavo.readySinceSpawnMs);
            trivialInstance.push_back (trivial.instanceReadyMs);
            tavoInstance.push_back (tavo.instanceReadyMs);
            trivialResident.push_back (trivial.residentKiB);
            tavoResident.push_back (tavo.residentKiB);
            trivialResidentBefore.push_back (trivial.residentBeforeKiB);
            tavoResidentBefore.push_back (tavo.residentBeforeKiB);
        }

        const auto spawnRatio = median (tavoSinceSpawn) / std::max (median (trivialSinceSpawn), 1.0e-6);
        const auto instanceRatio = median (tavoInstance) / std::max (median (trivialInstance), 1.0e-6);
        const auto residentRatio = median (tavoResident) / std::max (median (trivialResident), 1.0);

        std::printf ("\nA fresh host process with one instance (medians of %d hosts of each kind, taken in turn):\n"
                     "  spawn to the end of the first block: TAVO %.2f ms, trivial %.2f ms (ratio %.2f)\n"
                     "  the first instance's own part (constructor to first block): TAVO %.2f ms, trivial %.3f ms (ratio %.0f)\n"
                     "  the host's resident memory: TAVO %.0f KiB, trivial %.0f KiB (ratio %.2f; before the instance %.0f and %.0f KiB)\n",
                     hosts, median (tavoSinceSpawn), median (trivialSinceSpawn), spawnRatio, median (tavoInstance),
                     median (trivialInstance), instanceRatio, median (tavoResident), median (trivialResident), residentRatio,
                     median (tavoResidentBefore), median (trivialResidentBefore));

        state.counters["tavo_spawn_to_ready_ms"] = median (tavoSinceSpawn);
        state.counters["trivial_spawn_to_ready_ms"] = median (trivialSinceSpawn);
        state.counters["spawn_to_ready_ratio"] = spawnRatio;
        state.counters["tavo_first_instance_ms"] = median (tavoInstance);
        state.counters["trivial_first_instance_ms"] = median (trivialInstance);
        state.counters["tavo_host_resident_KiB"] = median (tavoResident);
        state.counters["trivial_host_resident_KiB"] = median (trivialResident);
        state.counters["host_resident_ratio"] = residentRatio;
    }

    state.SetLabel ("a fresh host process with one TAVO or trivial instance, in turn");
}
BENCHMARK (freshHostWithOneInstance)->Unit (benchmark::kMillisecond)->Iterations (1);
