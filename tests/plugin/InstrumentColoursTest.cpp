// Instrument colours, checked against a conversion of this test's own: the published sRGB to Oklab formulas in
// double precision, the palette typed in again, and the framework's String hash spelt out.

#include <core/Identifiers.h>
#include <gd_touchfield/TouchFieldIds.h>
#include <model/InstrumentColours.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace PlaygroundModel;

namespace instrument_colours_test
{
    // The order counts: the numPaletteHues hues come first, since referenceSnap searches only that
    // many, and the four extra shades follow. The palette test compares entry by entry, so a
    // colour changed or moved in getPalette() has to be changed here too.
    constexpr juce::uint32 paletteRgb[] = { 0xfd004b, 0xfc6c00, 0xffa900, 0xfae000, 0xabfa00, 0x0fff9a, 0x00fce6,
                                            0x00dffe, 0x00acfc, 0x4f79ff, 0x955bff, 0xe400fc, 0xff04a9,
                                            0x80004f, 0xffffff, 0xc2c8d4, 0x4b5563 };

    struct Lab { double L, a, b; };

    double toLinear (int channel)
    {
        const auto c = channel / 255.0;
        // The curve has a straight foot: channel 10 is 10/255 = 0.0392 and is divided by 12.92,
        // channel 11 is 0.0431 and takes the power branch.
        return c <= 0.04045 ? c / 12.92 : std::pow ((c + 0.055) / 1.055, 2.4);
    }

    Lab referenceOklab (juce::uint32 rgb)
    {
        const auto r = toLinear ((int) (rgb >> 16) & 0xff);
        const auto g = toLinear ((int) (rgb >> 8) & 0xff);
        const auto b = toLinear ((int) rgb & 0xff);

        // The weights in each row add up to 1, so white gives three cube roots of 1; the rows
        // below then add up to about 1, 0 and 0, which is white in Oklab.
        const double lms[3] = { std::cbrt (0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b),
                                std::cbrt (0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b),
                                std::cbrt (0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b) };

        return { 0.2104542553 * lms[0] + 0.7936177850 * lms[1] - 0.0040720468 * lms[2],
                 1.9779984951 * lms[0] - 2.4285922050 * lms[1] + 0.4505937099 * lms[2],
                 0.0259040371 * lms[0] + 0.7827717662 * lms[1] - 0.8086757660 * lms[2] };
    }

    double referenceHue (juce::uint32 rgb)
    {
        const auto lab = referenceOklab (rgb);
        // atan2 answers from -pi to pi, so the turn lies between -0.5 and 0.5; a negative one is
        // moved up by a whole turn, -0.03 becoming 0.97, which puts hues on a scale from 0 to 1.
        const auto turn = std::atan2 (lab.b, lab.a) / (2.0 * juce::MathConstants<double>::pi);
        return turn < 0.0 ? turn + 1.0 : turn;
    }

    /** The nearest palette hue, and how much nearer it is than the runner-up (to skip near-ties). */
    std::pair<juce::uint32, double> referenceSnap (juce::uint32 rgb)
    {
        const auto hue = referenceHue (rgb);
        std::vector<std::pair<double, int>> distances;

        for (int i = 0; i < numPaletteHues; ++i)
        {
            const auto d = std::abs (referenceHue (paletteRgb[i]) - hue);
            // Hue is a circle, so the shorter way round counts: 0.97 and 0.05 are 0.92 apart one
            // way but 0.08 the other.
            distances.emplace_back (std::min (d, 1.0 - d), i);
        }

        // Stable, so of two equally near hues the earlier in the palette wins; the margin returned
        // is then 0 and a caller can leave the colour out.
        std::stable_sort (distances.begin(), distances.end(), [] (auto x, auto y) { return x.first < y.first; });
        return { paletteRgb[distances[0].second], distances[1].first - distances[0].first };
    }

    juce::uint32 referenceStringHash (const juce::String& text)
    {
        juce::uint32 hash = 0;

        // Goes by code point, not by byte, and the unsigned sum wraps at 32 bits. "ab" gives 97 *
        // 31 + 98 = 3105.
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            hash = hash * 31u + (juce::uint32) p.getAndAdvance();

        return hash;
    }

    juce::Colour rgb (juce::uint32 value, juce::uint8 alpha = 0xff)
    {
        return juce::Colour ((juce::uint32) alpha << 24 | value);
    }
}

using namespace instrument_colours_test;

TEST (InstrumentColours, oklabMatchesTheReferenceConversion)
{
    juce::Random random (5);

    for (int i = 0; i < 2000; ++i)
    {
        const auto value = (juce::uint32) random.nextInt (0x1000000);
        // A random alpha goes along while the reference never sees one, so this also checks that
        // transparency leaves the conversion alone.
        const auto lab = toOklab (rgb (value, (juce::uint8) random.nextInt (256)));
        const auto expected = referenceOklab (value);

        EXPECT_NEAR (lab.L, expected.L, 1e-5) << std::hex << value;
        EXPECT_NEAR (lab.a, expected.a, 1e-5) << std::hex << value;
        EXPECT_NEAR (lab.b, expected.b, 1e-5) << std::hex << value;
    }

    const auto white = toOklab (rgb (0xffffff));
    EXPECT_NEAR (white.L, 1.0, 1e-4);
    EXPECT_NEAR (white.a, 0.0, 1e-4);
}

TEST (InstrumentColours, thePaletteHuesGoRoundTheCircleInThirteenths)
{
    const auto& palette = getPalette();
    ASSERT_EQ (palette.size(), std::size (paletteRgb));

    for (size_t i = 0; i < palette.size(); ++i)
        EXPECT_EQ (palette[i].getARGB(), 0xff000000 | paletteRgb[i]) << i;

    EXPECT_NEAR (getOklabHue (palette[0]), 0.05, 0.02);
    EXPECT_NEAR (getOklabHue (palette[12]), 0.97, 0.02);

    // Starts at 1 and never pairs the last hue with the first: that step crosses the end of the
    // scale, where 0.05 - 0.97 would come out negative. The tolerance lets a step of 1/13 = 0.077
    // lie between 0.057 and 0.097.
    for (int i = 1; i < numPaletteHues; ++i)
        EXPECT_NEAR (getOklabHue (palette[(size_t) i]) - getOklabHue (palette[(size_t) i - 1]), 1.0 / 13.0, 0.02) << i;
}

TEST (InstrumentColours, snappingFindsTheNearestHueAndKeepsAlpha)
{
    struct Case { juce::uint32 argb; juce::uint32 expected; };

    const Case cases[] { { 0xffff0000, 0xfffd004b }, { 0xff0000ff, 0xff4f79ff }, { 0xffffff00, 0xfffae000 },
                         { 0x80ff0000, 0x80fd004b }, { 0xffff2d55, 0xfffd004b }, { 0x00abfa00, 0x00abfa00 } };

    for (const auto& c : cases)
        EXPECT_EQ (snapToPalette (juce::Colour (c.argb)).getARGB(), c.expected) << std::hex << c.argb;
}

TEST (InstrumentColours, snappingAgreesWithTheReferenceAndNeverAnswersTheExtraShades)
{
    int compared = 0;

    // Steps of 17 hit both 0 and 255, giving 16 levels a channel and 4096 colours.
    for (juce::uint32 r = 0; r < 256; r += 17)
    {
        for (juce::uint32 g = 0; g < 256; g += 17)
        {
            for (juce::uint32 b = 0; b < 256; b += 17)
            {
                const auto value = r << 16 | g << 8 | b;
                const auto snapped = snapToPalette (rgb (value)).getARGB() & 0xffffff;
                // An answer that is not in the palette gives the index 17, and the extra shades
                // give 13 to 16, so the one check below refuses both.
                const auto index = std::find (std::begin (paletteRgb), std::end (paletteRgb), snapped) - std::begin (paletteRgb);
                EXPECT_LT (index, numPaletteHues) << std::hex << value;

                // Greys have no meaningful hue, and a near-tie may fall either way in single precision
                const auto lab = referenceOklab (value);

                if (const auto [expected, margin] = referenceSnap (value); margin > 1e-4 && std::hypot (lab.a, lab.b) > 1e-3)
                {
                    EXPECT_EQ (snapped, expected) << std::hex << value;
                    ++compared;
                }
            }
        }
    }

    // Guards the skipping above: if its conditions let too few colours through, the test would
    // pass without having compared much.
    EXPECT_GT (compared, 3000);
}

TEST (InstrumentColours, typeColoursIgnoreCaseAndBlanks)
{
    struct Case { const char* type; std::optional<juce::uint32> expected; };

    const Case cases[] { { "KICK\n", 0xfffd004b }, { " shaker\t", 0xffe400fc }, { "perc", 0xffe400fc },
                         { "hat", 0xff0fff9a }, { "voice", 0xff80004f }, { "", std::nullopt }, { "kicks", std::nullopt } };

    for (const auto& c : cases)
    {
        const auto colour = getTypeColour (c.type);
        ASSERT_EQ (colour.has_value(), c.expected.has_value()) << c.type;

        if (colour.has_value())
            EXPECT_EQ (colour->getARGB(), *c.expected) << c.type;
    }
}

TEST (InstrumentColours, anIdColourFollowsTheStringHashOntoThePalette)
{
    for (const auto* id : { "inst_1", "inst_2", "inst_17", "a", "", "\xc3\xa9t\xc3\xa9" })
    {
        // The UTF-8 pointer is needed for the accented id, as a String made from a plain char
        // pointer expects ASCII.
        const auto text = juce::String (juce::CharPointer_UTF8 (id));
        // Only the low 16 bits of the hash choose the hue, so "a", with hash 97, lands at 97 /
        // 65535 = 0.0015. This is the framework's HSV hue; the colour made from it is then
        // snapped.
        const auto hue = (float) (referenceStringHash (text) & 0xffff) / 65535.0f;
        const auto expected = snapToPalette (juce::Colour (hue, 0.85f, 1.0f, 1.0f));

        EXPECT_EQ (colourForId (text), expected) << id;
        EXPECT_EQ (colourForId (text).getAlpha(), 0xff);
    }
}

TEST (InstrumentColours, anInstrumentsColourComesFromItsTextItsTypeOrItsId)
{
    juce::ValueTree soundSource (gd_touchfield::TouchFieldIds::SOUND_SOURCE);
    soundSource.setProperty (gd_touchfield::TouchFieldIds::id, "inst_4", nullptr);
    EXPECT_EQ (getInstrumentColour (soundSource), colourForId ("inst_4"));

    soundSource.setProperty (gd_touchfield::TouchFieldIds::type, "hat", nullptr);
    EXPECT_EQ (getInstrumentColour (soundSource).getARGB(), 0xff0fff9a);

    // The sources are added from the weakest to the strongest, the earlier ones staying in place,
    // so the check shows that the text overrides both the type and the id.
    soundSource.setProperty (LayoutIds::color, "ff4f79ff", nullptr);
    EXPECT_EQ (getInstrumentColour (soundSource).getARGB(), 0xff4f79ff);

    // An empty text counts as no colour rather than as the transparent black readColourText gives
    // for it, so the type decides again.
    soundSource.setProperty (LayoutIds::color, "", nullptr);
    EXPECT_EQ (getInstrumentColour (soundSource).getARGB(), 0xff0fff9a);
}

TEST (InstrumentColours, colourTextsReadTheirHexDigitsAndSixDigitsAreOpaque)
{
    struct Case { const char* text; juce::uint32 expected; };

    // Six digits get alpha ff; "ab" has two and stays transparent. Of more than eight digits the
    // last eight count: the ten of "11ff4f79ff" read as ff4f79ff.
    const Case cases[] { { "ff4f79ff", 0xff4f79ff }, { "80FD004B", 0x80fd004b }, { "#4f79ff", 0xff4f79ff },
                         { "12 34 56", 0xff123456 }, { "0x80fd004b", 0x80fd004b }, { "ab", 0x000000ab },
                         { "11ff4f79ff", 0xff4f79ff }, { "", 0x00000000 } };

    for (const auto& c : cases)
        EXPECT_EQ (readColourText (c.text).getARGB(), c.expected) << c.text;

    EXPECT_EQ (makeColourText (juce::Colour (0x80fd004bu)), "80fd004b");
    // Leading zeros have to stay: a transparent fd004b written without them would have six digits
    // and be read back as opaque.
    EXPECT_EQ (makeColourText (juce::Colour (0x0000004bu)), "0000004b");
    EXPECT_EQ (makeColourText (juce::Colour (0xff4f79ffu)), "ff4f79ff");
}

TEST (InstrumentColours, legacyColoursMoveOntoTheCurrentPalette)
{
    struct Case { juce::uint32 argb; std::optional<juce::uint32> expected; };

    const Case cases[] {
        { 0x80c85159, 0x80fd004b },     // a legacy pair keeps its alpha
        { 0xffa8adbb, 0xff4f79ff },
        { 0xffff2d55, 0xfffd004b },     // an older palette's colour is snapped
        { 0xff3d5afe, snapToPalette (juce::Colour (0xff3d5afeu)).getARGB() },
        { 0x40e4e8f2, 0x40c2c8d4 },     // older greys
        { 0xffa1a1aa, 0xffc2c8d4 },
        { 0xffd9ae61, snapToPalette (juce::Colour (0xffd9ae61u)).getARGB() },   // an older generator's: s 0.55, v 0.85
        { 0xfffd004b, std::nullopt },   // current colours stay
        { 0xffc2c8d4, std::nullopt },
        { 0xff123456, std::nullopt },
    };

    for (const auto& c : cases)
    {
        const auto migrated = migrateLegacyColour (juce::Colour (c.argb));
        ASSERT_EQ (migrated.has_value(), c.expected.has_value()) << std::hex << c.argb;

        if (migrated.has_value())
            EXPECT_EQ (migrated->getARGB(), *c.expected) << std::hex << c.argb;
    }

    // Palette colours must not move, or a colour migrated a second time would change again.
    for (const auto value : paletteRgb)
        EXPECT_FALSE (migrateLegacyColour (rgb (value)).has_value()) << std::hex << value;
}
