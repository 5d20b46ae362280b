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
    tooLong,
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
