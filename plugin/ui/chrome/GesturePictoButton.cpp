/*
 * Paints a toggle button and words its tooltip from juce::Button's own toggle state, so icon,
 * strike and hint agree without a second flag.
 */
#include "GesturePictoButton.h"

#include <tavoui/Icons.h>
#include <tavoui/Theme.h>

GesturePictoButton::GesturePictoButton() : juce::Button ("Gesture pictos")
{
    setClickingTogglesState (true);
    setToggleState (true, juce::dontSendNotification);
}

juce::String GesturePictoButton::getTooltip()
{
    return getToggleState() ? "Hide gesture markers on the mobile app" : "Show gesture markers on the mobile app";
}

void GesturePictoButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto& palette = tavoui::palette;
    const auto bounds = getLocalBounds().toFloat();
    const auto on = getToggleState();

    if (highlighted)
    {
        g.setColour (palette[3]);
        g.fillRoundedRectangle (bounds, 6.0f);
    }

    const auto colour = ! on ? palette[8] : highlighted ? palette[6] : palette[7];
    g.setColour (colour);
    tavoui::drawIcon (g, "gesture", juce::Rectangle<float> (16.0f, 16.0f).withCentre (bounds.getCentre()));

    // The strike keeps 7.5 px from the edges: a 26 px width gives x from 7.5 to 18.5. Under 15 px
    // the clamp stops the line from running backwards.
    if (! on)
        g.drawLine (7.5f, 7.5f, 7.5f + std::max (0.0f, bounds.getWidth() - 15.0f),
                    7.5f + std::max (0.0f, bounds.getHeight() - 15.0f), 1.5f);
}
