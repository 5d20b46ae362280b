/*
 * Paints a toggle whose icon and colours follow juce::Button's toggle state; it resizes nothing
 * itself.
 */
#include "MapSizeButton.h"

#include <tavoui/Icons.h>
#include <tavoui/Theme.h>

MapSizeButton::MapSizeButton() : juce::Button ("Map full size")
{
    setClickingTogglesState (true);
    setTooltip ("The map full size (everything else hidden) / back");
}

void MapSizeButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto& palette = tavoui::palette;
    const auto bounds = getLocalBounds().toFloat();
    const auto on = getToggleState();

    if (on || highlighted)
    {
        // On wins over hover: the face stays palette[6] with the icon in palette[0], so pointing
        // at an active button changes nothing.
        g.setColour (on ? palette[6] : palette[3]);
        g.fillRoundedRectangle (bounds, 6.0f);
    }

    g.setColour (on ? palette[0] : highlighted ? palette[6] : palette[7]);
    tavoui::drawIcon (g, on ? "shrink" : "expand", juce::Rectangle<float> (16.0f, 16.0f).withCentre (bounds.getCentre()));
}
