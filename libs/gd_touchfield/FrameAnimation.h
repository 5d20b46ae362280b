#pragma once

#include "PadSnapshot.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <map>

namespace gd_touchfield
{

/*  The per-frame animation of the OpenGL play surface: trigger bumps, sound levels, neon flicker and start-up,
    and the lights that follow the touches. Pure; the renderer calls them on its OpenGL thread.
*/
namespace FrameAnimation
{
    /** One SplitMix64 step: add the golden increment, then the finaliser. */
    std::uint64_t splitMix64 (std::uint64_t x) noexcept;

    /** A repeatable number in [0, 1) from a seed and a counter. */
    double unitHash (std::uint64_t seed, std::uint64_t counter) noexcept;

    /** The trigger bump e seconds after the trigger, before scaling by padBump: a damped wobble that is 0 outside
        0 <= e < 0.24 s (so a time from before a wrap of the frame clock never bumps).
    */
    float bumpAmount (float e) noexcept;

    /** Levels are current for this long after their last update. */
    constexpr double levelFreshMs = 300.0;

    /** Writes the snapshot's level (0..3) and, when a sound cell is current, its ripple frequency, from its level
        cells as they read at nowMs (the high-resolution millisecond counter).
    */
    void applyLevels (PadSnapshot& snapshot, double nowMs, float levelSpill, float levelReact) noexcept;

    /** The neon flicker of one pad at now seconds: 1, or 1 - depth (or 1 - depth / 2) during its flicker cycles. */
    float neonFlicker (std::uint64_t seed, double now, float depth, float ratePerMinute) noexcept;

    /** The start-up sequence's length in seconds for a start-up scale. */
    float startupLength (float scale) noexcept;

    /** A pad's light d seconds into the start-up: 0 before its delay, then flickering on, 1 once lit. */
    float startupFactor (std::uint64_t seed, double d, float scale) noexcept;

    /** A light that follows one touch and fades after it lifts. */
    struct TouchTrack
    {
        juce::Point<float> position, target;
        float intensity = 0.0f;
        bool seen = false;
        float hold = 1.0f;
    };

    /** Below this intensity a lifted touch's light is gone. */
    constexpr float trackGoneIntensity = 0.01f;

    /** One frame of the touch lights: tracks follow their touches by follow (0..1) and fade after a lift; tracks
        that fade out are erased.
    */
    void stepTouchTracks (std::map<int, TouchTrack>& tracks, const std::map<int, juce::Point<float>>& touches,
                          float follow);
}

} // namespace gd_touchfield
