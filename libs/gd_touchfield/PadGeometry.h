#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>

namespace gd_touchfield
{

/*  The geometry of a pad's gesture marks and their animation, shared by the GL renderer (render thread), the Pad
    (message thread) and everything that draws the same marks with juce::Graphics. All pure: no locks, no
    allocation, any thread.

    Lengths are component pixels, times seconds. Sides are bits: top 1, bottom 2, left 4, right 8; where a side
    indexes an array the index is top 0, bottom 1, left 2, right 3.
*/

/** The edge marks of a pad: short lines just inside the edges that carry an edge gesture. */
struct PadShape
{
    float lineWidth = 0.0f;
    std::array<std::array<float, 4>, 4> segments {};   // x1, y1, x2, y2, in the order the sides were added
    std::array<std::uint8_t, 4> kind {};                // the side bit of each segment
    std::array<float, 4> width {};                      // the line width of each segment
    std::array<float, 4> flash {};                      // 0 to 1
    int count = 0;
};

/** The layout of a pad's shake pictogram: a dot with arms towards the shake sides. */
struct PadZones
{
    float centreX = 0.0f, centreY = 0.0f;   // the dot's centre
    float unit = 0.0f;
    float dotRadius = 0.0f;
    std::array<float, 3> triangle {};       // the arm's base and length, measured from the centre, and its width
    float extent = 0.0f;                    // half the side of the square the pictogram needs around its centre
    std::uint8_t sides = 0;
    std::array<float, 4> reach {};
    std::array<float, 4> kick {};           // px, how far out an arm is pushed
    std::array<float, 4> stretch { 1.0f, 1.0f, 1.0f, 1.0f };
    std::array<float, 4> flash {};
    std::array<float, 2> dotShift {};       // px
    std::uint8_t shotSide = 0;
    float shotDistance = 0.0f;              // px
    float shotAlpha = 0.0f;
};

/** The spring the pads follow their targets with: stiffness 420, damping 20.5 (a little overshoot). */
struct PadSpring
{
    float x = 0.0f, y = 0.0f;
    float vx = 0.0f, vy = 0.0f;

    /** Advances by dt seconds (clamped to 0..0.1) in four equal sub-steps. */
    void step (juce::Point<float> target, float dt) noexcept;

    /** Within 0.001 of the target and slower than 0.01 px per second. */
    bool isSettled (juce::Point<float> target) const noexcept;
};

/** The edge marks for the given sides of a pad with border width borderWidth and corner radius cornerRadius. */
PadShape padShapeFor (juce::Rectangle<float> rect, float borderWidth, float cornerRadius, std::uint8_t sides) noexcept;

/** The shake pictogram of a pad at rest, for the given shake sides. */
PadZones padZonesFor (juce::Rectangle<float> rect, std::uint8_t sides) noexcept;

struct PadMotion
{
    /** The wobble of the edge mark of one side, t seconds after that edge was hit. */
    static void applyBounce (PadShape& shape, std::uint8_t side, float t, float borderWidth) noexcept;

    /** Moves the pictogram with a displacement of -1..1 on each axis, keeping the dot and the arms inside the pad
        (rect is the rectangle the zones were made for).
    */
    static void applyDrag (PadZones& zones, juce::Rectangle<float> rect, juce::Point<float> displacement) noexcept;

    /** The kick of one arm t seconds after a shake towards its side, and the shot that flies off it. Returns the
        shot's alpha. A side that is not one of the four side bits changes nothing.
    */
    static float applyShake (PadZones& zones, std::uint8_t side, float t) noexcept;
};

/** The direction a triggered pad bumps in: v, turned and pushed by a little seeded wobble when noise is above 0. */
juce::Point<float> bumpDirection (juce::Point<float> v, float seed, float t, float level, float noise) noexcept;

/** The colour taken towards white (keeping its alpha) by three quarters of amount. */
juce::Colour flashColour (juce::Colour colour, float amount) noexcept;

} // namespace gd_touchfield
