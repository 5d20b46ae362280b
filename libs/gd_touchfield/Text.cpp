/*
 * Paints the value property of the widget's node as text scaled to the component's height, and
 * paints nothing while that property is missing.
 */
#include "Text.h"

#include "Progress.h"
#include "TouchFieldIds.h"

namespace gd_touchfield
{

void Text::paint (juce::Graphics& g)
{
    if (! node.hasProperty (TouchFieldIds::value))
        return;

    g.setColour (widgetColourOf (node, TouchFieldIds::colour, juce::Colours::white));
    g.setFont ((float) getHeight());
    g.drawText (node.getProperty (TouchFieldIds::value).toString(), getLocalBounds(), juce::Justification::left, true);
}

} // namespace gd_touchfield
