/*
 * Pins down the drawing and the number work of the toolkit's controls: icons, switch, tab strip,
 * segment bar, slider, knob, tint colours and pad marks. Drawing tests render into a transparent
 * image and measure the alpha left there through columnInk, inkBounds and inked, so they depend on
 * geometry and not on reference pictures. Control tests set sizes and ranges directly, call the
 * handlers themselves and count the callbacks. The KnobEntry fixture gives each of its tests a
 * fresh knob in amount mode, which the value tests switch off first.
 */
#include <tavoui/IconButtons.h>
#include <tavoui/Icons.h>
#include <tavoui/Knob.h>
#include <tavoui/Oklab.h>
#include <tavoui/SegmentBar.h>
#include <tavoui/Switch.h>
#include <tavoui/TabStrip.h>
#include <tavoui/TextHelpers.h>
#include <tavoui/VerticalSlider.h>

#include <TestSupport.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace toolkit_tables_test
{
    using namespace tavoui;

    // The ink of one pixel column, in pixels: a horizontal stroke crossing it contributes its thickness
    float columnInk (const juce::Image& image, int x)
    {
        // Alpha is summed as 0 to 1, so partly covered rows count by their share: a 1.6 px stroke
        // centred on y 12 covers rows 11 and 12 by 0.8 each and gives 1.6.
        auto sum = 0.0f;
        for (int y = 0; y < image.getHeight(); ++y)
            sum += image.getPixelAt (x, y).getFloatAlpha();
        return sum;
    }

    // Smallest box around the pixels with alpha above 8, which leaves out the faintest
    // antialiasing. Without such a pixel the box is empty, and its right and bottom edges lie one
    // past the last inked pixel.
    juce::Rectangle<int> inkBounds (const juce::Image& image)
    {
        juce::Rectangle<int> bounds;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 8)
                    bounds = bounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : bounds.getUnion ({ x, y, 1, 1 });
        return bounds;
    }

    // The image starts out fully transparent, so any alpha in it comes from drawIcon. Width and
    // height may differ, which lets a test see where the icon's square is placed.
    juce::Image drawnIcon (const juce::String& name, int width, int height)
    {
        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        drawIcon (g, name, image.getBounds().toFloat());
        return image;
    }

    TEST (IconTable, holdsFortySixNamedIconsAndNothingForUnknownNames)
    {
        // Adding or removing an icon means changing this count; the loop below then makes sure
        // that each listed name also has a path.
        EXPECT_EQ (iconNames().size(), 46);
        for (const auto& name : iconNames())
            EXPECT_FALSE (iconPath (name).isEmpty()) << name;

        EXPECT_TRUE (iconPath ("Undo").isEmpty());   // names are case-sensitive
        EXPECT_TRUE (inkBounds (drawnIcon ("nothing", 24, 24)).isEmpty());
    }

    // The plus sign's bar runs from 5 to 19 at height 12 of the grid
    TEST (IconDrawing, placesTheGridInTheCentredSquareAndStrokesByScale)
    {
        struct Case { int width, height; float left, scale, stroke; };
        // The scale is the shorter side over the 24 unit grid, and left centres the square: (40 -
        // 20) / 2 = 10. The stroke is 1.6 times the scale but at least 1.2: 1.6 * 20 / 24 =
        // 1.3333, while 1.6 * 16 / 24 = 1.07 is raised to 1.2.
        const Case cases[] {
            { 40, 20, 10.0f, 20.0f / 24.0f, 1.3333f },   // the 20 x 20 square 10 px in
            { 16, 16, 0.0f, 16.0f / 24.0f, 1.2f },       // the stroke's lower limit
            { 24, 24, 0.0f, 1.0f, 1.6f },
        };

        for (const auto& c : cases)
        {
            // A column through the horizontal bar of "plus" but away from its upright
            const auto image2 = drawnIcon ("plus", c.width, c.height);
            // Grid column 7 lies between the bar's start at 5 and the upright at 12. In the first
            // case 10 + 7 * 0.8333 = 15.83 gives pixel column 15.
            const auto column = (int) std::floor (c.left + 7.0f * c.scale);
            EXPECT_NEAR (columnInk (image2, column), c.stroke, 0.08f) << c.width << " x " << c.height;

            const auto ink = inkBounds (image2);
            // The stroke reaches half its width past each end of the bar: in the first case from
            // 10 + 4.17 - 0.67 = 13.5 to 10 + 15.83 + 0.67 = 26.5. The tolerance of one pixel is
            // for the whole-pixel box.
            EXPECT_NEAR ((float) ink.getX(), c.left + 5.0f * c.scale - c.stroke / 2.0f, 1.0f);
            EXPECT_NEAR ((float) ink.getRight(), c.left + 19.0f * c.scale + c.stroke / 2.0f, 1.0f);
        }
    }

    TEST (IconDrawing, fillsOnlyTheTwoGlyphIconsAndFitsThemInTwentyTwoUnits)
    {
        for (const auto& name : iconNames())
            EXPECT_EQ (isGlyphIcon (name), name == "gesture" || name == "browsers") << name;

        for (const juce::String name : { "gesture", "browsers" })
        {
            // The glyph paths are centred on (12, 12) of the 24 unit grid, and with at most 22
            // units on the longer side they keep a margin of at least one unit.
            const auto bounds = iconPath (name).getBounds();
            EXPECT_LE (std::max (bounds.getWidth(), bounds.getHeight()), 22.0f + 1.0e-3f) << name;
            EXPECT_NEAR (bounds.getCentreX(), 12.0f, 1.0e-3f) << name;
            EXPECT_NEAR (bounds.getCentreY(), 12.0f, 1.0e-3f) << name;

            // Filled: the middle of the glyph is covered, which a stroke alone would not do
            const auto image = drawnIcon (name, 48, 48);
            auto covered = 0;
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 48; ++x)
                    covered += image.getPixelAt (x, y).getAlpha() > 200 ? 1 : 0;
            // A fifth of the 48 x 48 image is 460 pixels; the outline icon below must stay under
            // the same number.
            EXPECT_GT (covered, 48 * 48 / 5) << name;
        }

        // An outline icon of the same size covers far less
        const auto ring = drawnIcon ("knob", 48, 48);
        auto covered = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x)
                covered += ring.getPixelAt (x, y).getAlpha() > 200 ? 1 : 0;
        EXPECT_LT (covered, 48 * 48 / 5);
    }

    TEST (IconButtonSpin, turnsOnceWithACubicEaseOutIn520Ms)
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        // spinAngle takes the start time and reads the clock itself, so some time passes between
        // the two. Near the start the angle grows by about 0.036 rad per millisecond, which makes
        // the tolerance of 0.05 worth little more than one millisecond.
        EXPECT_NEAR (IconButton::spinAngle (now), 0.0f, 0.05f);
        // Halfway through, the ease-out has covered 1 - 0.5^3 = 0.875 of the turn, and 0.875 * 2
        // pi = 5.4978.
        EXPECT_NEAR (IconButton::spinAngle (now - 260.0), 5.4978f, 0.05f);
        // -1 means that the spin is over; it cannot be mistaken for an angle, since those start at
        // 0 and grow.
        EXPECT_EQ (IconButton::spinAngle (now - 520.0), -1.0f);
        EXPECT_EQ (IconButton::spinAngle (now - 5000.0), -1.0f);
    }

    TEST (SwitchSize, measuresTheTrackAndItsLabel)
    {
        Switch bare;
        EXPECT_EQ (bare.measure ({ -1, -1 }), juce::Point<int> (30, 16));
        // The offered width is ignored, as the track is 30 wide either way, but an offered height
        // of 24 is taken over; with -1 the height is 16.
        EXPECT_EQ (bare.measure ({ 100, 24 }), juce::Point<int> (30, 24));

        Switch labelled ("Sync");
        const auto text = (int) std::ceil (labelled.labelFont().getStringWidthFloat ("Sync"));
        EXPECT_EQ (labelled.measure ({}).x, 30 + text + 12);
        labelled.compact = true;
        // The label is measured anew with labelFont(), so the expectation also holds if compact
        // changes the font; the extra width drops from 12 to 10.
        EXPECT_EQ (labelled.measure ({}).x, 30 + (int) std::ceil (labelled.labelFont().getStringWidthFloat ("Sync")) + 10);

        // Set from code: no callback
        auto calls = 0;
        labelled.onChange = [&] (bool) { ++calls; };
        labelled.setOn (true);
        EXPECT_TRUE (labelled.on);
        EXPECT_EQ (calls, 0);
    }

    TEST (TabStripGeometry, equalTextTabsAndIconTabsShareTheFreeWidth)
    {
        TabStrip strip;
        strip.setSize (200, 30);
        strip.setTabs ({ "EDIT", "DEVICES", "ROOM 1" });

        // F = 200 - 8 = 192, three tabs of 64 px with 2 px between them
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (strip.tabBounds (i), juce::Rectangle<int> (2 + 66 * i, 2, 64, 26)) << i;

        // The hit test widens each tab by a pixel on each side, the first tab winning
        EXPECT_EQ (strip.tabAt (0), -1);
        EXPECT_EQ (strip.tabAt (1), 0);
        // Tab 0 spans x 2 to 66 and tab 1 starts at 68. Widened by a pixel, both reach 67, and the
        // first tab takes it.
        EXPECT_EQ (strip.tabAt (67), 0);
        EXPECT_EQ (strip.tabAt (68), 1);
        EXPECT_EQ (strip.tabAt (199), 2);
        EXPECT_EQ (strip.tabAt (200), -1);

        // Icon mode: unselected tabs are (height - 4) + 6 wide, the selected one takes the rest
        std::vector<TabStrip::IconPainter> icons (2, [] (juce::Graphics&, juce::Rectangle<float>) {});
        strip.setTabs ({ "SAMPLES", "INSTRUMENTS" }, std::move (icons));
        strip.selected = 1;
        EXPECT_TRUE (strip.isIconMode());
        EXPECT_EQ (strip.tabBounds (0), juce::Rectangle<int> (2, 2, 32, 26));
        // Two tabs leave 200 - 4 for the margins - 2 for the gap = 194 px. The unselected tab
        // takes 32 of them, so the selected one is 162 wide, starts at 2 + 32 + 2 = 36 and ends at
        // 198, the margin on the right.
        EXPECT_EQ (strip.tabBounds (1), juce::Rectangle<int> (36, 2, 194 - 32, 26));

        // Setting the tabs keeps the selection inside the list
        strip.selected = 5;
        strip.setTabs ({ "ONE" });
        EXPECT_EQ (strip.selected, 0);
        // With no tabs at all the hit test has to answer -1 rather than an index into an empty
        // list.
        strip.setTabs ({});
        EXPECT_EQ (strip.tabAt (10), -1);
    }

    TEST (SegmentBarGeometry, segmentsKeepTheirNaturalWidthsAndShareOutExtraWidth)
    {
        tavo::ux::SegmentBar bar;
        bar.labels = { "DIRECT", "DAW REC" };
        const auto first = bar.naturalWidth (0), second = bar.naturalWidth (1);
        EXPECT_GT (second, first);
        // The 4 is a border of 2 px on either side; the segments themselves touch, with no gap
        // between them.
        EXPECT_EQ (bar.naturalTotalWidth(), 4 + first + second);

        // At the natural total the segments are their natural widths, side by side from x 2
        bar.setSize (4 + first + second, 24);
        EXPECT_FLOAT_EQ (bar.segmentWidth (0), (float) first);
        EXPECT_FLOAT_EQ (bar.segmentWidth (1), (float) second);
        EXPECT_EQ (bar.segmentAt ({ 2, 10 }), 0);
        // The last pixel of the first segment still belongs to it, and the very next one belongs
        // to the second, so no x between the two is lost or claimed twice.
        EXPECT_EQ (bar.segmentAt ({ 2 + first - 1, 10 }), 0);
        EXPECT_EQ (bar.segmentAt ({ 2 + first, 10 }), 1);
        EXPECT_EQ (bar.segmentAt ({ 2 + first, 1 }), -1);    // above the segments
        EXPECT_EQ (bar.segmentAt ({ 2 + first, 22 }), -1);   // below them

        // Wider, the extra width is shared in proportion to the natural widths
        bar.setSize (4 + 2 * (first + second), 24);
        EXPECT_FLOAT_EQ (bar.segmentWidth (0), 2.0f * (float) first);

        // New labels are measured again
        bar.labels = { "A", "B", "C" };
        // Labels are assigned without any call to the bar, so widths kept from the former two
        // labels must not be used; index 2 did not even exist then.
        EXPECT_EQ (bar.naturalWidth (2), bar.naturalWidth (0));
        EXPECT_EQ (bar.measure ({ -1, -1 }), juce::Point<int> (bar.naturalTotalWidth(), 24));
        EXPECT_EQ (bar.measure ({ -1, 30 }).y, 30);

        // Too narrow for any share-out: the natural widths
        bar.setSize (3, 24);
        EXPECT_FLOAT_EQ (bar.segmentWidth (1), (float) bar.naturalWidth (1));
    }

    TEST (VerticalSliderValues, aClickKeepsTheValuesPlaceBetweenSteps)
    {
        struct Case { float step, value, clickedValue, expected; };
        const Case cases[] {
            { 0.1f, 0.42f, 0.3f, 0.32f },   // 0.02 above its step stays 0.02 above the clicked step
            { 0.1f, 0.4f, 0.7f, 0.7f },     // a value on a step lands on the clicked step
            { 1.0f, 3.25f, 6.0f, 6.25f },   // whole steps keep the fraction
            { 0.0f, 0.42f, 0.3f, 0.3f },    // no step: the pressed value
        };

        for (const auto& c : cases)
        {
            // The range and step come before setValue, because setValue clamps to the range in
            // force. The case with whole steps needs the range up to 10, or 3.25 and 6.25 would
            // not fit.
            tavo::ux::VerticalSlider slider;
            slider.setSize (20, 112);
            slider.minValue = 0.0f;
            slider.maxValue = c.step >= 1.0f ? 10.0f : 1.0f;
            slider.step = c.step;
            slider.setValue (c.value);

            // -1 lies outside both ranges used here, so a callback that is not made shows up as a
            // failure.
            float reported = -1.0f;
            slider.onValueChange = [&] (float v) { reported = v; };

            // yForValue turns the wanted value into the press position, so the test needs no pixel
            // numbers of its own and stays right if the track's margins change.
            const auto y = slider.yForValue (c.clickedValue);
            const juce::MouseEvent press (juce::Desktop::getInstance().getMainMouseSource(), { 10.0f, y }, {}, 0.0f, 0.0f, 0.0f,
                                          0.0f, 0.0f, &slider, &slider, juce::Time::getCurrentTime(), { 10.0f, y },
                                          juce::Time::getCurrentTime(), 1, false);
            // The press alone must move the value and report it; no drag or release follows.
            slider.mouseDown (press);
            EXPECT_NEAR (slider.value, c.expected, 1.0e-4f) << c.step << " " << c.value;
            EXPECT_NEAR (reported, c.expected, 1.0e-4f);
        }
    }

    TEST (VerticalSliderValues, settersClampAndNeverNotify)
    {
        tavo::ux::VerticalSlider slider;
        slider.setSize (20, 112);
        slider.minValue = -1.0f;
        slider.maxValue = 1.0f;
        auto calls = 0;
        slider.onValueChange = [&] (float) { ++calls; };

        slider.setValue (3.0f);
        EXPECT_EQ (slider.value, 1.0f);
        EXPECT_EQ (calls, 0);

        // 0.333 / 0.25 = 1.33 rounds to one step, so the value is 0.25. With true as the last
        // argument a change is reported, unlike with setValue; 0.3 gives the same step and so
        // changes nothing.
        slider.setValueSnapped (0.333f, 0.25f, true);
        EXPECT_FLOAT_EQ (slider.value, 0.25f);
        EXPECT_EQ (calls, 1);
        slider.setValueSnapped (0.3f, 0.25f, true);   // the same snapped value: no call
        EXPECT_EQ (calls, 1);

        slider.maxValue = -2.0f;   // an inverted range draws at the bottom
        // The maximum of -2 is now below the minimum of -1, so no proportion can be worked out;
        // the answer is the track's lower end, 6 px above the bottom of the 112 px slider.
        EXPECT_FLOAT_EQ (slider.yForValue (0.5f), 106.0f);
    }

    TEST (VerticalSliderValues, aValueThatIsNotANumberIsRefusedAndNeverReported)
    {
        tavo::ux::VerticalSlider slider;
        slider.setSize (20, 112);
        slider.step = 0.1f;
        slider.setValue (0.8f);
        std::vector<float> reported;
        auto gestureEnds = 0;
        slider.onValueChange = [&] (float v) { reported.push_back (v); };
        slider.onGestureEnd = [&] { ++gestureEnds; };

        // NaN compares false with every number, so a clamp built from comparisons would let it
        // through; the slider has to refuse it explicitly.
        const auto nan = std::numeric_limits<float>::quiet_NaN();
        slider.setValue (nan);
        EXPECT_FLOAT_EQ (slider.value, 0.8f);

        // Notification is asked for here, so the single report expected at the end also proves
        // that this call stayed silent.
        slider.setValueSnapped (nan, 0.0f, true);
        EXPECT_FLOAT_EQ (slider.value, 0.8f);

        // A default that is not a number restores nothing
        slider.defaultValue = nan;
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent click (juce::Desktop::getInstance().getMainMouseSource(), { 10.0f, 50.0f }, {}, 0.0f, 0.0f, 0.0f,
                                      0.0f, 0.0f, &slider, &slider, now, { 10.0f, 50.0f }, now, 2, false);
        slider.mouseDoubleClick (click);
        EXPECT_FLOAT_EQ (slider.value, 0.8f);
        // A double-click ends its gesture even when there is no usable default to restore, so a
        // listener that waits for the end is not left hanging.
        EXPECT_EQ (gestureEnds, 1);

        // The wheel still steps from the value kept
        slider.mouseWheelMove (click, { 0.0f, -1.0f, false, false, false });
        EXPECT_NEAR (slider.value, 0.7f, 1.0e-5f);
        ASSERT_EQ (reported.size(), 1u);
        EXPECT_NEAR (reported[0], 0.7f, 1.0e-5f);
    }

    TEST (PercentText, roundsToTwoDecimalsWithoutTrailingZeros)
    {
        // The input is a fraction. 0.12345 is 12.345 percent and becomes 12.35; -0.00001 rounds to
        // zero and must lose its minus sign as well; 0.999999 rounds up to a plain 100.
        const std::pair<double, const char*> cases[] {
            { 0.5, "50" }, { 0.12345, "12.35" }, { 0.001, "0.1" }, { 0.999999, "100" }, { -0.00001, "0" },
            { 0.0, "0" }, { -0.25, "-25" }, { 0.1234, "12.34" }, { 1.5, "150" }, { 0.0105, "1.05" },
        };

        for (const auto& [value, text] : cases)
            EXPECT_EQ (formatPercent (value), juce::String (text)) << value;
    }

    TEST (ReadableTintColours, liftsDarkColoursTowardsReadableLightness)
    {
        // Black lifts to a grey of lightness 0.5525 without chroma
        EXPECT_EQ (readableTint (juce::Colour (0xff000000)), juce::Colour (0xff727272));

        // Light enough already: unchanged
        EXPECT_EQ (readableTint (juce::Colour (0xffededef)), juce::Colour (0xffededef));

        // Transparent black stays; a transparent white is a colour like any other
        EXPECT_EQ (readableTint (juce::Colour (0x00000000)), juce::Colour (0x00000000));
        EXPECT_EQ (readableTint (juce::Colour (0x00ffffff)), juce::Colour (0x00ffffff));

        // Alpha passes through, the result lighter and of the same hue
        const auto darkBlue = juce::Colour (0x80102080);
        const auto lifted = readableTint (darkBlue);
        EXPECT_EQ (lifted.getAlpha(), 0x80);
        const auto before = toOklab (darkBlue), after = toOklab (lifted);
        // Lightness moves 85 percent of the way towards 0.65; black goes from 0 to 0.85 * 0.65 =
        // 0.5525. The tolerance covers the rounding to 8 bit channels.
        EXPECT_NEAR (after.L, before.L + 0.85f * (0.65f - before.L), 0.01f);
        // Hue is the angle of the pair (a, b), so it can stay the same while the chroma changes.
        EXPECT_NEAR (std::atan2 (after.b, after.a), std::atan2 (before.b, before.a), 0.05f);

        // A saturated dark colour keeps as much chroma as the gamut allows
        for (const auto argb : { 0xff0000ffu, 0xff8000ffu, 0xffff0000u, 0xff004000u })
        {
            const auto colour = juce::Colour (argb);
            const auto result = readableTint (colour);
            EXPECT_EQ (result, liftedTint (colour));   // the cached answer equals the computed one
            const auto lab = toOklab (result);
            EXPECT_TRUE (inSrgbGamut (lab.L, lab.a, lab.b)) << juce::String::toHexString ((int) argb);
        }
    }

    TEST (ReadableTintColours, keepsAnsweringRightPastTheCacheLimit)
    {
        for (juce::uint32 i = 0; i < 1200; ++i)
        {
            // The unsigned product wraps around and scatters i over the bits. The mask holds each
            // channel to at most 127, so the colours are dark ones, and the alpha is always full;
            // i = 0 gives black.
            const auto colour = juce::Colour (0xff000000 | (i * 2654435761u & 0x7f7f7fu));
            // liftedTint computes without the cache, so the comparison holds readableTint to the
            // same answer whether its own was stored or worked out afresh. ASSERT stops at the
            // first mismatch instead of reporting up to 1200.
            ASSERT_EQ (readableTint (colour), liftedTint (colour)) << i;
        }
    }

    TEST (OklabConversion, roundTripsThroughTheGamut)
    {
        for (const auto argb : { 0xff000000u, 0xffffffffu, 0xff123456u, 0xffff8000u, 0x80abcdefu })
        {
            const auto colour = juce::Colour (argb);
            const auto lab = toOklab (colour);
            // The three Oklab numbers carry no alpha, so it is handed over separately. The
            // comparison is exact: the way there and back must round to the same 8 bit channels.
            EXPECT_EQ (fromOklab (lab.L, lab.a, lab.b, colour.getAlpha()), colour) << juce::String::toHexString ((int) argb);
        }

        EXPECT_NEAR (toOklab (juce::Colours::white).L, 1.0f, 1.0e-4f);
        // At medium lightness an a of 0.4 is more chroma than sRGB can show.
        EXPECT_FALSE (inSrgbGamut (0.5f, 0.4f, 0.0f));
    }

    struct KnobEntry : testing::Test
    {
        Knob knob;
        // edits receives the typed amount itself, drags its difference from the sum of the active
        // marks.
        std::vector<float> edits, drags;
        int gestureEnds = 0;

        void SetUp() override
        {
            knob.setSize (60, 60);
            knob.setRange (0.0f, 1.0f, 0.5f, "Depth", [] (double v) { return juce::String (v, 2); }, 0.0);
            knob.onAmountEdit = [this] (float a) { edits.push_back (a); };
            knob.onAmountDrag = [this] (float d) { drags.push_back (d); };
            knob.onGestureEnd = [this] { ++gestureEnds; };
            // The last field says whether a mark counts: 0.2 and 0.05 do and add up to 0.25, the
            // figure the amount tests rely on, while 0.3 is left out.
            knob.setMarks ({ { 0.2f, 1.0f, 0xff00ff00, true }, { 0.05f, 1.0f, 0xffff0000, true }, { 0.3f, 1.0f, 0xff0000ff, false } });
            knob.setAmountMode (true);
        }

        // Enters text the way a user would: opens the editor, replaces the proposed text and
        // confirms. The return handler is called directly, so no keyboard focus or message loop is
        // needed; the knob must have set it, as calling an empty std::function throws.
        void type (const juce::String& text)
        {
            knob.openValueEditor();
            knob.getValueEditor().setText (text, false);
            knob.getValueEditor().onReturnKey();
        }
    };

    TEST_F (KnobEntry, amountModeProposesTheActiveSumAndReadsWhatItProposes)
    {
        knob.openValueEditor();
        EXPECT_EQ (knob.getValueEditor().getText(), "+25 %");
        // Escape closes the editor; the cases below open it again through type().
        knob.getValueEditor().onEscapeKey();
        EXPECT_FALSE (knob.getValueEditor().isVisible());

        struct Case { const char* text; bool accepted; float amount; };
        const Case cases[] {
            { "40", true, 0.4f }, { "+25 %", true, 0.25f }, { "12.5", true, 0.125f }, { " 150 % ", true, 1.5f },
            { "-10", false, 0 }, { "abc", false, 0 }, { "", false, 0 }, { "%", false, 0 }, { "1.2.3", false, 0 }, { "+", false, 0 },
        };

        for (const auto& c : cases)
        {
            // One knob serves every case, so the records are cleared each time. The test's
            // callbacks never change the marks, and the active sum stays at 0.25 throughout.
            edits.clear();
            drags.clear();
            gestureEnds = 0;
            type (c.text);

            EXPECT_FALSE (knob.getValueEditor().isVisible()) << c.text;
            if (! c.accepted)
            {
                // Refused text closes the editor like accepted text, but makes none of the three
                // callbacks, so no empty gesture reaches a listener.
                EXPECT_TRUE (edits.empty() && drags.empty() && gestureEnds == 0) << c.text;
                continue;
            }

            ASSERT_EQ (edits.size(), 1u) << c.text;
            EXPECT_FLOAT_EQ (edits[0], c.amount);
            ASSERT_EQ (drags.size(), 1u);
            // The edit carries the amount unclamped, while the drag is taken from the clamped one:
            // 150 % reports 1.5 and 1 - 0.25 = 0.75. Typing the proposed 25 % still reports a drag
            // of 0.
            EXPECT_NEAR (drags[0], juce::jlimit (-1.0f, 1.0f, c.amount) - 0.25f, 1.0e-6f) << c.text;
            EXPECT_EQ (gestureEnds, 1);
        }
    }

    TEST_F (KnobEntry, valueModeSetsTheParsedValueClampedAndIgnoresJunk)
    {
        knob.setAmountMode (false);
        knob.getDial().setValue (0.25, juce::dontSendNotification);
        knob.openValueEditor();
        EXPECT_EQ (knob.getValueEditor().getText(), "0.25");

        type ("0.75");
        EXPECT_DOUBLE_EQ (knob.getDial().getValue(), 0.75);
        type ("7");
        EXPECT_DOUBLE_EQ (knob.getDial().getValue(), 1.0);
        type ("  ");
        EXPECT_DOUBLE_EQ (knob.getDial().getValue(), 1.0);
        // The 0.75 and the clamped 7 each end a gesture; the blank text does not count.
        EXPECT_EQ (gestureEnds, 2);

        // A parser set here replaces the built-in one. The bool says whether the text was
        // understood: for "high" it is false, so the 0.1 beside it must be ignored.
        knob.valueFromText = [] (const juce::String& t) { return std::pair<double, bool> { 0.1, t == "low" }; };
        type ("high");
        EXPECT_DOUBLE_EQ (knob.getDial().getValue(), 1.0);
        type ("low");
        EXPECT_DOUBLE_EQ (knob.getDial().getValue(), 0.1);
    }

    TEST_F (KnobEntry, valueModeDropsTextThatReadsAsNotANumber)
    {
        // The framework reads "nan" as a number that no range can hold: the dial would take it as its value
        knob.setAmountMode (false);
        knob.getDial().setValue (0.25, juce::dontSendNotification);
        std::vector<double> heard;
        knob.onValueChange = [&heard] (double v) { heard.push_back (v); };

        for (const auto* text : { "nan", "NaN", " -nan ", "+NAN" })
        {
            type (text);
            EXPECT_FALSE (knob.getValueEditor().isVisible()) << text;
            EXPECT_DOUBLE_EQ (knob.getDial().getValue(), 0.25) << text;
        }

        // A custom parser may accept the text and still return NaN, so the check has to come after
        // the parser and not just inside the built-in one.
        knob.valueFromText = [] (const juce::String&) { return std::pair<double, bool> { std::nan (""), true }; };
        type ("0.5");
        EXPECT_DOUBLE_EQ (knob.getDial().getValue(), 0.25);

        EXPECT_EQ (gestureEnds, 0);
        // A dial may send its change message later, from the message loop; checking the list
        // without running the loop could miss a late call.
        tavo_test::runMessageLoopFor (20);
        EXPECT_TRUE (heard.empty());

        // An infinite number is still a number beyond the range: it clamps like any other
        knob.valueFromText = nullptr;
        type ("-inf");
        EXPECT_DOUBLE_EQ (knob.getDial().getValue(), 0.0);
        EXPECT_EQ (gestureEnds, 1);
    }

    TEST (KnobLook, knobsShareOneLookAndFeelWhileAnyLives)
    {
        std::weak_ptr<Simple2KnobLookAndFeel> first;
        {
            Knob a, b;
            EXPECT_EQ (&a.getDial().getLookAndFeel(), &b.getDial().getLookAndFeel());
            // A weak pointer does not keep the shared look alive, so the knobs alone decide how
            // long it lasts. The expiry checked after the block also requires that no other knob
            // exists in the process at that time.
            first = sharedKnobLookAndFeel();
            EXPECT_EQ (first.lock().get(), &a.getDial().getLookAndFeel());
        }

        EXPECT_TRUE (first.expired());
        Knob c;
        EXPECT_EQ (sharedKnobLookAndFeel().get(), &c.getDial().getLookAndFeel());
    }

    TEST (KnobLook, threadsAskingAtOnceGetTheOneInstance)
    {
        // Holding one reference keeps the instance alive for the whole test. Without it a thread
        // could drop the last owner between two calls, and the next call would rightly create
        // another one.
        const auto held = sharedKnobLookAndFeel();
        std::atomic<int> others { 0 };
        std::vector<std::thread> threads;

        for (int t = 0; t < 4; ++t)
            threads.emplace_back ([&]
            {
                // Mismatches are only counted here, in an atomic, and judged after all threads
                // have been joined.
                for (int i = 0; i < 2000; ++i)
                    if (sharedKnobLookAndFeel() != held)
                        ++others;
            });

        for (auto& thread : threads)
            thread.join();

        EXPECT_EQ (others.load(), 0);
    }

    TEST (KnobLook, valueArcStartsAtZeroOfABipolarRangeAndVanishesNearIt)
    {
        // Draw a large dial and look at the pixel on the arc at 12 o'clock (value 0 of -1..1) and at the sweep's start
        const auto arcPixels = [] (double min, double value)
        {
            Knob knob;
            knob.setSize (60, 83);
            knob.setRange ((float) min, 1.0f, 0.0f, {}, {}, 0.0);
            // A translucent track and a full arc share the same circle, so the alpha of a pixel
            // tells them apart: above 230 is the arc, below 140 at most the track.
            knob.setDialStyle (56.0f, 4.0f, juce::Colour (0xffff0000));
            knob.getDial().setValue (value, juce::dontSendNotification);
            const auto image = knob.createComponentSnapshot (knob.getLocalBounds(), true, 1.0f);
            const auto centre = knob.getDial().getBounds().getCentre();
            const auto r = 56 / 2 - 3;
            // Just right of 12 o'clock, and 10 degrees past the sweep's start (lower left)
            const auto at = [&] (float degrees)
            {
                // Degrees run clockwise from 12 o'clock, so x follows the sine and y, which grows
                // downwards, the negative cosine. At 235 degrees this is about 20 px left of and
                // 14 px below the centre.
                const auto a = juce::degreesToRadians (degrees);
                return image.getPixelAt (juce::roundToInt ((float) centre.x + (float) r * std::sin (a)),
                                         juce::roundToInt ((float) centre.y - (float) r * std::cos (a)));
            };
            return std::pair<int, int> { at (4.0f).getAlpha(), at (235.0f).getAlpha() };
        };

        const auto bipolar = arcPixels (-1.0, 0.5);
        const auto bipolarAtZero = arcPixels (-1.0, 0.001);
        EXPECT_GT (bipolar.first, 230);                 // the full arc runs from 12 o'clock
        EXPECT_LT (bipolarAtZero.first, 140);           // within 0.002 of the origin: the track alone
        EXPECT_LT (bipolar.second, 140);                // nothing full at the sweep's start

        const auto unipolar = arcPixels (0.0, 0.6);
        EXPECT_GT (unipolar.second, 230);               // from the sweep's start
    }

    juce::Image drawnPadMarks (const PadMarks& marks, float scale = 1.0f)
    {
        juce::Image image (juce::Image::ARGB, 100, 100, true);
        juce::Graphics g (image);
        drawPadMarks (g, image.getBounds().toFloat(), scale, juce::Colours::white, marks);
        return image;
    }

    // Uses the same alpha limit of 8 as inkBounds, so both agree on what counts as drawn.
    bool inked (const juce::Image& image, int x, int y)   { return image.getPixelAt (x, y).getAlpha() > 8; }

    TEST (PadMarksDrawing, drawsNothingWhenEveryMarkIsOff)
    {
        PadMarks marks;
        // The factors merely scale marks that are switched on; with no side and no guide set they
        // must not produce any ink.
        marks.borderFactor = 4.0f;
        marks.cornerFactor = 10.0f;
        EXPECT_TRUE (inkBounds (drawnPadMarks (marks)).isEmpty());
    }

    // On a 100 x 100 area the pictogram has a dot of radius 4.64 around (50, 50) and arms from 13.6 to 26.4 px out
    // of the centre, 2 x 7.36 px wide at their base
    TEST (PadMarksDrawing, aRightShakeSideDrawsOneArmPointingRightAndTheDot)
    {
        PadMarks marks;
        // Sides are bits: 1 is top, 2 bottom, 4 left and 8 right.
        marks.shakeSides = 8;
        const auto image = drawnPadMarks (marks);

        EXPECT_EQ (image.getPixelAt (50, 50).getAlpha(), 255) << "the dot, in the full colour";
        EXPECT_TRUE (inked (image, 66, 50)) << "the arm";
        EXPECT_TRUE (inked (image, 65, 45)) << "the arm's width";
        EXPECT_FALSE (inked (image, 59, 50)) << "the gap between the dot and the arm's base";

        // The first four points lie to the left, above and below, where the dot does not reach and
        // other arms would lie; x 80 is past the tip at 76.4.
        for (const auto& [x, y] : { std::pair { 40, 50 }, { 30, 50 }, { 50, 30 }, { 50, 70 }, { 80, 50 } })
            EXPECT_FALSE (inked (image, x, y)) << x << ", " << y;

        // The arm narrows to its tip at 76.4: near the base it is much wider than close to the tip
        EXPECT_GT (columnInk (image, 64), 3.0f * columnInk (image, 75));

        // The box joins the dot and the arm: the dot sets the left edge at 50 - 4.64, the tip the
        // right one at 50 + 26.4, and the arm's base the top and bottom at 50 -/+ 7.36.
        const auto ink = inkBounds (image);
        EXPECT_NEAR ((float) ink.getX(), 45.36f, 1.0f);
        EXPECT_NEAR ((float) ink.getRight(), 76.4f, 1.0f);
        EXPECT_NEAR ((float) ink.getY(), 42.64f, 1.0f);
        EXPECT_NEAR ((float) ink.getBottom(), 57.36f, 1.0f);
    }

    // Border factor 2 at scale 1: a 1 px mark 4 px inside each edge, 10 px clear of the corners
    TEST (PadMarksDrawing, edgeSidesDrawTheirSegmentsInsideTheirEdges)
    {
        struct Probe { const char* name; int x, y; std::uint8_t side; };
        // A 1 px mark 4 px inside the far edge lies on pixel 100 - 4 - 1 = 95, while at the near
        // edge it lies on pixel 4.
        const Probe probes[] {
            { "top", 50, 4, 1 }, { "bottom", 50, 95, 2 }, { "left", 4, 50, 4 }, { "right", 95, 50, 8 },
        };

        // Each side alone, then top with right (1 + 8 = 9), then all four (15), so that a bit read
        // wrongly shows up as ink at another edge.
        for (const std::uint8_t sides : { 1, 2, 4, 8, 9, 15 })
        {
            PadMarks marks;
            marks.edgeSides = sides;
            marks.borderFactor = 2.0f;
            const auto image = drawnPadMarks (marks);

            for (const auto& p : probes)
                EXPECT_EQ (inked (image, p.x, p.y), (sides & p.side) != 0) << p.name << " with sides " << (int) sides;

            // Must stay empty for every combination: the centre, the corners, the part of the top
            // line too close to a corner, and points just inside the marks.
            for (const auto& [x, y] : { std::pair { 50, 50 }, { 4, 4 }, { 8, 4 }, { 95, 95 }, { 50, 8 }, { 8, 50 } })
                EXPECT_FALSE (inked (image, x, y)) << x << ", " << y << " with sides " << (int) sides;
        }
    }

    // The guides run through the centre of the area reduced by the border (1 px here), dashed, at 30 % alpha
    TEST (PadMarksDrawing, guidesDrawDashedLinesThroughTheCentre)
    {
        // The centre at 50 falls between pixels 49 and 50, so the stronger of the two is taken at
        // each position. Returns the highest alpha found and how many of the 100 positions have
        // ink.
        const auto inkAlong = [] (const juce::Image& image, bool column)
        {
            auto most = 0, rowsInked = 0;
            for (int i = 0; i < 100; ++i)
            {
                const auto a = column ? std::max (image.getPixelAt (49, i).getAlpha(), image.getPixelAt (50, i).getAlpha())
                                      : std::max (image.getPixelAt (i, 49).getAlpha(), image.getPixelAt (i, 50).getAlpha());
                most = std::max (most, (int) a);
                rowsInked += a > 8 ? 1 : 0;
            }
            return std::pair { most, rowsInked };
        };

        struct Case { bool vertical, horizontal; };
        for (const auto c : { Case { true, false }, Case { false, true }, Case { true, true } })
        {
            PadMarks marks;
            marks.verticalGuide = c.vertical;
            marks.horizontalGuide = c.horizontal;
            const auto image = drawnPadMarks (marks);
            SCOPED_TRACE (testing::Message() << "vertical " << c.vertical << ", horizontal " << c.horizontal);

            // Checks both directions in turn, whether drawn or not, so a guide that appears
            // without its flag is caught as well.
            for (const auto [drawn, column] : { std::pair { c.vertical, true }, { c.horizontal, false } })
            {
                const auto [most, count] = inkAlong (image, column);
                if (! drawn)
                {
                    // Where the other guide crosses it at the centre it may show ink
                    EXPECT_LE (count, 2) << (column ? "column" : "row");
                    continue;
                }

                // 30 percent of 255 is 76.5, and 78 leaves room for rounding. With both guides on,
                // this includes the crossing: two such layers on top of each other would reach
                // about 130.
                EXPECT_LE (most, 78) << "at most 30 % of the colour's alpha";
                EXPECT_GT (count, 40) << "dashes along the whole length";
                EXPECT_LT (count, 70) << "with gaps between them";
            }

            const auto ink = inkBounds (image);
            // A horizontal guide may span the area inside the 1 px border, from 1 to 99; a
            // vertical one alone must keep to the two columns around the centre.
            EXPECT_GE (ink.getX(), c.horizontal ? 1 : 49);
            EXPECT_LE (ink.getRight(), c.horizontal ? 99 : 51);
        }
    }
}

