#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace tavoui
{
    // The icon's path in units of the 24-unit grid; an unknown name gives an empty path. Message thread.
    juce::Path iconPath (const juce::String& name);

    // The names of the built-in icons, in the table's order
    const juce::StringArray& iconNames();

    // True when the icon is a filled glyph rather than a stroked outline
    bool isGlyphIcon (const juce::String& name);

    // Draws the icon in the current colour, centred in the largest square of the area
    void drawIcon (juce::Graphics& g, const juce::String& name, juce::Rectangle<float> area);

    struct DiceStyle
    {
        bool solid = false;
        juce::Colour pipColour;
    };

    // A die showing three: solid (box and pips in two colours) or cut out (pips as holes)
    void drawDiceIcon (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour, DiceStyle style);

    // An eye 16 x 10 centred in the area, struck through in red when asked
    void drawEyeGlyph (juce::Graphics& g, juce::Rectangle<float> area, bool struck,
                       std::optional<juce::Colour> colour = std::nullopt);
}
