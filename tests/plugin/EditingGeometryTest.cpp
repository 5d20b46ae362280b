// Dragging a corner handle of a rectangle or of a selection, the arrow on a pad's edge and the minutes clock.

#include <model/EditingGeometry.h>

#include <gtest/gtest.h>

#include <ctime>

using namespace EditingGeometry;

namespace
{
    // Compares the four numbers within a tolerance, since float sums such as 0.1 + 0.3 need not
    // come out exactly equal; what names the failing row.
    void expectRect (juce::Rectangle<float> actual, juce::Rectangle<float> expected, const char* what)
    {
        EXPECT_NEAR (actual.getX(), expected.getX(), 1.0e-6f) << what;
        EXPECT_NEAR (actual.getY(), expected.getY(), 1.0e-6f) << what;
        EXPECT_NEAR (actual.getWidth(), expected.getWidth(), 1.0e-6f) << what;
        EXPECT_NEAR (actual.getHeight(), expected.getHeight(), 1.0e-6f) << what;
    }
}

TEST (EditingGeometry, aCornerDragKeepsTheOppositeCornerAndFlipsPastIt)
{
    struct Case
    {
        const char* what;
        int kind;
        float px, py;
        bool keepAspect;
        juce::Rectangle<float> result;
        juce::Rectangle<float> start { 0.1f, 0.1f, 0.2f, 0.2f };
    };

    const juce::Rectangle<float> square (0.1f, 0.1f, 0.2f, 0.2f);
    const juce::Rectangle<float> wide (0.1f, 0.1f, 0.2f, 0.1f);

    // The fixed corner is the one opposite the handle. Dragging the bottom right to 0.05, past the
    // fixed 0.1, gives a rectangle from 0.05 to 0.1, and a drag onto the fixed corner leaves sides
    // of 0.02. To keep the aspect, the larger growth wins: for the 0.2 x 0.1 start, the pointer at
    // (0.4, 0.2) asks for 1.5 and 1, so both sides grow by 1.5 to 0.3 x 0.15. A kind that is no
    // corner leaves the rectangle as it was.
    const Case cases[] {
        { "bottom right grows",         bottomRightCorner, 0.4f, 0.5f, false, { 0.1f, 0.1f, 0.3f, 0.4f } },
        { "bottom right flips over",    bottomRightCorner, 0.05f, 0.05f, false, { 0.05f, 0.05f, 0.05f, 0.05f } },
        { "onto the fixed corner",      bottomRightCorner, 0.1f, 0.1f, false, { 0.1f, 0.1f, 0.02f, 0.02f } },
        { "top left shrinks",           topLeftCorner, 0.2f, 0.25f, false, { 0.2f, 0.25f, 0.1f, 0.05f } },
        { "top left onto its corner",   topLeftCorner, 0.3f, 0.3f, false, { 0.3f, 0.3f, 0.02f, 0.02f } },
        { "top right",                  topRightCorner, 0.5f, 0.0f, false, { 0.1f, 0.0f, 0.4f, 0.3f } },
        { "bottom left",                bottomLeftCorner, 0.0f, 0.5f, false, { 0.0f, 0.1f, 0.3f, 0.4f } },
        { "wider keeps the aspect",     bottomRightCorner, 0.4f, 0.2f, true, { 0.1f, 0.1f, 0.3f, 0.15f }, wide },
        { "taller keeps the aspect",    bottomRightCorner, 0.2f, 0.4f, true, { 0.1f, 0.1f, 0.6f, 0.3f }, wide },
        { "another kind",               1, 0.9f, 0.9f, false, square },
        { "kind 6",                     6, 0.9f, 0.9f, true, square },
    };

    for (const auto& c : cases)
        expectRect (resizeRectByCorner (c.start, c.kind, c.px, c.py, c.keepAspect), c.result, c.what);

    // A width of 0 gives no ratio to scale by, so the sides follow the pointer freely: 0.4 - 0.1
    // wide and 0.2 - 0.1 high.
    expectRect (resizeRectByCorner ({ 0.1f, 0.1f, 0.0f, 0.1f }, bottomRightCorner, 0.4f, 0.2f, true),
                { 0.1f, 0.1f, 0.3f, 0.1f }, "a side of 0 has no aspect to keep");
}

TEST (EditingGeometry, aGroupScalesAboutItsFixedCornerAndKeepsItsSmallestPad)
{
    const juce::Rectangle<float> box (0.2f, 0.2f, 0.4f, 0.2f);

    struct Case
    {
        const char* what;
        int kind;
        float px, py;
        bool uniform;
        float smallestWidth, smallestHeight;
        CornerScale result;
    };

    // A scale is the pointer's distance from the anchor over the box side: (1.0 - 0.2) / 0.4 = 2.
    // Past the anchor it stops at 0.05 and does not turn negative. The smallest pad sets a higher
    // floor, 0.02 / 0.04 = 0.5 across and 0.02 / 0.1 = 0.2 down. Uniform divides the straight
    // distance to the anchor by the box diagonal, 0.4 / 0.4472. Kind 9 acts as bottom right,
    // whereas resizeRectByCorner ignores such kinds.
    const Case cases[] {
        { "double",                 bottomRightCorner, 1.0f, 0.6f, false, 0.0f, 0.0f, { 0.2f, 0.2f, 2.0f, 2.0f } },
        { "top left half",          topLeftCorner, 0.4f, 0.3f, false, 0.0f, 0.0f, { 0.6f, 0.4f, 0.5f, 0.5f } },
        { "past the anchor",        bottomRightCorner, 0.0f, 0.0f, false, 0.0f, 0.0f, { 0.2f, 0.2f, 0.05f, 0.05f } },
        { "smallest pad stops",     bottomRightCorner, 0.24f, 0.21f, false, 0.04f, 0.1f, { 0.2f, 0.2f, 0.5f, 0.2f } },
        { "uniform",                bottomRightCorner, 0.6f, 0.2f, true, 0.0f, 0.0f, { 0.2f, 0.2f, 0.894427f, 0.894427f } },
        { "other kinds as 5",       9, 1.0f, 0.6f, false, 0.0f, 0.0f, { 0.2f, 0.2f, 2.0f, 2.0f } },
    };

    for (const auto& c : cases)
    {
        const auto scale = scaleRectsAboutCorner (box, c.kind, c.px, c.py, c.uniform, c.smallestWidth, c.smallestHeight);
        EXPECT_NEAR (scale.anchorX, c.result.anchorX, 1.0e-5f) << c.what;
        EXPECT_NEAR (scale.anchorY, c.result.anchorY, 1.0e-5f) << c.what;
        EXPECT_NEAR (scale.scaleX, c.result.scaleX, 1.0e-5f) << c.what;
        EXPECT_NEAR (scale.scaleY, c.result.scaleY, 1.0e-5f) << c.what;
    }

    // A box without size has no diagonal to divide by, so the scale falls back to 1.
    const auto flat = scaleRectsAboutCorner ({ 0.2f, 0.2f, 0.0f, 0.0f }, bottomRightCorner, 0.5f, 0.5f, true, 0.0f, 0.0f);
    EXPECT_EQ (flat.scaleX, 1.0f);
    EXPECT_EQ (flat.scaleY, 1.0f);
}

TEST (EditingGeometry, edgeArrowsPointOutOfTheirEdge)
{
    const EdgeArrowZone zone { { 1.0f, 2.0f }, 0.1f, 0.3f, 0.5f };

    // y grows downwards, so up is -1. Values that are no edge, here 0 and 3, point right.
    const std::pair<int, juce::Point<float>> directions[] {
        { topEdge, { 0.0f, -1.0f } }, { bottomEdge, { 0.0f, 1.0f } }, { leftEdge, { -1.0f, 0.0f } },
        { rightEdge, { 1.0f, 0.0f } }, { 0, { 1.0f, 0.0f } }, { 3, { 1.0f, 0.0f } },
    };

    for (const auto& [edge, d] : directions)
    {
        const auto [tip, first, second] = edgeArrowTriangle (zone, edge, 1.0f, 2.0f);
        EXPECT_NEAR (tip.x, 1.0f + d.x * 1.3f, 1.0e-6f) << edge;
        EXPECT_NEAR (tip.y, 2.0f + d.y * 1.3f, 1.0e-6f) << edge;

        const auto baseCentre = (first + second) * 0.5f;
        EXPECT_NEAR (baseCentre.x, 1.0f + d.x * 1.1f, 1.0e-6f) << edge;
        EXPECT_NEAR (baseCentre.y, 2.0f + d.y * 1.1f, 1.0e-6f) << edge;
        EXPECT_NEAR (first.getDistanceFrom (second), 2.0f, 1.0e-6f) << edge << ": 2 x widthFactor x half-width unit";
        // Fixes which base corner comes first, which the distance alone leaves open. For the top
        // edge the tip is at (1, 0.7), first at (0, 0.9) and second at (2, 0.9).
        EXPECT_NEAR (first.x, baseCentre.x + d.y, 1.0e-6f) << edge;
        EXPECT_NEAR (first.y, baseCentre.y - d.x, 1.0e-6f) << edge;
    }

    const auto [tip, first, second] = edgeArrowTriangle (zone, topEdge, 1.0f, 2.0f);
    EXPECT_LT (tip.y, first.y) << "the top edge's arrow points up";
}

TEST (EditingGeometry, theMinutesClockCountsWholeMinutesSince1970)
{
    // Reading the clock on both sides lets the test pass when a minute turns between the calls;
    // the integer division drops the seconds.
    const auto before = (juce::int64) std::time (nullptr) / 60;
    const auto minutes = currentTimeMinutes();
    const auto after = (juce::int64) std::time (nullptr) / 60;

    EXPECT_GE (minutes, before);
    EXPECT_LE (minutes, after);
}
