/*
 * Turns an instrument's stored text, type or id into one colour, and moves colours of earlier
 * palettes onto the present one. Snapping compares hues alone: paletteHues() caches the hues of
 * the first 13 entries of getPalette(), and both use the same index. The lookup tables hold bare
 * RRGGBB values, so a colour loses its alpha in colourRgb() before it is looked up and gets it
 * back in rgbWithAlphaOf(). The palette and its hues are built on first use, so callers need no
 * set-up.
 */
#include "InstrumentColours.h"

#include <tavoui/Oklab.h>

#include <core/Identifiers.h>
#include <gd_touchfield/TouchFieldIds.h>
#include <model/SampleNames.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace PlaygroundModel
{
namespace
{
    constexpr juce::uint32 opaqueAlpha = 0xff000000;
    constexpr juce::uint32 rgbMask = 0x00ffffff;
    constexpr int rrggbbDigits = 6;

    // An older generator made every colour at this saturation and brightness; within this much it is one of its
    constexpr float legacySaturation = 0.55f;
    constexpr float legacyBrightness = 0.85f;
    // About three steps of an 8-bit channel. A brightness of 0.85 is 216.75 of 255, so it can only
    // be held as a whole value such as 217, which reads back as 0.851.
    constexpr float legacyTolerance = 0.012f;

    // colourForId: the saturation and brightness its hue is made with, and the hash bits that choose the hue
    constexpr float idColourSaturation = 0.85f;
    constexpr float idColourBrightness = 1.0f;
    constexpr juce::uint32 idHueBits = 0xffff;

    constexpr juce::uint32 legacyGreys[] = { 0xe4e8f2, 0xa1a1aa };
    constexpr juce::uint32 currentGrey = 0xc2c8d4;

    constexpr juce::uint32 olderPaletteColours[] = {
        0xff2d55, 0xff7a00, 0xffd60a, 0xa6ff00, 0x00ff85, 0x00e5ff, 0x3d5afe, 0xb04bff, 0xff2bd6, 0xff5fa2,
        0xe5484d, 0xe5a23c, 0xe5d13c, 0x5bbf5b, 0x3bc9db, 0x2563eb, 0x8b5cf6, 0xd946b0, 0xec4899
    };

    juce::uint32 colourRgb (juce::Colour colour)
    {
        return colour.getARGB() & rgbMask;
    }

    juce::Colour rgbWithAlphaOf (juce::uint32 rgb, juce::Colour alphaFrom)
    {
        return juce::Colour ((juce::uint32) alphaFrom.getAlpha() << 24 | (rgb & rgbMask));
    }

    // Exact replacements that the tolerance test in migrateLegacyColour() would miss: 0xc85159 has
    // a saturation of 119 / 200 = 0.595 and a brightness of 200 / 255 = 0.784, both too far off.
    const std::map<juce::uint32, juce::uint32>& legacyPairs()
    {
        static const std::map<juce::uint32, juce::uint32> pairs {
            { 0xc85159, 0xfd004b }, { 0xc88051, 0xfae000 }, { 0xc8b051, 0xfc6c00 }, { 0x96c851, 0x00dffe },
            { 0x51c87d, 0x00acfc }, { 0x51bcc8, 0x0fff9a }, { 0x5159c8, 0xff04a9 }, { 0x9651c8, 0xe400fc },
            { 0xc851a0, 0xffa900 }, { 0xa8adbb, 0x4f79ff }
        };
        return pairs;
    }

    const std::array<float, numPaletteHues>& paletteHues()
    {
        static const auto hues = []
        {
            std::array<float, numPaletteHues> made {};

            for (int i = 0; i < numPaletteHues; ++i)
                made[(size_t) i] = getOklabHue (getPalette()[(size_t) i]);

            return made;
        }();

        return hues;
    }
}

const std::vector<juce::Colour>& getPalette()
{
    static const std::vector<juce::Colour> palette = []
    {
        std::vector<juce::Colour> made;

        // The first numPaletteHues entries must stay the hues, because paletteHues() reads them by
        // index. The shades after them are never snapped to.
        for (const auto rgb : { 0xfd004bu, 0xfc6c00u, 0xffa900u, 0xfae000u, 0xabfa00u, 0x0fff9au, 0x00fce6u, 0x00dffeu,
                                0x00acfcu, 0x4f79ffu, 0x955bffu, 0xe400fcu, 0xff04a9u,
                                0x80004fu, 0xffffffu, 0xc2c8d4u, 0x4b5563u })
            made.emplace_back (opaqueAlpha | rgb);

        return made;
    }();

    return palette;
}

Oklab toOklab (juce::Colour colour)
{
    const auto lab = tavoui::toOklab (colour);
    return { lab.L, lab.a, lab.b };
}

float getOklabHue (juce::Colour colour)
{
    const auto lab = toOklab (colour);
    auto hue = std::atan2 (lab.b, lab.a) / juce::MathConstants<float>::twoPi;

    // atan2 gives -0.5 to 0.5 of a turn, so the negative half is moved up: a = 0 with b below 0
    // goes from -0.25 to 0.75.
    if (lab.b < 0.0f)
        hue += 1.0f;

    // atan2 of a tiny negative b is -0 or rounds to a whole turn: the range is [0, 1)
    return hue >= 1.0f ? 0.0f : hue;
}

juce::Colour snapToPalette (juce::Colour colour)
{
    const auto hue = getOklabHue (colour);
    const auto& hues = paletteHues();
    auto best = 0;
    auto bestDistance = 2.0f;

    for (int i = 0; i < numPaletteHues; ++i)
    {
        const auto d = std::abs (hues[(size_t) i] - hue);

        // Takes the shorter way round the circle: hues 0.98 and 0.03 differ by 0.95 but lie only
        // 0.05 apart.
        if (const auto distance = std::min (d, 1.0f - d); distance < bestDistance)
        {
            best = i;
            bestDistance = distance;
        }
    }

    return rgbWithAlphaOf (colourRgb (getPalette()[(size_t) best]), colour);
}

std::optional<juce::Colour> getTypeColour (const juce::String& type)
{
    static const std::map<juce::String, juce::uint32> typeColours {
        { "kick", 0xfd004b }, { "snare", 0xfc6c00 }, { "clap", 0xffa900 }, { "tom", 0xfae000 },
        { "hat", 0x0fff9a }, { "ride", 0x00dffe }, { "cymbal", 0x00acfc }, { "fx", 0x4f79ff },
        { "bits", 0x955bff }, { "perc", 0xe400fc }, { "shaker", 0xe400fc }, { "bass", 0xff04a9 },
        { "chord", 0xabfa00 }, { "lead", 0x00fce6 }, { "voice", 0x80004f }
    };

    const auto found = typeColours.find (toSingleLine (type));

    if (found == typeColours.end())
        return std::nullopt;

    return juce::Colour (opaqueAlpha | found->second);
}

// The low 16 bits of the hash become an HSB hue from 0 to 1, which is then snapped by its Oklab
// hue. Changing the mask or the two constants can recolour instruments that have neither a stored
// colour nor a listed type.
juce::Colour colourForId (const juce::String& id)
{
    const auto bits = (juce::uint32) id.hashCode() & idHueBits;
    return snapToPalette (juce::Colour ((float) bits / (float) idHueBits, idColourSaturation, idColourBrightness, 1.0f));
}

juce::Colour getInstrumentColour (const juce::ValueTree& soundSource)
{
    if (const auto text = soundSource.getProperty (LayoutIds::color).toString(); text.isNotEmpty())
        return readColourText (text);

    if (const auto typeColour = getTypeColour (soundSource.getProperty (gd_touchfield::TouchFieldIds::type).toString()))
        return *typeColour;

    return colourForId (soundSource.getProperty (gd_touchfield::TouchFieldIds::id).toString());
}

// Exact matches are tried before the tolerance test. Each result is a palette colour with the
// input's alpha, and no palette colour passes any of these tests, so migrating a second time
// changes nothing.
std::optional<juce::Colour> migrateLegacyColour (juce::Colour colour)
{
    const auto rgb = colourRgb (colour);

    if (const auto found = legacyPairs().find (rgb); found != legacyPairs().end())
        return rgbWithAlphaOf (found->second, colour);

    if (std::find (std::begin (olderPaletteColours), std::end (olderPaletteColours), rgb) != std::end (olderPaletteColours))
        return snapToPalette (colour);

    if (std::find (std::begin (legacyGreys), std::end (legacyGreys), rgb) != std::end (legacyGreys))
        return rgbWithAlphaOf (currentGrey, colour);

    const auto high = (float) std::max ({ colour.getRed(), colour.getGreen(), colour.getBlue() });
    const auto low = (float) std::min ({ colour.getRed(), colour.getGreen(), colour.getBlue() });
    // Black would divide by zero, so it counts as saturation 0. A generated (217, 98, 98) gives
    // 119 / 217 = 0.548 and a brightness of 0.851, and is snapped below.
    const auto saturation = high > 0.0f ? (high - low) / high : 0.0f;
    const auto brightness = high / 255.0f;

    if (std::abs (saturation - legacySaturation) <= legacyTolerance && std::abs (brightness - legacyBrightness) <= legacyTolerance)
        return snapToPalette (colour);

    return std::nullopt;
}

juce::Colour readColourText (const juce::String& text)
{
    juce::uint32 value = 0;
    int digits = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        if (const auto digit = juce::CharacterFunctions::getHexDigitValue (p.getAndAdvance()); digit >= 0)
        {
            // Eight digits fill the 32 bits, so a ninth pushes the first one out. In "#ff8800" the
            // "#" is skipped and six digits remain, which become 0xffff8800 below.
            value = (value << 4) | (juce::uint32) digit;
            ++digits;
        }
    }

    // A hand-written RRGGBB means a visible colour, not one with alpha 0
    return juce::Colour (digits == rrggbbDigits ? (opaqueAlpha | value) : value);
}

juce::String makeColourText (juce::Colour colour)
{
    // toHexString() drops leading zeros: 0x00ff8800 would be written as "ff8800", which
    // readColourText() takes for an opaque RRGGBB. The padding keeps the alpha.
    return juce::String::toHexString ((int) colour.getARGB()).paddedLeft ('0', 8);
}
}
