/*
 * Checks the corners that zoneArrowTriangle returns, first for zones set by hand, then for those
 * padZonesFor lays out for a pad. Corners are compared by index, so their order counts: the tip,
 * then the two base corners, turning the same way for each side.
 */
#include <gd_touchfield/ZoneArrow.h>

#include <gtest/gtest.h>

namespace zone_arrow_test
{
    using gd_touchfield::zoneArrowTriangle;
    using Points = std::array<std::array<float, 2>, 3>;

    TEST (ZoneArrow, armsPointOutOfTheCentreTowardsTheirSide)
    {
        gd_touchfield::PadZones zones;
        zones.centreX = 50.0f;
        zones.centreY = 40.0f;
        // Centre to base, centre to tip, and half the base's width: pointing up, the tip is at y
        // 40 - 16.5 = 23.5, the base at 40 - 8.5 = 31.5.
        zones.triangle = { 8.5f, 16.5f, 4.6f };

        struct Case { std::uint8_t side; float kick, stretch; Points expected; };
        // Kick shifts all three corners outwards, stretch scales only the width: in the last case
        // the tip is at 50 + 16.5 + 2 = 68.5, the base corners at 40 -/+ 4.6 * 0.5.
        const Case cases[] {
            { 1, 0.0f, 1.0f, { { { 50.0f, 23.5f }, { 45.4f, 31.5f }, { 54.6f, 31.5f } } } },   // up
            { 2, 0.0f, 1.0f, { { { 50.0f, 56.5f }, { 54.6f, 48.5f }, { 45.4f, 48.5f } } } },   // down
            { 4, 0.0f, 1.0f, { { { 33.5f, 40.0f }, { 41.5f, 44.6f }, { 41.5f, 35.4f } } } },   // left
            { 8, 0.0f, 1.0f, { { { 66.5f, 40.0f }, { 58.5f, 35.4f }, { 58.5f, 44.6f } } } },   // right
            { 3, 0.0f, 1.0f, { { { 66.5f, 40.0f }, { 58.5f, 35.4f }, { 58.5f, 44.6f } } } },   // anything else: right
            { 8, 2.0f, 0.5f, { { { 68.5f, 40.0f }, { 60.5f, 37.7f }, { 60.5f, 42.3f } } } },   // kicked out, narrowed
        };

        for (const auto& c : cases)
        {
            const auto points = zoneArrowTriangle (zones, c.side, c.kick, c.stretch);
            for (size_t p = 0; p < 3; ++p)
                for (size_t axis = 0; axis < 2; ++axis)
                    EXPECT_NEAR (points[p][axis], c.expected[p][axis], 1.0e-4f)
                        << "side " << (int) c.side << " point " << p << " axis " << axis;
        }
    }

    // The arms of a pad's pictogram at rest: a 100 x 80 pad at (20, 10) has u = 1.28, arm base 10.88, length 21.12
    // and width 5.888 around its centre (70, 50)
    TEST (ZoneArrow, armsOfAPadsPictogramSpanItsZonesTriangle)
    {
        const auto zones = gd_touchfield::padZonesFor ({ 20.0f, 10.0f, 100.0f, 80.0f }, 8);
        // Side 8 is bit 3, hence index 3; the expected corners need a kick of 0 and a stretch of 1
        // there.
        const auto points = zoneArrowTriangle (zones, 8, zones.kick[3], zones.stretch[3]);
        const Points expected { { { 91.12f, 50.0f }, { 80.88f, 44.112f }, { 80.88f, 55.888f } } };

        for (size_t p = 0; p < 3; ++p)
            for (size_t axis = 0; axis < 2; ++axis)
                EXPECT_NEAR (points[p][axis], expected[p][axis], 1.0e-4f) << "point " << p << " axis " << axis;
    }
}
