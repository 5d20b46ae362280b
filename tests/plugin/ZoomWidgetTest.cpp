// The zoom bar on the play surface, driven by the real pointer: zoom limits, the percentage's text, and the endless
// pan drag that puts the pointer back at its press point near the screen's edge without a jump of the map.

#include "ChromeTestSupport.h"

#include <gd_touchfield/TouchField.h>
#include <ui/chrome/ZoomWidget.h>

using namespace chrome_test;

namespace
{
    struct ZoomWidgetTest : testing::Test
    {
        void show (juce::Rectangle<int> screenBounds)
        {
            window = std::make_unique<TestWindow> (screenBounds);
            window->addAndMakeVisible (field);
            field.setBounds (window->getLocalBounds());
            zoom = std::make_unique<ZoomWidget> (field);
            field.addAndMakeVisible (*zoom);
            zoom->parentSizeChanged();
            tavo_test::runMessageLoopFor (settleMs);
        }

        void TearDown() override
        {
            xdotool ({ "mouseup", "1" });
            movePointer ({ 5, 5 });
            zoom.reset();
            window.reset();
        }

        juce::Point<int> centreOf (ZoomWidget::Segment s) const
        {
            return zoom->getSegment (s).getCentre();
        }

        bool shows (int percent)
        {
            return runFor ([&] { return zoom->getShownPercent() == percent; }, 1000);
        }

        SurfaceSession session;
        gd_touchfield::TouchField field { session };
        std::unique_ptr<TestWindow> window;
        std::unique_ptr<ZoomWidget> zoom;
    };
}

TEST_F (ZoomWidgetTest, zoomStopsAtEightHundredAndTwentyFivePercentAndFitShowsTheWholeMap)
{
    show ({ 300, 200, 600, 400 });
    EXPECT_EQ (zoom->getBounds(), juce::Rectangle<int> (600 - 176, 400 - 44, 164, 32));
    EXPECT_EQ (zoom->getSegment (ZoomWidget::percentage), juce::Rectangle<int> (63, 3, 38, 26));

    clickAt (*zoom, centreOf (ZoomWidget::zoomIn));
    EXPECT_NEAR (field.mapBounds.getWidth(), 0.8f, 1.0e-6f);
    EXPECT_TRUE (shows (125));
    EXPECT_EQ (ZoomWidget::percentText (zoom->getShownPercent()), "125%");

    // Nine more steps reach the limit; three more stay there
    xdotool ({ "click", "--repeat", "12", "--delay", "30", "1" });
    EXPECT_TRUE (runFor ([&] { return field.mapBounds.getWidth() == 0.125f; }, 1000)) << field.mapBounds.getWidth();
    tavo_test::runMessageLoopFor (settleMs);
    EXPECT_FLOAT_EQ (field.mapBounds.getWidth(), 0.125f);
    EXPECT_TRUE (shows (800));

    // Sixteen steps reach the other limit; three more stay there
    movePointer (zoom->localPointToGlobal (centreOf (ZoomWidget::zoomOut)));
    xdotool ({ "click", "--repeat", "19", "--delay", "30", "1" });
    EXPECT_TRUE (runFor ([&] { return field.mapBounds.getWidth() == 4.0f; }, 1000)) << field.mapBounds.getWidth();
    tavo_test::runMessageLoopFor (settleMs);
    EXPECT_FLOAT_EQ (field.mapBounds.getWidth(), 4.0f);
    EXPECT_TRUE (shows (25));

    // Zooming keeps the view's centre where it was
    EXPECT_NEAR (field.mapBounds.getCentreX(), 0.5f, 1.0e-5f);

    for (const auto segment : { ZoomWidget::percentage, ZoomWidget::frameAll })
    {
        clickAt (*zoom, centreOf (ZoomWidget::zoomIn));
        clickAt (*zoom, centreOf (segment));
        EXPECT_EQ (field.mapBounds, juce::Rectangle<float> (0.0f, 0.0f, 1.0f, 1.0f));
        EXPECT_TRUE (shows (100));
        EXPECT_EQ (ZoomWidget::percentText (zoom->getShownPercent()), "FIT");
    }
}

TEST_F (ZoomWidgetTest, aPanDragNearTheScreenEdgePutsThePointerBackAndTheMapMovesOnWithoutAJump)
{
    // The bar's handle sits 240 px from the screen's right edge (1600 px wide)
    show ({ 1000, 300, 600, 400 });
    const auto handle = zoom->localPointToGlobal (centreOf (ZoomWidget::handle));
    const auto viewAtStart = field.mapBounds;
    const auto pxToMap = field.getVisibleMapArea().getWidth() / (float) field.getScreenBounds().getWidth();

    ASSERT_TRUE (movePointer (handle));
    ASSERT_TRUE (xdotool ({ "mousedown", "1" }));
    tavo_test::runMessageLoopFor (settleMs);
    ASSERT_TRUE (zoom->isDragging());

    constexpr int stepPx = 30;
    int moved = 0;
    int warps = 0;
    auto lastX = field.mapBounds.getX();

    for (int step = 0; step < 16; ++step)
    {
        xdotool ({ "mousemove_relative", "--", juce::String (stepPx), "0" });
        moved += stepPx;
        tavo_test::runMessageLoopFor (settleMs);

        // Every step moves the map by the step, never by the way back to the press point
        const auto x = field.mapBounds.getX();
        EXPECT_NEAR (lastX - x, stepPx * pxToMap, 0.5f * stepPx * pxToMap) << "step " << step;
        lastX = x;

        if (pointerOnScreen() == handle)
            ++warps;

        EXPECT_LT (pointerOnScreen().x, 1600 - ZoomWidget::warpMarginPx + stepPx) << "step " << step;
    }

    EXPECT_GE (warps, 2) << "the pointer went back to the press point each time it neared the edge";
    EXPECT_NEAR (field.mapBounds.getX(), viewAtStart.getX() - (float) moved * pxToMap, 0.01f);
    EXPECT_EQ (field.mapBounds.getWidth(), viewAtStart.getWidth());

    ASSERT_TRUE (xdotool ({ "mouseup", "1" }));
    tavo_test::runMessageLoopFor (settleMs);
    EXPECT_FALSE (zoom->isDragging());
    EXPECT_EQ (pointerOnScreen(), handle);
}
