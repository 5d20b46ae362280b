#pragma once

#include <juce_graphics/juce_graphics.h>

namespace tavoui
{
    // The fixed colours of the in-editor windows, independent of the palette and the UI gamma; the preset
    // browser's own widgets use them too
    namespace WindowColours
    {
        constexpr juce::uint32 field         = 0xFF141414;
        constexpr juce::uint32 shade         = 0xFF141414;
        constexpr juce::uint32 background    = 0xFF222222;
        constexpr juce::uint32 border        = 0xFF404040;
        constexpr juce::uint32 text          = 0xFFFFFFFF;
        constexpr juce::uint32 secondaryText = 0xFFB0B0B0;
        constexpr juce::uint32 mutedText     = 0xFF7F7F7F;
        constexpr juce::uint32 disabledText  = 0xFF595959;
        constexpr juce::uint32 scrollThumb   = 0xFF8D8D8D;
        constexpr juce::uint32 primary       = 0xFF2563EB;
        constexpr juce::uint32 danger        = 0xFFC2453B;
    }
}
