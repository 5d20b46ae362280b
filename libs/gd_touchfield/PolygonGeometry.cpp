/*
 * Clips a touch segment against a rectangle one axis at a time, and moves polygon edges by
 * intersecting the shifted lines of neighbouring edges. Both functions work on their arguments
 * alone.
 */
#include "PolygonGeometry.h"

#include <cmath>

namespace gd_touchfield
{

namespace
{
    // Below this a coordinate difference counts as none: the segment runs along that axis
    constexpr double parallelEpsilon = 1e-9;

    // Edge lengths and line determinants below this are degenerate
    constexpr float degenerateEpsilon = 1e-6f;

    SegmentClip miss() noexcept     { return {}; }
}

SegmentClip clipSegmentToRect (juce::Point<float> from, juce::Point<float> to, juce::Rectangle<float> rect) noexcept
{
    SegmentClip clip;
    clip.tEnter = 0.0f;
    clip.tExit = 1.0f;

    // The slab between the left and right edges
    const auto dx = to.x - from.x;

    // A vertical segment would divide by almost nothing below. It keeps the full range 0 to 1 if
    // its x lies within the rectangle, edges included.
    if (std::abs (dx) < parallelEpsilon)
    {
        if (from.x < rect.getX() || from.x > rect.getX() + rect.getWidth())
            return miss();
    }
    else
    {
        const auto a = (rect.getX() - from.x) / dx;
        const auto b = (rect.getX() + rect.getWidth() - from.x) / dx;
        clip.tEnter = juce::jmin (a, b);
        clip.tExit = juce::jmax (a, b);

        if (clip.tEnter > 0.0f)
        {
            // a > b means the segment runs towards smaller x and meets the right edge first. From
            // x 10 to 0 against 2..6, a is 0.8 and b 0.4: it enters at 0.4 through side 1.
            clip.entrySide = a > b ? 1 : 0;
            clip.hasEntrySide = true;
        }
        else
        {
            clip.tEnter = 0.0f;
        }

        clip.tExit = juce::jmin (clip.tExit, 1.0f);

        // Catches a segment that stops short of the slab (entry above 1) or starts beyond it (exit
        // below 0).
        if (clip.tEnter > clip.tExit)
            return miss();
    }

    // The slab between the top and bottom edges
    const auto dy = to.y - from.y;

    if (std::abs (dy) < parallelEpsilon)
    {
        if (from.y < rect.getY() || from.y > rect.getY() + rect.getHeight())
            return miss();

        clip.hit = true;
        return clip;
    }

    const auto a = (rect.getY() - from.y) / dy;
    const auto b = (rect.getY() + rect.getHeight() - from.y) / dy;
    const auto lo = juce::jmin (a, b);
    const auto hi = juce::jmax (a, b);

    clip.tExit = juce::jmin (clip.tExit, hi);
    const auto t = juce::jmax (clip.tEnter, lo);

    // The segment must be inside both slabs at once. Equality still hits, so touching a corner
    // counts.
    if (clip.tExit < t)
        return miss();

    // The slab entered last decides the side. On a tie, as at an exact corner, the side from the x
    // test stays.
    if (clip.tEnter < lo)
    {
        clip.entrySide = a > b ? 3 : 2;
        clip.hasEntrySide = true;
    }

    clip.tEnter = t;
    clip.hit = true;
    return clip;
}

PolygonCorners offsetPolygon (const PolygonCorners& corners, int count, const std::array<float, 4>& distances) noexcept
{
    // Corners are written to a copy, because each one is computed from the original positions of
    // both its edges.
    auto result = corners;

    if (count <= 2 || count > 4)
        return result;

    juce::Point<float> centre;

    for (int k = 0; k < count; ++k)
        centre += corners[(size_t) k];

    centre /= (float) count;

    struct Line
    {
        juce::Point<float> normal;
        float offset;       // the line is normal . p = offset
    };

    const auto offsetLine = [&] (int start, int end, float distance)
    {
        const auto s = corners[(size_t) start];
        const auto e = corners[(size_t) end] - s;
        // The floor avoids dividing by zero. An edge of no length gets a zero normal, so the
        // determinant below is 0 and its corners stay put.
        const auto length = juce::jmax (std::hypot (e.x, e.y), degenerateEpsilon);
        juce::Point<float> n (e.y / length, -e.x / length);

        // The normal points away from the centre
        if (n.getDotProduct (s - centre) < 0.0f)
            n = -n;

        return Line { n, n.getDotProduct (s) + distance };
    };

    for (int k = 0; k < count; ++k)
    {
        // Adding count keeps the index from going negative at corner 0, whose incoming edge is the
        // last one.
        const auto j = (k - 1 + count) % count;
        const auto next = (k + 1) % count;
        const auto incoming = offsetLine (j, k, distances[(size_t) j]);
        const auto outgoing = offsetLine (k, next, distances[(size_t) k]);

        const auto a = incoming.normal, b = outgoing.normal;
        const auto p = incoming.offset, q = outgoing.offset;
        // Cramer's rule for the point on both lines. For corner (0, 0) of a square reaching to
        // (10, 10), with distances of 1, the normals (-1, 0) and (0, -1) with offsets 1 and 1 give
        // (-1, -1).
        const auto det = b.y * a.x - b.x * a.y;

        if (std::abs (det) > degenerateEpsilon)
            result[(size_t) k] = { (b.y * p - a.y * q) / det, (a.x * q - b.x * p) / det };
    }

    return result;
}

} // namespace gd_touchfield
