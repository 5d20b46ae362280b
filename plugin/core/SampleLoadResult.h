#pragma once

#include "DecodedSample.h"

#include <memory>

/** Why a sample file did or did not become playable audio. */
enum class SampleLoadStatus
{
    loaded,
    noPath,
    missingFile,
    notARegularFile,
    unknownFormat,
    unreadable,
    empty,
    truncated,

    /** More frames than an int counts (over 12 hours at 48 kHz), or a window that memory cannot hold. */
    tooLong,

    /** The file holds only silence. Not a refusal: the decoder loads such a file and it plays silence. Kept
        for callers that tell the user about it.
    */
    silent
};

struct SampleLoadResult
{
    SampleLoadStatus status = SampleLoadStatus::noPath;
    std::shared_ptr<const DecodedSample> sample;

    bool wasLoaded() const noexcept     { return status == SampleLoadStatus::loaded && sample != nullptr; }
};

/** A sentence for the user: why the file does not play. */
juce::String describeSampleLoadStatus (SampleLoadStatus status);
