/*
 * Maps a parameter's value to a knob position from 0 to 1 and back, and moves a value by a macro
 * offset. The private methods work in double: centre picks the value for the middle, exponent
 * bends the range so that it lands there, and normalise and denormalise apply that exponent and
 * its inverse. Nothing is cached, so each call follows the fields as they are.
 */
#include "SoundParameterSpec.h"

#include <algorithm>
#include <cmath>

namespace
{
    // A time knob puts one eighth of its range at the middle, so that short times get most of the travel.
    constexpr double timeCentreFraction = 0.125;

    // One whole unit of macro offset multiplies (time + 10 ms) by 2^3.
    constexpr double timeOffsetOctavesPerUnit = 3.0;
    // A multiplication alone could not move a time of 0 ms; with the bias, 0 ms at offset 1
    // becomes 10 * 8 - 10 = 70 ms.
    constexpr double timeOffsetBiasMs = 10.0;

    double clamp01 (double x) noexcept
    {
        return std::clamp (x, 0.0, 1.0);
    }
}

double SoundParameterSpec::centre() const noexcept
{
    const auto lo = (double) minValue;
    const auto hi = (double) maxValue;

    switch (skew)
    {
        case logarithmic:  return std::sqrt (lo * hi);
        case time:         return lo + timeCentreFraction * (hi - lo);
        case linear:
        default:           return 0.5 * (lo + hi);
    }
}

double SoundParameterSpec::exponent() const noexcept
{
    const auto lo = (double) minValue;
    const auto hi = (double) maxValue;

    if (lo >= hi || skew == linear)
        return 1.0;

    const auto centreFraction = (centre() - lo) / (hi - lo);

    // Written as a negation so that a NaN fraction, which the square root gives for a logarithmic
    // range with one negative end, also falls back to a straight line.
    if (! (centreFraction > 0.0 && centreFraction < 1.0))
        return 1.0;

    return std::log (0.5) / std::log (centreFraction);
}

double SoundParameterSpec::normalise (double value) const noexcept
{
    const auto lo = (double) minValue;
    const auto hi = (double) maxValue;

    if (hi <= lo)
        return 0.0;

    return std::pow (clamp01 ((value - lo) / (hi - lo)), exponent());
}

double SoundParameterSpec::denormalise (double position) const noexcept
{
    const auto lo = (double) minValue;
    const auto hi = (double) maxValue;
    const auto p = clamp01 (position);

    if (p <= 0.0)
        return lo;

    return std::pow (p, 1.0 / exponent()) * (hi - lo) + lo;
}

float SoundParameterSpec::getCentreValue() const noexcept    { return (float) centre(); }
float SoundParameterSpec::getSkewExponent() const noexcept   { return (float) exponent(); }
float SoundParameterSpec::toNormalised (float value) const noexcept      { return (float) normalise (value); }
float SoundParameterSpec::fromNormalised (float position) const noexcept { return (float) denormalise (position); }

float SoundParameterSpec::offsetValue (float value, float offset) const noexcept
{
    if (offset == 0.0f)
        return value;

    if (skew == time)
    {
        // For example, 200 ms at offset 0.5 becomes 210 * 2^1.5 - 10, about 584 ms.
        const auto moved = ((double) value + timeOffsetBiasMs) * std::exp2 (timeOffsetOctavesPerUnit * (double) offset)
                             - timeOffsetBiasMs;
        return (float) std::clamp (moved, (double) minValue, (double) maxValue);
    }

    return (float) denormalise (normalise (value) + (double) offset);
}
