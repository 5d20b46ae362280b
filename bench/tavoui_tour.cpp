#include <tavoui/OnboardingOverlay.h>
#include <tavoui/TavoLookAndFeel.h>
#include <tavoui/Tour.h>

#include <benchmark/benchmark.h>

namespace
{
    using namespace tavoui;

    constexpr int ticksPerTenSeconds = 10000 / OnboardingOverlay::timerIntervalMs;

    // An editor of the shell's size with a tour open on a step that points at a panel
    struct OpenTourStep
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        TavoLookAndFeel lookAndFeel;
        juce::Component editor;
        juce::Rectangle<int> target { 700, 420, 240, 160 };
        OnboardingOverlay overlay { {} };
        juce::Image frame { juce::Image::ARGB, 1216, 800, true };

        explicit OpenTourStep (bool appCodes)
        {
            editor.setLookAndFeel (&lookAndFeel);
            editor.setSize (frame.getWidth(), frame.getHeight());
            editor.addAndMakeVisible (overlay);
            overlay.setBounds (editor.getLocalBounds());

            const auto& tour = tourCatalogue()[appCodes ? 3 : 0];
            const auto& source = tour.steps[appCodes ? 0 : 1];
            OnboardingStep step;
            step.title = source.title;
            step.text = source.text;
            step.note = source.note;
            step.showAppCodes = source.showAppCodes;
            step.targetClickable = true;
            step.targetBoundsFor = [this] (juce::Component&) { return target; };
            overlay.start ({ step, step });
        }

        ~OpenTourStep() { editor.setLookAndFeel (nullptr); }

        void paintFrame()
        {
            juce::Graphics g (frame);
            editor.paintEntireComponent (g, true);
        }
    };

    // Ten seconds of a step whose target stays put: the 100 ms checks alone, nothing repainted
    void openTourStepTenSecondsStill (benchmark::State& state)
    {
        OpenTourStep open (false);
        for (auto _ : state)
            for (int i = 0; i < ticksPerTenSeconds; ++i)
                open.overlay.timerCallback();

        state.SetLabel ("CPU time per 10 s of an open step");
    }
    BENCHMARK (openTourStepTenSecondsStill)->Unit (benchmark::kMicrosecond);

    // Ten seconds of a step whose target moves at every check: each check moves hole and card, and the editor is
    // painted again, dimming, hole, shadow and card (the codes step draws its four images too)
    void openTourStepTenSecondsMoving (benchmark::State& state)
    {
        OpenTourStep open (state.range (0) != 0);
        int dx = 0;
        for (auto _ : state)
            for (int i = 0; i < ticksPerTenSeconds; ++i)
            {
                open.target.setX (600 + (dx++ & 63));
                open.overlay.timerCallback();
                open.paintFrame();
            }

        state.SetLabel (state.range (0) != 0 ? "CPU time per 10 s, app-codes step" : "CPU time per 10 s, text step");
    }
    BENCHMARK (openTourStepTenSecondsMoving)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
}
