#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace tavoui
{
    // One step of a guided tour as the help section lists it. The editor shell resolves the target (0 none, else an
    // editor element 1 to 20) and the ending condition (0 "Next", else a condition 1 to 5).
    struct TourStep
    {
        juce::String text;
        int target = 0;
        int wait = 0;
        bool showAppCodes = false;
        juce::String title;   // empty: the tour's title
        juce::String note;    // shown under the text beside a Wi-Fi icon
    };

    struct Tour
    {
        juce::String title;
        juce::String description;
        std::vector<TourStep> steps;
    };

    // The five tours with their fixed texts, built once on first use
    const std::vector<Tour>& tourCatalogue();
}
