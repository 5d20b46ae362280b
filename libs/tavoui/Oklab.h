#pragma once

#include <juce_graphics/juce_graphics.h>

namespace tavoui
{
    struct Oklab
    {
        float L = 0.0f, a = 0.0f, b = 0.0f;
    };

    // The published sRGB to OKLab conversion in single precision; alpha is ignored. Any thread.
    Oklab toOklab (juce::Colour colour);

    // True when the OKLab colour lies inside the sRGB gamut, within 0.0001 of its edges
    bool inSrgbGamut (float L, float a, float b);

    // The colour of an OKLab triple, each linear channel clamped into the gamut
    juce::Colour fromOklab (float L, float a, float b, juce::uint8 alpha);

    // A text or mark colour for a user colour that stays legible on the dark palette: dark colours are lifted
    // towards OKLab lightness 0.65 keeping their hue and as much chroma as sRGB allows. Cached per thread.
    juce::Colour readableTint (juce::Colour colour);

    // The lift itself, without the cache
    juce::Colour liftedTint (juce::Colour colour);
}
