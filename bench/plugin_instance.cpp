// Instance construction time and resident memory per instance. Every instance opens its peer's sockets and
// announces: run this only inside the private test network (scripts/in-private-network.sh).
#include <core/PluginProcessor.h>

#include "ProcessorEnvironment.h"

#include "ResidentMemory.h"

#include <benchmark/benchmark.h>


namespace
{
    using bench::residentKiB;

    using Environment = bench::ProcessorEnvironment;

    Environment& environment()
    {
        static Environment env;
        return env;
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
