#pragma once

#include "Frame.h"

namespace tavoui
{
    // Gives the Frame the panel painter (its skin, else the default panel background) and makes it a column with
    // 4 px gaps and margins
    FrameRef framedPanel (Frame& panel);

    // The default panel: palette entry 1 with 10 px corners, top and bottom corners rounded as asked
    void paintPanelBackground (juce::Graphics& g, juce::Rectangle<int> area, bool roundTop, bool roundBottom);

    // Strokes a rounded rectangle whose line stays inside the area
    void strokeRoundedRectInside (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize, float lineWidth);

    // A panel tinted from the left: the tint (by amount) fades into the base colour at 60% of the width
    void paintTrack (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour tint, float cornerSize, float amount,
                     bool roundTop, bool roundBottom);

    void fillPanelBase (juce::Graphics& g, juce::Rectangle<float> area);

    // Draws a selected chip; returns the colour to draw the chip's text in
    juce::Colour paintChip (juce::Graphics& g, juce::Rectangle<float> area, bool selected, bool highlighted);

    // A swatch in palette entry index + 2 (index 0 to 12)
    void fillSwatch (juce::Graphics& g, juce::Rectangle<float> area, int index, bool outlined);

    // A row with a dashed outline, filled when on; returns the colour to draw its text in
    juce::Colour paintToggleRow (juce::Graphics& g, juce::Rectangle<float> area, bool on);

    // Fonts for labels in capitals
    const juce::Font& capsFont();
    const juce::Font& wideCapsFont();
}
