/*
 * Checks two geometry functions against tables of named cases: clipping a straight path to a
 * rectangle, and moving the edges of an outline that uses up to four corners. Clip results are
 * turned into short texts first, so that one string compares the hit, the covered part of the path
 * and the side of entry. The outline cases compare corner by corner with a small tolerance.
 */
#include <gd_touchfield/PolygonGeometry.h>

#include <gtest/gtest.h>

using namespace gd_touchfield;

namespace
{
    const juce::Rectangle<float> clipPad { 10.0f, 20.0f, 100.0f, 50.0f };  // x 10..110, y 20..70

    // Puts a clip result into one comparable text. A miss is answered before the other fields are
    // read, so the expected texts lay down nothing about them. Three decimals round 10/60 to
    // 0.167.
    juce::String describe (const SegmentClip& c)
    {
        if (! c.hit)
            return "miss";

        return "hit " + juce::String (c.tEnter, 3) + ".." + juce::String (c.tExit, 3)
               + (c.hasEntrySide ? " side " + juce::String (c.entrySide) : juce::String (" inside"));
    }
}

TEST (PolygonGeometry, clipsTouchPathsToAPadAndNamesTheSideTheyEnterBy)
{
    struct Case
    {
        const char* name;
        juce::Point<float> from, to;
        const char* expected;
    };

    // Positions are fractions of the way from start to end; the sides are 0 left, 1 right, 2 top,
    // 3 bottom. The diagonal to (60, 60) passes x 10 at 0.167 but y 20 only at 0.333: the later
    // crossing is the entry, so it enters by the top. A path along the edge x 10 counts as a hit.
    const Case cases[] {
        { "entirely inside",                        { 20, 30 },   { 100, 60 },  "hit 0.000..1.000 inside" },
        { "from the left to the middle",            { 0, 45 },    { 60, 45 },   "hit 0.167..1.000 side 0" },
        { "from the right across",                  { 130, 45 },  { -10, 45 },  "hit 0.143..0.857 side 1" },
        { "up from below the bottom",               { 50, 90 },   { 50, 0 },    "hit 0.222..0.778 side 3" },
        { "down from above the top",                { 50, 0 },    { 50, 40 },   "hit 0.500..1.000 side 2" },
        { "vertical outside the x range",           { 5, -1000 }, { 5, 1000 },  "miss" },
        { "horizontal outside the y range",         { 0, 10 },    { 200, 10 },  "miss" },
        { "ending just before the pad",             { 0, 45 },    { 9.9f, 45 }, "miss" },
        { "diagonal entering through the top",      { 0, 0 },     { 60, 60 },   "hit 0.333..1.000 side 2" },
        { "diagonal passing the corner outside",    { 0, 15 },    { 15, 0 },    "miss" },
        { "a point inside",                         { 50, 50 },   { 50, 50 },   "hit 0.000..1.000 inside" },
        { "a point outside",                        { 0, 0 },     { 0, 0 },     "miss" },
        { "along the left edge",                    { 10, 0 },    { 10, 100 },  "hit 0.200..0.700 side 2" },
        { "leaving through the right",              { 100, 45 },  { 200, 45 },  "hit 0.000..0.100 inside" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (describe (clipSegmentToRect (c.from, c.to, clipPad)), juce::String (c.expected));
    }
}

TEST (PolygonGeometry, offsetsEachEdgeOfAnOutlineByItsOwnDistance)
{
    const PolygonCorners square { { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } } };

    struct Case
    {
        const char* name;
        PolygonCorners corners;
        int count;
        std::array<float, 4> distances;
        PolygonCorners expected;
    };

    // Distance k moves the edge from corner k to the next one, outwards if positive. In the
    // triangle, y 0 moves to -1 and x 0 to -1 while x + y = 4 stays, which puts corner 1 at (5,
    // -1) and corner 2 at (-1, 5).
    const Case cases[] {
        { "every edge out by a half", square, 4, { 0.5f, 0.5f, 0.5f, 0.5f },
          { { { -0.5f, -0.5f }, { 1.5f, -0.5f }, { 1.5f, 1.5f }, { -0.5f, 1.5f } } } },
        { "only the first edge", square, 4, { 0.5f, 0, 0, 0 },
          { { { 0, -0.5f }, { 1, -0.5f }, { 1, 1 }, { 0, 1 } } } },
        { "inwards", square, 4, { -0.25f, -0.25f, -0.25f, -0.25f },
          { { { 0.25f, 0.25f }, { 0.75f, 0.25f }, { 0.75f, 0.75f }, { 0.25f, 0.75f } } } },
        { "a triangle keeps its unused corner", { { { 0, 0 }, { 4, 0 }, { 0, 4 }, { 9, 9 } } }, 3, { 1, 0, 1, 7 },
          { { { -1, -1 }, { 5, -1 }, { -1, 5 }, { 9, 9 } } } },      // the hypotenuse stays: corner 1 slides along it
        { "two corners are no outline", { { { 0, 0 }, { 4, 0 }, { 5, 5 }, { 6, 6 } } }, 2, { 1, 1, 1, 1 },
          { { { 0, 0 }, { 4, 0 }, { 5, 5 }, { 6, 6 } } } },
        { "none at all", square, 0, { 1, 1, 1, 1 }, square },
        { "a corner between parallel edges stays", { { { 0, 0 }, { 1, 0 }, { 2, 0 }, { 1, 1 } } }, 4, { 0, 0, 0, 0 },
          { { { 0, 0 }, { 1, 0 }, { 2, 0 }, { 1, 1 } } } },
        { "a corner twice (a zero-length edge) stays", { { { 0, 0 }, { 0, 0 }, { 1, 1 }, { 0, 1 } } }, 4, { 0, 0, 0, 0 },
          { { { 0, 0 }, { 0, 0 }, { 1, 1 }, { 0, 1 } } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = offsetPolygon (c.corners, c.count, c.distances);

        // Compares all four corners even where the count is smaller, so corners beyond the count
        // must come back unchanged.
        for (size_t k = 0; k < 4; ++k)
        {
            EXPECT_NEAR (result[k].x, c.expected[k].x, 1e-5f) << "corner " << k;
            EXPECT_NEAR (result[k].y, c.expected[k].y, 1e-5f) << "corner " << k;
        }
    }
}
