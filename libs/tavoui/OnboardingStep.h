#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tavoui
{
    class OnboardingOverlay;

    // One step of a running tour, as the overlay shows it (OnboardingOverlay::Step)
    struct OnboardingStep
    {
        juce::String title, text;
        int autoAdvance = 0;   // 0: ends with "Next"; 1: ends by itself when its condition holds
        int targetKind = 0;    // without target functions: 0 none; 1 to 3 the overlay's context components
        int waitKind = 0;      // without isDone: 0 never; 1 the context condition; 2 the context button clicked
        bool showAppCodes = false;
        juce::Rectangle<int> targetBounds;   // in overlay coordinates, kept by the overlay
        juce::String nextText;               // empty: "Next", or "Finish" on the last step
        bool showSkip = true;
        std::function<juce::Array<juce::Component*>()> targetComponents;
        std::function<juce::Rectangle<int> (juce::Component&)> targetBoundsFor;   // before targetComponents
        std::function<bool()> isDone;                                            // before waitKind
        std::function<void (OnboardingOverlay&)> onEnter;
        bool checkDoneOnEnter = false;
        bool targetClickable = false;
        juce::String note;

        bool isNextStep() const noexcept { return autoAdvance == 0; }
    };
}
