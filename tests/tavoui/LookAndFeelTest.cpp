/*
 * Draws through TavoLookAndFeel into small black images held in memory and judges the result by
 * its pixels, so no window is needed. The fixture owns one look-and-feel and one button. A test
 * gives the button a role through FrameRef and a state through its own setters, renders its
 * background or its text, and compares pixels with palette entries. Black is the ground
 * throughout, so a pixel that is still black was not painted. The palette and its gamma are shared
 * by the whole process, which is why the fixture resets the gamma when it goes. Further tests
 * cover the text width cache, the set of live instances and the embedded typeface.
 */
#include <tavoui/Fonts.h>
#include <tavoui/Layout.h>
#include <tavoui/LayoutIds.h>
#include <tavoui/PanelDrawing.h>
#include <tavoui/TavoLookAndFeel.h>
#include <tavoui/Theme.h>

#include <gtest/gtest.h>

namespace
{
    using namespace tavoui;

    const juce::Colour black (0xFF000000);

    // RGB images have no alpha channel, so translucent paint is stored already blended with black
    // and can be compared as an opaque colour.
    juce::Image blackImage (int w, int h)
    {
        juce::Image image (juce::Image::RGB, w, h, true);
        juce::Graphics (image).fillAll (black);
        return image;
    }

    // A colour laid over black at an alpha, as the renderer blends it
    juce::Colour overBlack (juce::Colour c, float alpha)
    {
        return black.overlaidWith (c.withAlpha (alpha));
    }

    // The channel getters return unsigned bytes, which are promoted to int before the subtraction,
    // so a negative difference reaches std::abs intact. Alpha is not compared. The default
    // tolerance of 1 absorbs rounding in the blend.
    bool near (juce::Colour a, juce::Colour b, int tolerance = 1)
    {
        return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
            && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
    }

    // Members are destroyed in reverse order, so the button goes before the look-and-feel it was
    // given. Keep them declared this way round.
    struct LookAndFeelTest : testing::Test
    {
        TavoLookAndFeel lookAndFeel;
        juce::TextButton button { "Play" };

        LookAndFeelTest()
        {
            button.setLookAndFeel (&lookAndFeel);
            button.setSize (60, 24);
        }

        ~LookAndFeelTest() override
        {
            // JUCE expects no component to still use a look-and-feel when that is destroyed. The
            // destructor also runs after a failed assertion, so a test that changed the gamma
            // cannot pass it on to the next one.
            button.setLookAndFeel (nullptr);
            setUiGamma (1.0f);
        }

        // The image has the button's initial size of 60 by 24. A test that resizes the button must
        // not rely on this helper to follow; text() does follow, as it asks the button for its
        // size.
        juce::Image background (juce::Colour frameworkColour, bool highlighted, bool down)
        {
            auto image = blackImage (60, 24);
            juce::Graphics g (image);
            lookAndFeel.drawButtonBackground (g, button, frameworkColour, highlighted, down);
            return image;
        }

        juce::Image text (bool highlighted = false)
        {
            auto image = blackImage (button.getWidth(), button.getHeight());
            juce::Graphics g (image);
            lookAndFeel.drawButtonText (g, button, highlighted, false);
            return image;
        }
    };

    struct BackgroundCase
    {
        const char* name;
        int role;
        bool enabled, toggled, highlighted, down;
        juce::uint32 frameworkColour;
        // A function rather than a colour, so the palette is read when the row is checked and not
        // when the table is built.
        std::function<juce::Colour()> expected;   // the centre pixel over black
    };

    TEST_F (LookAndFeelTest, buttonBackgroundsFollowTheirRoles)
    {
        // The framework colour matters only to some roles. For role 0, channel 0x21 (33) becomes
        // 0x31 (49) when hovered and 0x3F (63) when pressed. Roles 8 and 42 are handed 0xFF777777,
        // which differs from what they expect, so a pass shows that their fill comes from the
        // palette. The pressed row of role 3 is also highlighted, and the pressed wash of 0.16 has
        // to win over the hovered one.
        const BackgroundCase cases[] = {
            { "role 3 idle paints nothing", 3, true, false, false, false, 0xFF212124, [] { return black; } },
            { "role 3 hovered washes", 3, true, false, true, false, 0xFF212124, [] { return overBlack (palette[6], 0.08f); } },
            { "role 3 pressed washes twice as much", 3, true, false, true, true, 0xFF212124, [] { return overBlack (palette[6], 0.16f); } },
            { "role 0 pressed lifts the framework colour", 0, true, false, false, true, 0xFF212124, [] { return juce::Colour (0xFF3F3F42); } },
            { "role 0 hovered lifts it less", 0, true, false, true, false, 0xFF212124, [] { return juce::Colour (0xFF313134); } },
            { "disabled role 1 paints nothing", 1, false, false, true, false, 0xFF212124, [] { return black; } },
            { "role 2 toggled is the accent", 2, true, true, false, false, 0xFF212124, [] { return palette[9]; } },
            { "role 8 is a dark pill", 8, true, false, false, false, 0xFF777777, [] { return palette[0]; } },
            { "unknown role 42 is a standard control", 42, true, false, false, false, 0xFF777777, [] { return palette[4]; } },
        };

        for (const auto& c : cases)
        {
            // One button serves all rows, so each row sets role, enablement and toggle again;
            // otherwise the state of the row before would leak into it.
            FrameRef (&button).role (c.role);
            button.setEnabled (c.enabled);
            button.setToggleState (c.toggled, juce::dontSendNotification);

            // The centre lies far from the rounded corners, and no text is drawn here, so this
            // pixel holds the plain fill.
            const auto pixel = background (juce::Colour (c.frameworkColour), c.highlighted, c.down).getPixelAt (30, 12);
            EXPECT_TRUE (near (pixel, c.expected())) << c.name << ": " << pixel.toDisplayString (false);
        }
    }

    // The most covered pixel of the text: the text colour itself
    juce::Colour brightestPixel (const juce::Image& image)
    {
        // Starting from black means that an image without ink gives black. The comparison is
        // strict, so the first of several equally bright pixels is kept.
        juce::Colour best = black;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getPerceivedBrightness() > best.getPerceivedBrightness())
                    best = image.getPixelAt (x, y);
        return best;
    }

    // Smallest rectangle around every pixel that is not exactly black, or an empty one if nothing
    // was drawn. The faintest anti-aliased edge counts as ink. Ink at (3, 5) and (6, 9) alone
    // would give x 3, y 5, width 4 and height 5.
    juce::Rectangle<int> inkBounds (const juce::Image& image)
    {
        juce::Rectangle<int> bounds;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y) != black)
                    bounds = bounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : bounds.getUnion ({ x, y, 1, 1 });
        return bounds;
    }

    TEST_F (LookAndFeelTest, buttonTextTakesTheColourOfItsStateAndRole)
    {
        // Upright strokes give brightestPixel well covered pixels to find. The tolerance of 2
        // below allows for coverage that stays just short of full.
        button.setButtonText ("HHHH");

        FrameRef (&button).role (1);
        button.setEnabled (false);
        EXPECT_TRUE (near (brightestPixel (text()), palette[8], 2));

        button.setEnabled (true);
        FrameRef (&button).role (4);
        EXPECT_TRUE (near (brightestPixel (text()), palette[7], 2));

        // Dark text on the light toggled pill
        FrameRef (&button).role (2);
        button.setToggleState (true, juce::dontSendNotification);
        // Background and text go into the same image here, since dark text could not be told from
        // the black ground by itself.
        auto image = blackImage (60, 24);
        {
            juce::Graphics g (image);
            lookAndFeel.drawButtonBackground (g, button, {}, false, false);
            lookAndFeel.drawButtonText (g, button, false, false);
        }
        // The search starts from the pill's own colour and stays within x 8 to 51 and y 6 to 17.
        // The black outside the pill's rounded ends would otherwise pass for the darkest text
        // pixel.
        juce::Colour darkest = palette[9];
        for (int y = 6; y < 18; ++y)
            for (int x = 8; x < 52; ++x)
                if (image.getPixelAt (x, y).getPerceivedBrightness() < darkest.getPerceivedBrightness())
                    darkest = image.getPixelAt (x, y);
        EXPECT_TRUE (near (darkest, palette[0], 2)) << darkest.toDisplayString (false);
    }

    TEST_F (LookAndFeelTest, chevronButtonShowsOnlyASmallChevronInItsCentre)
    {
        // The centre is (20, 15), so a chevron of 4 by 8 spans x 18 to 22 and y 11 to 19. The
        // limits below add one pixel on each side. The button still has its "Play" text, which
        // would break those limits if it were drawn too.
        button.setSize (40, 30);
        FrameRef (&button).role (3);
        setChevron (button, -1);

        const auto ink = inkBounds (text());
        ASSERT_FALSE (ink.isEmpty());
        // Four pixels wide and eight high, give or take the anti-aliased edge
        EXPECT_GE (ink.getX(), 17);
        EXPECT_LE (ink.getRight(), 23);
        EXPECT_GE (ink.getY(), 10);
        EXPECT_LE (ink.getBottom(), 20);
        EXPECT_GE (ink.getHeight(), 8);

        // Pointing left: the tip is the leftmost ink, at mid-height
        const auto tipRow = ink.getCentreY();
        // A chevron pointing right would have its arm ends in the leftmost column, leaving this
        // mid-height pixel black.
        EXPECT_NE (text().getPixelAt (ink.getX(), tipRow), black);
    }

    TEST_F (LookAndFeelTest, disabledChipIsStruckThroughInMutedText)
    {
        button.setSize (80, 24);
        button.setButtonText ("MUTE");
        FrameRef (&button).role (7);

        // Counts the columns with ink in row 11 or 12, the two rows that meet at the middle of a
        // 24 pixel high button. The conditional binds more loosely than the or, so a column inked
        // in both rows still counts once.
        const auto countInkOnMiddleRow = [] (const juce::Image& image)
        {
            int inked = 0;
            for (int x = 0; x < image.getWidth(); ++x)
                inked += image.getPixelAt (x, 12) != black || image.getPixelAt (x, 11) != black ? 1 : 0;
            return inked;
        };

        const auto enabled = text();
        button.setEnabled (false);
        const auto disabled = text();

        const int textWidth = (int) std::ceil (capsFont().getStringWidthFloat ("MUTE"));
        // A strike-through inks every column across the word, while plain letters leave gaps
        // between their strokes. The margins of 1 and 4 pixels allow for side bearings and
        // rounding.
        EXPECT_GE (countInkOnMiddleRow (disabled), textWidth - 1);
        EXPECT_LT (countInkOnMiddleRow (enabled), textWidth - 4);
        EXPECT_TRUE (near (brightestPixel (disabled), palette[8], 2));
    }

    TEST_F (LookAndFeelTest, verticalScrollBarDrawsAFourPixelThumbFromXPlusFour)
    {
        juce::ScrollBar bar (true);
        bar.setLookAndFeel (&lookAndFeel);

        for (bool hovered : { false, true })
        {
            auto image = blackImage (30, 100);
            juce::Graphics g (image);
            // The bar covers x 10 to 21 and the thumb starts at 20 with a length of 50, so it
            // should fill x 14 to 17 and y 20 to 69. Row 45 cuts through its middle.
            lookAndFeel.drawScrollbar (g, bar, 10, 0, 12, 100, true, 20, 50, hovered, false);

            const auto thumb = hovered ? juce::Colour (0xFF5C5C61) : palette[13];
            for (int x = 14; x < 18; ++x)
                EXPECT_TRUE (near (image.getPixelAt (x, 45), thumb)) << x << " " << image.getPixelAt (x, 45).toDisplayString (false);
            EXPECT_EQ (image.getPixelAt (13, 45), black);
            EXPECT_EQ (image.getPixelAt (18, 45), black);
            EXPECT_EQ (image.getPixelAt (15, 10), black);   // no track
            EXPECT_FALSE (near (image.getPixelAt (14, 20), thumb, 8));   // a pill: its corners are rounded
            EXPECT_TRUE (near (image.getPixelAt (15, 22), thumb));
        }

        bar.setLookAndFeel (nullptr);
    }

    TEST_F (LookAndFeelTest, labelDrawsOneLineWhenLowAndTwoFittedLinesWhenTall)
    {
        juce::Label label;
        label.setLookAndFeel (&lookAndFeel);
        label.setFont (font (2, false));
        label.setText ("alpha beta gamma delta", juce::dontSendNotification);
        // A visible outline would count as ink and stretch the measured bounds to the whole label.
        label.setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);

        const auto inkRows = [&] (int height)
        {
            label.setSize (130, height);
            auto image = blackImage (130, height);
            juce::Graphics g (image);
            lookAndFeel.drawLabel (g, label);
            return inkBounds (image);
        };

        const auto low = inkRows (20);
        EXPECT_LE (low.getHeight(), 16);
        EXPECT_GE (low.getRight(), 110);   // the line runs on to the edge, unsqueezed

        const auto tall = inkRows (40);
        EXPECT_GE (tall.getHeight(), 24);   // a second line

        label.setLookAndFeel (nullptr);
    }

    TEST_F (LookAndFeelTest, textWidthIsMeasuredOncePerTextAndSizeAndTheCacheIsBounded)
    {
        juce::TextButton second ("Play");
        second.setLookAndFeel (&lookAndFeel);

        // The result is the button height plus the text width rounded up, as the formula below
        // spells out. The second button has the same text and size and must reuse the first one's
        // entry, leaving the cache at one.
        const int width = lookAndFeel.getTextButtonWidthToFitText (button, 20);
        EXPECT_EQ (lookAndFeel.getTextButtonWidthToFitText (second, 20), width);
        EXPECT_EQ (lookAndFeel.getTextWidthCacheSize(), 1u);
        EXPECT_EQ (width, 20 + (int) std::ceil (font (2, false).getStringWidthFloat ("Play")));
        // A width of -1 leaves that dimension to be measured, while the given height of 20 is
        // kept.
        EXPECT_EQ (measure (button, { -1, 20 }), juce::Point<int> (width, 20));

        FrameRef (&second).smallText();
        // Only the cache's growth matters here: the text is the same, but the smaller size needs
        // an entry of its own.
        lookAndFeel.getTextButtonWidthToFitText (second, 20);
        EXPECT_EQ (lookAndFeel.getTextWidthCacheSize(), 2u);

        // An editor that shows ever new texts
        for (int i = 0; i < 3000; ++i)
        {
            second.setButtonText ("text " + juce::String (i));
            lookAndFeel.getTextButtonWidthToFitText (second, 20);
            // Checked after each new text, so even a passing overshoot of the limit would show.
            ASSERT_LE (lookAndFeel.getTextWidthCacheSize(), TavoLookAndFeel::textWidthCacheLimit);
        }
        // Whether or not this entry outlived the flood of texts, the answer has to be the same.
        EXPECT_EQ (lookAndFeel.getTextButtonWidthToFitText (button, 20), width);

        second.setLookAndFeel (nullptr);
    }

    TEST_F (LookAndFeelTest, gammaChangeRecoloursColourIdsAfterApplyAndRolesAtOnce)
    {
        // An instance is listed from construction to destruction. The counts of 2 and 1 hold only
        // while no other TavoLookAndFeel is alive in the process.
        EXPECT_TRUE (sharedLookState().contains (&lookAndFeel));
        {
            TavoLookAndFeel another;
            EXPECT_EQ (sharedLookState().size(), 2);
        }
        EXPECT_EQ (sharedLookState().size(), 1);

        setUiGamma (2.0f);
        FrameRef (&button).role (8);
        EXPECT_TRUE (near (background ({}, false, false).getPixelAt (30, 12), palette[0]));
        // Role colours are looked up at drawing time, but colour ids hold stored copies, which
        // keep the old palette until applyPalette() runs.
        EXPECT_EQ (lookAndFeel.findColour (juce::ComboBox::backgroundColourId), basePalette[4]);

        for (auto* instance : sharedLookState())
            instance->applyPalette();
        EXPECT_EQ (lookAndFeel.findColour (juce::ComboBox::backgroundColourId), palette[4]);
        // The cast picks the overload that takes alpha as a byte; a plain int would be ambiguous
        // between that one and the float one.
        EXPECT_EQ (lookAndFeel.findColour (juce::PopupMenu::backgroundColourId), palette[1].withAlpha ((juce::uint8) 0xFE));
    }

    TEST_F (LookAndFeelTest, frameworkDefaultFontResolvesToTheEmbeddedFace)
    {
        EXPECT_EQ (lookAndFeel.getTypefaceForFont (juce::Font (14.0f)), embeddedTypeface());
        // Only the default face is replaced. A font that asks for the default monospaced face by
        // name must still get something else.
        EXPECT_NE (lookAndFeel.getTypefaceForFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 14.0f, 0)),
                   embeddedTypeface());
    }
}
