/*
 * Adds a switchable attention look on top of the stock icon button's painting. The flag set by
 * setAttention only affects drawing, and a repaint is requested only when it changes.
 */
#include "HelpButton.h"

#include <tavoui/Icons.h>
#include <tavoui/PanelDrawing.h>
#include <tavoui/Theme.h>

HelpButton::HelpButton() : tavoui::IconButton ("help") {}

void HelpButton::setAttention (bool shouldShow)
{
    if (attention == shouldShow)
        return;

    attention = shouldShow;
    repaint();
}

juce::Rectangle<float> HelpButton::badgeBounds (float buttonWidth)
{
    // A 26 px button gets a 5.72 px dot at x 18.78; the 5 px minimum takes over below about 22.7
    // px.
    const auto d = std::max (5.0f, 0.22f * buttonWidth);
    return { buttonWidth - d - 1.5f, 1.5f, d, d };
}

void HelpButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    tavoui::IconButton::paintButton (g, highlighted, down);

    if (! attention)
        return;

    static constexpr float corner = 6.0f;
    const auto& palette = tavoui::palette;
    const auto bounds = getLocalBounds().toFloat();

    g.setColour (palette[9].withAlpha (isOver() ? 0.45f : 0.3f));
    g.fillRoundedRectangle (bounds, corner);

    // The icon is drawn again because the tint above has just covered the base class's one.
    g.setColour (palette[6]);
    tavoui::drawIcon (g, iconName, juce::Rectangle<float> (iconSize, iconSize).withCentre (bounds.getCentre()));

    g.setColour (palette[6].withAlpha ((juce::uint8) 0xB2));
    tavoui::strokeRoundedRectInside (g, bounds, corner, 2.0f);

    const auto badge = badgeBounds (bounds.getWidth());
    // A rim 1 px wider on each side separates the dot from the face.
    g.setColour (palette[0]);
    g.fillEllipse (badge.getX() - 1.0f, 0.5f, badge.getWidth() + 2.0f, badge.getWidth() + 2.0f);
    g.setColour (palette[9]);
    g.fillEllipse (badge);
}
