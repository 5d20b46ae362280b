/*
 * Checks the colours and fonts that the toolkit's drawing rests on, without any window. The first
 * tests set the process-wide gamma and compare the palette with the unchanging base colours, each
 * restoring gamma 1 through a small guard object. The role tests then read button colours, which
 * come from that same palette. The font tests check heights and typefaces, and draw text into an
 * image to compare the weight of the two faces.
 */
#include <tavoui/Fonts.h>
#include <tavoui/Layout.h>
#include <tavoui/Theme.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
    using namespace tavoui;

    // Every test leaves the process-wide palette as it found it
    struct GammaRestorer
    {
        // Works through its destructor, so the gamma is restored even when an assertion leaves the
        // test early.
        ~GammaRestorer() { setUiGamma (1.0f); }
    };

    TEST (Palette, startsAsTheBaseColours)
    {
        // Holds only if whatever ran earlier in the process has put the gamma back to 1.
        EXPECT_EQ (getUiGamma(), 1.0f);
        EXPECT_EQ (palette, basePalette);
    }

    TEST (Palette, gammaTwoLiftsTheBackgroundAndOneRestoresItExactly)
    {
        GammaRestorer restorer;
        setUiGamma (2.0f);
        // Each channel follows 255 * (c / 255) ^ (1 / gamma). The base is 15, 15, 16: with gamma
        // 2, 15 gives 255 * 0.2425 = 61.8, so 62, and 16 gives 63.9, so 64.
        EXPECT_EQ (palette[0], juce::Colour ((juce::uint8) 62, 62, 64, (juce::uint8) 255));
        EXPECT_EQ (getUiGamma(), 2.0f);

        setUiGamma (1.0f);
        EXPECT_EQ (palette[0].getARGB(), 0xFF0F0F10u);
        // Exact equality: no rounding from the lift may remain after the way back.
        EXPECT_EQ (palette, basePalette);
    }

    TEST (Palette, gammaKeepsAlphaAndTheEndsOfEveryChannel)
    {
        GammaRestorer restorer;
        for (float gamma : { 0.4f, 0.8f, 1.6f, 2.2f, 3.0f })
        {
            setUiGamma (gamma);
            for (size_t i = 0; i < palette.size(); ++i)
            {
                EXPECT_EQ (palette[i].getAlpha(), basePalette[i].getAlpha());
                const juce::uint8 channels[][2] = { { basePalette[i].getRed(), palette[i].getRed() },
                                                    { basePalette[i].getGreen(), palette[i].getGreen() },
                                                    { basePalette[i].getBlue(), palette[i].getBlue() } };
                for (auto& [base, now] : channels)
                {
                    // 0 and 255 are fixed points of a power curve. The other channels are compared
                    // without strictness, as rounding may leave a value where it was; gammas below
                    // 1 darken and those above 1 lighten.
                    if (base == 0 || base == 255)
                        EXPECT_EQ (now, base);
                    else if (gamma > 1.0f)
                        EXPECT_GE (now, base);
                    else
                        EXPECT_LE (now, base);
                }
            }
        }
    }

    TEST (Palette, gammaThatIsNotAPositiveNumberIsIgnored)
    {
        GammaRestorer restorer;
        // Starting from 2 rather than 1 tells an ignored value apart from one that resets the
        // palette.
        setUiGamma (2.0f);
        const auto lifted = palette;

        // NaN fails every ordered comparison, so testing for "zero or less" would let it through,
        // and positive infinity passes a test for "above zero". Both need a check of their own.
        for (float bad : { 0.0f, -0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() })
        {
            setUiGamma (bad);
            EXPECT_EQ (palette, lifted) << bad;
            EXPECT_EQ (getUiGamma(), 2.0f) << bad;
        }
    }

    TEST (ButtonRoles, unknownRolesReadAsStandardControls)
    {
        struct Case { int role; int like; };
        // Covers numbers inside the used range as well as far outside it on both sides. 5 and 6
        // share the colours of 3, the rest those of 0.
        const Case cases[] = { { 5, 3 }, { 6, 3 }, { 9, 0 }, { 1, 0 }, { -1, 0 }, { 1000, 0 } };
        for (auto c : cases)
            EXPECT_EQ (buttonColours (c.role), buttonColours (c.like)) << "role " << c.role;

        EXPECT_EQ (buttonColours (2), (ButtonColours { palette[9], palette[0] }));
        EXPECT_EQ (buttonColours (4).text, palette[7]);
        // Fully transparent: role 3 has no fill of its own at rest.
        EXPECT_EQ (buttonColours (3).fill.getARGB(), 0u);
    }

    TEST (ButtonRoles, followTheGammaAtOnce)
    {
        GammaRestorer restorer;
        setUiGamma (2.0f);
        EXPECT_EQ (buttonColours (8).fill, palette[0]);
        // Guards the line above, which would also hold if the gamma had changed nothing.
        EXPECT_NE (buttonColours (8).fill, basePalette[0]);
    }

    TEST (ButtonRoles, propertiesReadTheirDefaultsUntilSet)
    {
        juce::TextButton button;
        // A button without any properties set reads as role 0 with text size 2.
        EXPECT_EQ (buttonRole (button), 0);
        EXPECT_EQ (buttonTextSize (button), 2);

        FrameRef (&button).role (4).smallText();
        EXPECT_EQ (buttonRole (button), 4);
        EXPECT_EQ (buttonTextSize (button), 3);
    }

    TEST (Fonts, sizesComeFromTheTableOnTheEmbeddedFaces)
    {
        const auto regular = font (3, false);
        EXPECT_FLOAT_EQ (regular.getHeight(), 13.2f);
        // Compares pointers, so the font must use the one shared typeface object and not an equal
        // copy.
        EXPECT_EQ (regular.getTypefacePtr(), embeddedTypeface());
        EXPECT_EQ (embeddedTypeface()->getName(), "JetBrains Mono");
        EXPECT_EQ (embeddedTypeface()->getStyle(), "Medium");

        // The bold face itself, not the medium one with the bold flag
        const auto bold = font (1, true);
        EXPECT_FLOAT_EQ (bold.getHeight(), 18.5f);
        ASSERT_NE (embeddedBoldTypeface(), nullptr);
        EXPECT_EQ (bold.getTypefacePtr(), embeddedBoldTypeface());
        EXPECT_EQ (embeddedBoldTypeface()->getStyle(), "Bold");
        EXPECT_NE (embeddedBoldTypeface(), embeddedTypeface());

        EXPECT_FLOAT_EQ (font (0, false).getHeight(), 29.0f);
        EXPECT_FLOAT_EQ (font (4, false).getHeight(), 14.5f);
        // Sizes outside the table are clamped to its ends: 99 reads like 4 and -3 like 0. The
        // heights do not fall steadily, as size 3 is smaller than size 4.
        EXPECT_FLOAT_EQ (font (99, false).getHeight(), 14.5f);
        EXPECT_FLOAT_EQ (font (-3, false).getHeight(), 29.0f);
    }

    // The share of the image's pixels that the text covers, weighted by coverage
    double inkOf (const juce::Font& f, const juce::String& text)
    {
        // A single channel image stores only coverage, which is read back as alpha. The sum is
        // divided by its largest possible value, 255 * 200 * 40, to give a share between 0 and 1.
        juce::Image image (juce::Image::SingleChannel, 200, 40, true);
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.setFont (f);
        g.drawSingleLineText (text, 4, 30);

        double sum = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                sum += image.getPixelAt (x, y).getAlpha();
        return sum / (255.0 * image.getWidth() * image.getHeight());
    }

    TEST (Fonts, embeddedFacesDrawMonospacedGlyphsAndBoldIsHeavier)
    {
        // Mixes narrow and wide letters, digits and signs, since a proportional font would give
        // "i" and "W" different widths.
        const juce::String sample ("iWm0@.|g");
        for (bool bold : { false, true })
        {
            const auto f = font (2, bold);
            const float advance = f.getStringWidthFloat ("x");
            EXPECT_GT (advance, 5.0f);
            for (auto c : sample)
                EXPECT_FLOAT_EQ (f.getStringWidthFloat (juce::String::charToString (c)), advance) << (char) c << " bold " << bold;
        }

        const double medium = inkOf (font (2, false), sample);
        const double heavy = inkOf (font (2, true), sample);
        // Makes sure that something was drawn at all, since the ratio below would mean little for
        // a blank image.
        EXPECT_GT (medium, 0.01);
        EXPECT_GT (heavy, medium * 1.15);
    }
}
