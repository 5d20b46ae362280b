/*
 * Paints a ring from the properties of its map node, read afresh on each paint: first the full
 * background ellipse, then the arc for the current value over it.
 */
#include "Progress.h"

#include "TouchFieldIds.h"

#include <cmath>

namespace gd_touchfield
{

juce::Colour widgetColourOf (const juce::ValueTree& node, const juce::Identifier& property, juce::Colour fallback)
{
    if (! node.hasProperty (property))
        return fallback;

    // The cast keeps the low 32 bits, so "ffff0000" is opaque red.
    return juce::Colour ((juce::uint32) node.getProperty (property).toString().getHexValue64());
}

void Progress::paint (juce::Graphics& g)
{
    namespace ids = TouchFieldIds;

    const auto number = [this] (const juce::Identifier& property, double fallback)
    {
        const auto value = (double) node.getProperty (property, fallback);
        // An infinity or NaN would otherwise spread into the ring's geometry.
        return std::isfinite (value) ? value : fallback;
    };

    const auto t = std::max ((float) number (ids::thickness, defaultThickness) * getMapScale(), 1.0f);
    // A stroke is centred on its outline, so half the thickness stays free on each side: width 100
    // with t 4 gives a ring 96 wide at 2.
    const auto inset = t / 2.0f;
    const juce::Rectangle<float> ring (inset, inset, std::max ((float) getWidth() - t, 0.0f), std::max ((float) getHeight() - t, 0.0f));

    g.setColour (widgetColourOf (node, ids::bgColour, juce::Colours::transparentBlack));
    g.drawEllipse (ring, t);

    // A max of 0 or below, or a value that is no number, has no sweep: the background alone shows
    const auto max = number (ids::max, 1.0);
    const auto value = number (ids::value, 0.0);

    if (max <= 0.0)
        return;

    // Clamped to one turn either way: 0.25 of 1 sweeps a quarter, and a negative value runs
    // anticlockwise.
    const auto sweep = (float) (juce::jlimit (-1.0, 1.0, value / max) * juce::MathConstants<double>::twoPi);

    juce::Path arc;
    arc.addCentredArc (ring.getWidth() / 2.0f + inset, ring.getHeight() / 2.0f + inset,
                       ring.getWidth() / 2.0f, ring.getHeight() / 2.0f, 0.0f, 0.0f, sweep, true);

    g.setColour (widgetColourOf (node, ids::colour, juce::Colours::white));
    g.strokePath (arc, juce::PathStrokeType (t, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

} // namespace gd_touchfield
