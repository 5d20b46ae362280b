/*
 * Lays out, paints and hit-tests a row of tabs. tabBounds is the single source of geometry: paint,
 * tabAt and through it the mouse handlers and tooltip all use it, so a click lands on what is
 * drawn. Two of its three layouts depend on the selected tab, so selecting another one moves the
 * tabs. Icons are used when each tab has a painter, and text otherwise.
 */
#include "TabStrip.h"

#include "PanelDrawing.h"
#include "Theme.h"

#include <cmath>

namespace tavoui
{
    namespace
    {
        constexpr int tabPadding = 24;
        constexpr int iconGap = 6;
    }

    // One shared instance, built on first use, that SegmentBar's raised chip draws with too.
    const juce::DropShadow& chipShadow()
    {
        static const juce::DropShadow shadow { juce::Colour (0x87000000), 2, { 0, 1 } };
        return shadow;
    }

    TabStrip::~TabStrip() = default;

    void TabStrip::setTabs (juce::StringArray tabNames, std::vector<IconPainter> tabIcons)
    {
        names = std::move (tabNames);
        icons = std::move (tabIcons);
        // Keeps the old selection where it still exists: index 5 with three new names becomes 2,
        // and an empty list gives 0. The inner max keeps the upper limit from falling below the
        // lower one. onTabSelected is not called.
        selected = juce::jlimit (0, std::max (names.size() - 1, 0), selected);
        repaint();
    }

    // A single empty painter puts the whole strip in text mode, which is what lets paint call
    // icons[i] unchecked. Surplus painters are ignored.
    bool TabStrip::isIconMode() const
    {
        const auto n = names.size();

        if (n < 1 || (int) icons.size() < n)
            return false;

        for (int i = 0; i < n; ++i)
            if (! icons[(size_t) i])
                return false;

        return true;
    }

    int TabStrip::textWidth (int index) const
    {
        return (int) std::ceil (capsFont().getStringWidthFloat (names[index]));
    }

    juce::Rectangle<int> TabStrip::tabBounds (int index) const
    {
        const auto n = names.size();
        const auto nn = std::max (n, 1);
        const auto h = getHeight();
        const auto tabHeight = std::max (h - 4, 0);
        // Removes the 2 px gaps, one before each tab and one after the last. Three tabs in 108 px
        // leave 100.
        const auto free = getWidth() - (2 * nn + 2);

        std::vector<int> widths ((size_t) nn, 0);

        if (! isIconMode() && sizeToText)
        {
            auto unselectedSum = 0;
            for (int i = 0; i < n; ++i)
                if (i != selected)
                {
                    widths[(size_t) i] = textWidth (i) + tabPadding;
                    unselectedSum += widths[(size_t) i];
                }

            // The selected tab takes what the others leave but is never narrower than its own
            // padded text, so long names can run past the right edge.
            if (selected >= 0 && selected < n)
                widths[(size_t) selected] = std::max (textWidth (selected) + tabPadding, free - unselectedSum);
        }
        else if (isIconMode() && ! labelEveryTab)
        {
            // Unselected icon tabs get a fixed width and the selected one takes the rest. At a
            // height of 28, c is 30; four tabs with 200 px free give the selected one 200 - 90 =
            // 110.
            const auto c = tabHeight + 6;
            for (int i = 0; i < n; ++i)
                widths[(size_t) i] = i == selected ? std::max (free - (n - 1) * c, c) : c;
        }
        else
        {
            // Equal shares, taken as differences of rounded positions so that no pixel is lost:
            // 100 px over three tabs gives 33, 33 and 34.
            const auto x = 2 + 2 * index + free * index / nn;
            const auto w = free * (index + 1) / nn - free * index / nn;
            return { x, 2, w, tabHeight };
        }

        auto x = 2;
        for (int i = 0; i < index && i < n; ++i)
            x += widths[(size_t) i] + 2;

        // In the two measured layouts an index outside the tabs yields a rectangle of zero width.
        return { x, 2, index >= 0 && index < n ? widths[(size_t) index] : 0, tabHeight };
    }

    int TabStrip::tabAt (int x) const
    {
        for (int i = 0; i < names.size(); ++i)
        {
            const auto b = tabBounds (i);
            // Widening each tab by 1 px on both sides closes the gaps. If one tab ends at 35 and
            // the next starts at 37, x = 36 fits both and the lower index wins.
            if (x >= b.getX() - 1 && x <= b.getRight() + 1)
                return i;
        }

        return -1;
    }

    void TabStrip::mouseMove (const juce::MouseEvent& e)
    {
        const auto tab = tabAt (e.x);

        if (tab != hovered)
        {
            hovered = tab;
            repaint();
        }
    }

    void TabStrip::mouseExit (const juce::MouseEvent&)
    {
        if (hovered != -1)
        {
            hovered = -1;
            repaint();
        }
    }

    void TabStrip::mouseDown (const juce::MouseEvent& e)
    {
        const auto tab = tabAt (e.x);

        if (tab < 0 || tab == selected)
            return;

        // The new selection is stored before the callback, which runs last, so a handler can
        // already read selected and tabBounds.
        selected = tab;
        repaint();
        onTabSelected (tab);
    }

    juce::String TabStrip::getTooltip()
    {
        // Tooltips stand in for names that are not drawn, so text tabs and fully labelled icon
        // tabs have none.
        if (! isIconMode() || labelEveryTab)
            return {};

        const auto tab = tabAt (getMouseXYRelative().x);
        return tab >= 0 && tab != selected ? names[tab] : juce::String();
    }

    void TabStrip::paint (juce::Graphics& g)
    {
        g.setColour (palette[0]);
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);
        g.setFont (capsFont());

        const auto iconMode = isIconMode();

        for (int i = 0; i < names.size(); ++i)
        {
            const auto bounds = tabBounds (i);
            juce::Colour content;

            if (i == selected)
            {
                juce::Path chip;
                chip.addRoundedRectangle (bounds.toFloat(), 4.0f);
                tavoui::chipShadow().drawForPath (g, chip);
                g.setColour (palette[3]);
                g.fillPath (chip);
                content = palette[6];
            }
            else
            {
                content = palette[i == hovered ? 6 : 8];
            }

            g.setColour (content);

            if (! iconMode)
            {
                g.drawText (names[i], bounds.withTrimmedLeft (4).withWidth (std::max (0, bounds.getWidth() - 8)),
                            juce::Justification::centred, true);
                continue;
            }

            const auto s = std::min (bounds.getHeight() - 6, 14);
            const auto labelWidth = textWidth (i);
            // The label is drawn only if it fits whole with 4 px to spare on each side: a 14 px
            // icon, the 6 px gap and 50 px of text need a tab at least 78 px wide. Otherwise the
            // icon is centred alone.
            const auto withLabel = (i == selected || labelEveryTab) && bounds.getWidth() - 8 >= s + iconGap + labelWidth;
            const auto contentWidth = withLabel ? s + iconGap + labelWidth : s;
            const auto left = (float) bounds.getX() + (float) (bounds.getWidth() - contentWidth) / 2.0f;
            const auto iconSquare = juce::Rectangle<float> (left, (float) bounds.getY() + (float) (bounds.getHeight() - s) / 2.0f,
                                                            (float) s, (float) s);
            icons[(size_t) i] (g, iconSquare);

            if (withLabel)
            {
                // The icon painter may have changed the context's colour, so it is set again for
                // the text.
                g.setColour (content);
                g.drawText (names[i], juce::Rectangle<float> (iconSquare.getRight() + iconGap, (float) bounds.getY(),
                                                              (float) labelWidth, (float) bounds.getHeight()),
                            juce::Justification::centredLeft, false);
            }
        }
    }
}
