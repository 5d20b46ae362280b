/*
 * Lays out a pad's edge marks and shake pictogram at rest, then bends those layouts for a given
 * moment of an animation. The layout functions start from the rectangle alone, and the PadMotion
 * functions edit the result in place, partly by adding to or multiplying what is there. A layout
 * therefore has to be built afresh for each frame instead of being animated again. Drag goes
 * before shake, because the shot's distance is taken from the reach that the drag changes. Only
 * PadSpring carries state from one call to the next.
 */
#include "PadGeometry.h"

#include <algorithm>
#include <cmath>

namespace gd_touchfield
{

namespace
{
    constexpr std::uint8_t sideTop = 1, sideBottom = 2, sideLeft = 4, sideRight = 8;
    // The position of a bit here is the index into reach, kick, stretch and flash of PadZones, and
    // also the order in which padShapeFor adds its marks, so the order must not change.
    constexpr std::array<std::uint8_t, 4> sideBits { sideTop, sideBottom, sideLeft, sideRight };

    // Both wobbles (edge bounce and shake kick) die out over 0.45 s; the shot flies for 0.3 s
    constexpr float motionSeconds = 0.45f;
    constexpr float shotSeconds = 0.3f;

    // For a unit mass, critical damping would be 2 * sqrt (420), about 41; 20.5 is half of that,
    // hence the overshoot.
    constexpr float springStiffness = 420.0f;
    constexpr float springDamping = 20.5f;
    constexpr float springMaxStepSeconds = 0.1f;
    constexpr int springSubSteps = 4;

    // The index of a single side bit, or -1 for anything else
    int sideIndex (std::uint8_t side) noexcept
    {
        // A combination such as 3 (top and bottom) matches no entry, so callers can reject it
        // before indexing an array.
        for (int i = 0; i < 4; ++i)
            if (sideBits[(size_t) i] == side)
                return i;

        return -1;
    }

    juce::Point<float> sideDirection (int index) noexcept
    {
        // Unit vectors pointing out of the pad, with y growing downwards. Everything but 0 to 2
        // counts as right, so -1 has to be caught before the call.
        switch (index)
        {
            case 0:  return { 0.0f, -1.0f };
            case 1:  return { 0.0f, 1.0f };
            case 2:  return { -1.0f, 0.0f };
            default: return { 1.0f, 0.0f };
        }
    }

    float fract (float x) noexcept   { return x - std::floor (x); }

    // Maps a seed to a repeatable pseudo-random value from 0 to 1: the same seed gives the same
    // value in every frame.
    float hash (float seed) noexcept   { return fract (std::sin (seed * 12.9898f + 78.233f) * 43758.547f); }
}

PadShape padShapeFor (juce::Rectangle<float> rect, float borderWidth, float cornerRadius, std::uint8_t sides) noexcept
{
    PadShape shape;

    const auto x = rect.getX(), y = rect.getY(), w = rect.getWidth(), h = rect.getHeight();
    const auto a = borderWidth;
    const auto line = std::max (a * 0.5f, 1.0f);
    // The marks sit clear of the border, but never deeper than a quarter of the shorter side. With
    // a border of 2 on a 100 by 60 pad, line is 1 and inset is min (15, 1.5 + 2 + 0.5) = 4.
    const auto inset = std::min (std::min (w, h) * 0.25f, std::max (1.5f * line, 1.5f) + a + 0.5f * line);

    // How far the marks stay from the corners, so that they clear the rounding
    const auto clearance = [&] (float length)
    {
        // Neither term exceeds 0.3 of the length, so a mark keeps at least 0.4 of its edge. With
        // inset 4 and corner radius 10, a length of 100 gives max (8, 10) = 10 and the mark runs
        // from 10 to 90.
        return std::max (std::min (2.0f * inset, 0.3f * length),
                         std::min (std::max (0.1f * length, 0.8f * cornerRadius), 0.2f * length));
    };
    const auto mx = clearance (w), my = clearance (h);

    shape.lineWidth = line;

    for (const auto side : sideBits)
    {
        if ((sides & side) == 0)
            continue;

        // Segments are packed without gaps, so n is not the side index: with only left and right
        // set, left is segment 0. Use kind to find a side.
        const auto n = (size_t) shape.count++;
        shape.kind[n] = side;
        shape.width[n] = line;

        switch (side)
        {
            case sideTop:    shape.segments[n] = { x + mx, y + inset, x + w - mx, y + inset }; break;
            case sideBottom: shape.segments[n] = { x + mx, y + h - inset, x + w - mx, y + h - inset }; break;
            case sideLeft:   shape.segments[n] = { x + inset, y + my, x + inset, y + h - my }; break;
            default:         shape.segments[n] = { x + w - inset, y + my, x + w - inset, y + h - my }; break;
        }
    }

    return shape;
}

void PadMotion::applyBounce (PadShape& shape, std::uint8_t side, float t, float borderWidth) noexcept
{
    auto swing = 0.0f, thicken = 1.0f, lengthen = 1.0f, flash = 0.0f;

    if (t >= 0.0f && t < motionSeconds)
    {
        // The linear fade brings every term to rest exactly at motionSeconds, where the
        // exponentials alone would leave a small jump.
        const auto fade = 1.0f - t / motionSeconds;
        swing = std::sin (15.079646f * t) * std::exp (-9.0f * t) * fade;
        thicken = 1.0f + 0.35f * std::exp (-10.0f * t) * fade;
        lengthen = 1.0f + 0.04f * std::exp (-9.0f * t) * fade;
        flash = std::exp (-20.0f * t) * fade;
    }

    // At t = 0 swing is 0 but thicken is 1.35 and flash is 1, so the first frame of a hit gets
    // past this test; only a mark at rest leaves here.
    if (swing == 0.0f && thicken == 1.0f && flash == 0.0f)
        return;

    const auto index = sideIndex (side);
    if (index < 0)
        return;

    // The first half swing is positive and moves the mark into the pad, the next one back out past
    // its resting place.
    const auto inwards = -sideDirection (index) * (swing * 2.5f * borderWidth);

    for (int i = 0; i < std::min (shape.count, 4); ++i)
    {
        const auto n = (size_t) i;
        if (shape.kind[n] != side)
            continue;

        auto& s = shape.segments[n];
        // Scaling the half lengths around the shifted middle makes the mark grow equally at both
        // ends.
        const auto midX = (s[0] + s[2]) * 0.5f + inwards.x;
        const auto midY = (s[1] + s[3]) * 0.5f + inwards.y;
        const auto halfX = (s[2] - s[0]) * 0.5f * lengthen;
        const auto halfY = (s[3] - s[1]) * 0.5f * lengthen;

        s = { midX - halfX, midY - halfY, midX + halfX, midY + halfY };
        shape.width[n] *= thicken;
        shape.flash[n] = flash;
    }
}

PadZones padZonesFor (juce::Rectangle<float> rect, std::uint8_t sides) noexcept
{
    PadZones zones;

    const auto w = rect.getWidth(), h = rect.getHeight();
    const auto shortest = std::min (w, h);

    // The lower bounds keep the pictogram visible on small pads. A shortest side of 100 gives unit
    // 1.6, dot radius 4.64 and an arm ending 26.4 from the centre.
    auto unit = std::max (shortest * 0.016f, 0.3f);
    auto dotRadius = std::max (2.9f * unit, 1.7f);
    std::array<float, 3> triangle { 8.5f * unit, 16.5f * unit, 4.6f * unit };

    // The pictogram takes at most 40 % of the shortest side around its centre
    auto needed = std::max (4.6f * unit * 1.4f, 6.0f * unit + 16.5f * unit);
    const auto limit = 0.4f * shortest;

    // Only the lower bound on unit can lead here, as 22.5 * 0.016 is 0.36 of the shortest side. At
    // a shortest side of 10, needed is 6.75 and limit 4, so everything shrinks by 0.59; an empty
    // rectangle shrinks to zero.
    if (needed > limit && needed > 0.0f)
    {
        const auto scale = limit / needed;
        dotRadius *= scale;
        unit *= scale;
        for (auto& v : triangle)
            v *= scale;
        needed = limit;
    }

    zones.centreX = rect.getCentreX();
    zones.centreY = rect.getCentreY();
    zones.unit = unit;
    zones.dotRadius = dotRadius;
    zones.triangle = triangle;
    zones.sides = sides;
    zones.reach = { h, h, w, w };
    zones.stretch = { 1.0f, 1.0f, 1.0f, 1.0f };

    zones.extent = needed;
    // Room for an arm moved out by its whole reach. On a 100 by 60 pad with only the top side,
    // unit is 0.96 and extent becomes 60 + 15.84 = 75.84.
    for (size_t i = 0; i < 4; ++i)
        if ((sides & sideBits[i]) != 0)
            zones.extent = std::max (zones.extent, zones.reach[i] + 16.5f * unit);

    return zones;
}

void PadMotion::applyDrag (PadZones& zones, juce::Rectangle<float> rect, juce::Point<float> displacement) noexcept
{
    if (zones.sides == 0 || displacement.isOrigin())
        return;

    const auto w = rect.getWidth(), h = rect.getHeight();
    const auto has = [&] (std::uint8_t side) { return (zones.sides & side) != 0; };
    const auto armLength = zones.triangle[1], armWidth = zones.triangle[2];
    const auto margin = std::min (w, h) * 0.06f + 2.4f * zones.unit;

    // How far the dot may travel towards one side: an arm along the travel needs its length, arms across it their
    // half width
    const auto room = [&] (float halfSize, bool armAlong, bool armsAcross)
    {
        auto clear = zones.dotRadius;
        if (armAlong)
            clear = std::max (clear, armLength);
        if (armsAcross)
            clear = std::max (clear, armWidth);
        // Never negative, so the lower limit of the jlimit calls below cannot exceed the upper
        // one, even on a tiny pad.
        return std::max (halfSize - margin - clear, 0.0f);
    };

    const auto acrossHorizontal = has (sideTop) || has (sideBottom);
    const auto acrossVertical = has (sideLeft) || has (sideRight);
    const auto rightRoom = room (w * 0.5f, has (sideRight), acrossHorizontal);
    const auto leftRoom = room (w * 0.5f, has (sideLeft), acrossHorizontal);
    const auto downRoom = room (h * 0.5f, has (sideBottom), acrossVertical);
    const auto upRoom = room (h * 0.5f, has (sideTop), acrossVertical);

    // A displacement of 1 asks for half the width. On a 100 by 100 pad with only a right arm, the
    // dot gets 50 - 9.84 - 26.4 = 13.76 to the right but 35.52 to the left, where only its radius
    // needs space.
    const auto ox = juce::jlimit (-leftRoom, rightRoom, w * displacement.x * 0.5f);
    const auto oy = juce::jlimit (-upRoom, downRoom, h * displacement.y * 0.5f);

    zones.centreX = rect.getCentreX() + ox;
    zones.centreY = rect.getCentreY() + oy;

    // Moving down (positive oy) takes the dot away from the top and nearer to the bottom; moving
    // right does the same for left and right.
    zones.reach[0] += oy;
    zones.reach[1] -= oy;
    zones.reach[2] += ox;
    zones.reach[3] -= ox;

    for (size_t i = 0; i < 4; ++i)
    {
        zones.reach[i] = std::max (zones.reach[i], 0.0f);
        if (has (sideBits[i]))
            zones.extent = std::max (zones.extent, zones.reach[i] + armLength);
    }
}

float PadMotion::applyShake (PadZones& zones, std::uint8_t side, float t) noexcept
{
    const auto index = sideIndex (side);
    if (index < 0)
        return 0.0f;

    const auto i = (size_t) index;
    auto kick = 0.0f, brightness = 0.0f;

    if (t >= 0.0f && t < motionSeconds)
    {
        const auto fade = 1.0f - t / motionSeconds;
        // The phase of 0.6 starts the arm already pushed out, at sin (0.6) = 0.56, so the kick
        // shows in its very first frame.
        kick = std::sin (17.592918f * t + 0.6f) * std::exp (-9.0f * t) * fade;
        brightness = std::exp (-14.0f * t) * fade;
    }

    if (kick != 0.0f || brightness != 0.0f)
    {
        // Out hard, back in gently
        zones.kick[i] = kick >= 0.0f ? 6.0f * zones.unit * kick : 0.8f * zones.unit * kick;
        zones.stretch[i] = 1.0f + 0.4f * std::min (1.6f * std::max (kick, 0.0f), 1.0f);
        zones.flash[i] = brightness;

        // The dot follows the arm by up to 0.8 of its radius. This replaces any earlier shift, so
        // of several shakes applied to one layout the last decides where the dot goes.
        const auto shift = sideDirection (index) * (0.8f * kick * zones.dotRadius);
        zones.dotShift = { shift.x, shift.y };
    }

    auto alpha = 0.0f;

    if (t >= 0.0f && t < shotSeconds)
    {
        // The shot starts fast and slows down while it fades: halfway, at 0.15 s, v is 0.5, so it
        // has covered 0.875 of the reach and its alpha is 0.35.
        const auto v = 1.0f - t / shotSeconds;
        alpha = std::pow (v, 1.5f);

        if (alpha != 0.0f)
        {
            zones.shotSide = side;
            zones.shotDistance = (1.0f - v * v * v) * zones.reach[i];
            zones.shotAlpha = alpha;
        }
    }

    return alpha;
}

juce::Point<float> bumpDirection (juce::Point<float> v, float seed, float t, float level, float noise) noexcept
{
    if (noise <= 0.0f)
        return v;

    constexpr auto twoPi = juce::MathConstants<float>::twoPi;
    // Both values depend on the seed alone, so one trigger keeps its character while t advances.
    const auto r1 = hash (seed);
    const auto r2 = hash (seed + 17.0f);
    const auto tt = std::max (t, 0.0f);
    // The weights add up to 1, which keeps wobble within -1 to 1. The level scales the moving part
    // of the turn and the push; at level 0 a fixed turn of at most 0.25 * noise radians remains.
    const auto wobble = 0.6f * std::sin (twoPi * (11.0f * tt + r1)) + 0.4f * std::sin (twoPi * (17.0f * tt + r2));

    // Counter-clockwise in the y-down frame of the component
    const auto angle = (0.5f * wobble * level + 0.5f * (r1 - 0.5f)) * noise;
    const auto c = std::cos (angle), s = std::sin (angle);
    const juce::Point<float> turned { v.x * c - v.y * s, v.x * s + v.y * c };

    const auto pushAngle = twoPi * (0.25f * wobble + r2);
    const auto push = 0.35f * noise * level;
    return turned + juce::Point<float> { push * std::cos (pushAngle), push * std::sin (pushAngle) };
}

juce::Colour flashColour (juce::Colour colour, float amount) noexcept
{
    if (amount <= 0.0f)
        return colour;

    return colour.interpolatedWith (juce::Colours::white.withAlpha (colour.getAlpha()), 0.75f * amount);
}

void PadSpring::step (juce::Point<float> target, float dt) noexcept
{
    // After a long pause the spring lags behind instead of taking one huge step, and a negative dt
    // changes nothing.
    const auto h = juce::jlimit (0.0f, springMaxStepSeconds, dt) / (float) springSubSteps;

    for (int i = 0; i < springSubSteps; ++i)
    {
        // The velocity is updated before the position that uses it, which keeps the stiff spring
        // stable. From rest towards 1 with dt 0.016, h is 0.004, so the first sub-step gives vx =
        // 1.68 and x = 0.0067.
        vx += ((target.x - x) * springStiffness - springDamping * vx) * h;
        vy += ((target.y - y) * springStiffness - springDamping * vy) * h;
        x += vx * h;
        y += vy * h;
    }
}

bool PadSpring::isSettled (juce::Point<float> target) const noexcept
{
    // Both tests are needed: an overshooting spring passes the target at speed, and it stands
    // still for a moment at its turning point.
    return juce::Point<float> (x, y).getDistanceFrom (target) < 0.001f
        && juce::Point<float> (vx, vy).getDistanceFromOrigin() < 0.01f;
}

} // namespace gd_touchfield
