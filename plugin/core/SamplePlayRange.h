#pragma once

#include <algorithm>
#include <cmath>

/** The trimmed part of a sample file that a sound plays: a start and a length, both fractions of the file. */
struct SamplePlayRange
{
    double startFraction = 0.0;
    double lengthRatio = 1.0;

    /** A sound never plays more than 15 seconds of its sample, wherever its trim starts. */
    static constexpr double maxPlaySeconds = 15.0;

    /** The first frame of the trimmed part. */
    double getStart (int length) const noexcept
    {
        return (double) length * std::clamp (startFraction, 0.0, 1.0);
    }

    /** The end of the played part in frames. */
    int getPlayEnd (int length, double sampleRate) const noexcept
    {
        const auto byRatio = (double) length * std::clamp (lengthRatio, 0.0, 1.0);
        const auto byCap = getStart (length) + maxPlaySeconds * sampleRate;
        return (int) std::floor (std::min (byRatio, byCap));
    }

    /** Frames from the file's start that must be decoded to play this range, interpolation included. */
    int getFramesNeeded (int length, double sampleRate) const noexcept
    {
        constexpr int interpolationLookAhead = 4;
        return std::min (length, std::max (getPlayEnd (length, sampleRate), 0) + interpolationLookAhead);
    }
};
