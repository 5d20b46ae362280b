#pragma once

#include "SampleLoadResult.h"
#include "SamplePlayRange.h"

#include <juce_audio_formats/juce_audio_formats.h>

/** Decodes sample files through the framework's basic audio formats, refusing files that cannot be played.

    A file is not refused for being long nor for holding only silence: only the window that a play range can
    reach is decoded (see SamplePlayRange), so a long file costs no more than a short one. Only a length past
    what an int counts (over 12 hours at 48 kHz) is refused.

    Decoding does file I/O and allocates: call it on the message thread or a loader thread, never on the audio
    thread.
*/
class SampleDecoder
{
public:
    /** More channels than this come from a damaged header; the framework's readers cannot be trusted with them. */
    static constexpr unsigned int maxFileChannels = 64;

    /** Rates outside this span come from damaged headers rather than from real recordings. */
    static constexpr double minSampleRate = 1000.0;
    static constexpr double maxSampleRate = 384000.0;

    /** Decodes the window of the file that the range can play: from its trim start for at most 15 seconds. */
    static SampleLoadResult decode (const juce::File& file, const SamplePlayRange& range);

    /** Why the file of the reader cannot be played, judged by its header alone before any audio is read; `loaded`
        when nothing stands against it. The framework's uncompressed readers make up audio where they cannot read
        it: silence past the end of a cut-off file, and for a sample size they do not know, whatever their buffer
        held before.
    */
    static SampleLoadStatus checkReader (const juce::AudioFormat& format, const juce::AudioFormatReader& reader,
                                         juce::int64 fileSize);

    /** Whether decode would give the file's audio, judged by its header alone: a regular file of a known format
        whose header passes checkReader. Opens the file: not for the audio thread. */
    static bool isPlayable (const juce::File& file);

    /** Whether the file is a regular file (a link to one counts). Only such a file is opened as a sample: opened
        for reading, a named pipe waits for a writer, and whatever opened it with it. */
    static bool isRegularFile (const juce::File& file);

    /** A reader of the file, by its extension, through the shared formats, and the format it belongs to; no reader
        for a file that is no regular one, of no format known, or whose header the framework's reader cannot be
        trusted with: a WAV chunk that it reads by the size claimed (sampler loops, cue points, labels) and that
        claims more than the file holds, or an AIFF chunk that counts more markers or comments than it holds.
        Every sample file is opened through here. */
    static std::pair<std::unique_ptr<juce::AudioFormatReader>, juce::AudioFormat*> createReader (const juce::File& file);

    /** The shared format list (WAV, AIFF, FLAC, Ogg Vorbis and MP3 where the framework reads it). */
    static juce::AudioFormatManager& getFormatManager();
};
