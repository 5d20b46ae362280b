// The touch field as the bridge uses it for a controller's coarse light grid: pads drawn in whole pixels in grid
// mode, and the viewport the session map gives a device.

#include "TouchFieldTestSupport.h"

#include <gd_touchfield/Pad.h>

#include <TestSupport.h>
#include <gtest/gtest.h>

namespace
{
    using namespace touchfield_test;
    using gd_touchfield::Pad;
    using gd_touchfield::TouchField;

    // All four are fully opaque because letters() compares them with whole ARGB values read from
    // an RGB image, whose pixels always report alpha ff.
    constexpr juce::uint32 outline = 0xffff0000, fill = 0xff0000ff, activeOutline = 0xffffff00, activeFill = 0xff00ff00;

    // The same four values as the constants above, written as map attributes: colour is the
    // outline at rest, bgColour the fill at rest, and the active pair follows in the same order.
    // Change both places together, or letters() turns every pad pixel into a dot. The spaces at
    // both ends keep the attributes apart when pad() joins the strings.
    const juce::String colours = R"( colour="ffff0000" bgColour="ff0000ff" activeColour="ffffff00" activeBgColour="ff00ff00" )";

    /** One session on a touch field of size x size px in grid mode, one map unit across the whole field. */
    struct GridField
    {
        GridField (const juce::String& body, int size) : session (body), field (session.processor)
        {
            // With the map unit stretched over the field, a pad's pixel size is its map size times
            // the field size: width 0.5 on a 12 px field is 6 px.
            field.gridMode = true;
            field.fitMode = TouchField::stretch;
            field.setSize (size, size);
        }

        juce::Image paint()
        {
            // The image starts cleared to black, so a pixel that nobody draws reads as a dot. The
            // software image type keeps the pixels in memory, where getPixelAt can read them.
            juce::Image image (juce::Image::RGB, field.getWidth(), field.getHeight(), true, juce::SoftwareImageType());
            juce::Graphics g (image);
            field.paintEntireComponent (g, true);
            return image;
        }

        // Finds the pad by type among the field's components, which is enough for maps with a
        // single pad. The field keeps ownership, so the reference must not outlive this GridField.
        Pad& pad()
        {
            for (const auto& [key, component] : field.getComponents())
                if (auto* p = dynamic_cast<Pad*> (component.get()))
                    return *p;

            // An exception makes the test fail with a reason, where a null pad would crash the
            // whole run.
            throw std::runtime_error ("no pad");
        }

        // The session must stay declared before the field: the field is built from its processor,
        // and members are destroyed in reverse order, so the processor outlives the field.
        ShownSession session;
        TouchField field;
    };

    /** The image as rows of letters: o outline, f fill, O active outline, F active fill, . anything else. */
    std::vector<std::string> letters (const juce::Image& image, juce::Rectangle<int> area)
    {
        std::vector<std::string> rows;

        for (int y = area.getY(); y < area.getBottom(); ++y)
        {
            std::string row;

            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = image.getPixelAt (x, y).getARGB();
                // The match is exact, so a blended colour, even one step away from a constant,
                // becomes a dot. The fade and rounded-corner tests rely on this.
                row += c == outline ? 'o' : c == fill ? 'f' : c == activeOutline ? 'O' : c == activeFill ? 'F' : '.';
            }

            rows.push_back (row);
        }

        return rows;
    }

    // Without the second argument the pad gets one plain TOUCH zone; the outline cases pass other
    // zones to change which sides are drawn.
    juce::String pad (const juce::String& attributes, const juce::String& zones = R"(<TOUCH note="36" pipelineId="100"/>)")
    {
        return R"(<PAD widgetId="1" )" + colours + attributes + ">" + zones + "</PAD>";
    }
}

TEST (GridMode, outlineIsWholePixelsAndAtMostAThirdOfTheShortSide)
{
    struct Case { const char* what; juce::String pad; int fieldSize; juce::Rectangle<int> area; std::vector<std::string> expected; };
    // A border is a fraction that becomes pixels: 0.25 of 12 is 3, while 0.42 of 12 is about 5 and
    // is cut to 12 / 3 = 4. A border of 0 still gives 1 px. On the 8 px pad the cross lies on row
    // and column 8 / 2 = 4, counted from 0, so three fill pixels come before it and two after.
    const std::vector<Case> cases {
        { "6 x 3 with border 0: 1 px", pad (R"(width="0.5" height="0.25" border="0")"), 12, { 0, 0, 6, 3 },
          { "oooooo", "offffo", "oooooo" } },
        { "12 x 12 with a 3 px border: 3", pad (R"(width="1" height="1" border="0.25")"), 12, { 0, 0, 12, 12 },
          { "oooooooooooo", "oooooooooooo", "oooooooooooo",
            "oooffffffooo", "oooffffffooo", "oooffffffooo", "oooffffffooo", "oooffffffooo", "oooffffffooo",
            "oooooooooooo", "oooooooooooo", "oooooooooooo" } },
        { "12 x 12 with a 5 px border: 4 (a third)", pad (R"(width="1" height="1" border="0.42")"), 12, { 0, 0, 12, 12 },
          { "oooooooooooo", "oooooooooooo", "oooooooooooo", "oooooooooooo",
            "ooooffffoooo", "ooooffffoooo", "ooooffffoooo", "ooooffffoooo",
            "oooooooooooo", "oooooooooooo", "oooooooooooo", "oooooooooooo" } },
        { "LEFT alone: no outline on the right", pad (R"(width="0.5" height="0.5" border="0")", R"(<LEFT note="40" pipelineId="100"/>)"),
          12, { 0, 0, 6, 6 }, { "oooooo", "offfff", "offfff", "offfff", "offfff", "oooooo" } },
        { "RIGHT alone: no outline on the left", pad (R"(width="0.5" height="0.5" border="0")", R"(<RIGHT note="40" pipelineId="100"/>)"),
          12, { 0, 0, 6, 6 }, { "oooooo", "fffffo", "fffffo", "fffffo", "fffffo", "oooooo" } },
        { "TOP alone: no outline at the bottom", pad (R"(width="0.5" height="0.5" border="0")", R"(<TOP note="40" pipelineId="100"/>)"),
          12, { 0, 0, 6, 6 }, { "oooooo", "offffo", "offffo", "offffo", "offffo", "offffo" } },
        { "BOTTOM alone: no outline at the top", pad (R"(width="0.5" height="0.5" border="0")", R"(<BOTTOM note="40" pipelineId="100"/>)"),
          12, { 0, 0, 6, 6 }, { "offffo", "offffo", "offffo", "offffo", "offffo", "oooooo" } },
        { "TOUCH and LEFT: outline all round", pad (R"(width="0.5" height="0.5" border="0")",
                                                    R"(<TOUCH note="36" pipelineId="100"/><LEFT note="40" pipelineId="101"/>)"),
          12, { 0, 0, 6, 6 }, { "oooooo", "offffo", "offffo", "offffo", "offffo", "oooooo" } },
        { "ccx and ccy: a cross through the centre", pad (R"(width="1" height="1" border="0")", R"(<TOUCH note="36" ccx="1" ccy="2" pipelineId="100"/>)"),
          8, { 0, 0, 8, 8 }, { "oooooooo", "offfoffo", "offfoffo", "offfoffo", "oooooooo", "offfoffo", "offfoffo", "oooooooo" } },
        { "neither: no crosshair", pad (R"(width="1" height="1" border="0")"), 8, { 0, 0, 8, 8 },
          { "oooooooo", "offffffo", "offffffo", "offffffo", "offffffo", "offffffo", "offffffo", "oooooooo" } },
    };

    for (const auto& c : cases)
    {
        GridField grid (c.pad, c.fieldSize);
        EXPECT_EQ (letters (grid.paint(), c.area), c.expected) << c.what;
    }
}

TEST (GridMode, aHitShowsTheActiveColoursThatFadeToRestAsTheCounterRunsDown)
{
    GridField grid (pad (R"(width="1" height="1" border="0")"), 8);
    auto& p = grid.pad();
    double now = 1.0e6;
    // The pad reads its time from this variable, so the test moves time by adding to now and waits
    // for no real timer.
    p.clock = [&now] { return now; };

    // Down and release carry the same time, and the level is still at its maximum afterwards:
    // letting go does not cut the hit short.
    p.touchDown (0, 1.0f, { 4.0f, 4.0f }, juce::Time (1000));
    p.touchReleased (0, { 4.0f, 4.0f }, juce::Time (1000));
    ASSERT_EQ (p.getActivityLevel(), Pad::maxActivity);
    EXPECT_EQ (letters (grid.paint(), { 0, 0, 3, 3 }), (std::vector<std::string> { "OOO", "OFF", "OFF" }));

    // Half way: halfway colours, neither rest nor active
    while (p.getActivityLevel() > Pad::maxActivity / 2)
    {
        // Time and callback advance together, 33 ms a step. The loop ends at the first level at or
        // below half, so it depends on the level falling.
        now += 33.0;
        p.timerCallback();
    }

    // Pixel 1, 1 lies just inside the 1 px outline, so this samples the fill alone.
    EXPECT_EQ (letters (grid.paint(), { 1, 1, 1, 1 }), (std::vector<std::string> { "." }));

    while (p.getActivityLevel() > 0)
    {
        now += 33.0;
        p.timerCallback();
    }

    EXPECT_EQ (letters (grid.paint(), { 0, 0, 3, 3 }), (std::vector<std::string> { "ooo", "off", "off" }));
}

TEST (GridMode, offByDefaultThePadDrawsItsUsualRoundedLook)
{
    // GridField switches grid mode on in its constructor, so the test has to switch it off again
    // before painting.
    GridField grid (pad (R"(width="1" height="1" border="0.25" corner="0.3")"), 12);
    grid.field.gridMode = false;
    grid.field.repaint();

    // Rounded corners leave the corner pixel unlit or blended
    EXPECT_EQ (letters (grid.paint(), { 0, 0, 1, 1 }), (std::vector<std::string> { "." }));
}

//==============================================================================
TEST (PeerViewport, theFirstViewportNamingTheDeviceGivesItsRectangle)
{
    // The fixed id contains the letters a to f, so the upper-case entry below really differs in
    // text from the dashed form.
    const juce::Uuid device ("0123456789abcdef0123456789abcdef");
    const auto dashed = device.toDashedString();
    const auto other = juce::Uuid().toDashedString();

    struct Case { const char* what; juce::String viewports; bool found; juce::Rectangle<float> area; };
    // Each missing attribute falls back on its own: x and y to 0, width and height to 1. The area
    // is not clipped to the map, as x 0.75 keeps width 1, and numbers too large for a float end at
    // its largest finite value with their sign kept. In the last entry x must be 0: 0.3 would mean
    // the FRAME was taken, 0.4 the VIEWPORT without an id.
    const std::vector<Case> cases {
        { "no VIEWPORTS", "", false, {} },
        { "empty VIEWPORTS", "<VIEWPORTS/>", false, {} },
        { "another device's", "<VIEWPORTS><VIEWPORT peerUuid=\"" + other + "\" x=\"0.5\"/></VIEWPORTS>", false, {} },
        { "no geometry: the whole map", "<VIEWPORTS><VIEWPORT peerUuid=\"" + dashed + "\"/></VIEWPORTS>", true, { 0, 0, 1, 1 } },
        { "geometry", "<VIEWPORTS><VIEWPORT peerUuid=\"" + dashed + "\" x=\"0.25\" y=\"0.5\" width=\"0.5\" height=\"0.125\"/></VIEWPORTS>",
          true, { 0.25f, 0.5f, 0.5f, 0.125f } },
        { "undashed upper-case text", "<VIEWPORTS><VIEWPORT peerUuid=\"" + device.toString().toUpperCase() + "\" x=\"0.75\"/></VIEWPORTS>",
          true, { 0.75f, 0, 1, 1 } },
        { "a number beyond float's range", "<VIEWPORTS><VIEWPORT peerUuid=\"" + dashed + "\" x=\"1e300\" width=\"-1e300\"/></VIEWPORTS>",
          true, { std::numeric_limits<float>::max(), 0, -std::numeric_limits<float>::max(), 1 } },
        { "the first of two wins", "<VIEWPORTS><VIEWPORT peerUuid=\"" + dashed + "\" x=\"0.1\"/><VIEWPORT peerUuid=\"" + dashed
                                   + "\" x=\"0.2\"/></VIEWPORTS>", true, { 0.1f, 0, 1, 1 } },
        { "other children and one without peerUuid are skipped",
          "<VIEWPORTS><FRAME peerUuid=\"" + dashed + "\" x=\"0.3\"/><VIEWPORT x=\"0.4\"/><VIEWPORT peerUuid=\"" + dashed
          + "\" y=\"0.6\"/></VIEWPORTS>", true, { 0, 0.6f, 1, 1 } },
    };

    for (const auto& c : cases)
    {
        // A new processor for each entry keeps one entry's viewports from being found by the next.
        session_test::RecordingProcessor processor;
        const auto map = juce::ValueTree::fromXml ("<MAP>" + c.viewports + "</MAP>");
        // XML that fails to parse gives an invalid tree. Without this check, a typo in an entry
        // that expects no viewport would pass unnoticed.
        ASSERT_TRUE (map.isValid()) << c.what;
        processor.getMap().copyPropertiesAndChildrenFrom (map, nullptr);

        const auto v = processor.findPeerViewport (device);
        EXPECT_EQ (v.found, c.found) << c.what;

        if (c.found)
            EXPECT_EQ (juce::Rectangle<float> (v.x, v.y, v.width, v.height), c.area) << c.what;
    }
}
