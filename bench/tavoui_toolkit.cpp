#include <tavoui/Icons.h>
#include <tavoui/Oklab.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
    using namespace tavoui;

    // Sixty-four dark colours, as a panel of instrument labels would ask for
    std::vector<juce::Colour> darkColours()
    {
        std::vector<juce::Colour> colours;
        for (juce::uint32 i = 0; i < 64; ++i)
            colours.emplace_back (0xff000000 | ((i * 2654435761u) & 0x5f5f5fu));
        return colours;
    }

    // A paint's call: the colour was seen before and comes from this thread's cache
    void readableTintCached (benchmark::State& state)
    {
        const auto colours = darkColours();
        for (const auto& c : colours)
            readableTint (c);

        size_t i = 0;
        for (auto _ : state)
            benchmark::DoNotOptimize (readableTint (colours[i++ & 63]));
    }
    BENCHMARK (readableTintCached)->Unit (benchmark::kNanosecond);

    // The lift itself, with its 18-step gamut search where the colour needs one
    void readableTintUncached (benchmark::State& state)
    {
        const auto colours = darkColours();
        size_t i = 0;
        for (auto _ : state)
            benchmark::DoNotOptimize (liftedTint (colours[i++ & 63]));
    }
    BENCHMARK (readableTintUncached)->Unit (benchmark::kNanosecond);

    // All 46 icons at 16 px into a 24-wide sheet, the paths already parsed and cached
    void drawIconSheetWarm (benchmark::State& state)
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        juce::Image sheet (juce::Image::ARGB, 24 * 26, 2 * 26, true);
        juce::Graphics g (sheet);
        g.setColour (juce::Colours::white);
        const auto& names = iconNames();
        const auto drawSheet = [&]
        {
            for (int i = 0; i < names.size(); ++i)
                drawIcon (g, names[i], juce::Rectangle<float> ((float) (i % 24) * 26.0f + 5.0f, (float) (i / 24) * 26.0f + 5.0f,
                                                               16.0f, 16.0f));
        };
        drawSheet();

        for (auto _ : state)
            drawSheet();

        state.counters["icons"] = (double) names.size();
    }
    BENCHMARK (drawIconSheetWarm)->Unit (benchmark::kMicrosecond);
}
