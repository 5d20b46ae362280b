/*
 * Works out the geometry of dragging corner handles and drawing edge arrows, and reads the clock
 * in minutes. Both corner functions measure the pointer from the corner opposite the dragged one,
 * which stays in place: resizeRectByCorner returns a new rectangle, while scaleRectsAboutCorner
 * returns an anchor and factors for a group of rectangles.
 */
#include "EditingGeometry.h"

#include <chrono>
#include <cmath>

namespace EditingGeometry
{
namespace
{
    // A group scale never turns the selection inside out or shrinks it to nothing
    constexpr float smallestGroupScale = 0.05f;
    constexpr juce::int64 millisecondsPerMinute = 60000;

    bool isCornerKind (int kind)
    {
        return kind >= topLeftCorner && kind <= bottomRightCorner;
    }

    juce::Point<float> fixedCornerOf (juce::Rectangle<float> rect, int kind)
    {
        switch (kind)
        {
            case topLeftCorner:     return rect.getBottomRight();
            case topRightCorner:    return rect.getBottomLeft();
            case bottomLeftCorner:  return rect.getTopRight();
            default:                return rect.getTopLeft();
        }
    }

    juce::Point<float> draggedCornerOf (juce::Rectangle<float> rect, int kind)
    {
        switch (kind)
        {
            case topLeftCorner:     return rect.getTopLeft();
            case topRightCorner:    return rect.getTopRight();
            case bottomLeftCorner:  return rect.getBottomLeft();
            default:                return rect.getBottomRight();
        }
    }

    juce::Point<float> directionOf (int edge)
    {
        switch (edge)
        {
            case topEdge:     return { 0.0f, -1.0f };
            case bottomEdge:  return { 0.0f, 1.0f };
            case leftEdge:    return { -1.0f, 0.0f };
            default:          return { 1.0f, 0.0f };
        }
    }

    // Extent is negative for left and top corners, so the quotient is positive while the pointer
    // stays on its own side of the anchor. Past it the quotient turns negative and is held at the
    // smallest scale. A flat extent gives 1, which avoids dividing by zero.
    float scaleOf (float dragged, float extent)
    {
        return extent != 0.0f ? juce::jmax (dragged / extent, smallestGroupScale) : 1.0f;
    }
}

juce::Rectangle<float> resizeRectByCorner (juce::Rectangle<float> rect, int kind, float px, float py, bool keepAspect)
{
    if (! isCornerKind (kind))
        return rect;

    const auto fixed = fixedCornerOf (rect, kind);
    auto w = juce::jmax (minimumSide, std::abs (px - fixed.x));
    auto h = juce::jmax (minimumSide, std::abs (py - fixed.y));

    if (keepAspect && rect.getWidth() > 0.0f && rect.getHeight() > 0.0f)
    {
        const auto ratio = rect.getWidth() / rect.getHeight();

        // The side that is too short grows, so neither falls below minimumSide again. At ratio 2,
        // a drag to 300 by 100 gives 300 by 150, and one to 150 by 100 gives 200 by 100.
        if (h < w / ratio)
            h = w / ratio;
        else
            w = ratio * h;
    }

    // A pointer beyond the fixed corner flips the rectangle to that side, so width and height stay
    // positive.
    return { px >= fixed.x ? fixed.x : fixed.x - w,
             py >= fixed.y ? fixed.y : fixed.y - h,
             w, h };
}

CornerScale scaleRectsAboutCorner (juce::Rectangle<float> bounds, int kind, float px, float py, bool uniform,
                                   float smallestWidth, float smallestHeight)
{
    if (! isCornerKind (kind))
        kind = bottomRightCorner;

    const auto anchor = fixedCornerOf (bounds, kind);
    const auto extent = draggedCornerOf (bounds, kind) - anchor;
    const auto dx = px - anchor.x;
    const auto dy = py - anchor.y;

    CornerScale result { anchor.x, anchor.y, scaleOf (dx, extent.x), scaleOf (dy, extent.y) };

    if (uniform)
    {
        // Compares distances from the anchor: with bounds of 30 by 40 the diagonal is 50, so a
        // pointer 100 away gives a scale of 2.
        const auto d = std::hypot (extent.x, extent.y);
        const auto both = d > 0.0f ? juce::jmax (std::hypot (dx, dy) / d, smallestGroupScale) : 1.0f;
        result.scaleX = result.scaleY = both;
    }

    // Raises the factor just enough for the smallest width to land on minimumSide; a width of zero
    // or less skips this.
    if (smallestWidth > 0.0f && result.scaleX * smallestWidth < minimumSide)
        result.scaleX = minimumSide / smallestWidth;

    if (smallestHeight > 0.0f && result.scaleY * smallestHeight < minimumSide)
        result.scaleY = minimumSide / smallestHeight;

    return result;
}

std::array<juce::Point<float>, 3> edgeArrowTriangle (const EdgeArrowZone& zone, int edge, float extent, float widthFactor)
{
    const auto d = directionOf (edge);
    const auto l = widthFactor * zone.halfWidthUnit;
    // The direction turned by a quarter: for the right edge (1, 0) becomes (0, -1), so the base
    // runs vertically.
    const auto across = juce::Point<float> (d.y, -d.x) * l;
    const auto tip = zone.centre + d * (extent + zone.tipOffset);
    const auto baseCentre = zone.centre + d * (extent + zone.baseOffset);
    return { tip, baseCentre + across, baseCentre - across };
}

juce::int64 currentTimeMinutes()
{
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (sinceEpoch).count();
    // Integer division drops the started minute: 119999 ms gives 1.
    return (juce::int64) ms / millisecondsPerMinute;
}
}
