#include "TextHelpers.h"

#include "IconButtons.h"
#include "PanelDrawing.h"

#include <cmath>

namespace tavoui
{
    void drawCentreGuides (juce::Graphics& g, juce::Rectangle<float> area, float inset, juce::Colour colour, bool vertical,
                           bool horizontal)
    {
        const auto inner = juce::Rectangle<float> (area.getX() + inset, area.getY() + inset,
                                                   std::max (0.0f, area.getWidth() - 2.0f * inset),
                                                   std::max (0.0f, area.getHeight() - 2.0f * inset));
        const float dashes[] = { 3.0f, 3.0f };
        g.setColour (scaledAlpha (colour, 0.3f));

        if (vertical)
            g.drawDashedLine ({ inner.getCentreX(), inner.getY(), inner.getCentreX(), inner.getBottom() }, dashes, 2, 1.0f);

        if (horizontal)
            g.drawDashedLine ({ inner.getX(), inner.getCentreY(), inner.getRight(), inner.getCentreY() }, dashes, 2, 1.0f);
    }

    juce::String formatPercent (double fraction)
    {
        auto text = juce::String ((double) std::llround (fraction * 10000.0) / 100.0, 2);

        if (text.containsChar ('.'))
            text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");

        if (text.isEmpty() || text == "-0")
            return "0";

        return text;
    }

    void paintOverlayPill (juce::Graphics& g, juce::Rectangle<float> area)
    {
        juce::Path pill;
        pill.addRoundedRectangle (area, 6.0f);
        g.setColour (juce::Colour (0xcc0b0b0c));
        g.fillPath (pill);
        g.setColour (juce::Colour (0x10ffffff));
        strokeRoundedRectInside (g, area, 6.0f, 1.0f);
    }
}
