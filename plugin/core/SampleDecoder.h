#pragma once

#include "SampleLoadResult.h"
#include "SamplePlayRange.h"

#include <juce_audio_formats/juce_audio_formats.h>

/** Decodes sample files through the framework's basic audio formats, refusing files that cannot be played.

    Decoding does file I/O and allocates: call it on the message thread or a loader thread, never on the audio
    thread.
*/
class SampleDecoder
{
public:
    /** Files longer than this are not loaded at all. */
    static constexpr double maxFileSeconds = 300.0;

    /** More channels than this come from a damaged header; the framework's readers cannot be trusted with them. */
    static constexpr unsigned int maxFileChannels = 64;

    /** Rates outside this span come from damaged headers rather than from real recordings. */
    static constexpr double minSampleRate = 1000.0;
    static constexpr double maxSampleRate = 384000.0;

    /** Decodes as much of the file as the range can play. */
    static SampleLoadResult decode (const juce::File& file, const SamplePlayRange& range);

    /** The shared format list (WAV, AIFF, FLAC, Ogg Vorbis and MP3 where the framework reads it). */
    static juce::AudioFormatManager& getFormatManager();
};
