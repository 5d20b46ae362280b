#pragma once

#include "PadGeometry.h"

#include <array>
#include <cstdint>

namespace gd_touchfield
{

/** The arm triangle of a shake side (top 1, bottom 2, left 4, any other right) of a pad's pictogram: its tip, then
    its two base corners, each an (x, y) pair. It is placed from the zones' centre and arm triangle (base, length and
    width); the arm sits kick pixels further out and its width is scaled by stretch. Pure; any thread.
*/
std::array<std::array<float, 2>, 3> zoneArrowTriangle (const PadZones& zones, std::uint8_t side, float kick,
                                                       float stretch) noexcept;

}
