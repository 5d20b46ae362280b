// The touch field as its owners and the renderer see it without a window: the visible part of the map, where widgets
// land, what the simple widgets paint, and when the widget components are built again.

#include "TouchFieldTestSupport.h"

#include <gd_touchfield/PipelineActionMessage.h>
#include <gd_touchfield/SVGWidget.h>

#include <TestSupport.h>
#include <gtest/gtest.h>

#include <cmath>

namespace
{
    using namespace touchfield_test;
    using gd_touchfield::TouchField;

    // Renders the field and its children synchronously into an image at scale 1, so no window is
    // needed and a pixel's position in the picture equals its position in the field's own
    // coordinates. The pixel checks below depend on that.
    juce::Image touchFieldPicture (TouchField& field)
    {
        return field.createComponentSnapshot (field.getLocalBounds());
    }

    /** The "name" of each widget, from the back of the stack to the front */
    juce::String namesInStackOrder (TouchField& field)
    {
        // A widget without a name still adds an empty entry, so the sessions that use this give
        // every pad a name, and one without spaces, to keep the joined string unambiguous.
        juce::StringArray order;

        for (auto* widget : field.copyWidgetList())
            order.add (widget->getNode().getProperty ("name").toString());

        return order.joinIntoString (" ");
    }

    // One fit mode and the part of the unit map that a 200 x 100 field should show under it, in
    // map units as x, y, width, height.
    struct FieldVisibleAreaCase
    {
        int fitMode;
        juce::Rectangle<float> expected;
    };

    // The field is twice as wide as high, so the modes must differ. Fill uses 200 px per unit and
    // shows 100 / 200 = 0.5 of the height, centred from 0.25. Fit uses 100 px per unit and shows
    // 200 / 100 = 2 units of width, from -0.5. Stretch scales each axis by itself and shows
    // exactly the map.
    TEST (TouchFieldLayout, visibleAreaFillsFitsOrStretchesTheMapAndPointsMapBack)
    {
        ShownSession session ("");
        RecordingTouchField field (session.processor, session.log);
        field.setSize (200, 100);

        for (const auto& c : { FieldVisibleAreaCase { TouchField::fill, { 0.0f, 0.25f, 1.0f, 0.5f } },
                               FieldVisibleAreaCase { TouchField::fit, { -0.5f, 0.0f, 2.0f, 1.0f } },
                               FieldVisibleAreaCase { TouchField::stretch, { 0.0f, 0.0f, 1.0f, 1.0f } } })
        {
            field.fitMode = c.fitMode;
            // Here the mode changes while the size stays the same, so the layout is refreshed by
            // hand. The other tests set the mode first and let the following setSize bring the
            // layout.
            field.refreshLayout();
            EXPECT_EQ (field.getVisibleMapArea(), c.expected) << "fit mode " << c.fitMode;
            // The field's centre is the map's centre in every mode, so one pair of points serves
            // all cases. For fit: 100 / 200 * 2 - 0.5 = 0.5.
            EXPECT_EQ (field.componentPointToMap ({ 100.0f, 50.0f }), juce::Point<float> (0.5f, 0.5f)) << "fit mode " << c.fitMode;
            EXPECT_EQ (field.mapPointToComponent ({ 0.5f, 0.5f }), juce::Point<float> (100.0f, 50.0f)) << "fit mode " << c.fitMode;
        }

        // No size yet: the map bounds themselves, and nothing built
        RecordingTouchField unsized (session.processor, session.log);
        EXPECT_EQ (unsized.getVisibleMapArea(), juce::Rectangle<float> (0.0f, 0.0f, 1.0f, 1.0f));
        // With a width and height of zero there is no scale to divide by, so the conversion
        // answers with the origin whatever point it is given.
        EXPECT_EQ (unsized.componentPointToMap ({ 100.0f, 50.0f }), juce::Point<float>());
    }

    // Four kinds of widget share one rectangle, so a kind with a layout of its own would stand
    // out. The fifth has no geometry at all and checks the defaults.
    TEST (TouchFieldLayout, everyWidgetKindLandsOnItsMapRectangle)
    {
        ShownSession session ("<PAD widgetId=\"1\" x=\"0.25\" y=\"0.5\" width=\"0.5\" height=\"0.25\"/>"
                              "<PROGRESS widgetId=\"2\" x=\"0.25\" y=\"0.5\" width=\"0.5\" height=\"0.25\"/>"
                              "<TEXT_WIDGET widgetId=\"3\" x=\"0.25\" y=\"0.5\" width=\"0.5\" height=\"0.25\" value=\"x\"/>"
                              "<SVG_WIDGET widgetId=\"4\" x=\"0.25\" y=\"0.5\" width=\"0.5\" height=\"0.25\"/>"
                              "<PAD widgetId=\"5\"/>");
        RecordingTouchField field (session.processor, session.log);
        field.fitMode = TouchField::stretch;
        field.setSize (400, 200);

        ASSERT_EQ (field.getComponents().size(), 5u);

        // The second half of the component key is the widgetId. Stretched to 400 x 200, x 0.25
        // gives 100 px, y 0.5 gives 100 px, width 0.5 gives 200 px and height 0.25 gives 50 px.
        for (int id = 1; id <= 4; ++id)
            EXPECT_EQ (field.getComponents().at ({ 0, id })->getBounds(), juce::Rectangle<int> (100, 100, 200, 50)) << "widget " << id;

        // The defaults: the whole map
        EXPECT_EQ (field.getComponents().at ({ 0, 5 })->getBounds(), juce::Rectangle<int> (0, 0, 400, 200));
        EXPECT_EQ (field.copyWidgetList().size(), 5u);
    }

    // The group's zOrder is compared before the widget's own. The pad in the group has no zOrder
    // itself, yet its group's 2 puts it in front of the ungrouped pad with 5; that 5 only counts
    // against the other ungrouped pad.
    TEST (TouchFieldLayout, widgetsStackByPluginGroupAndOwnOrder)
    {
        ShownSession session ("<GROUP groupId=\"1\" zOrder=\"2\"><PAD widgetId=\"1\" name=\"low-group\"/></GROUP>"
                              "<PAD widgetId=\"2\" zOrder=\"5\" name=\"high-own\"/>"
                              "<PAD widgetId=\"3\" name=\"plain\"/>");
        RecordingTouchField field (session.processor, session.log);
        field.setSize (100, 100);

        EXPECT_EQ (namesInStackOrder (field), "plain high-own low-group");
    }

    // One way of storing a zOrder that does not fit an int. The values are kept as var, so that
    // text, double and int64 each go through their own conversion.
    struct OutOfRangeOrderCase
    {
        const char* what;
        juce::var frontZOrder, backZOrder;      // of the pad "front" and of the group holding "back"
    };

    // Clamping matters because a wrapped value would reverse the stack. Cut to 32 bits, 3000000000
    // becomes -1294967296 and would drop "front" behind the 5 of "middle", while -3000000000
    // becomes 1294967296 and would lift the group of "back" over both. 1 << 40 would become 0,
    // which also puts "front" behind "middle".
    TEST (TouchFieldLayout, aZOrderBeyondTheIntRangeStacksAsTheNearestInt)
    {
        const OutOfRangeOrderCase cases[] = {
            { "digits",  "3000000000", "-3000000000" },
            { "doubles", 1.0e10,       -1.0e10 },
            { "int64s",  (juce::int64) 1 << 40, -((juce::int64) 1 << 40) },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            ShownSession session ("<GROUP groupId=\"1\"><PAD widgetId=\"1\" name=\"back\"/></GROUP>"
                                  "<PAD widgetId=\"2\" zOrder=\"5\" name=\"middle\"/>"
                                  "<PAD widgetId=\"3\" name=\"front\"/>");
            // Set as properties and not written into the XML, because an attribute is text and
            // would lose the double and int64 types. This happens before the field exists, so its
            // first build already reads them.
            session.widgetNode (3).setProperty ("zOrder", c.frontZOrder, nullptr);
            // The parent of pad 1 is its GROUP, so this sets the order of the group, which
            // outranks the pads' own orders.
            session.widgetNode (1).getParent().setProperty ("zOrder", c.backZOrder, nullptr);

            RecordingTouchField field (session.processor, session.log);
            field.setSize (100, 100);

            EXPECT_EQ (namesInStackOrder (field), "back middle front");
        }
    }

    // Starts from the stack "plain high-own low-group" and changes a single property on a live
    // field, without adding or removing a widget. The new order has to come from that property
    // change alone.
    TEST (TouchFieldLayout, aWidgetGivenANewZOrderTakesItsNewPlaceInTheStack)
    {
        ShownSession session ("<GROUP groupId=\"1\" zOrder=\"2\"><PAD widgetId=\"1\" name=\"low-group\"/></GROUP>"
                              "<PAD widgetId=\"2\" zOrder=\"5\" name=\"high-own\"/>"
                              "<PAD widgetId=\"3\" name=\"plain\"/>");
        RecordingTouchField field (session.processor, session.log);
        field.setSize (100, 100);

        const auto stack = [&field] { return namesInStackOrder (field); };

        // A pad moved up within its plugin, as a peer's reorder or an undo brings it: a property of the pad alone
        session.widgetNode (3).setProperty ("zOrder", 9, nullptr);
        // The field restacks from the message loop, so the test pumps it for up to a second. The
        // result of the wait is not checked here, because the comparison below then prints the
        // order actually reached. 9 beats the 5 of "high-own" but not the group's 2, which is
        // compared first.
        tavo_test::runMessageLoopUntil ([&] { return stack() == "high-own plain low-group"; }, 1000);
        EXPECT_EQ (stack(), "high-own plain low-group");

        // Back to 0, the pad must sink behind the 5 again, so the move works in both directions.
        session.widgetNode (3).setProperty ("zOrder", 0, nullptr);
        tavo_test::runMessageLoopUntil ([&] { return stack() == "plain high-own low-group"; }, 1000);
        EXPECT_EQ (stack(), "plain high-own low-group");
    }

    struct ProgressLineCase
    {
        int fieldSizePx;        // the map's unit square fills it, so this is the map scale too
        // The width does not simply follow the size: 2 px at 400 would shrink to 0.5 px at 100,
        // where a full pixel is expected.
        float expectedLinePx;
    };

    // A value of 0.25 out of 1 is a sweep of 90 degrees, from the top to the right-hand side. The
    // test samples the middle of each quarter for the direction and length of the arc, then
    // measures its thickness.
    TEST (TouchFieldLayout, progressDrawsAQuarterArcFromTheTopClockwiseWithItsLineWidth)
    {
        for (const auto& c : { ProgressLineCase { 400, 2.0f }, ProgressLineCase { 100, 1.0f } })
        {
            ShownSession session ("<PROGRESS widgetId=\"1\" value=\"0.25\" max=\"1\" colour=\"ffff0000\"/>");
            RecordingTouchField field (session.processor, session.log);
            field.fitMode = TouchField::stretch;
            field.setSize (c.fieldSizePx, c.fieldSizePx);

            const auto image = touchFieldPicture (field);
            const auto n = c.fieldSizePx;
            const auto centre = n / 2;
            // The radius of the line's middle. The stroke lies wholly inside the field, so its
            // middle is half a line width in from the edge: (400 - 2) / 2 = 199.
            const auto r = (n - c.expectedLinePx) / 2.0f;
            const auto at = [&] (float degreesFromTop)
            {
                // The reddest pixel around the point on the ring, which anti-aliasing spreads over a few
                const auto a = juce::degreesToRadians (degreesFromTop);
                // Sine for x and minus cosine for y put 0 degrees at the top and let angles grow
                // clockwise, since y runs downwards on screen.
                const auto x = (int) std::floor (centre + r * std::sin (a));
                const auto y = (int) std::floor (centre - r * std::cos (a));
                int red = 0;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx)
                        red = std::max (red, (int) image.getPixelAt (x + dx, y + dy).getRed());
                return red;
            };

            // Inside the quarter from the top to the right, and nowhere else
            EXPECT_GT (at (45.0f), 200) << n;
            // The three empty samples lie at least 45 degrees from either end of the arc, far more
            // than the two pixels searched around each point, so even a faint anti-aliased end
            // cannot reach them and exact zero can be asked for.
            EXPECT_EQ (at (135.0f), 0) << n;
            EXPECT_EQ (at (225.0f), 0) << n;
            EXPECT_EQ (at (315.0f), 0) << n;

            // The line's width: the ink of one column through the arc near the top
            float ink = 0.0f;
            // The column lies a little right of the top, at x 211 for 400 px and 53 for 100 px:
            // clear of the arc's start but where it still runs almost level, so a vertical cut is
            // about as long as the line is wide. Partly covered pixels add fractions, and the
            // tolerance of 0.35 still tells 1 px from 2 px.
            for (int y = 0; y < centre / 2; ++y)
                ink += image.getPixelAt (centre + n / 40 + 1, y).getRed() / 255.0f;

            EXPECT_NEAR (ink, c.expectedLinePx, 0.35f) << n;
        }
    }

    // Each widget is 60 px high, half of the 120 px field. The second has a colour but no value,
    // so any green in the lower half would be text made up for it.
    TEST (TouchFieldLayout, textIsAsHighAsItsWidgetAndAbsentWithoutValue)
    {
        ShownSession session ("<TEXT_WIDGET widgetId=\"1\" x=\"0\" y=\"0\" width=\"1\" height=\"0.5\" value=\"HHHH\" colour=\"ff00ff00\"/>"
                              "<TEXT_WIDGET widgetId=\"2\" x=\"0\" y=\"0.5\" width=\"1\" height=\"0.5\" colour=\"ff00ff00\"/>");
        RecordingTouchField field (session.processor, session.log);
        field.fitMode = TouchField::stretch;
        field.setSize (400, 120);

        const auto image = touchFieldPicture (field);
        // The start values make a missing text fail: with no green pixel, bottom - top is -1001
        // and left stays 1000, so both checks below reject it.
        int top = 1000, bottom = -1, left = 1000, inkBelow = 0;

        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 400; ++x)
                if (image.getPixelAt (x, y).getGreen() > 128)
                {
                    // Row 60 is the first of the second widget, so this counts ink that belongs to
                    // no text, including any that spills down from the first.
                    if (y >= 60)
                        ++inkBelow;
                    else
                    {
                        top = std::min (top, y);
                        bottom = std::max (bottom, y);
                        left = std::min (left, x);
                    }
                }

        EXPECT_EQ (inkBelow, 0);
        // Capital letters of a 60 px font stand well over half of it; the default 15 px font would not
        EXPECT_GT (bottom - top, 30);
        EXPECT_LT (left, 20);   // left-aligned
    }

    // Horizontal geometry of a text widget far wider than the field. At 200 px per unit, x -50000
    // lies 10 million px left of the field and width 1000000 is 200 million px.
    struct FarTextCase
    {
        const char* x;          // map units; the field shows 0..1 on 200 px
        const char* width;
    };

    // Only a few letters of the line can be on the field, and they must still be drawn. In the
    // second case the field shows the middle of the line, so drawing just its beginning would
    // leave the picture empty.
    TEST (TouchFieldLayout, aTextReachingMillionsOfPixelsBeyondTheFieldShowsWhereItCrossesIt)
    {
        // A line of 200000 letters 100 px high runs over some 14 million px: from the field's left edge on, and
        // from 10 million px before it on, through the field
        const FarTextCase cases[] = { { "0", "1000000" }, { "-50000", "1000000" } };
        const auto letters = juce::String::repeatedString ("H", 200000);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.x);
            ShownSession session (juce::String ("<TEXT_WIDGET widgetId=\"1\" x=\"") + c.x + "\" y=\"0\" width=\"" + c.width
                                  + "\" height=\"0.5\" value=\"" + letters + "\" colour=\"ff00ff00\"/>");
            RecordingTouchField field (session.processor, session.log);
            field.fitMode = TouchField::stretch;
            field.setSize (200, 200);

            const auto image = touchFieldPicture (field);
            int inkAbove = 0, inkBelow = 0;

            for (int y = 0; y < 200; ++y)
                for (int x = 0; x < 200; ++x)
                    if (image.getPixelAt (x, y).getGreen() > 128)
                        ++(y < 100 ? inkAbove : inkBelow);

            // The upper half has 20000 pixels. A thousand green ones show that several strokes
            // were painted, while the exact letters at the crossing do not matter.
            EXPECT_GT (inkAbove, 1000);
            EXPECT_EQ (inkBelow, 0);
        }
    }

    // Each broken widget sits beside good ones in the same session, so the test shows both that it
    // falls back by itself and that it does not stop the others from being built or painted.
    TEST (TouchFieldLayout, badWidgetsShowNothingAndTheRestStillShows)
    {
        ShownSession session ("<PROGRESS widgetId=\"1\" x=\"0\" y=\"0\" width=\"0.5\" height=\"0.5\" value=\"1\" max=\"0\" bgColour=\"ff0000ff\"/>"
                              "<SVG_WIDGET widgetId=\"2\" x=\"0.5\" y=\"0\" width=\"0.5\" height=\"0.5\"><NOT_SVG/></SVG_WIDGET>"
                              "<SVG_WIDGET widgetId=\"3\" x=\"0.5\" y=\"0\" width=\"0.5\" height=\"0.5\"><svg><rect x=\"banana\"/></svg></SVG_WIDGET>"
                              "<PROGRESS widgetId=\"4\" x=\"0\" y=\"0.5\" width=\"0.5\" height=\"0.5\" value=\"0.5\" colour=\"ffff0000\"/>"
                              "<TEXT_WIDGET widgetId=\"5\" x=\"0.5\" y=\"0.5\" width=\"0.5\" height=\"0.5\" value=\"OK\" colour=\"ff00ff00\"/>"
                              "<PAD widgetId=\"6\" x=\"0\" y=\"0\" width=\"0.1\" height=\"0.1\"/>");

        // Geometry that is no number reads as absent
        auto pad = session.widgetNode (6);
        // Written as doubles straight into the node, since these values are meant to arrive as
        // real NaN and infinity and not as text.
        pad.setProperty ("x", std::numeric_limits<double>::quiet_NaN(), nullptr);
        pad.setProperty ("width", std::numeric_limits<double>::infinity(), nullptr);

        RecordingTouchField field (session.processor, session.log);
        field.fitMode = TouchField::stretch;
        field.setSize (200, 200);

        // Each property falls back by itself: x becomes 0 and width becomes 1, thus 200 px, while
        // the valid height of 0.1 still gives 20 px.
        EXPECT_EQ (field.getComponents().at ({ 0, 6 })->getBounds(), juce::Rectangle<int> (0, 0, 200, 20));
        // The cast to a reference throws if the component is of another class, so a wrong widget
        // kind fails the test too and is not taken for a missing picture.
        EXPECT_FALSE (dynamic_cast<gd_touchfield::SVGWidget&> (*field.getComponents().at ({ 0, 2 })).hasPicture());

        const auto image = touchFieldPicture (field);
        // max 0: the ring's background, no sweep
        EXPECT_GT (image.getPixelAt (50, 1).getBlue(), 100);
        // The rightmost point of the ring, which any sweep beyond a quarter turn would cross. A
        // maximum of 0 must therefore give no sweep at all, and not a full one from dividing by
        // it.
        EXPECT_EQ (image.getPixelAt (99, 50).getRed(), 0);
        // The good ones
        EXPECT_GT (image.getPixelAt (99, 150).getRed(), 100);

        int green = 0;
        for (int y = 100; y < 200; ++y)
            for (int x = 100; x < 200; ++x)
                green += image.getPixelAt (x, y).getGreen() > 128 ? 1 : 0;

        EXPECT_GT (green, 50);
    }

    struct HugeGeometryCase
    {
        const char* geometry;           // map units; the field shows 0..1 on 200 px
        // In field pixels; an empty rectangle means the widget lies wholly outside.
        juce::Rectangle<int> shown;     // what of the widget lies on the field
    };

    // The cases go past the range of int in pixels and, with 1e300, past that of float too. The
    // one at -12000 fits both: its right edge is at -12000 + 12000.5 = 0.5, so exactly the left
    // 100 px must show although it starts 2400000 px to the left.
    TEST (TouchFieldLayout, aWidgetOfHugeFiniteGeometryKeepsWhatShowsOfItAndIsTouchedThere)
    {
        const HugeGeometryCase cases[] = {
            { "x=\"-1e30\" y=\"-1e30\" width=\"2e30\" height=\"2e30\"", { 0, 0, 200, 200 } },
            { "x=\"-3e9\" y=\"0.5\" width=\"6e9\" height=\"0.25\"",     { 0, 100, 200, 50 } },
            { "x=\"0.5\" y=\"0\" width=\"1e20\" height=\"1e20\"",       { 100, 0, 100, 200 } },
            { "x=\"-12000\" y=\"0\" width=\"12000.5\" height=\"1\"",    { 0, 0, 100, 200 } },
            { "x=\"3e9\" y=\"0\" width=\"3e9\" height=\"1\"",           {} },
            { "x=\"-1e300\" y=\"-1e300\" width=\"2e300\" height=\"2e300\"", { 0, 0, 200, 200 } },
            { "x=\"-1e300\" y=\"0.5\" width=\"2e300\" height=\"0.25\"", { 0, 100, 200, 50 } },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.geometry);
            // Made a juce::String so that the literals around it can be joined with +, which two
            // plain char pointers do not allow.
            const juce::String geometry (c.geometry);
            ShownSession session ("<PAD widgetId=\"1\" " + geometry + " name=\"pad\"/>"
                                  "<TEXT_WIDGET widgetId=\"2\" " + geometry + " value=\"HHHH\" colour=\"ff00ff00\"/>"
                                  "<PROGRESS widgetId=\"3\" " + geometry + " value=\"0.5\"/>"
                                  "<SVG_WIDGET widgetId=\"4\" " + geometry + "><svg><rect x=\"0\" y=\"0\" width=\"1\" height=\"1\"/></svg></SVG_WIDGET>");
            RecordingTouchField field (session.processor, session.log);
            field.fitMode = TouchField::stretch;
            field.setSize (200, 200);
            // A widget wholly off the field still gets its component, so the count is four in
            // every case.
            ASSERT_EQ (field.getComponents().size(), 4u);

            for (const auto& [key, component] : field.getComponents())
            {
                // The framework adds and intersects the bounds in ints: they stay far inside their range
                const auto b = component->getBounds();
                // The sum is made in int64 so that the check itself cannot overflow on the very
                // bounds it is meant to catch. The limit is 8388608 px.
                EXPECT_LE (std::abs ((juce::int64) b.getX()) + (juce::int64) b.getWidth(), (juce::int64) 1 << 23) << key.second;
                EXPECT_LE (std::abs ((juce::int64) b.getY()) + (juce::int64) b.getHeight(), (juce::int64) 1 << 23) << key.second;
                EXPECT_EQ (b.getIntersection (field.getLocalBounds()), c.shown) << key.second << ": " << b.toString();
            }

            const auto image = touchFieldPicture (field);
            // Empties the log, so that only the events of the touch below are counted.
            take (session.log);
            field.touchDown (0, { 150.0f, 120.0f }, 1.0f, juce::Time::getCurrentTime());
            field.touchUp (0, { 150.0f, 120.0f }, juce::Time::getCurrentTime());
            const auto events = take (session.log);
            // The down and the release make two events where the visible part holds the point. In
            // the -12000 case the pad ends at x 100, so a touch at 150 must find nothing.
            EXPECT_EQ (events.size(), c.shown.contains (150, 120) ? 2u : 0u);
        }
    }

    /** The "name" of every widget under the point, in stack order */
    juce::String namesAt (TouchField& field, juce::Point<float> p)
    {
        juce::StringArray names;

        for (auto* widget : field.widgetsAt (p))
            names.add (widget->getNode().getProperty ("name").toString());

        // A pixel on two pads gives "a b" and one on neither gives an empty string, so comparing
        // with a single letter catches overlaps and gaps alike.
        return names.joinIntoString (" ");
    }

    // Compares every pixel column and line with the pad whose map range holds its centre. The
    // written coordinates do not meet exactly: at nine decimals pad d ends at 0.428571429 +
    // 0.142857143 = 0.571428572, while pad e starts at 0.571428571. Both edges must still land on
    // the same pixel.
    TEST (TouchFieldLayout, padsThatShareAnEdgeOnTheMapShareItOnScreenWithNoPixelOnBothOrOnNeither)
    {
        // A row of seven pads that tiles the map's width, and a column of three that tiles its height
        juce::String body;

        for (int i = 0; i < 7; ++i)
            body << "<PAD widgetId=\"" << (i + 1) << "\" name=\"" << juce::String::charToString ((juce::juce_wchar) ('a' + i))
                 << "\" x=\"" << juce::String (i / 7.0, 9) << "\" y=\"0\" width=\"" << juce::String (1.0 / 7.0, 9)
                 << "\" height=\"0.5\"/>";

        // The ids start at 11 and the names at p to keep clear of the row's 1 to 7 and a to g. The
        // column starts at y 0.5, right under the row.
        for (int i = 0; i < 3; ++i)
            body << "<PAD widgetId=\"" << (i + 11) << "\" name=\"" << juce::String::charToString ((juce::juce_wchar) ('p' + i))
                 << "\" x=\"0\" y=\"" << juce::String (0.5 + i / 6.0, 9) << "\" width=\"1\" height=\"" << juce::String (1.0 / 6.0, 9)
                 << "\"/>";

        ShownSession session (body);
        RecordingTouchField field (session.processor, session.log);
        field.fitMode = TouchField::stretch;

        // None of these sizes divides by 7 or by 6, so the inner edges fall between whole pixels
        // and rounding has to decide them.
        for (const auto size : { 100, 137, 250, 334, 401 })
        {
            field.setSize (size, size);

            for (int column = 0; column < size; ++column)
            {
                const auto inRow = namesAt (field, { (float) column + 0.5f, 1.5f });
                // On 137 px, column 19 gives 19.5 * 7 / 137 = 0.996 and belongs to a, and column
                // 20 gives 1.047 and belongs to b. The limit of 6 keeps the last columns on g
                // whatever the float rounding does.
                const auto expected = juce::String::charToString ((juce::juce_wchar) ('a' + juce::jmin (6, (int) (((float) column + 0.5f) * 7.0f / (float) size))));
                EXPECT_EQ (inRow, expected) << "field " << size << " px, column " << column;
            }

            for (int line = size / 2 + 1; line < size; ++line)
            {
                const auto y = (float) line + 0.5f;
                const auto expected = juce::String::charToString ((juce::juce_wchar) ('p' + juce::jmin (2, (int) ((y / (float) size - 0.5f) * 6.0f))));
                EXPECT_EQ (namesAt (field, { 1.5f, y }), expected) << "field " << size << " px, line " << line;
            }
        }

        // A touch that slides from one pad into its neighbour leaves the first where it enters the second
        field.setSize (137, 137);
        take (session.log);
        field.touchDown (0, { 17.5f, 10.0f }, 1.0f, juce::Time::getCurrentTime());
        field.touchMoved (0, { 22.5f, 10.0f }, 1.0f, juce::Time::getCurrentTime());
        field.touchUp (0, { 22.5f, 10.0f }, juce::Time::getCurrentTime());
        // Pad b, whose left edge is the border being crossed, at x 20 on this size.
        const auto bounds = field.getComponents().at ({ 0, 2 })->getBounds();
        const auto edge = pointText ({ (float) bounds.getX(), 10.0f });
        // Both crossing events carry the point on the border and not the 22.5 where the move
        // ended. The new pad is entered before the old one is released, so the touch is never
        // without a pad in between.
        EXPECT_EQ (take (session.log), (std::vector<juce::String> { "a down 0 17.5,10.0", "b enter 0 side 0 " + edge,
                                                                    "a release 0 " + edge, "b release 0 22.5,10.0" }));
    }

    // The 10 x 10 view box fills the 100 px field with one rectangle, so the middle pixel alone
    // tells which version of the picture is showing.
    TEST (TouchFieldLayout, svgIsReadWithinBoundsAndRedrawnWhenItsSvgChanges)
    {
        ShownSession session ("<SVG_WIDGET widgetId=\"1\"><svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\">"
                              "<rect name=\"r\" x=\"0\" y=\"0\" width=\"10\" height=\"10\" fill=\"#ff0000\"/></svg></SVG_WIDGET>");
        RecordingTouchField field (session.processor, session.log);
        field.fitMode = TouchField::stretch;
        field.setSize (100, 100);

        EXPECT_EQ (touchFieldPicture (field).getPixelAt (50, 50), juce::Colour (0xffff0000));

        // A peer recolours the picture
        session.widgetNode (1).getChild (0).getChild (0).setProperty ("fill", "#0000ff", nullptr);
        // Takes a new picture on each pass, because the widget picks up the change from the
        // message loop at a moment the test cannot know.
        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return touchFieldPicture (field).getPixelAt (50, 50) == juce::Colour (0xff0000ff); }, 2000));

        // Too many elements: not read at all
        juce::ValueTree huge ("svg");
        // The root counts as an element too: with this many children the tree holds one more than
        // the limit and is refused. Removing one child leaves exactly the limit, which is still
        // read.
        for (int i = 0; i < gd_touchfield::SVGWidget::maxSvgElements; ++i)
            huge.appendChild (juce::ValueTree ("g"), nullptr);

        EXPECT_EQ (gd_touchfield::SVGWidget::makePicture (huge), nullptr);
        huge.removeChild (0, nullptr);
        EXPECT_NE (gd_touchfield::SVGWidget::makePicture (huge), nullptr);
    }

    // Rebuilding replaces the components, which ends held touches, so its number matters as much
    // as its result. The counter is compared with its value after the first layout, since setting
    // the size may itself build.
    TEST (TouchFieldLayout, aPadPropertyChangeNeverRebuildsAndAPadAddedInAnEditRebuildsOnceAtItsEnd)
    {
        ShownSession session ("<PAD widgetId=\"1\"/>");
        RecordingTouchField field (session.processor, session.log);
        field.setSize (100, 100);
        const auto builds = field.getNumRebuilds();

        session.widgetNode (1).setProperty ("colour", "ff00ff00", nullptr);
        session.widgetNode (1).setProperty ("x", 0.5, nullptr);
        // Waits a fixed time and not for a condition, since the point is that nothing happens: a
        // queued rebuild would have had its chance to run.
        tavo_test::runMessageLoopFor (100);
        EXPECT_EQ (field.getNumRebuilds(), builds);

        session.processor.beginSessionEdit();
        session.plugin().appendChild (juce::ValueTree::fromXml ("<PAD widgetId=\"2\"/>"), nullptr);
        session.plugin().appendChild (juce::ValueTree::fromXml ("<PAD widgetId=\"3\"/>"), nullptr);
        // The message loop runs while the edit is open, so this shows that the rebuild is held
        // back by the edit and is not just waiting for its turn.
        tavo_test::runMessageLoopFor (100);
        EXPECT_EQ (field.getNumRebuilds(), builds);
        EXPECT_EQ (field.getComponents().size(), 1u);
        session.processor.endSessionEdit();

        // Checked without running the message loop, so the rebuild must happen inside
        // endSessionEdit, and only once for both pads.
        EXPECT_EQ (field.getNumRebuilds(), builds + 1);
        EXPECT_EQ (field.getComponents().size(), 3u);

        // Outside an edit, in the next pass of the message loop
        session.plugin().appendChild (juce::ValueTree::fromXml ("<PAD widgetId=\"4\"/>"), nullptr);
        tavo_test::runMessageLoopUntil ([&] { return field.getNumRebuilds() > builds + 1; }, 1000);
        EXPECT_EQ (field.getNumRebuilds(), builds + 2);
        EXPECT_EQ (field.getComponents().size(), 4u);
    }

    // An owner that never hears the release would keep a note or gesture hanging. The log belongs
    // to the session, which outlives the inner block, so it can still be read after the field is
    // destroyed.
    TEST (TouchFieldLayout, aHeldTouchIsReleasedBeforeItsWidgetGoes)
    {
        ShownSession session ("<PAD widgetId=\"1\" name=\"A\" width=\"0.5\"/>");
        {
            RecordingTouchField field (session.processor, session.log);
            field.fitMode = TouchField::stretch;
            field.setSize (100, 100);

            field.touchDown (0, { 10.0f, 10.0f }, 1.0f, juce::Time::getCurrentTime());
            field.touchMoved (0, { 20.0f, 30.0f }, 1.0f, juce::Time::getCurrentTime());
            take (session.log);

            // An edit rebuilds while the finger is still down
            session.plugin().appendChild (juce::ValueTree::fromXml ("<PAD widgetId=\"2\" name=\"B\"/>"), nullptr);
            tavo_test::runMessageLoopUntil ([&] { return field.getComponents().size() == 2; }, 1000);
            const auto events = take (session.log);
            ASSERT_GE (events.size(), 2u);
            // The release carries the last moved position, not where the finger went down, and
            // comes before the destruction, while the widget can still act on it.
            EXPECT_EQ (events[0], "A release 0 20.0,30.0");
            EXPECT_EQ (events[1], "A destroyed");

            // The same when the surface itself goes
            field.touchDown (3, { 5.0f, 5.0f }, 1.0f, juce::Time::getCurrentTime());
            take (session.log);
        }

        const auto events = take (session.log);
        ASSERT_GE (events.size(), 3u);
        EXPECT_EQ (events[0], "A release 3 5.0,5.0");
        // Both releases come before the first destruction, so no widget is torn down while another
        // is still held.
        EXPECT_EQ (events[1], "B release 3 5.0,5.0");
    }

    // TOUCH and TOP each get a disable message, while the NOTE child, which has no pipelineId,
    // gets none.
    TEST (TouchFieldLayout, hidingAWidgetDisablesEachOfItsInputPipelinesAtItsOwner)
    {
        ShownSession session ("<PAD widgetId=\"1\"><TOUCH pipelineId=\"10\" note=\"36\"/><TOP pipelineId=\"11\" note=\"37\"/>"
                              "<NOTE note=\"60\"/></PAD>");
        RecordingTouchField field (session.processor, session.log);
        field.setSize (100, 100);
        // Drops whatever was sent while the field was set up, so that only the messages caused by
        // hiding remain.
        session.processor.takeSent();

        session.widgetNode (1).setProperty ("visible", false, nullptr);

        juce::StringArray sent;
        for (const auto& s : session.processor.takeSent())
            if (s.message.getAddressText().startsWith ("/pipeline-action"))
            {
                EXPECT_EQ (s.target, session.processor.getOwnUuid());
                sent.add (s.message.getAddressText());
            }

        // The message loop has not run since the property changed, so the messages go out at once,
        // in the order of the child nodes and with the pipelineId as the second part of the
        // address.
        EXPECT_EQ (sent.joinIntoString (" "), "/pipeline-action/10/0/disable /pipeline-action/11/0/disable");

        // The component hides after its queued relayout
        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ! field.getComponents().begin()->second->isVisible(); }, 2000));
    }

    // The session is opened with 2, and JUCE counts MIDI channels from 1, so channel 3 is the one
    // that matches and 4 must be ignored. Every component is offered every message and has to
    // decide by itself.
    TEST (TouchFieldLayout, replayedMidiReachesOnlyWidgetsOfItsChannelUsingTheNote)
    {
        ShownSession session ("<PAD widgetId=\"1\" name=\"uses60\"><TOUCH pipelineId=\"10\" note=\"60\"/></PAD>"
                              "<PAD widgetId=\"2\" name=\"uses61\"><TOP pipelineId=\"11\" note=\"61\"/></PAD>"
                              "<PAD widgetId=\"3\" name=\"cc\"><TOUCH pipelineId=\"12\" ccx=\"7\" ccy=\"7\"/></PAD>", 2);
        RecordingTouchField field (session.processor, session.log);
        field.setSize (100, 100);
        ASSERT_EQ (field.getComponents().size(), 3u);

        struct ReplayCase { juce::MidiMessage midi; juce::String expected; };

        // A note-on with velocity 0 is a note-off in MIDI and must be shown as one. The third pad
        // has controller 7 on both ccx and ccy, yet one message gives a single event, for ccx.
        for (const auto& c : { ReplayCase { juce::MidiMessage::noteOn (3, 60, (juce::uint8) 100), "uses60 note-on 60" },
                               ReplayCase { juce::MidiMessage::noteOn (4, 60, (juce::uint8) 100), "" },
                               ReplayCase { juce::MidiMessage::noteOff (3, 61), "uses61 note-off" },
                               ReplayCase { juce::MidiMessage::noteOn (3, 61, (juce::uint8) 0), "uses61 note-off" },
                               ReplayCase { juce::MidiMessage::controllerEvent (3, 7, 99), "cc ccx 99" },
                               ReplayCase { juce::MidiMessage::noteOn (3, 62, (juce::uint8) 100), "" } })
        {
            for (const auto& [key, component] : field.getComponents())
                component->showIncomingMidi (c.midi);

            juce::StringArray events;
            for (const auto& e : take (session.log))
                events.add (e);

            EXPECT_EQ (events.joinIntoString ("|"), c.expected);
        }
    }

    // The scene is given in map units and comes back in pixels, 200 to the unit here. The three
    // shapes cover a plain one, one to be dropped and one with a sharp corner and a corner count
    // that is too high.
    TEST (TouchFieldLayout, sceneShapesReplaceTheWidgetsWithSnapshotsInPixels)
    {
        ShownSession session ("<PAD widgetId=\"1\"/>");
        RecordingTouchField field (session.processor, session.log);
        field.fitMode = TouchField::stretch;
        field.setSize (200, 200);
        ASSERT_EQ (field.getComponents().size(), 1u);

        TouchField::SceneShape square;
        square.polygon = { juce::Point<float> (0.25f, 0.25f), { 0.75f, 0.25f }, { 0.75f, 0.75f }, { 0.25f, 0.75f } };
        square.corners = 4;
        square.cornerKinds = { 1, 1, 1, 1 };
        square.fillColour = 0xff102030;
        square.sceneItemId = 7;

        // A copy with its four points left in place; only the count makes it a line, so the count
        // and not the stored points must decide.
        auto line = square;             // two corners: no shape
        line.corners = 2;

        auto sharp = square;            // one sharp corner: square corners; its edge (1 to 2) moves out by one pixel
        sharp.cornerKinds = { 1, 2, 1, 1 };
        sharp.corners = 9;              // counts as 4

        field.showWidgets ({ square, line, sharp }, { true, 0.0f, true });

        EXPECT_TRUE (field.getComponents().empty());
        EXPECT_TRUE (field.isSceneActive());

        const auto snapshots = field.copySceneSnapshots();
        ASSERT_EQ (snapshots.size(), 2u);

        // 200 px per unit: line 1.5 px (above 200 x 0.006), radius 2 px (above 200 x 0.008)
        const auto& s = snapshots[0];
        EXPECT_TRUE (s.visible);
        EXPECT_TRUE (s.borderless);
        EXPECT_EQ (s.padIndex, 0);
        EXPECT_EQ (s.sceneItemId, 7);
        EXPECT_EQ (s.fillColour, 0xff102030u);
        EXPECT_EQ (s.polygonCorners, 4);
        EXPECT_FLOAT_EQ (s.borderThickness, 1.5f);
        EXPECT_FLOAT_EQ (s.cornerRadius, 2.0f);
        EXPECT_EQ (s.polygon[2], juce::Point<float> (150.0f, 150.0f));
        // The outline is pulled in by half the line width on each side, so the stroke stays within
        // the shape: 50 + 0.75 = 50.75 and 100 - 1.5 = 98.5. The polygon above keeps its unshrunk
        // corners.
        EXPECT_EQ (s.bounds, juce::Rectangle<float> (50.75f, 50.75f, 98.5f, 98.5f));

        const auto& t = snapshots[1];
        // The index is the place in the list that was passed in, so the dropped line leaves a gap
        // and the third shape keeps 2 although it is the second snapshot.
        EXPECT_EQ (t.padIndex, 2);
        EXPECT_FLOAT_EQ (t.cornerRadius, 0.0f);
        EXPECT_EQ (t.polygonOutline, (std::array<float, 4> { 1.0f, 2.0f, 1.0f, 1.0f }));
        // Corners 1 and 2 form the right-hand edge at 0.75 * 200 = 150 px, which moves outwards to
        // 151. Corner 0 is not on that edge and stays where it was.
        EXPECT_NEAR (t.polygon[1].x, 151.0f, 0.01f);
        EXPECT_NEAR (t.polygon[2].x, 151.0f, 0.01f);
        EXPECT_EQ (t.polygon[0], juce::Point<float> (50.0f, 50.0f));

        // No scene mode, no active scene; an empty list leaves nothing to draw
        field.showWidgets ({}, { false, 0.0f, true });
        EXPECT_FALSE (field.isSceneActive());
        EXPECT_TRUE (field.copySceneSnapshots().empty());
        // Leaving scene mode with an empty list does not bring the pad back by itself, although
        // the session still holds it.
        EXPECT_TRUE (field.getComponents().empty());
    }

    TEST (TouchFieldLayout, aSnapshotStartsInvisibleAndACopyKeepsItsLevelCells)
    {
        const gd_touchfield::PadSnapshot fresh;
        EXPECT_FALSE (fresh.visible);
        EXPECT_EQ (fresh.seamColour, 0xFFFFFFFFu);
        EXPECT_EQ (fresh.sceneItemId, -1);
        EXPECT_EQ (fresh.padIndex, -1);
        EXPECT_EQ (fresh.polygonOutline, (std::array<float, 4> { 1.0f, 1.0f, 1.0f, 1.0f }));
        EXPECT_EQ (fresh.triggerTime, gd_touchfield::PadSnapshot::never);

        // A weak pointer watches the cell without owning it, so its expiry tells exactly when the
        // last snapshot let go.
        std::weak_ptr<gd_touchfield::InstrumentLevels::Cell> watched;
        gd_touchfield::PadSnapshot copy;

        {
            gd_touchfield::PadSnapshot made;
            made.instrumentLevel = std::make_shared<gd_touchfield::InstrumentLevels::Cell>();
            // The cell now has two owners within one snapshot, the member and the list's single
            // entry. A copy has to share both, and clearing it has to drop both.
            made.soundLevels = std::make_shared<std::vector<gd_touchfield::PadSnapshot::LevelCell>> (1, made.instrumentLevel);
            watched = made.instrumentLevel;
            copy = made;
        }

        // The snapshot that made the cell is gone by now, so only the copy can be keeping it
        // alive.
        EXPECT_FALSE (watched.expired());
        copy = {};
        EXPECT_TRUE (watched.expired());
    }
}
