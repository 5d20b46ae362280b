/*
 * Paints panels, tracks, chips, swatches and toggle rows in the theme's palette. framedPanel hooks
 * the panel painter into a Frame, while the others draw straight into the Graphics they are given.
 * They don't restore its colour or gradient, so a caller sets its own before drawing on. paintChip
 * and paintToggleRow draw no text but return the colour for it, which keeps text and background
 * matched.
 */
#include "PanelDrawing.h"

#include "Fonts.h"
#include "NineSlice.h"
#include "Theme.h"

namespace tavoui
{
    namespace
    {
        constexpr float panelCornerPx = 10.0f;
        constexpr float controlCornerPx = 6.0f;
        constexpr float chipCornerPx = 4.0f;

        juce::Path roundedPath (juce::Rectangle<float> area, float corner, bool roundTop, bool roundBottom)
        {
            juce::Path path;
            path.addRoundedRectangle (area.getX(), area.getY(), area.getWidth(), area.getHeight(), corner, corner,
                                      roundTop, roundTop, roundBottom, roundBottom);
            return path;
        }

        const juce::DropShadow& chipShadow()
        {
            static const juce::DropShadow shadow (juce::Colour (0x87000000), 2, { 0, 1 });
            return shadow;
        }
    }

    FrameRef framedPanel (Frame& panel)
    {
        // Replaces any painter the Frame had. The panel can be captured by reference because it
        // holds the function itself, and the skin is looked up at each paint, so a changed one
        // shows at the next repaint.
        panel.onPaint = [&panel] (juce::Graphics& g, juce::Rectangle<int> bounds)
        {
            // Hold the skin while drawing, in case the property is replaced meanwhile
            if (NineSlice::Ptr skin = NineSlice::fromComponent (panel))
                skin->draw (g, bounds, 1.0f);
            else
                paintPanelBackground (g, bounds, true, true);
        };

        return frame (panel).gap (1);
    }

    void paintPanelBackground (juce::Graphics& g, juce::Rectangle<int> area, bool roundTop, bool roundBottom)
    {
        if (area.getWidth() <= 0 || area.getHeight() <= 0)
            return;

        g.setColour (palette[1]);
        g.fillPath (roundedPath (area.toFloat(), panelCornerPx, roundTop, roundBottom));
    }

    // Draws in the colour already set. A stroke is centred on its outline, so the outline moves in
    // by half the line: a 2 px line in an area from 0 to 20 runs along 1 and 19 and covers 0 to 2
    // and 18 to 20. The corner shrinks by the same half, so that the outer edge keeps the radius
    // asked for.
    void strokeRoundedRectInside (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize, float lineWidth)
    {
        const float half = lineWidth * 0.5f;
        const juce::Rectangle<float> inner (area.getX() + half, area.getY() + half,
                                            std::max (0.0f, area.getWidth() - lineWidth),
                                            std::max (0.0f, area.getHeight() - lineWidth));
        g.drawRoundedRectangle (inner, std::max (0.0f, cornerSize - half), lineWidth);
    }

    void paintTrack (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour tint, float cornerSize, float amount,
                     bool roundTop, bool roundBottom)
    {
        const auto base = palette[1];
        // An amount of 0 gives the plain base colour and 1 the full tint at the left edge. In a
        // track 200 px wide the fade ends at 120, and the base colour goes on from there.
        const auto start = base.interpolatedWith (tint, amount);
        g.setGradientFill (juce::ColourGradient (start, area.getX(), area.getY(),
                                                 base, area.getX() + area.getWidth() * 0.6f, area.getY(), false));
        g.fillPath (roundedPath (area, cornerSize, roundTop, roundBottom));
    }

    void fillPanelBase (juce::Graphics& g, juce::Rectangle<float> area)
    {
        g.setColour (palette[0]);
        g.fillRoundedRectangle (area, controlCornerPx);
    }

    juce::Colour paintChip (juce::Graphics& g, juce::Rectangle<float> area, bool selected, bool highlighted)
    {
        // An unselected chip has no background, so only the text colour shows that it is
        // highlighted.
        if (! selected)
            return highlighted ? palette[6] : palette[8];

        juce::Path chip;
        chip.addRoundedRectangle (area, chipCornerPx);
        // Before the fill, which covers the part of the shadow under the chip.
        chipShadow().drawForPath (g, chip);
        g.setColour (palette[3]);
        g.fillPath (chip);
        return palette[6];
    }

    void fillSwatch (juce::Graphics& g, juce::Rectangle<float> area, int index, bool outlined)
    {
        // An index out of range takes the nearest entry: -3 gives entry 2, as 0 does.
        g.setColour (palette[(size_t) juce::jlimit (2, paletteSize - 1, index + 2)]);
        g.fillRoundedRectangle (area, controlCornerPx);

        if (outlined)
        {
            g.setColour (palette[6]);
            strokeRoundedRectInside (g, area, controlCornerPx, 1.5f);
        }
    }

    juce::Colour paintToggleRow (juce::Graphics& g, juce::Rectangle<float> area, bool on)
    {
        if (on)
        {
            g.setColour (palette[2]);
            g.fillRoundedRectangle (area, controlCornerPx);
        }

        // Half a pixel in, the 1 px line stays inside the area, and a radius of 5.5 follows the
        // fill's 6 px corner.
        const juce::Rectangle<float> outline (area.getX() + 0.5f, area.getY() + 0.5f,
                                              std::max (0.0f, area.getWidth() - 1.0f),
                                              std::max (0.0f, area.getHeight() - 1.0f));
        juce::Path rounded;
        rounded.addRoundedRectangle (outline, 5.5f);

        // 3 px on, 3 px off
        const float dashes[] = { 3.0f, 3.0f };
        juce::Path dashed;
        // The result is the outline of the dashes themselves, so it is filled, not stroked.
        juce::PathStrokeType (1.0f).createDashedStroke (dashed, rounded, dashes, 2);

        g.setColour (on ? palette[8] : palette[13]);
        g.fillPath (dashed);
        return on ? palette[6] : palette[8];
    }

    const juce::Font& capsFont()
    {
        // Built at the first call and kept. The extra spacing is a share of the font's height, so
        // it grows with the font.
        static const juce::Font caps = font (3, false).withExtraKerningFactor (0.08f);
        return caps;
    }

    const juce::Font& wideCapsFont()
    {
        static const juce::Font wideCaps = font (3, false).withExtraKerningFactor (0.16f);
        return wideCaps;
    }
}
