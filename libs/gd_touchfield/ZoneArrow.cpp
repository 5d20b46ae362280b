/*
 * Computes an arrow's three corners from a unit direction (dx, dy) and its perpendicular, so one
 * formula serves four sides.
 */
#include "ZoneArrow.h"

namespace gd_touchfield
{

std::array<std::array<float, 2>, 3> zoneArrowTriangle (const PadZones& zones, std::uint8_t side, float kick,
                                                       float stretch) noexcept
{
    float dx = 1.0f, dy = 0.0f;

    if (side == 1)      { dx = 0.0f;  dy = -1.0f; }
    else if (side == 2) { dx = 0.0f;  dy = 1.0f; }
    else if (side == 4) { dx = -1.0f; dy = 0.0f; }

    const auto base = zones.triangle[0], length = zones.triangle[1], width = zones.triangle[2];
    const auto bx = zones.centreX + dx * (kick + base);
    const auto by = zones.centreY + dy * (kick + base);
    // This is half the base: for side 1 the corners lie at centreX - w and centreX + w, at the
    // same y.
    const auto w = stretch * width;

    return { { { zones.centreX + dx * (kick + length), zones.centreY + dy * (kick + length) },
               { bx + dy * w, by - dx * w },
               { bx - dy * w, by + dx * w } } };
}

}
