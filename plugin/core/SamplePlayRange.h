#pragma once

#include <algorithm>
#include <cmath>

/** The trimmed part of a sample file that a sound plays: a start and a length, both fractions of the file.

    Only a window of the file is decoded for a sound: from its trim start for at most 15 seconds. Whatever
    the length ratio, the played part never reaches beyond that window.
*/
struct SamplePlayRange
{
    double startFraction = 0.0;
    double lengthRatio = 1.0;

    /** A sound never plays more than 15 seconds of its sample, wherever its trim starts. */
    static constexpr double maxPlaySeconds = 15.0;

    /** A fraction limited to 0..1; a value that is not a number counts as 0. */
    static double clampFraction (double fraction) noexcept
    {
        return fraction > 0.0 ? std::min (fraction, 1.0) : 0.0;
    }

    /** The first frame of the trimmed part. */
    double getStart (int length) const noexcept
    {
        return (double) length * clampFraction (startFraction);
    }

    /** The end of the played part in frames of the file. */
    int getPlayEnd (int length, double sampleRate) const noexcept
    {
        const auto byRatio = (double) length * clampFraction (lengthRatio);
        const auto byCap = getStart (length) + maxPlaySeconds * std::max (sampleRate, 0.0);
        return (int) std::floor (std::min (byRatio, byCap));
    }

    //==============================================================================
    /** The first frame of the decoded window: the trim start, rounded down to a whole frame. */
    int getWindowStart (int length) const noexcept
    {
        return std::clamp ((int) std::floor (getStart (length)), 0, std::max (length, 0));
    }

    /** Frames a window starting at the given frame holds: 15 seconds of the file's rate, or less where the
        file ends first.
    */
    static int getWindowFrames (int length, int windowStart, double sampleRate) noexcept
    {
        const auto cap = std::ceil (maxPlaySeconds * std::max (sampleRate, 0.0));
        const auto left = std::max (length - windowStart, 0);
        return cap < (double) left ? (int) cap : left;
    }

    /** True when the played part lies inside the window [windowStart, windowStart + windowFrames): a sound
        with that window can play this range without reading the file again.
    */
    bool fitsWindow (int length, double sampleRate, int windowStart, int windowFrames) const noexcept
    {
        const auto start = getStart (length);
        const auto end = getPlayEnd (length, sampleRate);

        // An empty played part needs no audio at all.
        if ((double) end <= start)
            return true;

        return start >= (double) windowStart && end <= windowStart + windowFrames;
    }
};
