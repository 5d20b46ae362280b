// The OpenGL play surface on the display's OpenGL (llvmpipe under Xvfb), on tiny targets read back each frame: the
// real touch field attaches the real renderer; pads come from components that publish a snapshot the test sets, or
// from real Pad components of a map.

#include "TouchFieldTestSupport.h"

#include <gd_touchfield/GLTouchFieldRenderer.h>
#include <gd_touchfield/PadGeometry.h>

#include <GoldenImage.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

#include <juce_opengl/juce_opengl.h>

#include <dirent.h>
#include <mutex>

#include "../support/OpenGLLeakCheck.h"

static void keepOpenGLDriverLoaded()     { tavo_test::keepOpenGLDriverLoaded(); }

namespace
{
    using namespace touchfield_test;
    using gd_touchfield::GLTouchFieldRenderer;
    using gd_touchfield::PadSnapshot;
    using gd_touchfield::TouchField;

    // Upper limit for one wait, in milliseconds. The waits return as soon as their condition
    // holds, so the full time passes only when frames fail to come.
    constexpr int glFrameTimeoutMs = 8000;

    /** A widget that publishes whatever snapshot the test hands it. */
    class SnapshotWidget : public gd_touchfield::WidgetComponent
    {
    public:
        using WidgetComponent::WidgetComponent;
        // Publishing does not draw. The renderer takes the snapshot up in a later frame, so a
        // caller waits for frames before it looks at pixels.
        void show (PadSnapshot s)   { publishSnapshot (std::move (s)); }

        // Touches and incoming notes are ignored, so they cannot replace the snapshot a test has
        // set.
        void touchDown (int, float, juce::Point<float>, juce::Time) override                          {}
        void touchEntered (int, float, juce::Point<float>, std::optional<int>, juce::Time) override   {}
        void touchMoved (int, float, juce::Point<float>, juce::Time) override                         {}
        void touchReleased (int, juce::Point<float>, juce::Time) override                             {}
        void incomingNoteOn() override          {}
        void incomingNoteOff() override         {}
        void incomingCcx (int) override         {}
        void incomingCcy (int) override         {}
    };

    // The real touch field with its component factory replaced: pads become SnapshotWidgets unless
    // realPads is set, other widgets are still made by the base class.
    class SnapshotTouchField : public TouchField
    {
    public:
        using TouchField::TouchField;
        // Not owned: the field owns the components. They stand in the order they were made, and
        // the list stays empty with realPads.
        std::vector<SnapshotWidget*> widgets;
        // Read when a component is made, so it has to be set before that. open does it straight
        // after constructing the field.
        bool realPads = false;

    protected:
        std::unique_ptr<gd_touchfield::WidgetComponent> makeComponent (const gd_touchfield::Widget& widget) override
        {
            if (realPads || ! widget.getNode().hasType (gd_touchfield::TouchFieldIds::PAD))
                return TouchField::makeComponent (widget);

            auto w = std::make_unique<SnapshotWidget> (widget.getOwner(), widget.getNode(), widget.getPluginId(), widget.getWidgetId());
            // The pointer is noted before ownership passes to the caller.
            widgets.push_back (w.get());
            return w;
        }
    };

    /** One frame as read back from the framebuffer the renderer drew into, top row first. */
    struct GLFrame
    {
        int width = 0, height = 0;
        std::vector<juce::uint8> rgba;
        // These values are taken in the same callback as the pixels, so they describe the same
        // frame.
        bool inkReady = false;
        int activeTouches = 0;
        int padDraws = 0;

        juce::Colour at (int x, int y) const
        {
            // Four bytes a pixel without padding and without a range check: in a frame 64 px wide,
            // (32, 24) starts at byte (24 * 64 + 32) * 4 = 6272.
            const auto* p = &rgba[((size_t) y * (size_t) width + (size_t) x) * 4];
            return juce::Colour (p[0], p[1], p[2], p[3]);
        }

        juce::Image toImage() const
        {
            juce::Image image (juce::Image::RGB, width, height, true);
            // The alpha read from the framebuffer is replaced by 255, so that an image comparison
            // sees the drawn colour alone.
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    image.setPixelAt (x, y, at (x, y).withAlpha ((juce::uint8) 255));
            return image;
        }
    };

    /** The frames the renderer drew, kept by the render thread. */
    struct GLFrameLog
    {
        // The render thread adds frames while the test's thread reads them. The methods hold this
        // lock and hand out copies, so a frame in a test's hands does not change or move when the
        // log grows.
        std::mutex lock;
        std::vector<GLFrame> frames;

        void add (GLFrame f)
        {
            const std::lock_guard<std::mutex> l (lock);
            frames.push_back (std::move (f));
        }

        size_t size()
        {
            const std::lock_guard<std::mutex> l (lock);
            return frames.size();
        }

        GLFrame last()
        {
            const std::lock_guard<std::mutex> l (lock);
            // Needs at least one frame in the log, so a test waits for frames before it calls
            // this.
            return frames.back();
        }

        std::vector<GLFrame> all()
        {
            const std::lock_guard<std::mutex> l (lock);
            return frames;
        }
    };

    int colourDistance (juce::Colour a, juce::Colour b)
    {
        // The largest difference in one channel, alpha left out: (32, 64, 192) against (35, 64,
        // 190) gives 3.
        return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()), std::abs (a.getBlue() - b.getBlue()) });
    }

    /** A stage that wants the scene as a texture, records the sizes it composites at and draws nothing. */
    struct RecordingStage : TouchField::GLStage
    {
        // Atomic because the renderer's thread calls the stage while the test reads the counters.
        std::atomic<int> prepared { 0 }, composited { 0 }, released { 0 };
        std::atomic<int> lastWidth { 0 }, lastHeight { 0 };
        // A plain bool, so a test sets it before it hands the stage to the field.
        bool wantsTexture = true;

        void prepareFrame (double, float, float, std::vector<float>&, std::vector<TouchField::StageEmitter>&) override   { ++prepared; }
        bool wantsSceneTexture() override   { return wantsTexture; }

        void compositeScene (juce::uint32, juce::uint32, int w, int h, float, float, double) override
        {
            // The size is stored before the counter goes up, so whoever has seen composited rise
            // also finds a size.
            lastWidth = w;
            lastHeight = h;
            ++composited;
        }

        void releaseGL() override   { ++released; }
    };

    // A test calls open, then attach, then waits for frames and looks into the log. The flags
    // below and the stage or scene a test needs are set in between, because attach creates the
    // renderer and frames start to come.
    struct GLTouchFieldRendererTest : testing::Test
    {
        std::unique_ptr<ShownSession> session;
        std::unique_ptr<juce::Component> window;
        std::unique_ptr<SnapshotTouchField> field;
        GLFrameLog log;
        // Both are read when the renderer is created, so a change after attach has no effect until
        // the next attach.
        bool byteInk = false, brokenPadProgram = false;

        void SetUp() override
        {
            // The skip keeps the test body from running, but TearDown still runs, which is why
            // close has to cope with a field that was never made.
            if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
                GTEST_SKIP() << "needs a display with OpenGL";

            keepOpenGLDriverLoaded();
        }

        void TearDown() override
        {
            close();
        }

        // Can be called repeatedly: tests with several rounds call it after each one, and TearDown
        // calls it again.
        void close()
        {
            // The renderer goes first, because its frame callback uses the field and the log from
            // another thread.
            if (field != nullptr)
                field->detachRenderer();

            // The field is a child of the window and holds the session's processor, so it is
            // destroyed before both of them.
            field.reset();
            window.reset();
            session.reset();
        }

        /** A window of w x h px whose touch field shows the map stretched, in the plain look (no neon, no bump). */
        void open (const juce::String& pluginBody, int w, int h, bool realPads = false)
        {
            session = std::make_unique<ShownSession> (pluginBody);
            window = std::make_unique<juce::Component>();
            field = std::make_unique<SnapshotTouchField> (session->processor);
            field->realPads = realPads;
            // Stretching makes the map's fractions plain multiples of the window size: x = 0.1 in
            // a window 64 px wide is pixel 6.4.
            field->fitMode = TouchField::stretch;

            // Flicker, start-up and bump would make a pixel depend on the moment of its frame, so
            // the tests could not expect fixed colours.
            gd_touchfield::PadLightingParams look;
            look.neonDepth = 0.0f;
            look.neonStartup = 0;
            look.padBump = 0.0f;
            field->setLightingParams (look);

            window->addAndMakeVisible (*field);
            window->setBounds (40, 40, w, h);
            field->setBounds (window->getLocalBounds());
            window->addToDesktop (0);
            window->setVisible (true);
            // Lets the window system's messages for the new window through before a renderer is
            // attached to it.
            tavo_test::runMessageLoopFor (30);
        }

        void attach()
        {
            // The hook has to be in place before attachRenderer, as it is the way the clock, the
            // test switches and the frame callback reach the new renderer before its first frame.
            field->onRendererCreated = [this] (GLTouchFieldRenderer& r)
            {
                // With the clock pinned, the frame time stays at 5 s however fast frames come.
                // Tests choose trigger times relative to it.
                r.setFixedClockMs (5000.0);     // frame time 5 s
                if (byteInk)            r.forceByteInkTargets();
                if (brokenPadProgram)   r.breakPadProgramForTesting();

                // Reads the pixels back while the renderer's OpenGL context and the framebuffer it
                // drew into are still current, so the reading has to happen inside this callback.
                r.onFrameDrawn = [this, &r] (juce::uint32, int w, int h)
                {
                    using namespace juce::gl;
                    GLFrame f;
                    f.width = w;
                    f.height = h;
                    std::vector<juce::uint8> rows ((size_t) w * (size_t) h * 4);
                    // Rows are packed without padding, which the buffer of w * h * 4 bytes counts
                    // on.
                    glPixelStorei (GL_PACK_ALIGNMENT, 1);
                    glReadPixels (0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
                    f.rgba.resize (rows.size());
                    // OpenGL returns the bottom row first. Turning the rows over makes y run
                    // downwards as in the components: with 48 rows, row 0 of the frame comes from
                    // row 47 of the data.
                    for (int y = 0; y < h; ++y)
                        std::copy_n (&rows[(size_t) (h - 1 - y) * (size_t) w * 4], (size_t) w * 4, &f.rgba[(size_t) y * (size_t) w * 4]);
                    f.inkReady = r.wasInkReady();
                    f.activeTouches = (int) field->copyActiveTouches().size();
                    f.padDraws = r.getNumPadDraws();
                    log.add (std::move (f));
                };
            };

            field->attachRenderer();
        }

        /** Runs the message loop until n more frames were drawn. */
        bool waitForFrames (size_t n)
        {
            // Counts from the frames already logged. The first of the new ones may have been
            // started before the caller's last change, so callers that need the change on screen
            // mostly ask for more than one.
            const auto target = log.size() + n;
            return tavo_test::runMessageLoopUntil ([&] { return log.size() >= target; }, glFrameTimeoutMs);
        }

        /** An empty field of w x h px with its renderer, touch 0 pressed at a point and held for three frames. */
        bool openAndPress (int w, int h, juce::Point<float> at, juce::Time time)
        {
            // Without pads the field is black, so the light the ink tests measure comes from the
            // ink.
            open ({}, w, h);
            attach();

            // Two frames pass before the press, so that the ink starts on a renderer that already
            // draws.
            if (! waitForFrames (2))
                return false;

            field->touchDown (0, at, 1.0f, time);
            return waitForFrames (3);
        }

        // Counts pads in the order they were made and throws when there is no such pad, as after
        // opening with real pads.
        SnapshotWidget& widget (size_t i)     { return *field->widgets.at (i); }

        // The bounds are in pixels of the field and the border is centred on them: a left edge at
        // 22 with a thickness of 4 starts at 20 and ends at 24.
        static PadSnapshot plainPad (juce::Rectangle<float> bounds, juce::uint32 fill, juce::uint32 border, float thickness)
        {
            PadSnapshot s;
            s.visible = true;
            s.bounds = bounds;
            s.fillColour = fill;
            s.borderColour = border;
            s.borderThickness = thickness;
            s.cornerRadius = 0.0f;
            return s;
        }

        /** Sets a snapshot and waits until a frame has drawn it. */
        GLFrame drawn (SnapshotWidget& w, const PadSnapshot& s)
        {
            // Three frames leave room for one that was already under way with the previous
            // snapshot.
            w.show (s);
            EXPECT_TRUE (waitForFrames (3));
            return log.last();
        }
    };

    // Serves to get one widget made. Where the pad appears is decided by the bounds in the
    // snapshot, not by this layout.
    const char* const onePadMap = "<PAD widgetId=\"1\" x=\"0\" y=\"0\" width=\"1\" height=\"1\"/>";

    // The two differ by at least 96 in each channel, (32, 64, 192) against (224, 160, 32), so a
    // tolerance of 3 cannot confuse them.
    constexpr juce::uint32 glFill = 0xff2040c0, glBorder = 0xffe0a020;
}

TEST_F (GLTouchFieldRendererTest, aPadShowsItsBorderOnTheEdgeItsFillInsideAndBlackAround)
{
    open (onePadMap, 64, 48);
    attach();
    // The border, 4 px thick, covers x from 14 to 18 at the left and y from 10 to 14 at the top,
    // so the samples at x = 16 and y = 12 lie in its middle. (4, 4) and (60, 44) are well outside.
    const auto f = drawn (widget (0), plainPad ({ 16.0f, 12.0f, 32.0f, 24.0f }, glFill, glBorder, 4.0f));

    ASSERT_EQ (f.width, 64);
    ASSERT_EQ (f.height, 48);
    EXPECT_LE (colourDistance (f.at (32, 24), juce::Colour (glFill)), 3) << f.at (32, 24).toDisplayString (true);
    EXPECT_LE (colourDistance (f.at (16, 24), juce::Colour (glBorder)), 3) << f.at (16, 24).toDisplayString (true);
    EXPECT_LE (colourDistance (f.at (32, 12), juce::Colour (glBorder)), 3) << f.at (32, 12).toDisplayString (true);
    EXPECT_LE (colourDistance (f.at (4, 4), juce::Colours::black), 0);
    EXPECT_LE (colourDistance (f.at (60, 44), juce::Colours::black), 0);
    EXPECT_EQ (f.padDraws, 1) << "one body draw, no halo while idle";
}

TEST_F (GLTouchFieldRendererTest, aHaloGlowsAroundThePadOnlyWhileItIsActive)
{
    open (onePadMap, 64, 48);
    attach();
    auto s = plainPad ({ 20.0f, 14.0f, 24.0f, 20.0f }, glFill, glBorder, 2.0f);

    const auto idle = drawn (widget (0), s);
    // The pad's outer edge is at 20 - 1 = 19, so x = 10 lies 9 px outside it.
    EXPECT_EQ (idle.at (10, 24), juce::Colours::black.withAlpha ((juce::uint8) 255));

    s.activeAmount = 1.0f;
    const auto active = drawn (widget (0), s);
    EXPECT_GT (active.at (10, 24).getBlue(), 8) << "the halo reaches 9 px beyond the border";
    // The halo is a draw of its own in addition to the body.
    EXPECT_EQ (active.padDraws, 2);

    // Going back to idle has to leave nothing of the earlier frames' glow behind.
    s.activeAmount = 0.0f;
    const auto after = drawn (widget (0), s);
    EXPECT_EQ (after.at (10, 24).getBlue(), 0);
}

TEST_F (GLTouchFieldRendererTest, aThreeCornerSceneShapeDrawsATriangle)
{
    open ({}, 64, 64);
    TouchField::SceneShape triangle;
    // With corners set to 3 the fourth point is not part of the shape. In 64 px the corners lie at
    // 6.4 and 57.6, so the long side runs along x + y = 64.
    triangle.polygon = { { { 0.1f, 0.1f }, { 0.9f, 0.1f }, { 0.1f, 0.9f }, { 0.0f, 0.0f } } };
    triangle.corners = 3;
    triangle.cornerKinds = { 1, 1, 1, 1 };
    triangle.fillColour = glFill;
    triangle.borderColour = glBorder;
    field->showWidgets ({ triangle }, {});
    attach();
    ASSERT_TRUE (waitForFrames (3));
    const auto f = log.last();

    EXPECT_LE (colourDistance (f.at (16, 16), juce::Colour (glFill)), 3) << f.at (16, 16).toDisplayString (true);
    EXPECT_LE (colourDistance (f.at (30, 14), juce::Colour (glFill)), 3) << f.at (30, 14).toDisplayString (true);
    EXPECT_EQ (f.at (48, 48).getARGB() & 0xffffffu, 0u) << "beyond the long side";
    // 40 + 40 = 80 is past the long side's 64, while the sample at (30, 14) adds up to 44 and lies
    // inside.
    EXPECT_EQ (f.at (40, 40).getARGB() & 0xffffffu, 0u) << "just beyond the long side";
    int borderRed = 0;
    // The diagonal crosses the long side at (32, 32). Taking the brightest of seven pixels finds
    // the border without fixing the exact one; the fill has a red of 32, so more than 120 must
    // come from the border.
    for (int i = 28; i <= 34; ++i)
        borderRed = std::max (borderRed, (int) f.at (i, i).getRed());
    EXPECT_GT (borderRed, 120) << "the border along the long side";
}

TEST_F (GLTouchFieldRendererTest, aSquashBounceAtOneThirtySixthOfASecondPullsTheOutlineInAboutTwoPixels)
{
    // A pad of half size 90 (impact scale 1), white all over, so the coverage along a row gives the left edge
    open (onePadMap, 220, 220);
    attach();
    // Half the width plus half the border gives 176 / 2 + 2 = 90, so the outline starts 90 px left
    // of the centre at 110, at x = 20.
    auto s = plainPad ({ 22.0f, 22.0f, 176.0f, 176.0f }, 0xffffffff, 0xffffffff, 4.0f);

    const auto leftEdge = [] (const GLFrame& f)
    {
        double covered = 0.0;
        // Adds up how much of each pixel in the left half of the row is covered, which places the
        // edge to a fraction of a pixel. The square root undoes the double weighting: a half
        // covered white pixel reads 0.5 * 0.5 = 0.25, and its root is 0.5 again.
        for (int x = 0; x < 110; ++x)
            covered += std::sqrt (f.at (x, 110).getRed() / 255.0);   // the body is blended at its own coverage
        return 110.0 - covered;
    };

    // At the trigger (e = 0) the bounce is sin 0: the outline sits where the border's outer edge is
    s.impactFx = 3;
    // The pinned frame time is 5 s, so this trigger happened at the very moment of the frame.
    s.triggerTime = 5.0f;
    const auto atTrigger = leftEdge (drawn (widget (0), s));
    EXPECT_NEAR (atTrigger, 20.0, 0.2);

    s.triggerTime = 5.0f - 1.0f / 36.0f;
    const auto bounced = leftEdge (drawn (widget (0), s));
    // After 1/36 s the sine is at its peak and the decay is exp (-10 / 36), about 0.757, so the
    // edge moves inwards by about 3 * 0.757 = 2.27 px.
    EXPECT_NEAR (bounced - atTrigger, 3.0 * std::exp (-10.0 / 36.0), 0.2);

    s.triggerTime = PadSnapshot::never;
    // Without a trigger the outline has to be the same as at the start of a bounce.
    EXPECT_NEAR (leftEdge (drawn (widget (0), s)), atTrigger, 0.05);
}

TEST_F (GLTouchFieldRendererTest, aShakePictogramWithSideEightHasOneArmToTheRight)
{
    open (onePadMap, 96, 96);
    attach();
    auto s = plainPad ({ 8.0f, 8.0f, 80.0f, 80.0f }, 0xff000000, 0xffffffff, 2.0f);
    // The value is a set of sides, and 8 alone stands for the right one.
    s.shakeSides = 8;
    const auto f = drawn (widget (0), s);

    // The zones are computed from the outer edge of the border, half its thickness of 2 px beyond
    // the bounds. Asking the same geometry code keeps the sample points right if the layout
    // changes.
    const auto zones = gd_touchfield::padZonesFor (s.bounds.expanded (1.0f), 8);
    // Halfway between two corners of the arm's triangle, so the sample falls inside it. The other
    // three sides are sampled at the same distance from the centre.
    const auto armMiddle = (zones.triangle[0] + zones.triangle[1]) * 0.5f;
    const auto cx = (int) std::lround (zones.centreX), cy = (int) std::lround (zones.centreY);
    const auto reach = (int) std::lround (armMiddle);

    EXPECT_GT (f.at (cx, cy).getRed(), 200) << "the dot";
    EXPECT_GT (f.at (cx + reach, cy).getRed(), 200) << "the arm to the right";
    EXPECT_LT (f.at (cx - reach, cy).getRed(), 20) << "no arm to the left";
    EXPECT_LT (f.at (cx, cy - reach).getRed(), 20) << "no arm up";
    EXPECT_LT (f.at (cx, cy + reach).getRed(), 20) << "no arm down";
}

TEST_F (GLTouchFieldRendererTest, edgeMarksAreCapsulesAndControllerLinesAreBars)
{
    open (onePadMap, 96, 96);
    attach();
    auto s = plainPad ({ 8.0f, 8.0f, 80.0f, 80.0f }, 0xff000000, 0xffffffff, 8.0f);
    // Here 1 alone stands for the top side.
    s.edgeSides = 1;
    s.showsCcX = true;
    // Counted in pixels of the field, not from the pad's left edge, as the samples at x = 30 below
    // show.
    s.ccXPx = 30.0f;
    s.ccLineWidth = 2.0f;
    const auto f = drawn (widget (0), s);

    // Takes the outer edge of the border too, here 4 px beyond the bounds as the border is 8 px
    // thick.
    const auto marks = gd_touchfield::padShapeFor (s.bounds.expanded (4.0f), 8.0f, 0.0f, 1);
    // The segment read next exists only if there is a mark, so the test stops here otherwise.
    ASSERT_EQ (marks.count, 1);
    const auto& seg = marks.segments[0];
    // A pixel covers its number up to the next one, so rounding down finds the pixel that holds
    // the middle of the mark.
    const auto mx = (int) std::floor ((seg[0] + seg[2]) * 0.5f), my = (int) std::floor ((seg[1] + seg[3]) * 0.5f);
    EXPECT_GT (f.at (mx, my).getRed(), 150) << "the top edge mark at " << mx << "," << my;
    EXPECT_LT (f.at (mx, my + 8).getRed(), 20) << "below the mark";

    EXPECT_GT (f.at (30, 60).getRed(), 150) << "the controller bar";
    // The pad reaches from y = 8 to 88, so 80 is close to its lower edge.
    EXPECT_GT (f.at (30, 80).getRed(), 150) << "the bar runs the pad's height";
    EXPECT_LT (f.at (36, 60).getRed(), 20) << "beside the bar";
}

TEST_F (GLTouchFieldRendererTest, aClickLeavesAnInkDotThatIsGoneOnTheSeventhIdleFrame)
{
    // Runs with float targets and then with 8-bit ones. The fade must take the same number of
    // frames in both, although small values round differently.
    for (const auto bytes : { false, true })
    {
        SCOPED_TRACE (bytes ? "8-bit ink" : "float ink");
        // No renderer is attached at this point, so no other thread is adding to the log.
        log.frames.clear();
        byteInk = bytes;
        const auto now = juce::Time::getCurrentTime();
        ASSERT_TRUE (openAndPress (64, 64, { 20.0f, 30.0f }, now));
        const auto held = log.last();
        EXPECT_GT (held.at (20, 30).getRed(), 100) << "the dot under the pointer";
        EXPECT_LT (held.at (56, 8).getRed(), held.at (20, 30).getRed() / 4) << "far from the dot";
        EXPECT_EQ (field->getRenderer()->inkUsesFloatTargets(), ! bytes);

        field->touchUp (0, { 20.0f, 30.0f }, now);
        // Enough frames for the release, the fade and the clear: the checks below read up to the
        // eighth frame after the release.
        ASSERT_TRUE (waitForFrames (12));

        const auto frames = log.all();
        // Found by comparing neighbouring frames, because how many frames pass before the renderer
        // sees the release depends on timing. It cannot be 0, which therefore means not found.
        size_t released = 0;     // the first frame without the touch
        for (size_t i = 1; i < frames.size(); ++i)
            if (frames[i - 1].activeTouches > 0 && frames[i].activeTouches == 0)
                released = i;

        ASSERT_GT (released, 0u);
        ASSERT_GE (frames.size(), released + 9);

        // The release frame stamps the lifted touch unlit; six idle frames fade it by 0.4 each, the seventh clears
        for (size_t i = released; i < released + 7; ++i)
            EXPECT_TRUE (frames[i].inkReady) << "frame " << i - released << " after the release";

        // Six fades by 0.4 leave 0.4^6, about 0.004 of the light, so clearing here makes no
        // visible jump.
        EXPECT_FALSE (frames[released + 7].inkReady);
        EXPECT_EQ (frames[released + 7].at (20, 30).getRed(), 0);
        EXPECT_FALSE (frames[released + 8].inkReady);
        EXPECT_LT (frames[released + 1].at (20, 30).getRed(), held.at (20, 30).getRed());
        // The kind of ink target is chosen when the renderer is created, so the next round needs a
        // new one.
        close();
    }
}

TEST_F (GLTouchFieldRendererTest, aPressThatFollowsAReleaseBeforeTheNextFrameDrawsNoInkFromTheLiftedTouch)
{
    // The second round leaves out the release, so the field gets a press for a touch number that
    // it still holds as down.
    for (const auto releaseLost : { false, true })
    {
        SCOPED_TRACE (releaseLost ? "a press whose touch's release was lost" : "a release and a press");
        log.frames.clear();
        const auto now = juce::Time::getCurrentTime();
        ASSERT_TRUE (openAndPress (96, 64, { 16.0f, 32.0f }, now));
        ASSERT_GT (log.last().at (16, 32).getRed(), 100) << "the first press's dot";
        // The light already present halfway between the two points, (16 + 80) / 2 = 48, before the
        // second press.
        const int between = log.last().at (48, 32).getRed();

        // A click somewhere else before a frame has seen the release: the same touch number, a new touch
        if (! releaseLost)
            field->touchUp (0, { 16.0f, 32.0f }, now);

        // A renderer that took this for a movement of the first touch would draw a stroke from x =
        // 16 to 80, right through x = 48.
        field->touchDown (0, { 80.0f, 32.0f }, 1.0f, now);
        ASSERT_TRUE (waitForFrames (1));

        // Looks at all logged frames, since a stroke might show in one of them and fade before the
        // last.
        for (const auto& f : log.all())
            EXPECT_LE ((int) f.at (48, 32).getRed(), std::max (between, 40)) << "the ink between the two presses";

        EXPECT_GT (log.last().at (80, 32).getRed(), 100) << "the second press's dot";
        close();
    }
}

TEST_F (GLTouchFieldRendererTest, touchMovesTenMillisecondsApartRequestOneFrameTwentyApartTwo)
{
    open (onePadMap, 64, 48);
    attach();

    double clock = 100000.0;
    // A clock the test moves by hand decides which requests come too soon, so the speed of the
    // machine plays no part.
    field->frameClock = [&clock] { return clock; };
    const auto now = juce::Time::getCurrentTime();
    // Opening and attaching may have asked for frames already, so only the difference counts.
    const auto before = field->getNumFrameRequests();

    field->touchMoved (0, { 10.0f, 10.0f }, 1.0f, now);
    // 10 ms after the first request is too soon, so the second move does not ask for a frame of
    // its own.
    clock += 10.0;
    field->touchMoved (0, { 12.0f, 10.0f }, 1.0f, now);
    EXPECT_EQ (field->getNumFrameRequests() - before, 1);

    // Now 30 ms after the first request and 20 ms after the move that asked for nothing.
    clock += 20.0;
    field->touchMoved (0, { 14.0f, 10.0f }, 1.0f, now);
    EXPECT_EQ (field->getNumFrameRequests() - before, 2);

    // The function refers to a local variable, so it is taken out before that variable ends; the
    // field lives on until TearDown.
    field->frameClock = nullptr;
}

TEST_F (GLTouchFieldRendererTest, aResizeRemakesTheSceneTargetAtTheNewSize)
{
    open (onePadMap, 64, 48);
    RecordingStage stage;
    field->setGLStage (&stage);
    attach();
    // Waits for the stage rather than the log, because the sizes below are set when the scene is
    // composited.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return stage.composited > 0; }, glFrameTimeoutMs));
    EXPECT_EQ (stage.lastWidth, 64);
    EXPECT_EQ (stage.lastHeight, 48);

    window->setSize (80, 60);
    // Nothing lays out the window's content by itself, so the field has to be given the new size
    // as well.
    field->setBounds (window->getLocalBounds());
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return stage.lastWidth == 80; }, glFrameTimeoutMs));
    EXPECT_EQ (stage.lastHeight, 60);
    EXPECT_EQ (log.last().width, 80) << "the pads are drawn into the new target";

    // Detaching while the stage is still set lets the renderer release the stage's OpenGL objects,
    // once. Only then is the stage taken away, before it goes out of scope.
    field->detachRenderer();
    EXPECT_EQ (stage.released, 1);
    field->setGLStage (nullptr);
}

TEST_F (GLTouchFieldRendererTest, aStageThatTakesNoTextureStillPreparesEachFrame)
{
    open (onePadMap, 64, 48);
    RecordingStage stage;
    stage.wantsTexture = false;
    field->setGLStage (&stage);
    attach();
    ASSERT_TRUE (waitForFrames (3));
    // Preparing does not depend on the texture: the renderer asks for emitters and border factors
    // in each frame but leaves out the compositing.
    EXPECT_GE (stage.prepared, 3);
    EXPECT_EQ (stage.composited, 0);
    field->detachRenderer();
    field->setGLStage (nullptr);
}

TEST_F (GLTouchFieldRendererTest, stagesSwappedWhileFramesRunWithComponentPaintingOn)
{
    open (onePadMap, 64, 48);
    attach();
    ASSERT_TRUE (waitForFrames (2));

    // Both stages live outside the loop, so a frame that is still using one when it is swapped out
    // does not lose it.
    RecordingStage a, b;
    const auto start = juce::Time::getMillisecondCounterHiRes();

    // Ends after 200 swaps or 3 s, whichever comes first, so that a slow machine does not hold up
    // the run.
    for (int i = 0; i < 200 && juce::Time::getMillisecondCounterHiRes() - start < 3000.0; ++i)
    {
        field->setGLStage (i % 2 == 0 ? &a : &b);
        tavo_test::runMessageLoopFor (1);
        field->setGLStage (nullptr);
        // Repainting makes the component paint while the render thread draws, so that the two and
        // the swap get in each other's way as often as possible.
        field->repaint();
    }

    field->setGLStage (&a);
    ASSERT_TRUE (waitForFrames (3)) << "frames keep coming";
    field->setGLStage (nullptr);
    // Which stage is set during a frame depends on timing, so the sum is checked and not each
    // stage.
    EXPECT_GT (a.prepared + b.prepared, 0);
}

TEST_F (GLTouchFieldRendererTest, aPadProgramThatFailsToBuildLeavesABlackClearAndOneLogLine)
{
    struct CountingLogger : juce::Logger
    {
        // The program is built on the render thread, so log lines may arrive from there while
        // other threads log too.
        std::mutex lock;
        juce::StringArray lines;
        void logMessage (const juce::String& m) override   { const std::lock_guard<std::mutex> l (lock); lines.add (m); }
    } logger;

    juce::Logger::setCurrentLogger (&logger);
    brokenPadProgram = true;
    open (onePadMap, 64, 48);
    attach();
    widget (0).show (plainPad ({ 16.0f, 12.0f, 32.0f, 24.0f }, glFill, glBorder, 4.0f));
    // Several frames, so that a message written anew in each frame would be counted more than
    // once.
    const auto drew = waitForFrames (6);
    // The renderer is stopped before the logger is removed, and both happen before the first
    // assertion: one that fails leaves the function, and the global pointer would then refer to a
    // destroyed logger.
    field->detachRenderer();
    juce::Logger::setCurrentLogger (nullptr);

    ASSERT_TRUE (drew);
    const auto f = log.last();
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            ASSERT_EQ (f.at (x, y).getARGB() & 0xffffffu, 0u) << x << "," << y;

    EXPECT_EQ (f.padDraws, 0);
    int padLines = 0;
    for (const auto& line : logger.lines)
        padLines += line.contains ("pad program") ? 1 : 0;
    // On a failure the collected lines are printed, which shows what was logged instead.
    EXPECT_EQ (padLines, 1) << logger.lines.joinIntoString ("\n");
}

TEST_F (GLTouchFieldRendererTest, aFieldOfNoSizeDrawsNothing)
{
    open (onePadMap, 64, 48);
    attach();
    ASSERT_TRUE (waitForFrames (2));

    field->setBounds (0, 0, 0, 0);
    // Lets frames that were already under way finish, so that they are not counted below.
    tavo_test::runMessageLoopFor (100);
    // Asks the renderer for its own count, and then requests a frame explicitly: with no area to
    // draw into, the request must not add to it.
    const auto before = field->getRenderer()->getNumFramesDrawn();
    field->requestFrame();
    tavo_test::runMessageLoopFor (200);
    EXPECT_EQ (field->getRenderer()->getNumFramesDrawn(), before);
}

TEST_F (GLTouchFieldRendererTest, attachingAndDetachingTwentyTimesLeavesNoThread)
{
    const auto countThreads = []
    {
        int n = 0;
        // Linux lists one entry here for each thread of the process. The names "." and ".." begin
        // with a dot and are left out.
        if (auto* dir = opendir ("/proc/self/task"))
        {
            while (auto* entry = readdir (dir))
                n += entry->d_name[0] != '.' ? 1 : 0;
            closedir (dir);
        }
        return n;
    };

    // One full round comes before the counting, so that threads which the driver or a library
    // starts once and keeps are part of the starting number.
    open (onePadMap, 64, 48);
    attach();
    ASSERT_TRUE (waitForFrames (1));
    field->detachRenderer();
    tavo_test::runMessageLoopFor (50);
    const auto threads = countThreads();

    for (int i = 0; i < 20; ++i)
    {
        // Creates a new renderer in each round. Waiting for a frame makes sure that it really ran
        // before it is taken down.
        attach();
        ASSERT_TRUE (waitForFrames (1)) << "round " << i;
        field->detachRenderer();
        EXPECT_FALSE (field->hasRenderer());
    }

    // Gives threads that are just ending time to leave the list.
    tavo_test::runMessageLoopFor (50);
    EXPECT_EQ (countThreads(), threads);
}

TEST_F (GLTouchFieldRendererTest, eightPadsMatchTheGoldenImage)
{
    juce::String pads;
    const char* const colours[] = { "ffe04040", "ff40e040", "ff4080ff", "ffe0c040", "ffc040e0", "ff40e0e0", "ffff8020", "ffe0e0e0" };

    // Four pads in each of two rows: i = 5 is column 1 of row 1, at x = 0.02 + 0.245 = 0.265 and y
    // = 0.04 + 0.5 = 0.54.
    for (int i = 0; i < 8; ++i)
        pads << "<PAD widgetId=\"" << (i + 1) << "\" x=\"" << juce::String (0.02 + 0.245 * (i % 4), 3) << "\" y=\""
             << juce::String (0.04 + 0.5 * (i / 4), 3) << "\" width=\"0.22\" height=\"0.42\" colour=\"" << colours[i] << "\"/>";

    // Real pads are used, since the colours are given in the map and not in a snapshot.
    open (pads, 160, 90, true);
    attach();
    ASSERT_TRUE (waitForFrames (4));
    EXPECT_TRUE (tavo_test::matchesGolden (log.last().toImage(), "gd_touchfield", "gl-eight-pads"));
}

TEST_F (GLTouchFieldRendererTest, inTheAnalyticModeTwoPadsLightTheGroundAroundThemAndModeZeroLeavesItBlack)
{
    const juce::String pads = "<PAD widgetId=\"1\" x=\"0.1\" y=\"0.25\" width=\"0.25\" height=\"0.5\"/>"
                              "<PAD widgetId=\"2\" x=\"0.65\" y=\"0.25\" width=\"0.25\" height=\"0.5\"/>";
    open (pads, 64, 48);
    attach();
    widget (0).show (plainPad ({ 6.0f, 12.0f, 16.0f, 24.0f }, glFill, glBorder, 2.0f));
    widget (1).show (plainPad ({ 42.0f, 12.0f, 16.0f, 24.0f }, glFill, 0xff40e060, 2.0f));
    ASSERT_TRUE (waitForFrames (3));
    auto* renderer = field->getRenderer();
    ASSERT_NE (renderer, nullptr);
    // Set before the dark frame is taken, so that it and the frame compared with it at the end are
    // drawn under the same settings.
    renderer->setFixedEpochMs (1700000000000);

    // The open ground: between the pads, above and below them, and the corners
    const std::vector<juce::Point<int>> ground { { 32, 24 }, { 32, 4 }, { 32, 44 }, { 14, 4 }, { 50, 44 }, { 2, 2 }, { 61, 45 } };
    // One number for all the open ground: the three channels added up over the seven points, 0 if
    // each of them is black.
    const auto groundLight = [&] (const GLFrame& f)
    {
        int sum = 0;
        for (auto p : ground)
            sum += f.at (p.x, p.y).getRed() + f.at (p.x, p.y).getGreen() + f.at (p.x, p.y).getBlue();
        return sum;
    };

    ASSERT_TRUE (waitForFrames (2));
    const auto dark = log.last();
    EXPECT_EQ (groundLight (dark), 0) << "no light falls on the ground in mode 0";
    EXPECT_EQ (renderer->getLightStrength(), 0.0f);

    gd_touchfield::PadLightingParams look;
    look.neonDepth = 0.0f;
    look.neonStartup = 0;
    look.padBump = 0.0f;
    look.mode = 3;
    field->setLightingParams (look);

    // The pass builds its programs a frame at a time, bakes the pads, then fades in over 600 ms of its clock
    auto clockMs = 5000.0;
    // The clock moves 20 ms a frame, so the fade alone takes 600 / 20 = 30 frames. The rest of the
    // 400 is for building and baking, and the loop ends early once the light has full strength.
    for (int frame = 0; frame < 400 && renderer->getLightStrength() < 1.0f; ++frame)
    {
        clockMs += 20.0;
        // The clock is pinned, so the fade would stand still if the test did not move it on.
        renderer->setFixedClockMs (clockMs);
        ASSERT_TRUE (waitForFrames (1));
    }

    ASSERT_TRUE (waitForFrames (2));
    const auto lit = log.last();
    ASSERT_EQ (renderer->getLightStrength(), 1.0f) << "the lighting has taken over";
    EXPECT_GT (groundLight (lit), groundLight (dark) + 60) << "the pads light the ground";
    // Just outside the outer edges of the pads, at x = 5 and 59. Both pads have the same fill, so
    // the difference in colour comes from their borders.
    const auto leftOfOrange = lit.at (2, 24), rightOfGreen = lit.at (62, 24);
    EXPECT_GT (leftOfOrange.getRed(), leftOfOrange.getGreen() + 10) << "each pad lights the ground in its own colour: "
                                                                      << leftOfOrange.toDisplayString (true);
    EXPECT_GT (rightOfGreen.getGreen(), rightOfGreen.getRed() + 10) << rightOfGreen.toDisplayString (true);
    const auto between = lit.at (32, 24);
    EXPECT_GT (between.getRed() + between.getGreen() + between.getBlue(), 20) << between.toDisplayString (true);
    // The centres of the two pads, 6 + 8 = 14 and 42 + 8 = 50, must still show the unlit fill
    // colour.
    EXPECT_LE (colourDistance (lit.at (14, 24), juce::Colour (glFill)), 3) << "the pads are drawn over the lit ground";
    EXPECT_LE (colourDistance (lit.at (50, 24), juce::Colour (glFill)), 3);

    look.mode = 0;
    field->setLightingParams (look);
    // Back to the time of the dark frame, as the comparison below allows no difference in a single
    // byte.
    renderer->setFixedClockMs (5000.0);
    ASSERT_TRUE (waitForFrames (3));
    const auto after = log.last();
    EXPECT_EQ (renderer->getLightStrength(), 0.0f);
    EXPECT_TRUE (after.rgba == dark.rgba) << "mode 0 draws exactly the unlit frame again";
}

TEST_F (GLTouchFieldRendererTest, touchesEditsAndLookChangesRunBesideTheFrames)
{
    const juce::String pads = "<PAD widgetId=\"1\" x=\"0.05\" y=\"0.1\" width=\"0.4\" height=\"0.8\"/>"
                              "<PAD widgetId=\"2\" x=\"0.55\" y=\"0.1\" width=\"0.4\" height=\"0.8\"/>";
    open (pads, 96, 64, true);
    attach();
    ASSERT_TRUE (waitForFrames (2));
    field->getRenderer()->setFixedClockMs (-1.0);

    // A fixed seed gives the same sequence of points and looks in each run, though the number of
    // rounds depends on the machine.
    juce::Random random (7);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto framesBefore = log.size();
    int round = 0;

    while (juce::Time::getMillisecondCounterHiRes() - start < 1500.0)
    {
        const auto now = juce::Time::getCurrentTime();
        const juce::Point<float> p (random.nextFloat() * 96.0f, random.nextFloat() * 64.0f);
        // Touch numbers 0 to 2 take turns, and each is released at the end of its round.
        field->touchDown (round % 3, p, 1.0f, now);
        field->touchMoved (round % 3, p + juce::Point<float> (3.0f, 1.0f), 1.0f, now);

        auto look = gd_touchfield::PadLightingParams();
        // Goes through modes 0 to 3, so the lighting is switched on and off while frames are being
        // drawn.
        look.mode = round % 4;
        look.neonDepth = random.nextFloat();
        look.neonRate = 30.0f;
        look.trailPadTint = round % 2;
        field->setLightingParams (look);
        field->mapChanged = true;
        field->startupScale = random.nextFloat() * 2.0f;

        // Moves the two pads in turn: round 3 sets widget 2 to x = 0.05 + 0.5 + 0.03 = 0.58.
        session->widgetNode (1 + round % 2).setProperty ("x", 0.05 + 0.5 * (round % 2) + 0.01 * (round % 5), nullptr);
        // Widths from 96 to 102 change from round to round, so the render targets have to be
        // remade again and again.
        window->setSize (96 + round % 7, 64);
        field->setBounds (window->getLocalBounds());

        // The message loop runs between press and release, so that frames can see the touch while
        // it is down.
        tavo_test::runMessageLoopFor (5);
        field->touchUp (round % 3, p, now);
        ++round;
    }

    // Frames went on throughout; how many depends on the machine (a round in the analytic mode bakes its light)
    EXPECT_GT (log.size() - framesBefore, 3u);

    // And the renderer still draws once the rounds are over, in a plain look: the last round's look may be the
    // analytic one, whose light the software renderer of a loaded machine took from seconds to half a minute to
    // bake, which says nothing of whether frames go on
    for (int i = 0; i < 2; ++i)
    {
        field->setLightingParams (gd_touchfield::PadLightingParams());
        EXPECT_TRUE (waitForFrames (1)) << "frame " << i;
    }
}


TEST_F (GLTouchFieldRendererTest, aStageScalesTheBorderOfEachScenePartByItsFactor)
{
    struct DimmingStage : RecordingStage
    {
        std::atomic<float> factor { 1.0f };
        // Starts at -1, so that a stage that was never asked can be told from one that was given
        // no factors.
        std::atomic<int> factorsSeen { -1 };

        void prepareFrame (double, float, float, std::vector<float>& factors, std::vector<TouchField::StageEmitter>&) override
        {
            factorsSeen = (int) factors.size();
            // The renderer supplies the list with one entry for each scene part, and the stage
            // overwrites an entry to dim that part's border. The test changes the value while
            // frames are drawn, hence the atomic.
            if (! factors.empty())
                factors[0] = factor.load();
        }
    };

    open ({}, 64, 64);
    TouchField::SceneShape square;
    square.polygon = { { { 0.1f, 0.1f }, { 0.9f, 0.1f }, { 0.9f, 0.9f }, { 0.1f, 0.9f } } };
    square.corners = 4;
    square.cornerKinds = { 1, 1, 1, 1 };
    square.fillColour = glFill;
    square.borderColour = 0xffffffff;
    field->showWidgets ({ square }, {});

    DimmingStage stage;
    stage.wantsTexture = false;
    field->setGLStage (&stage);
    attach();

    const auto borderRed = [this]
    {
        const auto f = log.last();
        int red = 0;
        // The square's left edge lies at 0.1 * 64 = 6.4. Taking the brightest pixel from 4 to 9
        // finds the border without relying on its exact width.
        for (int x = 4; x < 10; ++x)
            red = std::max (red, (int) f.at (x, 32).getRed());
        return red;
    };

    ASSERT_TRUE (waitForFrames (3));
    EXPECT_EQ (stage.factorsSeen, 1) << "one factor per scene part";
    EXPECT_GT (borderRed(), 200);

    stage.factor = 0.0f;
    ASSERT_TRUE (waitForFrames (3));
    // The fill has a red of 0x20, so the brightest pixel may be the fill itself but not a rest of
    // the white border.
    EXPECT_LE (borderRed(), 0x20 + 2) << "a factor of 0 darkens the border: nothing brighter than the fill is left";
    EXPECT_LE (colourDistance (log.last().at (32, 32), juce::Colour (glFill)), 3) << "the fill keeps its colour";

    // Detached first, so that no frame is using the stage when it is taken away and goes out of
    // scope.
    field->detachRenderer();
    field->setGLStage (nullptr);
}
