#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

/** The geometry of dragging a corner handle of one rectangle or of a selection of rectangles (pads on the play
    surface, device frames over the map), the arrow drawn on a pad's edge, and the minutes clock of the time-of-day
    dial. Rectangles are in map units, in which no side is made smaller than minimumSide. Pure functions. */
namespace EditingGeometry
{
    constexpr float minimumSide = 0.02f;

    /** The dragged handle; the opposite corner stays where it is. */
    enum CornerKind
    {
        topLeftCorner = 2,
        topRightCorner = 3,
        bottomLeftCorner = 4,
        bottomRightCorner = 5
    };

    /** Edges of a pad; any other value counts as the right edge. */
    enum EdgeFlag
    {
        topEdge = 1,
        bottomEdge = 2,
        leftEdge = 4,
        rightEdge = 8
    };

    /** The rectangle with the handle of that kind dragged to (px, py); past the fixed corner it flips over. With
        keepAspect the larger of the two proportions wins. Other kinds leave it as it is. */
    juce::Rectangle<float> resizeRectByCorner (juce::Rectangle<float> rect, int kind, float px, float py, bool keepAspect);

    struct CornerScale
    {
        float anchorX = 0.0f, anchorY = 0.0f;
        float scaleX = 1.0f, scaleY = 1.0f;
    };

    /** How a selection whose box is `bounds` scales about the box's fixed corner while the handle of that kind is
        dragged to (px, py), so that its smallest rectangle keeps sides of at least minimumSide. Each rectangle maps
        x to anchorX + (x - anchorX) * scaleX, its width to width * scaleX, and likewise vertically. */
    CornerScale scaleRectsAboutCorner (juce::Rectangle<float> bounds, int kind, float px, float py, bool uniform,
                                       float smallestWidth, float smallestHeight);

    /** Where the edit overlay draws a pad's edge arrow: its centre, and offsets along the edge's direction. */
    struct EdgeArrowZone
    {
        juce::Point<float> centre;
        float baseOffset = 0.0f;
        float tipOffset = 0.0f;
        float halfWidthUnit = 0.0f;
    };

    /** The tip and the two base corners of the arrow pointing out of the edge. */
    std::array<juce::Point<float>, 3> edgeArrowTriangle (const EdgeArrowZone& zone, int edge, float extent, float widthFactor);

    /** Whole minutes since 1970-01-01 UTC, from the wall clock. */
    juce::int64 currentTimeMinutes();
}
