#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <optional>
#include <vector>

/** Instrument colours: one palette of 13 hues spaced around the Oklab hue circle plus four extra shades, the
    snapping of any colour to its nearest palette hue, an instrument's default colour (from its type, else its
    id) and the mapping of older palettes onto this one. Stored colours (an instrument's `color`, a pad's
    `colour`) are eight lower-case hexadecimal digits, alpha first. Pure functions; any thread.
*/
namespace PlaygroundModel
{
    constexpr int numPaletteHues = 13;

    struct Oklab
    {
        float L = 0.0f, a = 0.0f, b = 0.0f;
    };

    /** The 17 palette colours: the hues first (0 to 12), then the extra shades. */
    const std::vector<juce::Colour>& getPalette();

    /** The published sRGB to Oklab conversion; alpha is ignored. */
    Oklab toOklab (juce::Colour colour);

    /** The Oklab hue as a fraction of a turn, in [0, 1). */
    float getOklabHue (juce::Colour colour);

    /** The palette hue nearest on the hue circle (ties to the lower index), with the input's alpha. */
    juce::Colour snapToPalette (juce::Colour colour);

    /** The colour of an instrument type ("kick", "hat"...), case and blanks aside. */
    std::optional<juce::Colour> getTypeColour (const juce::String& type);

    /** A palette colour picked by the id's hash: ids that differ only at the end often share one. */
    juce::Colour colourForId (const juce::String& id);

    /** The instrument's `color`, else its type's colour, else its id's colour. */
    juce::Colour getInstrumentColour (const juce::ValueTree& soundSource);

    /** The replacement of a colour from an older palette; nothing for a current colour. */
    std::optional<juce::Colour> migrateLegacyColour (juce::Colour colour);

    /** Reads a stored colour: its hexadecimal digits in order, other characters skipped; the last eight count.
        Six digits are an opaque RRGGBB. */
    juce::Colour readColourText (const juce::String& text);

    /** Eight lower-case hexadecimal digits, alpha first. */
    juce::String makeColourText (juce::Colour colour);
}
