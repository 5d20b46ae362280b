#include <tavoui/Layout.h>
#include <tavoui/TavoLookAndFeel.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
    using namespace tavoui;

    // The framework's message manager and fonts, once for every benchmark
    void initialiseJuce()
    {
        static juce::ScopedJuceInitialiser_GUI juce;
    }

    // A three-level panel of 500 leaves: a column of 10 rows, each a row of 5 columns of 10 buttons and labels
    struct BigPanel
    {
        juce::Component root;
        std::vector<std::unique_ptr<juce::Component>> owned;
        TavoLookAndFeel lookAndFeel;

        BigPanel()
        {
            root.setLookAndFeel (&lookAndFeel);
            frame (root).gap (2);
            for (int r = 0; r < 10; ++r)
            {
                auto& row = make<juce::Component>();
                place (root, row);
                frame (row).row().gap (1).flush (true);

                for (int c = 0; c < 5; ++c)
                {
                    auto& column = make<juce::Component>();
                    place (row, column).minWidth (40);
                    frame (column).gap (0);

                    for (int i = 0; i < 10; ++i)
                    {
                        if (i % 2 == 0)
                        {
                            auto& button = make<juce::TextButton>();
                            button.setButtonText ("Pad " + juce::String (r * 50 + c * 10 + i));
                            place (column, button).width (fitSize).height (fixedSize (20));
                        }
                        else
                        {
                            auto& label = make<juce::Label>();
                            label.setText ("Level " + juce::String (i), juce::dontSendNotification);
                            place (column, label).height (fitSize);
                        }
                    }
                }
            }
            root.setSize (1200, 2400);
        }

        ~BigPanel() { root.setLookAndFeel (nullptr); }

        template <typename ComponentType>
        ComponentType& make()
        {
            auto component = std::make_unique<ComponentType>();
            auto& result = *component;
            owned.push_back (std::move (component));
            return result;
        }
    };

    // Microseconds for one layout of the whole panel, measuring every child anew as the engine does
    void layoutChildrenOf500ComponentPanel (benchmark::State& state)
    {
        initialiseJuce();
        BigPanel panel;
        for (auto _ : state)
            layoutChildren (panel.root);

        state.counters["leaves"] = 500;
    }
    BENCHMARK (layoutChildrenOf500ComponentPanel)->Unit (benchmark::kMicrosecond);

    // A button's text measured for the layout: every text new (the cache misses and grows), then the same text again
    void textWidthColdCache (benchmark::State& state)
    {
        initialiseJuce();
        TavoLookAndFeel lookAndFeel;
        juce::TextButton button;

        // More texts than the cache keeps, so that every lookup misses
        std::vector<juce::String> texts;
        for (int i = 0; i < 4096; ++i)
            texts.push_back ("Preset " + juce::String (i));

        size_t next = 0;
        for (auto _ : state)
        {
            button.setButtonText (texts[next]);
            next = (next + 1) % texts.size();
            benchmark::DoNotOptimize (lookAndFeel.getTextButtonWidthToFitText (button, 24));
        }
    }
    BENCHMARK (textWidthColdCache)->Unit (benchmark::kNanosecond);

    void textWidthWarmCache (benchmark::State& state)
    {
        initialiseJuce();
        TavoLookAndFeel lookAndFeel;
        juce::TextButton button;
        button.setButtonText ("Preset 12");
        lookAndFeel.getTextButtonWidthToFitText (button, 24);

        for (auto _ : state)
            benchmark::DoNotOptimize (lookAndFeel.getTextButtonWidthToFitText (button, 24));
    }
    BENCHMARK (textWidthWarmCache)->Unit (benchmark::kNanosecond);
}
