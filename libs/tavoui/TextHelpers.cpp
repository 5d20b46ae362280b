/*
 * Paints small pieces of the interface through a juce::Graphics and turns a fraction into
 * percentage text. drawPadMarks is the main path: it works out one border width, hands it to
 * drawCentreGuides as the inset and to the touch field's geometry for the edge lines, then fills
 * the shake arrows and their dot. The functions keep no state between calls, but they leave the
 * Graphics' colour changed.
 */
#include "TextHelpers.h"

#include "IconButtons.h"
#include "PanelDrawing.h"

#include <gd_touchfield/PadGeometry.h>
#include <gd_touchfield/ZoneArrow.h>

#include <algorithm>
#include <cmath>

namespace tavoui
{
    void drawCentreGuides (juce::Graphics& g, juce::Rectangle<float> area, float inset, juce::Colour colour, bool vertical,
                           bool horizontal)
    {
        // The size stops at zero when the inset takes more than half of a side, so it can't turn
        // negative.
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

    void drawPadMarks (juce::Graphics& g, juce::Rectangle<float> area, float scale, juce::Colour colour,
                       const PadMarks& marks)
    {
        if (marks.edgeSides == 0 && marks.shakeSides == 0 && ! marks.verticalGuide && ! marks.horizontalGuide)
            return;

        // The border is at least 1 px but at most 0.3 of the shorter side, and the cap wins. With
        // scale 2 and factor 3, a 100 by 40 area gets 6, while a 10 by 10 area gets 3.
        const auto border = std::min (0.3f * std::min (area.getWidth(), area.getHeight()),
                                      std::max (1.0f, scale * marks.borderFactor));

        drawCentreGuides (g, area, border, colour, marks.verticalGuide, marks.horizontalGuide);
        // The guides leave the Graphics at their fainter colour, so the full one is set again for
        // everything below.
        g.setColour (colour);

        const auto shape = gd_touchfield::padShapeFor (area, border, scale * marks.cornerFactor, marks.edgeSides);
        for (int i = 0; i < shape.count; ++i)
        {
            const auto& s = shape.segments[(size_t) i];
            juce::Path line;
            line.startNewSubPath (s[0], s[1]);
            line.lineTo (s[2], s[3]);
            g.strokePath (line, juce::PathStrokeType (shape.width[(size_t) i], juce::PathStrokeType::curved,
                                                      juce::PathStrokeType::rounded));
        }

        if (marks.shakeSides == 0)
            return;

        const auto zones = gd_touchfield::padZonesFor (area, marks.shakeSides);

        // Top, right, bottom, left: clockwise from the top
        for (const std::uint8_t side : { 1, 8, 2, 4 })
        {
            if ((marks.shakeSides & side) == 0)
                continue;

            // The index is the position of the side's bit: 1, 2, 4 and 8 give 0, 1, 2 and 3.
            const auto index = (size_t) (side == 1 ? 0 : side == 2 ? 1 : side == 4 ? 2 : 3);
            const auto points = gd_touchfield::zoneArrowTriangle (zones, side, zones.kick[index], zones.stretch[index]);
            juce::Path arm;
            arm.addTriangle (points[0][0], points[0][1], points[1][0], points[1][1], points[2][0], points[2][1]);
            g.fillPath (arm);
        }

        g.fillEllipse (juce::Rectangle<float> (2.0f * zones.dotRadius, 2.0f * zones.dotRadius)
                           .withCentre ({ zones.centreX, zones.centreY }));
    }

    juce::String formatPercent (double fraction)
    {
        // Rounding to whole hundredths of a percent comes first: 0.125 becomes 1250, then 12.5,
        // then "12.50".
        auto text = juce::String ((double) std::llround (fraction * 10000.0) / 100.0, 2);

        // Zeros go before the point: "50.00" becomes "50." and then "50", because the point
        // shields the zero in front of it.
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
