// What an instance's start costs beside a folder tree that runs deep: the sample index's start over a saved index
// whose one sample lies N folders down in "Imported Samples" (it walks down to see that the index covers that
// folder), and the preset list's walk over "User Presets" with one preset N folders down. Both run on the host's
// message thread as each instance is made.
#include <model/PresetUiController.h>
#include <model/SampleIndex.h>

#include <benchmark/benchmark.h>

namespace
{
    juce::File deepFolderBelow (const juce::File& top, int depth)
    {
        auto deep = top;

        for (int level = 0; level < depth; ++level)
            deep = deep.getChildFile ("d");

        deep.createDirectory();
        return deep;
    }

    struct DeepTree
    {
        explicit DeepTree (int depth)
        {
            root.deleteRecursively();
            library.createDirectory();
            factorySamples.createDirectory();
            factoryPresets.createDirectory();

            const auto kick = deepFolderBelow (imported, depth).getChildFile ("Kick.wav");
            kick.replaceWithText ("x");
            library.getChildFile ("sampleIndex.txt").replaceWithText (kick.getFullPathName());

            deepFolderBelow (userPresets, depth).getChildFile ("Deep.preset")
                .replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TAVO/>\n");
        }

        ~DeepTree() { root.deleteRecursively(); }

        const juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                    .getChildFile ("tavo-bench-deep-folders");
        const juce::File library = root.getChildFile ("app");
        const juce::File imported = library.getChildFile ("Imported Samples");
        const juce::File factorySamples = root.getChildFile ("Factory Samples");
        const juce::File userPresets = root.getChildFile ("User Presets");
        const juce::File factoryPresets = root.getChildFile ("Factory Presets");
    };

    struct ListingOnly final : public PresetUiController
    {
        using PresetUiController::PresetUiController;

        juce::ValueTree getStateForPreset() override            { return {}; }
        void applyPresetState (const juce::ValueTree&) override {}
    };

    void sampleIndexStart (benchmark::State& state)
    {
        juce::ScopedJuceInitialiser_GUI juce;
        const DeepTree tree ((int) state.range (0));
        const juce::StringArray bases { tree.factorySamples.getFullPathName(), tree.imported.getFullPathName() };

        for (auto _ : state)
        {
            tavo::SampleIndex index (tree.library, bases);
            benchmark::DoNotOptimize (index.getEntries().size());
        }
    }

    void presetListing (benchmark::State& state)
    {
        juce::ScopedJuceInitialiser_GUI juce;
        const DeepTree tree ((int) state.range (0));

        for (auto _ : state)
        {
            ListingOnly controller (tree.userPresets, tree.factoryPresets, ".preset");
            benchmark::DoNotOptimize (controller.getPresets().size());
        }
    }
}

BENCHMARK (sampleIndexStart)->Arg (100)->Arg (300)->Arg (1000)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (presetListing)->Arg (100)->Arg (300)->Arg (1000)->Unit (benchmark::kMillisecond)->UseRealTime();
