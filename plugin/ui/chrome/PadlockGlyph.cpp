/*
 * Strokes a shackle with an open bottom and then fills a rounded body whose top edge covers the
 * shackle's ends, scaling both from one size.
 */
#include "PadlockGlyph.h"

void drawPadlockGlyph (juce::Graphics& g, juce::Point<float> centre, float size, juce::Colour colour)
{
    const auto cx = centre.x, cy = centre.y, s = size;
    const auto bodyWidth = 0.72f * s;
    const auto radius = 0.31f * bodyWidth;
    // The 1.2 px floor keeps small padlocks legible: at size 7.2 the scaled width would be only
    // 0.864, so 1.2 is used.
    const auto lineWidth = std::max (0.12f * s, 1.2f);
    const auto shoulder = cy - 0.22f * s;

    juce::Path shackle;
    shackle.startNewSubPath (cx + radius, cy);
    shackle.lineTo (cx + radius, shoulder);
    // Over the top from the right side to the left: angles run clockwise from 12 o'clock
    shackle.addCentredArc (cx, shoulder, radius, radius, 0.0f, juce::MathConstants<float>::halfPi,
                           -juce::MathConstants<float>::halfPi, false);
    shackle.lineTo (cx - radius, cy);

    g.setColour (colour);
    g.strokePath (shackle, juce::PathStrokeType (lineWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.fillRoundedRectangle (cx - bodyWidth / 2.0f, cy, bodyWidth, 0.5f * s, 0.08f * s);
}
