// A preset list column listing a folder of n presets, as the preset window does when the folder is shown, and
// closing it again. The figures are milliseconds of the message thread per listing and per close.
#include <ui/library/PresetFileViewer.h>
#include <model/PresetUiController.h>

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
    // The column reads no preset: its rows show the names they are given
    struct ListOnlyController final : public PresetUiController
    {
        ListOnlyController()
            : PresetUiController (juce::File ("/nowhere/User Presets"), juce::File ("/nowhere/Factory Presets"),
                                  ".preset") {}

        juce::ValueTree getStateForPreset() override                { return {}; }
        void applyPresetState (const juce::ValueTree&) override     {}
    };

    double millisecondsSince (std::chrono::steady_clock::time_point start)
    {
        return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    }
}

static void listAndClosePresetFolder (benchmark::State& state)
{
    // per run, not for the process: the framework's shutdown list must outlive the desktop the rows are shown on
    const juce::ScopedJuceInitialiser_GUI framework;
    const auto rows = (int) state.range (0);
    ListOnlyController controller;
    double listMs = 0.0, closeMs = 0.0;

    for (auto _ : state)
    {
        auto column = std::make_unique<PresetFileViewer> (controller);
        column->setSize (200, 600);

        for (int i = 0; i < rows; ++i)
            column->files.add ("/nowhere/User Presets/Kit " + juce::String (i) + ".preset");

        auto start = std::chrono::steady_clock::now();
        column->rebuildItems();
        listMs += millisecondsSince (start);

        start = std::chrono::steady_clock::now();
        column.reset();
        closeMs += millisecondsSince (start);
    }

    const auto runs = (double) state.iterations();
    state.counters["list_ms"] = listMs / runs;
    state.counters["close_ms"] = closeMs / runs;
}

BENCHMARK (listAndClosePresetFolder)->Arg (1000)->Arg (4000)->Unit (benchmark::kMillisecond)->Iterations (3);
