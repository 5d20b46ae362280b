#pragma once

#include <array>
#include <cstdint>

namespace gd_touchfield
{

/** What the arm of one shake side of a pad's pictogram is drawn from: the pictogram's centre and its arm
    triangle (the arm's base and length measured from the centre, and its width), all in pixels.
*/
struct ZoneArrowFrame
{
    float centreX = 0.0f, centreY = 0.0f;
    std::array<float, 3> triangle {};   // base, length, width
};

/** The arm triangle of a shake side (top 1, bottom 2, left 4, any other right): its tip, then its two base corners,
    each an (x, y) pair. The arm sits kick pixels further out and its width is scaled by stretch. Pure; any thread.
*/
std::array<std::array<float, 2>, 3> zoneArrowTriangle (const ZoneArrowFrame& zones, std::uint8_t side, float kick,
                                                       float stretch) noexcept;

}
