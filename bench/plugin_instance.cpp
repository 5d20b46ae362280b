// Instance construction time and resident memory per instance, alone and against a trivial plug-in (a sine) in
// the same host process and run. Every instance opens its peer's sockets and announces: run this only inside the
// private test network (scripts/in-private-network.sh).
#include <core/PluginProcessor.h>

#include "BenchHost.h"
#include "ProcessorEnvironment.h"
#include "ResidentMemory.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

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

        std::vector<double> trivialMs, tavoMs;

        for (int i = 0; i < constructions; ++i)
        {
            trivialMs.push_back (constructionMs<bench::TrivialSineProcessor>());
            tavoMs.push_back (constructionMs<PluginProcessor>());
        }

        const auto trivial = footprintPerInstance<bench::TrivialSineProcessor> (instancesForMemory);
        const auto tavo = footprintPerInstance<PluginProcessor> (instancesForMemory);
        const auto trivialKiB = trivial.heapKiB, tavoKiB = tavo.heapKiB;
        const auto trivialTime = median (trivialMs), tavoTime = median (tavoMs);

        std::printf ("\nOne instance against a trivial plug-in, same host process and run:\n"
                     "  construction: TAVO %.3f ms, trivial %.4f ms (ratio %.0f)\n"
                     "  heap in use per instance: TAVO %.0f KiB, trivial %.1f KiB (ratio %.0f); resident per instance: "
                     "TAVO %.0f KiB, trivial %.0f KiB\n"
                     "  host's resident memory with one instance: TAVO %.0f KiB, trivial %.0f KiB (ratio %.2f; "
                     "host before any instance %.0f KiB)\n",
                     tavoTime, trivialTime, tavoTime / std::max (trivialTime, 1.0e-6), tavoKiB, trivialKiB,
                     tavoKiB / std::max (trivialKiB, 1.0), tavo.residentKiB, trivial.residentKiB, hostKiB + tavoKiB, hostKiB + trivialKiB,
                     (hostKiB + tavoKiB) / (hostKiB + trivialKiB), hostKiB);

        state.counters["tavo_construction_ms"] = tavoTime;
        state.counters["trivial_construction_ms"] = trivialTime;
        state.counters["construction_ratio"] = tavoTime / std::max (trivialTime, 1.0e-6);
        state.counters["tavo_heap_KiB"] = tavoKiB;
        state.counters["trivial_heap_KiB"] = trivialKiB;
        state.counters["tavo_resident_KiB"] = tavo.residentKiB;
        state.counters["memory_ratio"] = tavoKiB / std::max (trivialKiB, 1.0);
        state.counters["host_memory_ratio"] = (hostKiB + tavoKiB) / (hostKiB + trivialKiB);
    }

    state.SetLabel ("TAVO against a trivial sine plug-in, same host, same run");
}
BENCHMARK (instanceAgainstTrivialPlugin)->Unit (benchmark::kMillisecond)->Iterations (1);
