#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace gd_touchfield
{

/** Where a touch path (from the previous to the current touch position) runs inside a pad's rectangle. */
struct SegmentClip
{
    bool hit = false;
    float tEnter = 0.0f;        // segment parameter where it is first inside: 0 at the start, 1 at the end
    float tExit = 1.0f;         // where it leaves (at most 1)
    int entrySide = 0;          // 0 the edge at x, 1 at x + width, 2 at y, 3 at y + height
    bool hasEntrySide = false;  // false when the segment starts inside (or runs along an edge)
};

/** Finds where a segment enters and leaves a rectangle, so that a fast stroke that crosses a pad between two
    touch events still reaches it. Any thread; no state.
*/
SegmentClip clipSegmentToRect (juce::Point<float> from, juce::Point<float> to, juce::Rectangle<float> rect) noexcept;

using PolygonCorners = std::array<juce::Point<float>, 4>;

/** Moves each edge of an outline of up to four corners (edge i from corner i to corner i + 1, wrapping) away
    from its centre by its own distance; the corners become the meeting points of the moved edges. Outlines of
    two corners or fewer, corners whose edges are parallel and unused corners keep their places.
*/
PolygonCorners offsetPolygon (const PolygonCorners& corners, int count, const std::array<float, 4>& distances) noexcept;

} // namespace gd_touchfield
