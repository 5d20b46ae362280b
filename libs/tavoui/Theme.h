#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace tavoui
{
    constexpr int paletteSize = 15;

    // The fifteen colours every widget paints with, before any gamma
    extern const std::array<juce::Colour, paletteSize> basePalette;

    // The colours in force: the base colours under the UI gamma; shared by every editor in the process, read at
    // paint time, written only by setUiGamma (message thread)
    extern std::array<juce::Colour, paletteSize> palette;

    // Stores the gamma and derives the palette from the base colours again. A gamma that is not a finite positive
    // number is ignored and leaves gamma and palette as they are. Repaints nothing.
    void setUiGamma (float gamma);
    float getUiGamma() noexcept;

    struct ButtonColours
    {
        juce::Colour fill;
        juce::Colour text;

        bool operator== (const ButtonColours& other) const noexcept { return fill == other.fill && text == other.text; }
    };

    // The colours of a button of a role, from the current palette; unknown roles are standard controls
    ButtonColours buttonColours (int role);

    int buttonRole (const juce::Component& component);
    int buttonTextSize (const juce::Component& component);
}
