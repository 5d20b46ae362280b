// A touch field in a real window: a screenshot against the golden image, and mouse events injected through the
// window's peer as the framework delivers them, with their order of calls on the widgets. X has no touch sources,
// so several fingers come in through the touch operations, as the preset screen's overlay calls them.

#include "TouchFieldTestSupport.h"

#include <GoldenImage.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

namespace
{
    using namespace touchfield_test;
    using gd_touchfield::TouchField;

    // 400 x 300 px, the map stretched over it: x in px is 400 x, y is 300 y
    const char* const touchFieldWindowMap =
        "<SVG_WIDGET widgetId=\"1\" x=\"0.55\" y=\"0.05\" width=\"0.2\" height=\"0.25\">"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\">"
            "<circle cx=\"5\" cy=\"5\" r=\"4\" fill=\"#e0a020\"/><rect x=\"3\" y=\"3\" width=\"4\" height=\"4\" fill=\"#2040c0\"/></svg>"
        "</SVG_WIDGET>"
        "<PROGRESS widgetId=\"2\" x=\"0.78\" y=\"0.05\" width=\"0.18\" height=\"0.24\" value=\"0.6\" thickness=\"0.02\" colour=\"ff40e080\" bgColour=\"ff303030\"/>"
        "<TEXT_WIDGET widgetId=\"3\" x=\"0.55\" y=\"0.35\" width=\"0.4\" height=\"0.1\" value=\"TAVO touch field\" colour=\"ffe0e0e0\"/>"
        "<PAD widgetId=\"10\" name=\"A\" x=\"0.1\" y=\"0.1\" width=\"0.2\" height=\"0.2\" testColour=\"ffc03030\"/>"
        "<PAD widgetId=\"11\" name=\"B\" x=\"0.3\" y=\"0.1\" width=\"0.2\" height=\"0.2\" testColour=\"ff30c030\"/>"
        "<PAD widgetId=\"12\" name=\"D\" x=\"0.1\" y=\"0.5\" width=\"0.2\" height=\"0.2\" testColour=\"ff3030c0\"/>"
        "<PAD widgetId=\"13\" name=\"E\" x=\"0.6\" y=\"0.5\" width=\"0.2\" height=\"0.2\" testColour=\"ffc0c030\"/>"
        "<PAD widgetId=\"14\" name=\"F\" x=\"0.7\" y=\"0.6\" width=\"0.2\" height=\"0.2\" testColour=\"ffc030c0\"/>";

    struct TouchFieldWindowTest : testing::Test
    {
        std::unique_ptr<ShownSession> session;
        std::unique_ptr<juce::Component> window;
        std::unique_ptr<RecordingTouchField> field;

        void SetUp() override
        {
            if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
                GTEST_SKIP() << "needs a display";

            session = std::make_unique<ShownSession> (touchFieldWindowMap);
            window = std::make_unique<juce::Component>();
            field = std::make_unique<RecordingTouchField> (session->processor, session->log);
            field->fitMode = TouchField::stretch;
            window->addAndMakeVisible (*field);
            window->setBounds (60, 60, 400, 300);
            field->setBounds (window->getLocalBounds());
            window->addToDesktop (0);
            window->setVisible (true);
            tavo_test::runMessageLoopFor (50);
            take (session->log);
        }

        void TearDown() override
        {
            field.reset();
            window.reset();
            session.reset();
        }

        juce::ComponentPeer& peer()     { return *window->getPeer(); }

        void mouse (juce::Point<float> at, bool down)
        {
            time += 20;
            peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at,
                                     down ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys(),
                                     juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
        }

        void drag (std::initializer_list<juce::Point<float>> points)
        {
            std::vector<juce::Point<float>> path (points);
            mouse (path.front(), true);
            for (size_t i = 1; i < path.size(); ++i)
                mouse (path[i], true);
            mouse (path.back(), false);
        }

        std::vector<juce::String> events()      { return take (session->log); }

        juce::int64 time = juce::Time::currentTimeMillis();
    };

    TEST_F (TouchFieldWindowTest, showsTheMapsWidgetsAsTheGoldenImage)
    {
        EXPECT_TRUE (tavo_test::matchesGolden (window->createComponentSnapshot (window->getLocalBounds()), "gd_touchfield", "touchfield-window"));
    }

    TEST_F (TouchFieldWindowTest, mouseDragsGiveTheWidgetsTheirCallsInOrder)
    {
        using Events = std::vector<juce::String>;

        // Across D in one step, both ends outside: entered through its left side, released where the stroke leaves
        drag ({ { 10.0f, 180.0f }, { 150.0f, 180.0f } });
        EXPECT_EQ (events(), (Events { "D enter 0 side 0 40.0,180.0", "D release 0 120.0,180.0" }));

        // From A into B, the shared edge crossed at one t: B's entry first
        drag ({ { 80.0f, 60.0f }, { 160.0f, 60.0f } });
        EXPECT_EQ (events(), (Events { "A down 0 80.0,60.0", "B enter 0 side 0 120.0,60.0", "A release 0 120.0,60.0",
                                       "B release 0 160.0,60.0" }));

        // Within A: moves
        drag ({ { 50.0f, 40.0f }, { 60.0f, 50.0f } });
        EXPECT_EQ (events(), (Events { "A down 0 50.0,40.0", "A move 0 60.0,50.0", "A release 0 60.0,50.0" }));

        // Overlapping E and F both take it, the lower one first
        drag ({ { 300.0f, 200.0f } });
        EXPECT_EQ (events(), (Events { "E down 0 300.0,200.0", "F down 0 300.0,200.0", "E release 0 300.0,200.0",
                                       "F release 0 300.0,200.0" }));
    }

    TEST_F (TouchFieldWindowTest, aDragAlongTheFarEdgeOfAPadNeverPlaysThatPad)
    {
        using Events = std::vector<juce::String>;

        // Down the column where A ends and B begins: the drag is on B all along, and A is never touched
        drag ({ { 120.0f, 40.0f }, { 120.0f, 50.0f }, { 120.0f, 70.0f } });
        EXPECT_EQ (events(), (Events { "B down 0 120.0,40.0", "B move 0 120.0,50.0", "B move 0 120.0,70.0",
                                       "B release 0 120.0,70.0" }));

        // Just beyond B's right edge and just below A's bottom edge, where no widget lies
        drag ({ { 200.0f, 20.0f }, { 200.0f, 60.0f }, { 200.0f, 100.0f } });
        drag ({ { 10.0f, 90.0f }, { 60.0f, 90.0f }, { 110.0f, 90.0f } });
        EXPECT_EQ (events(), Events {});

        // Along A's left edge, which is A's own: it enters and leaves A
        drag ({ { 40.0f, 10.0f }, { 40.0f, 110.0f } });
        EXPECT_EQ (events(), (Events { "A enter 0 side 2 40.0,30.0", "A release 0 40.0,90.0" }));
    }

    TEST_F (TouchFieldWindowTest, aNinthTouchReachesWidgetsButNotTheRenderersList)
    {
        const auto now = juce::Time::getCurrentTime();

        for (int finger = 0; finger < 9; ++finger)
            field->touchDown (finger, { 50.0f + (float) finger, 50.0f }, 0.5f, now);

        const auto got = events();
        ASSERT_EQ (got.size(), 9u);
        EXPECT_EQ (got.back(), "A down 8 58.0,50.0");

        const auto active = field->copyActiveTouches();
        EXPECT_EQ (active.size(), 8u);
        EXPECT_EQ (active.count (8), 0u);

        // Moving the ninth still reaches A, and lifting every finger releases each
        field->touchMoved (8, { 70.0f, 55.0f }, 0.5f, now);
        EXPECT_EQ (events(), (std::vector<juce::String> { "A move 8 70.0,55.0" }));

        for (int finger = 0; finger < 9; ++finger)
            field->touchUp (finger, { 70.0f, 55.0f }, now);

        EXPECT_EQ (events().size(), 9u);
        EXPECT_TRUE (field->copyActiveTouches().empty());
        EXPECT_LE (field->takeTrail().size(), gd_touchfield::TouchField::maxTrailPoints);
    }

    TEST_F (TouchFieldWindowTest, liftingReachesAWidgetHiddenSinceTheTouchBegan)
    {
        mouse ({ 50.0f, 50.0f }, true);
        session->widgetNode (10).setProperty ("visible", false, nullptr);
        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ! field->getComponents().at ({ 0, 10 })->isVisible(); }, 2000));

        // A move over the hidden widget is not passed on; the lift is
        mouse ({ 55.0f, 50.0f }, true);
        mouse ({ 55.0f, 50.0f }, false);
        EXPECT_EQ (events(), (std::vector<juce::String> { "A down 0 50.0,50.0", "A release 0 55.0,50.0" }));
    }

    TEST_F (TouchFieldWindowTest, theDKeyTogglesTheDebugOverlayAndOtherKeysPassOn)
    {
        EXPECT_FALSE (peer().handleKeyPress (juce::KeyPress ('x')));
        EXPECT_FALSE (field->isDebugMode());

        field->grabKeyboardFocus();
        ASSERT_TRUE (field->hasKeyboardFocus (false));
        EXPECT_TRUE (peer().handleKeyPress (juce::KeyPress ('d')));
        EXPECT_TRUE (field->isDebugMode());

        // A held touch shows as rings under its finger, and the banner across the top
        mouse ({ 200.0f, 250.0f }, true);
        const auto shot = window->createComponentSnapshot (window->getLocalBounds());
        mouse ({ 200.0f, 250.0f }, false);

        // White at 0xCC over cyan at 0x99 over the black ground, at full pressure as large as the ring
        const auto ring = shot.getPixelAt (200 + 25, 250);
        EXPECT_NEAR (ring.getRed(), 0xCC, 2) << ring.toDisplayString (true);
        EXPECT_NEAR (ring.getGreen(), 0xE9, 2) << ring.toDisplayString (true);
        EXPECT_NEAR (ring.getBlue(), 0xE9, 2) << ring.toDisplayString (true);

        // The red cross in the middle
        const auto cross = shot.getPixelAt (200, 250);
        EXPECT_GT (cross.getRed(), cross.getGreen() + 50) << cross.toDisplayString (true);

        int yellow = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 400; ++x)
                yellow += shot.getPixelAt (x, y) == juce::Colour (0xffffff00) ? 1 : 0;

        EXPECT_GT (yellow, 20);

        EXPECT_TRUE (peer().handleKeyPress (juce::KeyPress ('D')));
        EXPECT_FALSE (field->isDebugMode());
    }
}
