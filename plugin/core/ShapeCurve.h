#pragma once

#include <algorithm>
#include <cmath>

/** The segment shape of an envelope: x in 0..1 bent by a curve amount.

    A rising segment (the attack) is bent by 4^-curve and a falling one by 4^curve, so that a positive curve
    makes an attack rise fast and a decay or release start slowly. A curve of 0 is a straight line.
*/
inline float shapeCurve (float x, float curve, bool rising) noexcept
{
    const auto clamped = std::clamp (x, 0.0f, 1.0f);

    if (curve == 0.0f)
        return clamped;

    return std::pow (clamped, std::exp2 (2.0f * (rising ? -curve : curve)));
}
