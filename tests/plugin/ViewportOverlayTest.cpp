// The companion devices' frames over the play surface: the frame geometry, and in a window, what is drawn and
// which clicks the overlay takes, dragging frames with the mouse into the session map and on to another peer.

#include "ShellTestSupport.h"

#include <gd_touchfield/TouchFieldIds.h>
#include <ui/shell/ViewportOverlay.h>

using namespace processor_test;

namespace
{
    namespace vo_ids = gd_touchfield::TouchFieldIds;

    // Builds a detached PAD node in map units; it counts as a pad of the instance once the caller
    // appends it to the own PLUGIN, as SetUp does.
    juce::ValueTree overlayPad (int widgetId, double x, double y, double w, double h)
    {
        return node (vo_ids::PAD, { { vo_ids::widgetId, widgetId }, { vo_ids::x, x }, { vo_ids::y, y }, { vo_ids::width, w }, { vo_ids::height, h } });
    }

    // Reads the four values as they are stored, without turning a negative width or height round,
    // so tests can tell an inside-out frame from a regular one. A missing property reads as 0, and
    // the stored doubles are narrowed to float.
    juce::Rectangle<float> storedFrame (const juce::ValueTree& viewport)
    {
        return { (float) viewport[vo_ids::x], (float) viewport[vo_ids::y], (float) viewport[vo_ids::width], (float) viewport[vo_ids::height] };
    }

    // True if v lies within a thousandth of a step of a multiple of step, which absorbs float
    // rounding. With a step of 0.025, 0.275 gives 11 and passes, while 0.26 gives 10.4 and fails.
    bool onStep (float v, double step)
    {
        const auto n = (double) v / step;
        return std::abs (n - std::round (n)) < 1.0e-3;
    }

    // The snap step is static, shared by the whole process, so a test that changes it would leak
    // into later ones. The value is read at construction and put back at destruction.
    struct SavedSnapStep
    {
        ~SavedSnapStep()   { PluginProcessor::snapGridStep = saved; }
        const float saved = PluginProcessor::snapGridStep.load();
    };

    /** Counts what reaches the component underneath the overlay */
    struct PressCounter final : juce::MouseListener
    {
        void mouseDown (const juce::MouseEvent&) override   { ++presses; }
        int presses = 0;
    };

    /** The play surface with the overlay over it, as the main layer stacks them */
    struct Surface final : juce::Component
    {
        // The order matters twice: field is declared before overlay because the overlay's
        // constructor receives it, and it is added first so that the overlay lies on top and is
        // asked first about a click.
        Surface (PluginProcessor& p) : field (p), overlay (p, field)
        {
            addAndMakeVisible (field);
            addAndMakeVisible (overlay);
        }

        // Both get the same bounds, so one pixel position means the same place in either. The
        // tests rely on this when they take pixels from the overlay and turn them back into map
        // points through the field.
        void resized() override
        {
            field.setBounds (getLocalBounds());
            overlay.setBounds (getLocalBounds());
        }

        gd_touchfield::TouchField field;
        ViewportOverlay overlay;
    };

    // Sets up a processor placed in its room, two pads, and a real window with the overlay over
    // the play surface. The devices are plain records handed to the overlay; no program runs on
    // the network for them.
    struct ViewportOverlayWindowTest : ::testing::Test
    {
        void SetUp() override
        {
            TAVO_REQUIRE_PRIVATE_NETWORK();

            // A skip here leaves SetUp early and the test body does not run, but TearDown still
            // does, with surface and window unset.
            if (! shell_test::hasDisplay())
                GTEST_SKIP() << "needs a display";

            PluginProcessor::snapGridStep = 0.025f;
            world = std::make_unique<ProcessorWorld>();
            processor = std::make_unique<PluginProcessor>();
            // The tick lets the processor, alone, take its place in the room; the pads below need
            // its PLUGIN to exist in the map, hence the wait.
            processor->aloneTimerTick();
            ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor->hasPlaceInRoom() && processor->findOwnPlugin().isValid(); }, shell_test::shellNetworkWaitMs));

            auto own = processor->findOwnPlugin();
            // The two pads together cover (0, 0) to (1, 0.5). A null undo manager keeps them out
            // of the undo history.
            own.appendChild (overlayPad (901, 0.0, 0.0, 0.5, 0.5), nullptr);
            own.appendChild (overlayPad (902, 0.5, 0.0, 0.5, 0.5), nullptr);

            surface = std::make_unique<Surface> (*processor);
            // The zoom shows the map around the pads with room to spare: every frame of these tests lies inside the window
            surface->field.mapBounds = { -0.6f, -0.9f, 2.4f, 1.8f };
            // 800 by 600 has the same 4:3 shape as the 2.4 by 1.8 map area, about 333 pixels to a
            // map unit in both directions.
            window = std::make_unique<shell_test::ShellWindow> (*surface, 800, 600);
            surface->field.refreshLayout();
            // The flag is read at the time of the call, so a test locks or unlocks the surface by
            // assigning unlocked, even in the middle of a drag.
            overlay().isActive = [this] { return unlocked; };
            overlay().onDeviceClicked = [this] (const juce::Uuid& u) { clicked.push_back (u); };
            // With false, the listener hears the presses on the field itself and not those on its
            // child components.
            surface->field.addMouseListener (&underneath, false);

            // A default-constructed juce::Uuid is a new random id, not a null one, so the tablet
            // and the phone differ. No aspect is set on either, which is why their frames come out
            // square.
            tablet.peerUuid = juce::Uuid();
            tablet.name = "Tablet";
            tablet.connected = true;
            phone.peerUuid = juce::Uuid();
            phone.name = "Phone";
            phone.connected = true;
        }

        // Runs after an early end of SetUp too, hence the null check. The window goes before the
        // surface it shows, the surface before the processor it refers to, and the processors
        // before the world they were made in.
        void TearDown() override
        {
            if (surface != nullptr)
                surface->field.removeMouseListener (&underneath);

            window.reset();
            surface.reset();
            probe.reset();
            processor.reset();
            world.reset();
        }

        ViewportOverlay& overlay()   { return surface->overlay; }

        juce::Rectangle<float> pixelsOf (juce::Rectangle<float> mapArea)   { return overlay().mapToOverlay (mapArea); }
        // Goes the opposite way to pixelsOf, through the field. Tests use differences of two such
        // points to turn a pointer movement in pixels into a distance on the map.
        juce::Point<float> mapPointAt (juce::Point<float> px)               { return surface->field.componentPointToMap (px); }

        // Clicks one pixel below the middle of the top edge: near enough to the outline to pick an
        // automatic frame, whose inside lets clicks through, and far from the corner squares.
        void selectByClickingItsOutline (const PluginProcessor::DeviceInfo& device)
        {
            const auto frame = pixelsOf (overlay().deviceRect (device));
            window->click ({ frame.getCentreX(), frame.getY() + 1.0f });
        }

        bool unlocked = true;
        // As a member it is built before SetUp changes the step and destroyed after TearDown, so
        // the old value returns even if a test fails halfway.
        SavedSnapStep savedStep;
        std::unique_ptr<ProcessorWorld> world;
        // probe is a second peer, created just by the test that checks what reaches another map.
        std::unique_ptr<PluginProcessor> processor, probe;
        std::unique_ptr<Surface> surface;
        std::unique_ptr<shell_test::ShellWindow> window;
        PressCounter underneath;
        std::vector<juce::Uuid> clicked;
        PluginProcessor::DeviceInfo tablet, phone;
    };
}

//==============================================================================
TEST (ViewportGeometryTest, cornerDragsKeepTheOppositeCornerFlipPastItAndNeverGoBelowTheSmallestSide)
{
    struct Case
    {
        juce::Rectangle<float> start;
        // The same numbers as getDragMode returns: 5 drags the bottom-right corner and 2 the
        // top-left one, while 1 is a move and leaves a resize without effect.
        int kind;
        juce::Point<float> to;
        bool keepAspect;
        juce::Rectangle<float> expected;
    };

    // In the first row the pointer passes the fixed corner (0.1, 0.1), so the frame flips to span
    // 0.05 to 0.1. In the second it sits on that corner, and the sides stop at 0.02. The third
    // asks for 0.3 by 0.1 at a ratio of 2:1; the side asking for the larger frame wins, giving 0.3
    // by 0.15. The fourth asks for 0.3 by 0.4 from the fixed corner (0.4, 0.4) and becomes a 0.4
    // square. The last is no corner, so nothing changes.
    for (const auto& c : { Case { { 0.1f, 0.1f, 0.2f, 0.2f }, 5, { 0.05f, 0.05f }, false, { 0.05f, 0.05f, 0.05f, 0.05f } },
                           Case { { 0.1f, 0.1f, 0.2f, 0.2f }, 5, { 0.1f, 0.1f }, false, { 0.1f, 0.1f, 0.02f, 0.02f } },
                           Case { { 0.0f, 0.0f, 0.2f, 0.1f }, 5, { 0.3f, 0.1f }, true, { 0.0f, 0.0f, 0.3f, 0.15f } },
                           Case { { 0.2f, 0.2f, 0.2f, 0.2f }, 2, { 0.1f, 0.0f }, true, { 0.0f, 0.0f, 0.4f, 0.4f } },
                           Case { { 0.2f, 0.2f, 0.2f, 0.2f }, 1, { 0.9f, 0.9f }, true, { 0.2f, 0.2f, 0.2f, 0.2f } } })
    {
        const auto r = ViewportOverlay::resizeRectByCorner (c.start, c.kind, c.to.x, c.to.y, c.keepAspect);
        SCOPED_TRACE (r.toString());
        EXPECT_NEAR (r.getX(), c.expected.getX(), 1.0e-6);
        EXPECT_NEAR (r.getY(), c.expected.getY(), 1.0e-6);
        EXPECT_NEAR (r.getWidth(), c.expected.getWidth(), 1.0e-6);
        EXPECT_NEAR (r.getHeight(), c.expected.getHeight(), 1.0e-6);
    }
}

TEST (ViewportGeometryTest, snappingCentresOnTheGridCellsTheEdgesRoundToAndAFrameWithoutAspectIsSquare)
{
    // Edges at 0.0 and 0.25: centred there, size kept; with no grid nothing moves
    const auto snapped = ViewportOverlay::snapRectToGrid ({ 0.011f, 0.49f, 0.25f, 0.1f }, 0.05f);
    // The left edge 0.011 rounds to 0.0 and the right edge 0.261 to 0.25. The centre becomes
    // 0.125, and half the width of 0.25 to its left is 0.
    EXPECT_NEAR (snapped.getX(), 0.0, 1.0e-6);
    // The edges 0.49 and 0.59 round to 0.5 and 0.6, so the centre is 0.55 and the top 0.5.
    EXPECT_NEAR (snapped.getY(), 0.5, 1.0e-6);
    // Compared exactly: snapping shifts the rectangle and must leave its size untouched.
    EXPECT_EQ (snapped.getWidth(), 0.25f);
    EXPECT_EQ (ViewportOverlay::snapRectToGrid ({ 0.011f, 0.49f, 0.25f, 0.1f }, 0.0f), juce::Rectangle<float> (0.011f, 0.49f, 0.25f, 0.1f));

    // A rectangle smaller than a cell still gets a cell to centre on
    const auto tiny = ViewportOverlay::snapRectToGrid ({ 0.101f, 0.0f, 0.01f, 0.01f }, 0.1f);
    // Both edges, 0.101 and 0.111, round to 0.1, which would leave an empty span. It is widened to
    // one cell, 0.1 to 0.2, with its centre at 0.15.
    EXPECT_NEAR (tiny.getCentreX(), 0.15, 1.0e-6);

    // Pads over (0, 0, 1, 0.5), no aspect known: a square two grid steps wider than the pads, centred on them
    const auto square = ViewportOverlay::fitFrameAround ({ 0.0f, 0.0f, 1.0f, 0.5f }, 1.0f, 0.025f);
    // The wider side decides: 1.0 plus a margin of 0.025 on either side is 1.05, already 42 whole
    // steps.
    EXPECT_NEAR (square.getWidth(), 1.05, 1.0e-5);
    EXPECT_NEAR (square.getHeight(), 1.05, 1.0e-5);
    EXPECT_NEAR (square.getCentreX(), 0.5, 1.0e-5);
    EXPECT_NEAR (square.getCentreY(), 0.25, 1.0e-5);
}

//==============================================================================
TEST_F (ViewportOverlayWindowTest, aLockedSurfaceDrawsNothingAndOutsideDevicesModeFramesAreDimAndClicksGoThrough)
{
    overlay().devices = { tablet };
    // The last argument says whether the frame is automatic. With false it counts as placed by the
    // user, and a click in its middle can pick it.
    processor->setDeviceViewport (tablet.peerUuid, { 0.1f, 0.1f, 0.5f, 0.3f }, "Tablet", false);
    const auto frame = pixelsOf ({ 0.1f, 0.1f, 0.5f, 0.3f });

    struct Case
    {
        bool unlocked, devicesMode;
        // Inclusive limits for the strongest alpha in the overlay's picture. 0 to 0 means nothing
        // is drawn; 0.35 of 255 is 89.25, rounded up to 90, plus one for rounding in the drawing.
        int lowestAlpha, highestAlpha;
        bool overlayTakesClicks;
    };

    // Locked: nothing at all; unlocked outside devices mode: every frame at 0.35; devices mode: full strength
    for (const auto& c : { Case { false, true, 0, 0, false },
                           Case { false, false, 0, 0, false },
                           Case { true, false, 1, (int) std::ceil (0.35 * 255.0) + 1, false },
                           Case { true, true, 1, (int) std::ceil (0.35 * 255.0) + 1, true } })
    {
        SCOPED_TRACE (juce::String (c.unlocked ? "unlocked" : "locked") + (c.devicesMode ? ", devices mode" : ""));
        unlocked = c.unlocked;
        overlay().devicesMode = c.devicesMode;
        // The last row's click picks the frame, and a picked frame is drawn at full strength, so
        // the rows start without a pick to keep the dim limit meaningful.
        overlay().selected = {};
        clicked.clear();
        underneath.presses = 0;

        // The picture holds the overlay alone, without the field below it, so whatever alpha is
        // found comes from the frames. It is taken before the click, since the click can change
        // how the frame is drawn.
        const auto alpha = shell_test::largestAlpha (overlay().createComponentSnapshot (overlay().getLocalBounds(), false));
        EXPECT_GE (alpha, c.lowestAlpha);
        EXPECT_LE (alpha, c.highestAlpha);

        window->click (frame.getCentre());
        // One click lands in exactly one of the two counts: the overlay reports the device, or the
        // field underneath gets the press.
        EXPECT_EQ (clicked.size(), c.overlayTakesClicks ? 1u : 0u);
        EXPECT_EQ (underneath.presses, c.overlayTakesClicks ? 0 : 1);
    }

    // Picked in devices mode, the frame is drawn at full strength
    const auto alpha = shell_test::largestAlpha (overlay().createComponentSnapshot (overlay().getLocalBounds(), false));
    // Relies on the state the last row left behind: unlocked, in devices mode, with the frame just
    // clicked.
    EXPECT_EQ (overlay().selected, tablet.peerUuid);
    EXPECT_EQ (alpha, 255);
    shell_test::keepScreenshot (*surface, "viewport-overlay");

    // What the main layer claims for the editing layer goes through
    overlay().passThrough = [&] (juce::Point<int> p) { return frame.toNearestInt().contains (p); };
    // The frame is still picked here, so this shows that passThrough takes precedence even over a
    // picked frame.
    underneath.presses = 0;
    window->click (frame.getCentre());
    EXPECT_EQ (underneath.presses, 1);
}

TEST_F (ViewportOverlayWindowTest, aCornerDraggedPastTheFixedCornerFlipsAndTheReleasedFrameIsSnappedRoundedAndNoLongerAutomatic)
{
    overlay().devices = { tablet };
    overlay().devicesMode = true;

    // A device with no aspect and no frame: a square default frame, dashed, grabbed near its outline only
    const auto start = overlay().deviceRect (tablet);
    // With neither an aspect nor a stored viewport, deviceRect has to work out a frame of its own.
    EXPECT_NEAR (start.getWidth(), start.getHeight(), 1.0e-5);
    window->click (pixelsOf (start).getCentre());
    EXPECT_TRUE (clicked.empty());
    selectByClickingItsOutline (tablet);
    ASSERT_EQ (clicked.size(), 1u);
    EXPECT_EQ (overlay().selected, tablet.peerUuid);

    // The panel stores the default frame on selection; it stays automatic until the user edits it
    overlay().ensureFrame (tablet.peerUuid);
    // Looked up after ensureFrame, because before it the device has no viewport node to find.
    auto viewport = overlay().findViewport (tablet.peerUuid);
    ASSERT_TRUE (viewport.isValid());
    EXPECT_TRUE ((bool) viewport["auto"]);
    EXPECT_EQ (viewport[vo_ids::name].toString(), "Tablet");

    const auto px = pixelsOf (start);
    // Beyond the fixed top-left corner, 70 pixels to the left but 45 up. The longer distance sets
    // the side of the square, so at the end x can be compared with the pointer, while y follows
    // from the side.
    const auto target = px.getTopLeft() - juce::Point<float> (70.0f, 45.0f);

    // The hand inside the picked frame; the plain arrow over its corner squares
    window->mouse (px.getCentre());
    EXPECT_EQ (overlay().getMouseCursor(), juce::MouseCursor (juce::MouseCursor::DraggingHandCursor));
    window->mouse (px.getBottomRight());
    EXPECT_EQ (overlay().getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));

    // The middle button drags the map underneath
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::middleButtonModifier);
    // hitTest goes by the global current modifiers, so they are set by hand here and cleared again
    // before the next press, which would otherwise seem to have the middle button down.
    EXPECT_FALSE (overlay().hitTest (juce::roundToInt (px.getCentreX()), juce::roundToInt (px.getCentreY())));
    juce::ModifierKeys::currentModifiers = {};
    EXPECT_TRUE (overlay().hitTest (juce::roundToInt (px.getCentreX()), juce::roundToInt (px.getCentreY())));
    window->press (px.getBottomRight());
    EXPECT_EQ (overlay().getDragMode(), 5);
    // A stop inside the frame first: the square shrinks before the pointer crosses the fixed
    // corner and it flips, as in a real drag.
    window->drag (px.getCentre());
    window->drag (target);
    window->release (target);
    EXPECT_FALSE (overlay().isDragging());

    viewport = overlay().findViewport (tablet.peerUuid);
    const auto r = storedFrame (viewport);
    SCOPED_TRACE (r.toString() + " from " + start.toString());
    // The edit by hand removes the property rather than setting it to false, and the name has to
    // survive that write.
    EXPECT_FALSE (viewport.hasProperty ("auto"));
    EXPECT_EQ (viewport[vo_ids::name].toString(), "Tablet");

    // Flipped to the other side of the fixed top-left corner, square, on the grid, in thousandths
    EXPECT_NEAR (r.getRight(), start.getX(), 1.0e-4);
    EXPECT_NEAR (r.getBottom(), start.getY(), 1.0e-4);
    EXPECT_NEAR (r.getWidth(), r.getHeight(), 1.0e-4);
    EXPECT_LT (r.getWidth(), start.getWidth());

    for (const auto v : { r.getX(), r.getY(), r.getWidth(), r.getHeight() })
    {
        // A grid of 0.025 is 25 thousandths, so a frame on the grid must pass both checks.
        EXPECT_TRUE (onStep (v, 0.001)) << v;
        EXPECT_TRUE (onStep (v, 0.025)) << v;
    }

    // The dragged-to corner is the snapped pointer
    const auto m = mapPointAt (target);
    // Left edge and pointer meet on the same grid line: a pointer at 0.261, say, would give 0.25.
    EXPECT_NEAR (r.getX(), std::round (m.x / 0.025f) * 0.025f, 1.0e-4);
}

TEST_F (ViewportOverlayWindowTest, aMoveWithAltOrWithoutGridKeepsUnsnappedThousandthsAndWithTheGridLandsOnIt)
{
    overlay().devices = { tablet };
    overlay().devicesMode = true;
    // Stored as automatic, so it is picked by its outline; once picked, it can be dragged by its
    // middle.
    processor->setDeviceViewport (tablet.peerUuid, { 0.1f, 0.1f, 0.4f, 0.3f }, "Tablet", true);
    selectByClickingItsOutline (tablet);
    ASSERT_EQ (overlay().selected, tablet.peerUuid);

    struct Case
    {
        const char* name;
        float grid;
        juce::ModifierKeys mods;
        bool snapped;
    };

    // The rows build on each other: a drag starts where the one before left the frame. The first
    // row puts it on the grid, so the unsnapped steps after it end visibly off the grid.
    for (const auto& c : { Case { "grid", 0.025f, {}, true },
                           Case { "Alt", 0.025f, juce::ModifierKeys (juce::ModifierKeys::altModifier), false },
                           Case { "no grid", 0.0f, {}, false } })
    {
        SCOPED_TRACE (c.name);
        PluginProcessor::snapGridStep = c.grid;
        const auto before = storedFrame (overlay().findViewport (tablet.peerUuid));
        const auto from = pixelsOf (before).getCentre();
        const auto to = from + juce::Point<float> (37.0f, 23.0f);
        // Works from the difference of two map points, so neither the zoom nor the place where the
        // frame was grabbed matters.
        const auto expectedX = before.getX() + (mapPointAt (to).x - mapPointAt (from).x);

        // The modifiers go with press, drag and release alike, so Alt is held for the whole
        // gesture.
        window->press (from, c.mods);
        EXPECT_EQ (overlay().getDragMode(), 1);
        window->drag (to, c.mods);
        window->release (to, c.mods);

        const auto after = storedFrame (overlay().findViewport (tablet.peerUuid));
        SCOPED_TRACE (after.toString());
        // The width may change by the rounding to thousandths, hence the wider tolerance.
        EXPECT_NEAR (after.getWidth(), before.getWidth(), 1.0e-3);
        EXPECT_TRUE (onStep (after.getX(), 0.001));
        EXPECT_TRUE (onStep (after.getY(), 0.001));

        if (c.snapped)
        {
            EXPECT_TRUE (onStep (after.getX(), 0.025));
            EXPECT_TRUE (onStep (after.getY(), 0.025));
        }
        else
        {
            EXPECT_NEAR (after.getX(), std::round (expectedX * 1000.0f) / 1000.0f, 1.0e-4);
            EXPECT_FALSE (onStep (after.getX(), 0.025));
        }
    }
}

TEST_F (ViewportOverlayWindowTest, aDragThatOutlivesDevicesModeEndsWhereItWasAndMovesTheFrameNoFurther)
{
    overlay().devices = { tablet };
    overlay().devicesMode = true;
    // Without a grid the released position is the pointer's, rounded to thousandths, so it can be
    // predicted closely.
    PluginProcessor::snapGridStep = 0.0f;
    processor->setDeviceViewport (tablet.peerUuid, { 0.1f, 0.1f, 0.4f, 0.3f }, "Tablet", true);
    selectByClickingItsOutline (tablet);
    ASSERT_EQ (overlay().selected, tablet.peerUuid);

    struct Case
    {
        const char* name;
        // Called with false in the middle of the drag and with true afterwards, to give the next
        // row a working overlay.
        std::function<void (bool)> setMode;
    };

    for (const auto& c : { Case { "devices mode ends (Escape, the devices button)", [this] (bool on) { overlay().devicesMode = on; } },
                           Case { "the surface locks", [this] (bool on) { unlocked = on; } } })
    {
        SCOPED_TRACE (c.name);
        const auto before = storedFrame (overlay().findViewport (tablet.peerUuid));
        const auto from = pixelsOf (before).getCentre();
        const auto shown = from + juce::Point<float> (37.0f, 23.0f);
        // Worked out for the last position dragged to while the frames were visible; the later
        // pointer positions must not count.
        const auto expectedX = std::round ((before.getX() + (mapPointAt (shown).x - mapPointAt (from).x)) * 1000.0f) / 1000.0f;

        window->press (from);
        ASSERT_EQ (overlay().getDragMode(), 1);
        window->drag (shown);
        // The button is still down at this point: the mode changes under a running drag, with no
        // release.
        c.setMode (false);

        // The pointer goes on while the frames are gone from view
        window->drag (shown + juce::Point<float> (150.0f, 90.0f));
        EXPECT_FALSE (overlay().isDragging());
        // Taken once the drag has ended, so the write that ends it is not counted; the further
        // drag and the release must add none.
        const auto writes = overlay().getFrameWriteCount();
        window->drag (shown + juce::Point<float> (200.0f, 120.0f));
        window->release (shown + juce::Point<float> (200.0f, 120.0f));
        EXPECT_EQ (overlay().getFrameWriteCount(), writes);

        const auto after = storedFrame (overlay().findViewport (tablet.peerUuid));
        SCOPED_TRACE (after.toString());
        EXPECT_NEAR (after.getX(), expectedX, 1.0e-4) << "the frame ends where the drag last showed it";
        EXPECT_NEAR (after.getWidth(), before.getWidth(), 1.0e-3);
        EXPECT_TRUE (onStep (after.getY(), 0.001)) << "as a released frame, in thousandths";

        c.setMode (true);
    }
}

TEST_F (ViewportOverlayWindowTest, ofTwoOverlappingFramesTheLaterInTheListWinsAClick)
{
    overlay().devicesMode = true;
    processor->setDeviceViewport (tablet.peerUuid, { 0.1f, 0.1f, 0.5f, 0.3f }, "Tablet", false);
    processor->setDeviceViewport (phone.peerUuid, { 0.3f, 0.2f, 0.5f, 0.3f }, "Phone", false);
    // The frames span 0.1 to 0.6 and 0.3 to 0.8 across, and 0.1 to 0.4 and 0.2 to 0.5 down. They
    // share (0.3, 0.2) to (0.6, 0.4), and the click goes to its middle.
    const auto overlap = pixelsOf ({ 0.3f, 0.2f, 0.3f, 0.2f }).getCentre();

    overlay().devices = { tablet, phone };
    window->click (overlap);
    EXPECT_EQ (overlay().selected, phone.peerUuid);

    overlay().selected = {};
    // The stored frames stay as they are and just the list is reversed, so the other result comes
    // from the order in the list.
    overlay().devices = { phone, tablet };
    window->click (overlap);
    EXPECT_EQ (overlay().selected, tablet.peerUuid);

    // A click beside every frame changes nothing
    overlay().selected = {};
    window->click ({ 795.0f, 595.0f });
    EXPECT_TRUE (overlay().selected.isNull());
}

TEST_F (ViewportOverlayWindowTest, aDraggedFrameWritesTheMapAtMostEvery33MsAndReachesAnotherPeersMap)
{
    probe = std::make_unique<PluginProcessor>();
    // Both peers must have met and the probe must have its PLUGIN before the drag; otherwise the
    // wait at the end would also measure the joining.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return shell_test::haveMet (*processor, *probe) && probe->findOwnPlugin().isValid(); },
                                                 shell_test::shellNetworkWaitMs));

    overlay().devices = { tablet };
    overlay().devicesMode = true;
    processor->setDeviceViewport (tablet.peerUuid, { 0.1f, 0.1f, 0.4f, 0.3f }, "Tablet", true);
    selectByClickingItsOutline (tablet);

    // Map writes, counted where the room's synchronisation sees them
    struct WriteCounter final : juce::ValueTree::Listener
    {
        // Counts changes of x alone, so one write of a frame's four values counts once. ValueTree
        // reports a property when its value changes, so a write of the same x is not seen.
        void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override
        {
            if (tree.hasType (vo_ids::VIEWPORT) && property == vo_ids::x)
                ++writes;
        }

        int writes = 0;
    } counter;

    // A ValueTree listener belongs to the ValueTree object it was added to, not to the shared
    // data, so this copy has to stay in scope until the listener is removed.
    auto map = processor->getMap();
    map.addListener (&counter);

    const auto from = pixelsOf (storedFrame (overlay().findViewport (tablet.peerUuid))).getCentre();
    // Alt switches the snapping off. On the grid, many of the one-pixel steps would give the same
    // x, and their writes would go uncounted.
    window->press (from, juce::ModifierKeys (juce::ModifierKeys::altModifier));

    // Sixty steps faster than any screen: one write now, the newest step at the end of the interval
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    // send passes the modifiers on as given, so the left button has to be among them for the
    // movement to be a drag.
    const auto held = juce::ModifierKeys (juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier);

    for (int i = 1; i <= 60; ++i)
        window->send (from + juce::Point<float> ((float) i, (float) i * 0.5f), held);

    const auto burstMs = juce::Time::getMillisecondCounterHiRes() - startMs;
    // One write at once, one for each interval that has passed, and one to spare for timing. A
    // burst of 70 ms at 33 ms each allows 1 + 2 + 1 = 4.
    EXPECT_LE (counter.writes, 1 + (int) (burstMs / ViewportOverlay::dragWriteIntervalMs) + 1);
    const auto afterBurst = counter.writes;

    // The message loop has to run for the held-back write to happen, and 120 ms is several
    // intervals.
    tavo_test::runMessageLoopFor (120);
    EXPECT_EQ (counter.writes, afterBurst + 1) << "the held-back step is written once the interval has passed";

    // The same point as step sixty, so the release adds no movement.
    const auto to = from + juce::Point<float> (60.0f, 30.0f);
    window->release (to, juce::ModifierKeys (juce::ModifierKeys::altModifier));
    map.removeListener (&counter);

    const auto mine = storedFrame (overlay().findViewport (tablet.peerUuid));
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&]
    {
        // Looked up afresh at each poll, since the node may not have arrived yet; a lookup in an
        // invalid tree gives another invalid tree, not an error.
        const auto theirs = probe->getMap().getChildWithName (vo_ids::VIEWPORTS).getChildWithProperty (vo_ids::peerUuid, tablet.peerUuid.toString());
        // Exact equality of the four values, so a position from the middle of the drag does not
        // end the wait.
        return theirs.isValid() && storedFrame (theirs) == mine;
    }, shell_test::shellNetworkWaitMs)) << mine.toString();
}

TEST_F (ViewportOverlayWindowTest, framesTheRoomSendsFarOutsideTheViewOrNotANumberAreNeitherDrawnNorHit)
{
    overlay().devicesMode = true;
    std::vector<PluginProcessor::DeviceInfo> hostile;
    const auto inf = std::numeric_limits<double>::infinity();

    // In turn: far to the right, a huge negative width, an x that is no number, an infinite height
    // from minus infinity, whose bottom edge is no number, and a frame from -1e6 to 1e6 that
    // covers the view while its outline lies far outside.
    for (const auto& values : { std::array<double, 4> { 1.0e30, 0.0, 0.5, 0.5 }, std::array<double, 4> { 0.0, 0.0, -1.0e30, 0.5 },
                                std::array<double, 4> { std::nan (""), 0.0, 0.5, 0.5 }, std::array<double, 4> { 0.0, -inf, 0.5, inf },
                                std::array<double, 4> { -1.0e6, -1.0e6, 2.0e6, 2.0e6 } })
    {
        PluginProcessor::DeviceInfo d;
        d.peerUuid = juce::Uuid();
        d.name = "Far";
        // Creates the viewport node with a regular frame first, so there is something for the
        // direct edits to overwrite.
        processor->setDeviceViewport (d.peerUuid, { 0.1f, 0.1f, 0.2f, 0.2f }, "Far", false);

        // As a peer's map edit would write them
        auto viewport = overlay().findViewport (d.peerUuid);
        viewport.setProperty (vo_ids::x, values[0], nullptr);
        viewport.setProperty (vo_ids::y, values[1], nullptr);
        viewport.setProperty (vo_ids::width, values[2], nullptr);
        viewport.setProperty (vo_ids::height, values[3], nullptr);
        hostile.push_back (d);
    }

    overlay().devices = hostile;
    EXPECT_EQ (shell_test::largestAlpha (overlay().createComponentSnapshot (overlay().getLocalBounds(), false)), 0);

    // The middle and a corner of the window both lie inside the frame that covers the view, so a
    // test for the inside alone would take these clicks.
    window->click ({ 400.0f, 300.0f });
    window->click ({ 5.0f, 5.0f });
    EXPECT_TRUE (clicked.empty());

    // Picked on the devices panel, the frame over everything is not dragged by a press that cannot see it
    const auto& over = hostile.back();
    // Set directly, because a click cannot pick this frame.
    overlay().selected = over.peerUuid;
    window->press ({ 400.0f, 300.0f });
    EXPECT_FALSE (overlay().isDragging());
    window->drag ({ 450.0f, 320.0f });
    window->release ({ 450.0f, 320.0f });
    // Compared exactly, as a double: a rewrite by the drag would shift or round the value.
    EXPECT_EQ ((double) overlay().findViewport (over.peerUuid)[vo_ids::x], -1.0e6);
}

TEST_F (ViewportOverlayWindowTest, aFrameTheRoomStoresInsideOutIsMovedAndResizedAsTheFrameDrawn)
{
    overlay().devices = { tablet };
    overlay().devicesMode = true;

    struct Case
    {
        const char* name;
        std::array<double, 4> stored;     // x, y, width, height as a peer's map edit writes them
        bool corner;
    };

    // Each spans (0.3, 0.1) to (0.6, 0.4) on the map, the way it is drawn
    for (const auto& c : { Case { "width below zero, corner", { 0.6, 0.1, -0.3, 0.3 }, true },
                           Case { "height below zero, corner", { 0.3, 0.4, 0.3, -0.3 }, true },
                           Case { "both below zero, corner", { 0.6, 0.4, -0.3, -0.3 }, true },
                           Case { "width below zero, move", { 0.6, 0.1, -0.3, 0.3 }, false },
                           Case { "both below zero, move", { 0.6, 0.4, -0.3, -0.3 }, false } })
    {
        SCOPED_TRACE (c.name);
        PluginProcessor::snapGridStep = 0.025f;
        // Gives each row a fresh frame, not automatic, so the click in its middle picks it
        // whatever the row before left stored.
        processor->setDeviceViewport (tablet.peerUuid, { 0.1f, 0.1f, 0.2f, 0.2f }, "Tablet", false);
        auto viewport = overlay().findViewport (tablet.peerUuid);
        viewport.setProperty (vo_ids::x, c.stored[0], nullptr);
        viewport.setProperty (vo_ids::y, c.stored[1], nullptr);
        viewport.setProperty (vo_ids::width, c.stored[2], nullptr);
        viewport.setProperty (vo_ids::height, c.stored[3], nullptr);

        const juce::Rectangle<float> drawn { 0.3f, 0.1f, 0.3f, 0.3f };
        const auto px = pixelsOf (drawn);
        overlay().selected = {};
        window->click (px.getCentre());
        ASSERT_EQ (overlay().selected, tablet.peerUuid);

        const auto from = c.corner ? px.getBottomRight() : px.getCentre();
        const auto to = from + juce::Point<float> (40.0f, 40.0f);
        // The pointer's way on the map: 40 pixels are 0.12 at 2.4 units over 800 pixels.
        const auto shift = mapPointAt (to) - mapPointAt (from);
        window->press (from);
        EXPECT_EQ (overlay().getDragMode(), c.corner ? 5 : 1);
        window->drag (to);
        window->release (to);

        const auto after = storedFrame (overlay().findViewport (tablet.peerUuid));
        SCOPED_TRACE (after.toString());
        // The edit writes the frame back the right way round, with its top-left corner as the
        // origin.
        EXPECT_GT (after.getWidth(), 0.0f);
        EXPECT_GT (after.getHeight(), 0.0f);

        if (c.corner)
        {
            // The drawn top-left corner stays; the square grows to the snapped pointer
            EXPECT_NEAR (after.getX(), drawn.getX(), 1.0e-4);
            EXPECT_NEAR (after.getY(), drawn.getY(), 1.0e-4);
            // The right edge 0.6 moves by 0.12 to 0.72, which snaps to 0.725; less the left edge
            // 0.3, that leaves a side of 0.425.
            EXPECT_NEAR (after.getWidth(), std::round ((drawn.getRight() + shift.x) / 0.025f) * 0.025f - drawn.getX(), 1.0e-4);
            EXPECT_NEAR (after.getWidth(), after.getHeight(), 1.0e-4);
        }
        else
        {
            // Moved with the pointer onto the grid, its size kept
            EXPECT_NEAR (after.getWidth(), drawn.getWidth(), 1.0e-3);
            EXPECT_NEAR (after.getHeight(), drawn.getHeight(), 1.0e-3);
            // Snapping moves an edge by at most half a grid step, 0.0125. Here 0.3 + 0.12 = 0.42
            // goes to 0.425, off by 0.005.
            EXPECT_NEAR (after.getX(), drawn.getX() + shift.x, 0.0125 + 1.0e-4);
            EXPECT_NEAR (after.getY(), drawn.getY() + shift.y, 0.0125 + 1.0e-4);
        }
    }
}
