#include "Theme.h"

#include "Layout.h"
#include "LayoutIds.h"

#include <cmath>

namespace tavoui
{
    const std::array<juce::Colour, paletteSize> basePalette {
        juce::Colour (0xFF0F0F10),   // 0 background
        juce::Colour (0xFF18181A),   // 1 sunken field
        juce::Colour (0xFF212124),   // 2 raised surface
        juce::Colour (0xFF2A2A2E),   // 3 raised surface, hovered
        juce::Colour (0xFF212124),   // 4 control fill
        juce::Colour (0xFF2C2C30),   // 5 line
        juce::Colour (0xFFF3F3F5),   // 6 text
        juce::Colour (0xFFE2E2E6),   // 7 secondary text
        juce::Colour (0xFFCDCDD3),   // 8 muted text
        juce::Colour (0xFFEDEDEF),   // 9 accent
        juce::Colour (0xFFE5484D),   // 10 danger
        juce::Colour (0xFF3BC9DB),   // 11 info
        juce::Colour (0xFF2885FF),   // 12 blue
        juce::Colour (0xFF3C3C42),   // 13 scroll thumb
        juce::Colour (0xFF3A3A40)    // 14 menu highlight
    };

    std::array<juce::Colour, paletteSize> palette = basePalette;

    namespace
    {
        float uiGamma = 1.0f;

        juce::uint8 correctChannel (juce::uint8 channel, float exponent)
        {
            const float x = (float) channel / 255.0f;
            // nearbyint rounds half to even in the default rounding mode
            return (juce::uint8) std::nearbyint (std::pow (x, exponent) * 255.0f);
        }
    }

    void setUiGamma (float gamma)
    {
        if (! std::isfinite (gamma) || gamma <= 0.0f)
            return;

        uiGamma = gamma;

        // Always from the base colours, so that repeated changes do not accumulate
        for (size_t i = 0; i < palette.size(); ++i)
        {
            const auto base = basePalette[i];
            if (gamma == 1.0f)
            {
                palette[i] = base;
                continue;
            }

            const float exponent = 1.0f / gamma;
            palette[i] = juce::Colour (correctChannel (base.getRed(), exponent),
                                       correctChannel (base.getGreen(), exponent),
                                       correctChannel (base.getBlue(), exponent),
                                       base.getAlpha());
        }
    }

    float getUiGamma() noexcept
    {
        return uiGamma;
    }

    ButtonColours buttonColours (int role)
    {
        const auto transparent = juce::Colour (0x00000000);

        switch (role)
        {
            case 2:  return { palette[9], palette[0] };    // primary: light pill, dark text
            case 3:  return { transparent, palette[6] };   // plain text button
            case 4:  return { transparent, palette[7] };   // quiet
            case 5:  return { transparent, palette[6] };   // danger action
            case 6:  return { transparent, palette[6] };   // info action
            case 7:  return { transparent, palette[8] };   // muted chip
            case 8:  return { palette[0], palette[6] };    // dark pill
            default: return { palette[4], palette[6] };    // standard control
        }
    }

    int buttonRole (const juce::Component& component)
    {
        return intProperty (component, ids::role, 0);
    }

    int buttonTextSize (const juce::Component& component)
    {
        return intProperty (component, ids::textSize, 2);
    }
}
