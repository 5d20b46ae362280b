#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tavoui
{
    // Dashed 1 px guides through the centre of the area reduced by the inset, at 30 % of the colour's alpha
    void drawCentreGuides (juce::Graphics& g, juce::Rectangle<float> area, float inset, juce::Colour colour, bool vertical,
                           bool horizontal);

    // A fraction as a percentage with at most two decimals and no trailing zeros: 0.5 gives "50", 0.12345 "12.35"
    juce::String formatPercent (double fraction);

    // The dark rounded backdrop of small overlay texts
    void paintOverlayPill (juce::Graphics& g, juce::Rectangle<float> area);
}
