/*
 * Checks the drawing maths of a touch pad with tables of cases whose expected numbers are spelt
 * out beside them. Resting geometry is built first, by padShapeFor for the edge marks and
 * padZonesFor for the central pictogram, and PadMotion then changes that value in place for a
 * bounce, a drag or a shake. The tests keep a resting copy to compare with, so they check what
 * must move as well as what must stay. Sides are bits (1 top, 2 bottom, 4 left, 8 right), while
 * the four-slot arrays of the zones use indices 0 to 3 in the same order. Bump direction, flash
 * colour and the spring are tested on their own.
 */
#include <gd_touchfield/PadGeometry.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
    using gd_touchfield::PadMotion;
    using gd_touchfield::PadShape;
    using gd_touchfield::PadSpring;
    using gd_touchfield::PadZones;
    using PadGeomSegment = std::array<float, 4>;

    // Absorbs the rounding of expected values typed with a limited number of decimals. The
    // smallest non-zero value checked with it, a flash of 0.0049985, is still about fifty times
    // larger, so a missing movement can't pass as rounding.
    constexpr float padGeomTolerance = 1.0e-4f;

    // A segment is x1, y1, x2, y2. The checks are non-fatal, so one wrong coordinate doesn't hide
    // the others, and the label tells which call failed.
    void expectPadGeomSegment (const PadGeomSegment& actual, const PadGeomSegment& expected, const char* what)
    {
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR (actual[i], expected[i], padGeomTolerance) << what << " coordinate " << i;
    }

    // Compares with exact equality, because a motion that doesn't apply must leave the shape
    // untouched, not merely close. The arrays are compared whole, so slots beyond count must stay
    // the same too.
    bool samePadShape (const PadShape& a, const PadShape& b)
    {
        return a.lineWidth == b.lineWidth && a.segments == b.segments && a.kind == b.kind && a.width == b.width
            && a.flash == b.flash && a.count == b.count;
    }

    // Exact for the same reason as samePadShape. The "nothing changes" checks see just the fields
    // listed here, so a field added to PadZones has to be added to this list or a change to it
    // goes unnoticed.
    bool samePadZones (const PadZones& a, const PadZones& b)
    {
        return a.centreX == b.centreX && a.centreY == b.centreY && a.unit == b.unit && a.dotRadius == b.dotRadius
            && a.triangle == b.triangle && a.extent == b.extent && a.sides == b.sides && a.reach == b.reach
            && a.kick == b.kick && a.stretch == b.stretch && a.flash == b.flash && a.dotShift == b.dotShift
            && a.shotSide == b.shotSide && a.shotDistance == b.shotDistance && a.shotAlpha == b.shotAlpha;
    }

    // A 20 x 20 pad at (10, 20) with border 2: line width 1, inset min(5, 1.5 + 2 + 0.5) = 4, clearance 6 both ways
    const juce::Rectangle<float> smallPad { 10.0f, 20.0f, 20.0f, 20.0f };
    // The top mark starts at x = 10 + 6 = 16, ends at 30 - 6 = 24 and lies at y = 20 + 4 = 24. The
    // bottom one mirrors it at 40 - 4 = 36, and the vertical marks swap the roles of inset and
    // clearance.
    const PadGeomSegment smallTop { 16.0f, 24.0f, 24.0f, 24.0f }, smallBottom { 16.0f, 36.0f, 24.0f, 36.0f },
                         smallLeft { 14.0f, 26.0f, 14.0f, 34.0f }, smallRight { 26.0f, 26.0f, 26.0f, 34.0f };

    // Marks are packed without gaps in the order top, bottom, left, right. With the right side
    // alone, its mark is segment 0 with kind 8, so a segment's index tells its side only when all
    // four are present.
    TEST (PadShapeFor, addsTheSidesTopBottomLeftRightInsetFromTheEdges)
    {
        struct Case
        {
            const char* name;
            juce::Rectangle<float> rect;
            float border, corner;
            std::uint8_t sides;
            float lineWidth;
            // Each pair holds the side bit expected in kind and the coordinates expected in the
            // same slot. The size of the list is the expected count.
            std::vector<std::pair<std::uint8_t, PadGeomSegment>> segments;
        };
        const Case cases[] {
            { "all four sides", smallPad, 2.0f, 0.0f, 15, 1.0f,
              { { 1, smallTop }, { 2, smallBottom }, { 4, smallLeft }, { 8, smallRight } } },
            { "only right", smallPad, 2.0f, 0.0f, 8, 1.0f, { { 8, smallRight } } },
            { "none", smallPad, 2.0f, 0.0f, 0, 1.0f, {} },
            // A wide pad with a big corner: the marks clear 0.8 x the corner radius along x (24), 6 along y
            { "corner clearance", { 0.0f, 0.0f, 200.0f, 20.0f }, 2.0f, 30.0f, 9, 1.0f,
              { { 1, { 24.0f, 4.0f, 176.0f, 4.0f } }, { 8, { 196.0f, 6.0f, 196.0f, 14.0f } } } },
            // A thick border: line width 3, inset 4.5 + 6 + 1.5 = 12, clearance 2 x 12 along both axes
            { "thick border", { 0.0f, 0.0f, 100.0f, 100.0f }, 6.0f, 0.0f, 6, 3.0f,
              { { 2, { 24.0f, 88.0f, 76.0f, 88.0f } }, { 4, { 12.0f, 24.0f, 12.0f, 76.0f } } } },
            // A hairline border keeps a line of 1 px
            { "thin border", { 0.0f, 0.0f, 100.0f, 100.0f }, 0.5f, 0.0f, 1, 1.0f,
              { { 1, { 10.0f, 2.5f, 90.0f, 2.5f } } } },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            const auto shape = gd_touchfield::padShapeFor (c.rect, c.border, c.corner, c.sides);

            EXPECT_FLOAT_EQ (shape.lineWidth, c.lineWidth);
            // Fatal on purpose: the loop below indexes the shape by the expected list, so a wrong
            // count would make it compare slots that hold no mark.
            ASSERT_EQ (shape.count, (int) c.segments.size());
            for (size_t i = 0; i < c.segments.size(); ++i)
            {
                EXPECT_EQ (shape.kind[i], c.segments[i].first) << "segment " << i;
                EXPECT_FLOAT_EQ (shape.width[i], c.lineWidth) << "segment " << i;
                // A shape at rest carries no flash; that comes from applyBounce alone.
                EXPECT_EQ (shape.flash[i], 0.0f) << "segment " << i;
                expectPadGeomSegment (shape.segments[i], c.segments[i].second, "segment");
            }
        }
    }

    // The mark to move has to be found through its kind, since the segments are packed. The swing
    // goes towards the middle of the pad, so its sign depends on the side: top and left marks gain
    // in y or x, bottom and right ones lose.
    TEST (PadShapeBounce, hitEdgeThickensLengthensAndSwingsInwardsThenRestsAfter450Ms)
    {
        const auto rest = gd_touchfield::padShapeFor (smallPad, 2.0f, 0.0f, 15);

        // t = 0.1: swing 0.315597 x 2.5 x border 2 = 1.577984 inwards, length x 1.012649, width x 1.100145,
        // flash 0.105261
        struct Case { std::uint8_t side; float t; size_t index; PadGeomSegment segment; float width, flash; };
        // Traced for the top mark at t = 0.1: y goes from 24 to 24 + 1.577984 = 25.577984, and the
        // length from 8 to 8 x 1.012649 = 8.101192 around the unchanged middle x = 20, which gives
        // 15.949405 to 24.050595. At t = 0 the length factor is 1.04, so 8.32 and 15.84 to 24.16.
        const Case cases[] {
            { 1, 0.0f, 0, { 15.84f, 24.0f, 24.16f, 24.0f }, 1.35f, 1.0f },   // no swing yet (sin 0)
            { 8, 0.0f, 3, { 26.0f, 25.84f, 26.0f, 34.16f }, 1.35f, 1.0f },
            { 1, 0.1f, 0, { 15.949405f, 25.577984f, 24.050595f, 25.577984f }, 1.100145f, 0.105261f },   // down
            { 2, 0.1f, 1, { 15.949405f, 34.422016f, 24.050595f, 34.422016f }, 1.100145f, 0.105261f },   // up
            { 4, 0.1f, 2, { 15.577984f, 25.949405f, 15.577984f, 34.050595f }, 1.100145f, 0.105261f },   // right
            { 8, 0.1f, 3, { 24.422016f, 25.949405f, 24.422016f, 34.050595f }, 1.100145f, 0.105261f },   // left
        };

        for (const auto& c : cases)
        {
            // The cast makes the side print as a number; a std::uint8_t would be streamed as a
            // character.
            SCOPED_TRACE (testing::Message() << "side " << (int) c.side << " t " << c.t);
            // Every case starts from a fresh copy, because applyBounce works in place and a second
            // bounce would add to the first.
            auto shape = rest;
            PadMotion::applyBounce (shape, c.side, c.t, 2.0f);

            expectPadGeomSegment (shape.segments[c.index], c.segment, "bounced");
            EXPECT_NEAR (shape.width[c.index], c.width, padGeomTolerance);
            EXPECT_NEAR (shape.flash[c.index], c.flash, padGeomTolerance);

            // The other edges stay as they were
            for (size_t i = 0; i < 4; ++i)
                if (i != c.index)
                {
                    EXPECT_EQ (shape.segments[i], rest.segments[i]) << "segment " << i;
                    EXPECT_EQ (shape.width[i], rest.width[i]) << "segment " << i;
                    EXPECT_EQ (shape.flash[i], 0.0f) << "segment " << i;
                }
        }

        // Outside 0 <= t < 0.45 (and for a side without a mark) nothing changes at all
        const std::pair<std::uint8_t, float> still[] { { 1, 0.45f }, { 1, 2.0f }, { 4, -0.01f }, { 3, 0.1f } };
        // The end at 0.45 is exclusive, so that exact time already counts as rest. Side 3 is top
        // and bottom together, which matches no single mark's kind.
        for (const auto& [side, t] : still)
        {
            auto shape = rest;
            PadMotion::applyBounce (shape, side, t, 2.0f);
            EXPECT_TRUE (samePadShape (shape, rest)) << "side " << (int) side << " t " << t;
        }

        // The only mark here is the left one, in slot 0, which is where the top mark sits in a
        // full shape. A bounce of side 1 that went by index instead of kind would move it.
        auto onlyLeft = gd_touchfield::padShapeFor (smallPad, 2.0f, 0.0f, 4);
        const auto before = onlyLeft;
        PadMotion::applyBounce (onlyLeft, 1, 0.1f, 2.0f);
        EXPECT_TRUE (samePadShape (onlyLeft, before)) << "a side the pad has no mark on";
    }

    // Sizes are multiples of the unit u: the dot 4.64 / 1.6 = 2.9 u and the triangle 8.5 u, 16.5 u
    // and 4.6 u. For the 30 px pad 2.9 x 0.48 would be just 1.392, so the floor of 1.7 px takes
    // over.
    TEST (PadZonesFor, sizesThePictogramByTheShortestSideAndCapsItAtFortyPercent)
    {
        struct Case
        {
            const char* name;
            juce::Rectangle<float> rect;
            std::uint8_t sides;
            float unit, dotRadius;
            // The second entry is the arm's length, which is added to the reach of a present side
            // to give the extent. The third is the arm's width.
            std::array<float, 3> triangle;
            float extent;
        };
        // The cap on the pictogram shrinks everything by one factor, the floors included: the
        // capped dot is 1.7 x 4 / 6.75, about 1.007 px, below its usual minimum.
        const Case cases[] {
            // u = 1.6; the pictogram needs 22.5 u = 36 <= 40
            { "roomy", { 0.0f, 0.0f, 100.0f, 100.0f }, 0, 1.6f, 4.64f, { 13.6f, 26.4f, 7.36f }, 36.0f },
            // Every present side reaches across the pad: extent = reach 100 + arm 26.4
            { "roomy with sides", { 0.0f, 0.0f, 100.0f, 100.0f }, 15, 1.6f, 4.64f, { 13.6f, 26.4f, 7.36f }, 126.4f },
            // u = 0.48; the dot keeps 1.7 px
            { "small dot", { 0.0f, 0.0f, 30.0f, 30.0f }, 0, 0.48f, 1.7f, { 4.08f, 7.92f, 2.208f }, 10.8f },
            // Shortest side 10: u = 0.3, E would be 6.75, so every size is scaled by 4 / 6.75 and E = 4
            { "capped", { 5.0f, 5.0f, 10.0f, 30.0f }, 0, 0.3f * 4.0f / 6.75f, 1.7f * 4.0f / 6.75f,
              { 2.55f * 4.0f / 6.75f, 4.95f * 4.0f / 6.75f, 1.38f * 4.0f / 6.75f }, 4.0f },
            // ... and the arm a side adds is the scaled one: reach 30 + 4.95 x 4 / 6.75
            { "capped with top", { 5.0f, 5.0f, 10.0f, 30.0f }, 1, 0.3f * 4.0f / 6.75f, 1.7f * 4.0f / 6.75f,
              { 2.55f * 4.0f / 6.75f, 4.95f * 4.0f / 6.75f, 1.38f * 4.0f / 6.75f }, 30.0f + 4.95f * 4.0f / 6.75f },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            const auto zones = gd_touchfield::padZonesFor (c.rect, c.sides);

            EXPECT_NEAR (zones.centreX, c.rect.getCentreX(), padGeomTolerance);
            EXPECT_NEAR (zones.centreY, c.rect.getCentreY(), padGeomTolerance);
            EXPECT_NEAR (zones.unit, c.unit, padGeomTolerance);
            EXPECT_NEAR (zones.dotRadius, c.dotRadius, padGeomTolerance);
            for (size_t i = 0; i < 3; ++i)
                EXPECT_NEAR (zones.triangle[i], c.triangle[i], padGeomTolerance) << "triangle " << i;
            EXPECT_NEAR (zones.extent, c.extent, padGeomTolerance);
            EXPECT_EQ (zones.sides, c.sides);

            // Top and bottom reach across the height, left and right across the width. The reach
            // is filled in for all four sides, whether or not the pad has them.
            const std::array<float, 4> reach { c.rect.getHeight(), c.rect.getHeight(), c.rect.getWidth(),
                                               c.rect.getWidth() };
            EXPECT_EQ (zones.reach, reach);
            EXPECT_EQ (zones.kick, (std::array<float, 4> {}));
            // Stretch is a factor, so its resting value is 1, while kick, flash and shift are
            // amounts that rest at 0.
            EXPECT_EQ (zones.stretch, (std::array<float, 4> { 1.0f, 1.0f, 1.0f, 1.0f }));
            EXPECT_EQ (zones.flash, (std::array<float, 4> {}));
            EXPECT_EQ (zones.dotShift, (std::array<float, 2> {}));
            EXPECT_EQ (zones.shotSide, 0);
            EXPECT_EQ (zones.shotDistance, 0.0f);
            EXPECT_EQ (zones.shotAlpha, 0.0f);
        }
    }

    // A 200 x 100 pad: u = 1.6, dot radius 4.64, arm length 26.4, arm width 7.36, margin 100 x 0.06 + 2.4 u = 9.84
    TEST (PadZonesDrag, followsTheDisplacementUntilTheDotOrItsArmsMeetTheMargin)
    {
        // Twice as wide as it is high, so a mix-up of the two axes shows in the results.
        const juce::Rectangle<float> pad { 0.0f, 0.0f, 200.0f, 100.0f };

        struct Case
        {
            const char* name;
            std::uint8_t sides;
            // Given as a fraction of half the pad on each axis: 0.25 across is 0.25 x 100 = 25 px,
            // and -0.1 down is -0.1 x 50 = -5 px. The result is then held within the room that the
            // dot and the present arms leave.
            juce::Point<float> displacement;
            float ox, oy;
            // Counts present sides only, and doesn't drop below its resting value. With the right
            // arm dragged fully right its reach shrinks to 136.24, yet the extent stays at 200 +
            // 26.4 = 226.4. Dragged left, the reach grows to 285.52 and the extent follows.
            float extent;
        };
        const Case cases[] {
            // Room to the right: 100 - 9.84 - max(dot radius, arm width) = 82.8
            { "top only, full right", 1, { 1.0f, 0.0f }, 82.8f, 0.0f, 126.4f },
            { "right arm, full right", 8, { 1.0f, 0.0f }, 100.0f - 9.84f - 26.4f, 0.0f, 226.4f },
            // Away from the right arm only the dot needs room; the right reach grows to 285.52
            { "right arm, full left", 8, { -1.0f, 0.0f }, -(100.0f - 9.84f - 4.64f), 0.0f, 285.52f + 26.4f },
            // Downwards a left arm needs its width: 50 - 9.84 - 7.36
            { "left arm, full down", 4, { 0.0f, 1.0f }, 0.0f, 32.8f, 226.4f },
            // Upwards the top arm needs its length: room 13.76, so -5 stays
            { "top only, inside the room", 1, { 0.25f, -0.1f }, 25.0f, -5.0f, 126.4f },
            // Away from the bottom arm only the dot needs room; the bottom reach grows to 135.52
            { "bottom arm, full up", 2, { 0.0f, -1.0f }, 0.0f, -(50.0f - 9.84f - 4.64f), 135.52f + 26.4f },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            const auto rest = gd_touchfield::padZonesFor (pad, c.sides);
            auto zones = rest;
            PadMotion::applyDrag (zones, pad, c.displacement);

            EXPECT_NEAR (zones.centreX, 100.0f + c.ox, padGeomTolerance);
            EXPECT_NEAR (zones.centreY, 50.0f + c.oy, padGeomTolerance);
            // Moving the centre lengthens the reach on the side it leaves and shortens the
            // opposite one by the same amount, so each pair keeps its sum.
            EXPECT_NEAR (zones.reach[0], 100.0f + c.oy, padGeomTolerance);
            EXPECT_NEAR (zones.reach[1], 100.0f - c.oy, padGeomTolerance);
            EXPECT_NEAR (zones.reach[2], 200.0f + c.ox, padGeomTolerance);
            EXPECT_NEAR (zones.reach[3], 200.0f - c.ox, padGeomTolerance);
            EXPECT_NEAR (zones.extent, c.extent, padGeomTolerance);
            // A drag moves the pictogram but doesn't resize it.
            EXPECT_EQ (zones.dotRadius, rest.dotRadius);
            EXPECT_EQ (zones.triangle, rest.triangle);
        }

        // No sides, or no displacement: nothing moves
        const std::pair<std::uint8_t, juce::Point<float>> still[] { { 0, { 1.0f, 1.0f } }, { 15, { 0.0f, 0.0f } } };
        for (const auto& [sides, displacement] : still)
        {
            // A pad without sides ignores even a full displacement, and a zero displacement must
            // leave the values exactly equal, with no rounding from the limits.
            const auto rest = gd_touchfield::padZonesFor (pad, sides);
            auto zones = rest;
            PadMotion::applyDrag (zones, pad, displacement);
            EXPECT_TRUE (samePadZones (zones, rest)) << "sides " << (int) sides;
        }
    }

    // A 100 x 100 pad: u = 1.6, dot radius 4.64, reach 100 on every side
    TEST (PadZonesShake, kicksTheArmOutThenPullsItInAndShootsForThreeTenths)
    {
        const juce::Rectangle<float> pad { 0.0f, 0.0f, 100.0f, 100.0f };
        // Follows the factor c, which is sin 0.6 = 0.564642 at t = 0. A positive c pushes the arm
        // out by 6 u c, here 5.4206 px; a negative one pulls it in by the much smaller 0.8 u c.
        const auto kickAtZero = 6.0f * 1.6f * std::sin (0.6f);
        // Only an outward kick stretches the arm, and the inner term is capped at 1, so the factor
        // can't pass 1.4. Here it is 1 + 0.4 x 0.903428 = 1.361371.
        const auto stretchAtZero = 1.0f + 0.4f * std::min (1.6f * std::sin (0.6f), 1.0f);
        // The dot leans towards the shaken side by 0.8 c of its radius, 2.096 px here. The same
        // rule holds for a negative c, so the dot swings to the other side while the arm is pulled
        // in.
        const auto shiftAtZero = 0.8f * std::sin (0.6f) * 4.64f;

        struct Case
        {
            std::uint8_t side;
            float t;
            size_t index;
            float kick, stretch, flash;
            std::array<float, 2> dotShift;
            float alpha, distance;
        };
        // Y grows downwards, so a shake of the top side shifts the dot by a negative y. In the
        // last row c is negative, which turns that shift positive.
        const Case cases[] {
            { 1, 0.0f, 0, kickAtZero, stretchAtZero, 1.0f, { 0.0f, -shiftAtZero }, 1.0f, 0.0f },
            { 2, 0.0f, 1, kickAtZero, stretchAtZero, 1.0f, { 0.0f, shiftAtZero }, 1.0f, 0.0f },
            { 4, 0.0f, 2, kickAtZero, stretchAtZero, 1.0f, { -shiftAtZero, 0.0f }, 1.0f, 0.0f },
            { 8, 0.0f, 3, kickAtZero, stretchAtZero, 1.0f, { shiftAtZero, 0.0f }, 1.0f, 0.0f },
            // c = -0.016797: pulled in at 0.8 u c, no stretch; the shot is halfway in time: alpha 0.5^1.5,
            // distance (1 - 0.5^3) x reach
            { 8, 0.15f, 3, 0.8f * 1.6f * -0.0167973f, 1.0f, 0.0816376f, { 0.8f * -0.0167973f * 4.64f, 0.0f },
              0.3535534f, 87.5f },
            // The shot is over at 0.3; the arm still settles (c = -0.008833, b = 0.004999)
            { 1, 0.3f, 0, 0.8f * 1.6f * -0.0088331f, 1.0f, 0.0049985f, { 0.0f, -0.8f * -0.0088331f * 4.64f },
              0.0f, 0.0f },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << "side " << (int) c.side << " t " << c.t);
            auto zones = gd_touchfield::padZonesFor (pad, 15);
            // The returned value is the shot's alpha, the same number that is stored in shotAlpha.
            const auto alpha = PadMotion::applyShake (zones, c.side, c.t);

            EXPECT_NEAR (alpha, c.alpha, padGeomTolerance);
            EXPECT_NEAR (zones.kick[c.index], c.kick, padGeomTolerance);
            EXPECT_NEAR (zones.stretch[c.index], c.stretch, padGeomTolerance);
            EXPECT_NEAR (zones.flash[c.index], c.flash, padGeomTolerance);
            EXPECT_NEAR (zones.dotShift[0], c.dotShift[0], padGeomTolerance);
            EXPECT_NEAR (zones.dotShift[1], c.dotShift[1], padGeomTolerance);
            // Once the shot is over its side goes back to 0 and its distance to 0, although the
            // arm goes on moving until 0.45 s.
            EXPECT_EQ (zones.shotSide, c.alpha > 0.0f ? c.side : 0);
            EXPECT_NEAR (zones.shotAlpha, c.alpha, padGeomTolerance);
            EXPECT_NEAR (zones.shotDistance, c.distance, padGeomTolerance);

            for (size_t i = 0; i < 4; ++i)
                if (i != c.index)
                    EXPECT_TRUE (zones.kick[i] == 0.0f && zones.stretch[i] == 1.0f && zones.flash[i] == 0.0f)
                        << "arm " << i << " moved";
        }

        // From 0.45 s on (and before the shake, and for anything but a single side) nothing changes
        const std::pair<std::uint8_t, float> still[] { { 1, 0.45f }, { 8, 5.0f }, { 2, -0.1f }, { 3, 0.0f },
                                                       { 0, 0.0f } };
        // The return value has to be 0 here as well, so a caller that looks only at it sees no
        // shot.
        for (const auto& [side, t] : still)
        {
            const auto rest = gd_touchfield::padZonesFor (pad, 15);
            auto zones = rest;
            EXPECT_EQ (PadMotion::applyShake (zones, side, t), 0.0f) << "side " << (int) side << " t " << t;
            EXPECT_TRUE (samePadZones (zones, rest)) << "side " << (int) side << " t " << t;
        }
    }

    TEST (PadBumpDirection, isTheVectorItselfWithoutNoiseAndATurnWithoutLevel)
    {
        // A vector of length 1 (0.36 + 0.64), so the lengths measured below read directly as
        // factors.
        const juce::Point<float> v { 0.6f, -0.8f };

        for (const auto noise : { 0.0f, -1.0f })
        {
            // The arguments after the vector are seed, time, level and noise. Without noise the
            // vector must come back exactly, even at full level; a negative noise counts as none.
            const auto d = gd_touchfield::bumpDirection (v, 3.7f, 0.05f, 1.0f, noise);
            EXPECT_EQ (d, v) << "noise " << noise;
        }

        // Level 0: only the seeded turn of at most a quarter of the noise in radians, length kept
        for (const auto seed : { 0.0f, 1.25f, 42.5f })
        {
            const auto d = gd_touchfield::bumpDirection (v, seed, 0.1f, 0.0f, 1.0f);
            EXPECT_NEAR (d.getDistanceFromOrigin(), 1.0f, 1.0e-5f) << "seed " << seed;
            // The signed angle from v to d, from their cross and dot products. It stays right for
            // either direction of turn and doesn't depend on the lengths.
            const auto turn = std::atan2 (v.x * d.y - v.y * d.x, v.x * d.x + v.y * d.y);
            EXPECT_LE (std::abs (turn), 0.25f + 1.0e-5f) << "seed " << seed;
        }

        // With a level the push is 0.35 x noise x level long on top of the turn; the same inputs give the same answer
        const auto full = gd_touchfield::bumpDirection (v, 1.25f, 0.1f, 1.0f, 1.0f);
        EXPECT_EQ (full, gd_touchfield::bumpDirection (v, 1.25f, 0.1f, 1.0f, 1.0f));
        // The turn keeps the length at 1, and a push of 0.35 in an unknown direction can change it
        // by at most 0.35, so the result lies between 0.65 and 1.35.
        EXPECT_NEAR (full.getDistanceFromOrigin(), 1.0f, 0.35f + 1.0e-5f);
        EXPECT_NE (full, gd_touchfield::bumpDirection (v, 1.25f, 0.13f, 1.0f, 1.0f)) << "the wobble runs with time";
    }

    TEST (PadFlashColour, takesTheColourThreeQuartersOfTheAmountTowardsWhite)
    {
        // Colours mix premultiplied in 8 bits: a translucent one comes out a few steps off
        struct Case { juce::uint32 colour; float amount; juce::uint32 expected; int tolerance; };
        // Worked for the last row: 0.75 x 0.5 = 0.375, so red goes from 32 to 32 + 0.375 x 223 =
        // 115.6, which is 0x74. Amounts of zero or less must give the colour back unchanged, hence
        // their tolerance of 0.
        const Case cases[] {
            { 0xffff0000, 1.0f, 0xffffbfbf, 1 },    // opaque red, three quarters of the way to white
            { 0xffff0000, 0.0f, 0xffff0000, 0 },
            { 0xffff0000, -0.5f, 0xffff0000, 0 },
            { 0x80000000, 1.0f, 0x80bfbfbf, 5 },    // the colour's alpha is kept
            { 0xff204060, 0.5f, 0xff74889c, 1 },    // 37.5 % towards white
        };

        for (const auto& c : cases)
        {
            const auto actual = gd_touchfield::flashColour (juce::Colour (c.colour), c.amount);
            const auto expected = juce::Colour (c.expected);
            SCOPED_TRACE (testing::Message() << actual.toDisplayString (true) << " for "
                                             << juce::Colour (c.colour).toDisplayString (true) << " x " << c.amount);
            // Alpha is compared exactly even where the channels have a tolerance, because a flash
            // must not change how translucent the pad is.
            EXPECT_EQ (actual.getAlpha(), expected.getAlpha());
            EXPECT_NEAR (actual.getRed(), expected.getRed(), c.tolerance);
            EXPECT_NEAR (actual.getGreen(), expected.getGreen(), c.tolerance);
            EXPECT_NEAR (actual.getBlue(), expected.getBlue(), c.tolerance);
        }
    }

    TEST (PadSpringStep, integratesAtMostATenthOfASecondInFourSubSteps)
    {
        // From rest at 0 towards 1 over 0.1 s: four sub-steps of 25 ms, velocity first
        PadSpring tenth;
        // The spring has already overshot after 0.1 s, at 1.019 for a target of 1. The axes run
        // independently and linearly, so y with target -2 gives -2 times the values of x.
        tenth.step ({ 1.0f, -2.0f }, 0.1f);
        EXPECT_NEAR (tenth.x, 1.0190291f, 1.0e-5f);
        EXPECT_NEAR (tenth.vx, 6.7608516f, 1.0e-4f);
        EXPECT_NEAR (tenth.y, -2.0380582f, 1.0e-5f);
        EXPECT_NEAR (tenth.vy, -13.521703f, 1.0e-4f);

        PadSpring half;
        // Half a second is cut to a tenth, so the result must match exactly. A long gap between
        // frames therefore can't throw the spring far off.
        half.step ({ 1.0f, -2.0f }, 0.5f);
        EXPECT_EQ (half.x, tenth.x);
        EXPECT_EQ (half.y, tenth.y);
        EXPECT_EQ (half.vx, tenth.vx);
        EXPECT_EQ (half.vy, tenth.vy);

        PadSpring backwards { 0.5f, 0.5f, 1.0f, 1.0f };
        // A negative time step is ignored: position and speed stay as they were.
        backwards.step ({ 1.0f, 1.0f }, -0.2f);
        EXPECT_EQ (backwards.x, 0.5f);
        EXPECT_EQ (backwards.vx, 1.0f);
    }

    TEST (PadSpringStep, settlesOnTheTargetWithinASecondOfFrames)
    {
        const juce::Point<float> target { 30.0f, -12.0f };
        PadSpring spring;
        EXPECT_FALSE (spring.isSettled (target));

        auto frames = 0;
        // The limit of 600 frames ends the loop if the spring never settles, and the check below
        // then fails instead of the test hanging.
        while (! spring.isSettled (target) && frames < 600)
        {
            spring.step (target, 1.0f / 60.0f);
            ++frames;
        }

        // 120 frames of 1/60 s are two seconds.
        EXPECT_LT (frames, 120);
        EXPECT_NEAR (spring.x, target.x, 0.001f);
        EXPECT_NEAR (spring.y, target.y, 0.001f);
    }

    TEST (PadSpringStep, isSettledOnlyCloseAndSlow)
    {
        struct Case { PadSpring spring; bool settled; };
        // Position and speed must both be small. The last row shows that the speed is taken as a
        // length: 0.008 on each axis is less than the 0.009 accepted on one axis, but together
        // they make 0.0113, which is too fast.
        const Case cases[] {
            { { 10.0f, 10.0f, 0.0f, 0.0f }, true },
            { { 10.0009f, 10.0f, 0.0f, 0.0f }, true },
            { { 10.0f, 10.0015f, 0.0f, 0.0f }, false },
            { { 10.0f, 10.0f, 0.009f, 0.0f }, true },
            { { 10.0f, 10.0f, 0.008f, 0.008f }, false },   // speed 0.0113
        };

        for (const auto& c : cases)
            EXPECT_EQ (c.spring.isSettled ({ 10.0f, 10.0f }), c.settled)
                << c.spring.x << ", " << c.spring.y << " moving " << c.spring.vx << ", " << c.spring.vy;
    }
}
