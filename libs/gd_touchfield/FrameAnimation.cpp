/*
 * Computes how a pad's light changes over time: bumps, sound levels, neon flicker, start-up and
 * touch trails. Flicker and start-up keep no state: they draw their random numbers from a hash of
 * seed and time slot, so equal inputs give equal light. Levels and touch trails are written into
 * the snapshot and the map that the caller passes in.
 */
#include "FrameAnimation.h"

#include <cmath>

namespace gd_touchfield
{

std::uint64_t FrameAnimation::splitMix64 (std::uint64_t x) noexcept
{
    auto z = x + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Each counter gives a separate draw for the same seed. The shift leaves 53 bits, which a double
// holds exactly, so the result is at least 0 and below 1.
double FrameAnimation::unitHash (std::uint64_t seed, std::uint64_t counter) noexcept
{
    auto z = splitMix64 (counter);
    z = splitMix64 (z ^ seed);
    return (double) (z >> 11) * (1.0 / 9007199254740992.0);
}

float FrameAnimation::bumpAmount (float e) noexcept
{
    constexpr float lengthSeconds = 0.24f;

    // Written as a negation so that NaN also gives 0.
    if (! (e >= 0.0f && e < lengthSeconds))
        return 0.0f;

    // Six wobbles a second, damped; 0.527 is the first peak, so the bump starts near a full swing
    return std::sin (37.699112f * e) * std::exp (-18.0f * e) / 0.527f * (1.0f - e / lengthSeconds);
}

// levelSpill scales the instrument's level alone, levelReact the louder of instrument and sounds:
// 0.5 and 0.8 with levelReact 2 give 1.6. rippleHz follows the loudest fresh sound and keeps its
// old value when there is none.
void FrameAnimation::applyLevels (PadSnapshot& snapshot, double nowMs, float levelSpill, float levelReact) noexcept
{
    const auto fresh = [nowMs] (const InstrumentLevels::Cell& cell)
    {
        return nowMs - cell.updatedMs.load (std::memory_order_relaxed) < levelFreshMs;
    };

    // The cells hold what the peers sent: a level that is no number counts as none, an endless one is as loud as any
    const auto number = [] (float v) { return std::isnan (v) ? 0.0f : v; };
    auto instrument = 0.0f;

    if (snapshot.instrumentLevel != nullptr && fresh (*snapshot.instrumentLevel))
        instrument = number (snapshot.instrumentLevel->level.load (std::memory_order_relaxed) * levelSpill);

    auto loudest = 0.0f;

    if (snapshot.soundLevels != nullptr)
    {
        for (const auto& cell : *snapshot.soundLevels)
        {
            if (cell == nullptr || ! fresh (*cell))
                continue;

            const auto level = cell->level.load (std::memory_order_relaxed);

            // NaN fails this comparison, so it can never become the loudest.
            if (level > 0.0f && level > loudest)
            {
                loudest = level;
                snapshot.rippleHz = cell->aux.load (std::memory_order_relaxed);
            }
        }
    }

    // The product is checked again, because an endless level times a levelReact of 0 is NaN.
    snapshot.level = juce::jlimit (0.0f, 3.0f, number (std::max (instrument, loudest) * levelReact));
}

float FrameAnimation::neonFlicker (std::uint64_t seed, double now, float depth, float ratePerMinute) noexcept
{
    if (! (depth > 0.0f && ratePerMinute > 0.0f))
        return 1.0f;

    const auto period = 60.0 / (double) ratePerMinute;
    // The seed shifts the phase, so pads with different seeds do not flicker in step. A rate of 30
    // gives a period of 2 s.
    const auto t = unitHash (seed, 1) * period + now;
    const auto cycleF = std::floor (t / period);

    // Converting a double that is not finite or is out of range to an integer is undefined, so
    // such times give steady light.
    if (! std::isfinite (cycleF) || std::abs (cycleF) > 1.0e15)
        return 1.0f;

    // Goes through the signed type because converting a negative double straight to unsigned is
    // undefined.
    const auto c = (std::uint64_t) (std::int64_t) cycleF;

    // Seven cycles in ten flicker, each for 0.1..0.5 s at a random place within its period
    if (unitHash (seed, 5 * c + 2) > 0.7)
        return 1.0f;

    const auto duration = unitHash (seed, 5 * c + 3) * 0.4 + 0.1;
    // Time since the flicker began: one of 0.3 s in a 2 s period starts 0 to 1.7 s into its cycle.
    const auto u = t - cycleF * period - unitHash (seed, 5 * c + 4) * std::max (period - duration, 0.0);

    if (! (u >= 0.0 && u < duration))
        return 1.0f;

    // One draw per 40 ms slot: 35 in 100 dim by the full depth, 25 by half and the rest stay
    // bright. Depth 0.4 gives 0.6, 0.8 or 1.
    const auto v = unitHash (seed, 997 * c + (std::uint64_t) std::floor (25.0 * u) + 17);

    if (v < 0.35)
        return 1.0f - depth;

    if (v < 0.6)
        return 1.0f - 0.5f * depth;

    return 1.0f;
}

float FrameAnimation::startupLength (float scale) noexcept
{
    // The upper bounds of startupFactor's delay (0.35) and ignition (0.15 + 0.125, times scale);
    // change them together.
    return 0.275f * scale + 0.35f;
}

float FrameAnimation::startupFactor (std::uint64_t seed, double d, float scale) noexcept
{
    const auto delay = unitHash (seed, 91) * 0.35;
    const auto ignition = (unitHash (seed, 92) * 0.15 + 0.125) * (double) scale;

    if (d < delay)
        return 0.0f;

    if (d >= delay + ignition)
        return 1.0f;

    const auto into = d - delay;
    // The chance of a lit slot grows with the time since ignition began: halfway through, about
    // half the 40 ms slots are lit and the others glow at 0.08.
    return unitHash (seed, (std::uint64_t) std::floor (25.0 * into) + 5000) < into / ignition ? 1.0f : 0.08f;
}

// Moves and fades by a fixed share per call, so the speed depends on how often it is called.
void FrameAnimation::stepTouchTracks (std::map<int, TouchTrack>& tracks, const std::map<int, juce::Point<float>>& touches,
                                      float follow)
{
    for (auto& entry : tracks)
        entry.second.seen = false;

    for (const auto& [id, position] : touches)
    {
        auto& track = tracks[id];

        // A track without intensity starts at the touch instead of gliding there from an old
        // position.
        if (track.intensity <= 0.0f)
            track.position = position;

        track.target = position;
        track.seen = true;
    }

    for (auto it = tracks.begin(); it != tracks.end();)
    {
        auto& track = it->second;
        track.position += (track.target - track.position) * follow;

        if (track.seen)
        {
            // From 0 the intensity goes to 0.4, then 0.64; after release it falls from 1 to 0.7,
            // then 0.49, while the track still glides to its last target.
            track.intensity += (1.0f - track.intensity) * 0.4f;
            track.hold = 1.0f;
        }
        else
        {
            track.intensity *= 0.7f;
            track.hold *= 0.4f;

            if (track.intensity < trackGoneIntensity)
            {
                // erase returns the next entry, so the increment below must be skipped.
                it = tracks.erase (it);
                continue;
            }
        }

        ++it;
    }
}

} // namespace gd_touchfield
