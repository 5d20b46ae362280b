#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** One decoded sample file, shared by every sound that plays the same version of the file.

    Only the part of the file that a sound can play is decoded: `decodedLength` frames from the start of the
    file, followed by 4 silent frames so that interpolation may read past the last one.
*/
struct DecodedSample
{
    /** One or two channels of decodedLength + paddingFrames frames. */
    juce::AudioBuffer<float> audio;

    double sampleRate = 0.0;

    /** The whole file's length in frames; trim fractions are fractions of this. */
    int length = 0;

    /** Frames of the file held in `audio`, at most `length`. */
    int decodedLength = 0;

    static constexpr int paddingFrames = 4;
};
