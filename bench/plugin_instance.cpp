// Instance construction time and resident memory per instance, alone and against a trivial plug-in (a sine) in
// the same host process and run. Every instance opens its peer's sockets and announces: run this only inside the
// private test network (scripts/in-private-network.sh).
#include <core/PluginProcessor.h>

#include "BenchHost.h"
#include "ProcessorEnvironment.h"
#include "ResidentMemory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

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

    /** Resident KiB that each of a few live, prepared instances of the kind adds to the process. */
    template <typename Processor>
    double residentKiBPerInstance (int instances)
    {
        const auto before = residentKiB();
        std::vector<std::unique_ptr<Processor>> live;

        for (int i = 0; i < instances; ++i)
        {
            live.push_back (std::make_unique<Processor>());
            live.back()->setPlayConfigDetails (0, 2, 48000.0, 512);
            live.back()->prepareToPlay (48000.0, 512);
        }

        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        const auto perInstance = (double) (residentKiB() - before) / instances;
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
    taken in turn) and resident memory per instance, and the host's whole resident memory with one instance of
    each (the process as it stood before any instance, plus one instance). The trivial plug-in's memory goes
    first: memory that a TAVO instance gives back stays with the process and would hide the trivial one's. */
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

        std::vector<double> trivialMs, tavoMs;

        for (int i = 0; i < constructions; ++i)
        {
            trivialMs.push_back (constructionMs<bench::TrivialSineProcessor>());
            tavoMs.push_back (constructionMs<PluginProcessor>());
        }

        const auto trivialKiB = residentKiBPerInstance<bench::TrivialSineProcessor> (instancesForMemory);
        const auto tavoKiB = residentKiBPerInstance<PluginProcessor> (instancesForMemory);
        const auto trivialTime = median (trivialMs), tavoTime = median (tavoMs);

        std::printf ("\nOne instance against a trivial plug-in, same host process and run:\n"
                     "  construction: TAVO %.3f ms, trivial %.4f ms (ratio %.0f)\n"
                     "  resident memory per instance: TAVO %.0f KiB, trivial %.0f KiB (ratio %.0f)\n"
                     "  host's resident memory with one instance: TAVO %.0f KiB, trivial %.0f KiB (ratio %.2f; "
                     "host before any instance %.0f KiB)\n",
                     tavoTime, trivialTime, tavoTime / std::max (trivialTime, 1.0e-6), tavoKiB, trivialKiB,
                     tavoKiB / std::max (trivialKiB, 1.0), hostKiB + tavoKiB, hostKiB + trivialKiB,
                     (hostKiB + tavoKiB) / (hostKiB + trivialKiB), hostKiB);

        state.counters["tavo_construction_ms"] = tavoTime;
        state.counters["trivial_construction_ms"] = trivialTime;
        state.counters["construction_ratio"] = tavoTime / std::max (trivialTime, 1.0e-6);
        state.counters["tavo_KiB"] = tavoKiB;
        state.counters["trivial_KiB"] = trivialKiB;
        state.counters["memory_ratio"] = tavoKiB / std::max (trivialKiB, 1.0);
        state.counters["host_memory_ratio"] = (hostKiB + tavoKiB) / (hostKiB + trivialKiB);
    }

    state.SetLabel ("TAVO against a trivial sine plug-in, same host, same run");
}
BENCHMARK (instanceAgainstTrivialPlugin)->Unit (benchmark::kMillisecond)->Iterations (1);
