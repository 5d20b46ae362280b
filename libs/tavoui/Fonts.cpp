/*
 * Loads the two embedded faces from memory and builds sized fonts on them. A bold request uses the
 * real bold face when it loaded and otherwise falls through to the medium face.
 */
#include "Fonts.h"

#include "TavoFonts.h"

namespace tavoui
{
    juce::Typeface::Ptr embeddedTypeface()
    {
        static const juce::Typeface::Ptr medium = juce::Typeface::createSystemTypefaceFor (
            TavoFontData::JetBrainsMonoMedium_ttf, (size_t) TavoFontData::JetBrainsMonoMedium_ttfSize);
        return medium;
    }

    juce::Typeface::Ptr embeddedBoldTypeface()
    {
        static const juce::Typeface::Ptr bold = juce::Typeface::createSystemTypefaceFor (
            TavoFontData::JetBrainsMonoBold_ttf, (size_t) TavoFontData::JetBrainsMonoBold_ttfSize);
        return bold;
    }

    juce::Font font (int sizeIndex, bool bold)
    {
        // The clamp keeps the table read in bounds: index 7 becomes 4 and gives 14.5, while -1
        // becomes 0 and gives 29.
        const float height = fontHeights[juce::jlimit (0, fontSizeCount - 1, sizeIndex)];

        if (bold)
            if (auto boldFace = embeddedBoldTypeface())
                return juce::Font (boldFace).withHeight (height);

        // Without the bold face, bold is synthesised from the medium one
        juce::Font result (embeddedTypeface());
        result.setHeight (height);
        if (bold)
            result.setBold (true);
        return result;
    }
}
