/*
 * Draws a rounded bar split into labelled segments and maps mouse positions back to them.
 * Measuring, painting and hit testing share one cached list of text widths, which segmentWidth
 * scales to the bar's current size. A press goes out through onSelect and leaves the selection as
 * it was, so the chip moves when setSelected is called. The hovered index is kept here and affects
 * the text colour alone.
 */
#include "SegmentBar.h"

#include "IconButtons.h"
#include "PanelDrawing.h"
#include "TabStrip.h"
#include "Theme.h"

#include <cmath>

namespace tavo::ux
{
    using tavoui::palette;

    SegmentBar::SegmentBar()
    {
        onPaint = [this] (juce::Graphics& g, juce::Rectangle<int> area) { paintBar (g, area); };
        onMeasure = [this] (tavoui::SizeHint hint)
        {
            return juce::Point<int> (naturalTotalWidth(), hint.height >= 1 ? hint.height : 24);
        };
    }

    SegmentBar::~SegmentBar() = default;

    // labels is public and can change without a call, so every width query compares it with the
    // copy taken at the last measurement. The copy and naturalWidths must be renewed together, or
    // widths would no longer match labels index for index.
    void SegmentBar::refreshWidths()
    {
        if (widthsValid && widthsLabels == labels)
            return;

        naturalWidths.clear();
        for (const auto& label : labels)
            naturalWidths.push_back ((int) std::ceil (tavoui::capsFont().getStringWidthFloat (label)) + 16);

        widthsLabels = labels;
        widthsValid = true;
    }

    int SegmentBar::naturalSum()
    {
        refreshWidths();
        auto sum = 0;
        for (const auto w : naturalWidths)
            sum += w;
        return sum;
    }

    int SegmentBar::naturalWidth (int index)
    {
        refreshWidths();
        return juce::isPositiveAndBelow (index, (int) naturalWidths.size()) ? naturalWidths[(size_t) index] : 0;
    }

    int SegmentBar::naturalTotalWidth()
    {
        return 4 + naturalSum();
    }

    // Shares the width inside the 2 px insets in proportion to the text widths. Natural widths of
    // 40 and 60 in a bar 204 px wide give 200 / 100 = 2, so 80 and 120. With no labels or no inner
    // width the natural width is returned unscaled, which also avoids dividing by zero.
    float SegmentBar::segmentWidth (int index)
    {
        const auto sum = naturalSum();
        const auto inner = getWidth() - 4;

        if (sum > 0 && inner > 0)
            return (float) naturalWidth (index) * (float) inner / (float) sum;

        return (float) naturalWidth (index);
    }

    float SegmentBar::segmentX (int index)
    {
        auto x = 2.0f;
        for (int i = 0; i < index; ++i)
            x += segmentWidth (i);
        return x;
    }

    // Walks the same positions as paintBar. Ranges are half open, so a shared edge belongs to the
    // segment on its right: with widths of 80 and 120, x = 82 gives index 1.
    int SegmentBar::segmentAt (juce::Point<int> position)
    {
        if (position.y < 2 || position.y >= getHeight() - 2)
            return -1;

        auto x = 2.0f;
        for (int i = 0; i < labels.size(); ++i)
        {
            const auto w = segmentWidth (i);
            if ((float) position.x >= x && (float) position.x < x + w)
                return i;
            x += w;
        }

        return -1;
    }

    void SegmentBar::setSelected (int index)
    {
        if (selected == index)
            return;

        selected = index;
        repaint();
    }

    void SegmentBar::mouseMove (const juce::MouseEvent& e)
    {
        const auto segment = segmentAt (e.getPosition());

        if (segment != hovered)
        {
            hovered = segment;
            repaint();
        }
    }

    void SegmentBar::mouseExit (const juce::MouseEvent&)
    {
        if (hovered != -1)
        {
            hovered = -1;
            repaint();
        }
    }

    void SegmentBar::mouseDown (const juce::MouseEvent& e)
    {
        if (const auto segment = segmentAt (e.getPosition()); segment >= 0)
            onSelect (segment);
    }

    void SegmentBar::paintBar (juce::Graphics& g, juce::Rectangle<int> area)
    {
        const auto bar = area.toFloat();
        g.setColour (palette[0]);
        g.fillRoundedRectangle (bar, 6.0f);

        if (outlined)
        {
            g.setColour (palette[5]);
            tavoui::strokeRoundedRectInside (g, bar, 6.0f, 1.0f);
        }

        g.setFont (tavoui::capsFont());
        auto x = 2.0f;

        for (int i = 0; i < labels.size(); ++i)
        {
            const auto w = segmentWidth (i);
            const auto segment = juce::Rectangle<float> (x, 2.0f, w, (float) getHeight() - 4.0f);
            x += w;

            juce::Colour text = palette[i == hovered ? 6 : 8];

            if (i == selected)
            {
                juce::Path chip;
                chip.addRoundedRectangle (segment, 4.0f);

                // The flat chip inverts the colours instead of using a shadow; the raised one
                // draws its shadow first so that the fill covers the middle of it.
                if (flat)
                {
                    g.setColour (palette[6]);
                    g.fillPath (chip);
                    text = palette[0];
                }
                else
                {
                    tavoui::chipShadow().drawForPath (g, chip);
                    g.setColour (palette[3]);
                    g.fillPath (chip);
                    text = palette[6];
                }
            }

            // Runs after the chip has chosen its text colour, so a selected segment is dimmed as
            // well.
            if (isSegmentEnabled && ! isSegmentEnabled (i))
                text = tavoui::scaledAlpha (text, 0.35f);

            g.setColour (text);
            g.drawFittedText (labels[i], segment.toNearestInt(), juce::Justification::centred, 1, 0.7f);
        }
    }
}
