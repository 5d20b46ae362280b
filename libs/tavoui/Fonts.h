#pragma once

#include <juce_graphics/juce_graphics.h>

namespace tavoui
{
    constexpr int fontSizeCount = 5;

    // Font heights (ascent plus descent) by size index; index 4 is larger than index 3
    constexpr float fontHeights[fontSizeCount] = { 29.0f, 18.5f, 15.8f, 13.2f, 14.5f };

    // The embedded faces, created once on first use and shared for the life of the process
    juce::Typeface::Ptr embeddedTypeface();
    juce::Typeface::Ptr embeddedBoldTypeface();

    // A font on the embedded face; size indices outside 0 to 4 are clamped into that range
    juce::Font font (int sizeIndex, bool bold);
}
