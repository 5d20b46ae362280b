// One step of the undo history over a large playground: "Clear playground" on a playground of n instruments of
// eight pads each, then its undo and its redo as the header's buttons run them. The figures are milliseconds of
// the message thread per undo and per redo. Every instance opens its peer's sockets and announces: run this only
// inside the private test network (scripts/in-private-network.sh).
#include <core/PluginProcessor.h>
#include <gd_touchfield/TouchFieldIds.h>

#include "ProcessorEnvironment.h"

#include <benchmark/benchmark.h>

namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    constexpr int padsPerInstrument = 8;

    bench::ProcessorEnvironment& environment()
    {
        static bench::ProcessorEnvironment env;
        return env;
    }

    juce::ValueTree playgroundOf (int instruments)
    {
        juce::ValueTree plugin (ids::PLUGIN, { { ids::pluginId, 0 } });
        int mapNumber = 100;

        for (int i = 0; i < instruments; ++i)
        {
            juce::ValueTree group (ids::GROUP, { { ids::groupId, ++mapNumber }, { ids::zOrder, i } });

            for (int p = 0; p < padsPerInstrument; ++p)
                group.appendChild (juce::ValueTree (ids::PAD, { { ids::widgetId, i * padsPerInstrument + p },
                                                                { ids::zOrder, p } }), nullptr);

            juce::ValueTree pipeline (ids::PIPELINE, { { ids::pipelineId, ++mapNumber } });
            pipeline.appendChild (juce::ValueTree (ids::SOUND_SOURCE, { { ids::id, "inst_" + juce::String (i + 1) } }),
                                  nullptr);
            group.appendChild (pipeline, nullptr);
            plugin.appendChild (group, nullptr);
        }

        return plugin;
    }
}

static void undoAndRedoClearPlayground (benchmark::State& state)
{
    environment();
    const auto instruments = (int) state.range (0);
    PluginProcessor processor;
    processor.addOwnPlugin (playgroundOf (instruments));

    double undoMs = 0.0, redoMs = 0.0;

    for (auto _ : state)
    {
        processor.getUndoManager().clearUndoHistory();
        processor.clearPlayground();

        auto start = juce::Time::getMillisecondCounterHiRes();
        processor.undo();
        undoMs += juce::Time::getMillisecondCounterHiRes() - start;

        start = juce::Time::getMillisecondCounterHiRes();
        processor.redo();
        redoMs += juce::Time::getMillisecondCounterHiRes() - start;

        processor.undo();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    state.counters["undo_ms"] = undoMs / (double) state.iterations();
    state.counters["redo_ms"] = redoMs / (double) state.iterations();
    state.counters["instruments"] = instruments;
}
BENCHMARK (undoAndRedoClearPlayground)->Arg (50)->Arg (200)->Unit (benchmark::kMillisecond)->Iterations (3);
