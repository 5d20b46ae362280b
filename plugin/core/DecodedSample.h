#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** One decoded window of a sample file, shared by every sound that plays the same window of the same version
    of the file.

    Only the part of the file that a sound can play is decoded: `decodedLength` frames from `firstFrame` of the
    file on (at most 15 seconds), followed by 4 silent frames so that interpolation may read past the last one.
    Frame `firstFrame + i` of the file is frame `i` of `audio`.
*/
struct DecodedSample
{
    /** One or two channels of decodedLength + paddingFrames frames. */
    juce::AudioBuffer<float> audio;

    double sampleRate = 0.0;

    /** The whole file's length in frames; trim fractions are fractions of this. */
    int length = 0;

    /** The frame of the file that `audio` starts with. */
    int firstFrame = 0;

    /** Frames of the file held in `audio`, at most `length - firstFrame`. */
    int decodedLength = 0;

    /** The frame of the file just after the last one held. */
    int getWindowEnd() const noexcept       { return firstFrame + decodedLength; }

    static constexpr int paddingFrames = 4;
};
