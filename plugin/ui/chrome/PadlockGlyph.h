#pragma once

#include <juce_graphics/juce_graphics.h>

/** A padlock of size s: its body's top edge is at centre.y, the shackle rises above it. The glyph reaches from
    centre.y - 0.22 s - the shackle radius down to centre.y + 0.5 s. */
void drawPadlockGlyph (juce::Graphics& g, juce::Point<float> centre, float size, juce::Colour colour);
