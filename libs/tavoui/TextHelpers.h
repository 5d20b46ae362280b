#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace tavoui
{
    // Dashed 1 px guides through the centre of the area reduced by the inset, at 30 % of the colour's alpha
    void drawCentreGuides (juce::Graphics& g, juce::Rectangle<float> area, float inset, juce::Colour colour, bool vertical,
                           bool horizontal);

    // What drawPadMarks draws of a pad: its edge marks and shake pictogram (side bits top 1, bottom 2, left 4,
    // right 8) and its centre guides. The factors are multiplied by the drawing scale.
    struct PadMarks
    {
        std::uint8_t edgeSides = 0;
        std::uint8_t shakeSides = 0;
        bool verticalGuide = false;
        bool horizontalGuide = false;
        float borderFactor = 0.0f;
        float cornerFactor = 0.0f;
    };

    // A pad's gesture marks as the touch field shows them, drawn into the area in one colour
    void drawPadMarks (juce::Graphics& g, juce::Rectangle<float> area, float scale, juce::Colour colour,
                       const PadMarks& marks);

    // A fraction as a percentage with at most two decimals and no trailing zeros: 0.5 gives "50", 0.12345 "12.35"
    juce::String formatPercent (double fraction);

    // The dark rounded backdrop of small overlay texts
    void paintOverlayPill (juce::Graphics& g, juce::Rectangle<float> area);
}
