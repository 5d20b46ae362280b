#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

/** The audio clock that notes are placed on: the output sample at which the current host block starts.

    A note that arrives during a host block carries its offset into that block and is played `latency`
    samples after that point, so that every note keeps its place to the sample whatever the host's block
    size. The audio thread writes the block start; any thread that queues a note reads it.
*/
struct SampleTimeline
{
    explicit SampleTimeline (int latencySamples = 0) noexcept : latency (latencySamples) {}

    /** The output sample at which a note queued now with this offset into the current host block plays. */
    juce::int64 placeNote (int offsetInHostBlock) const noexcept
    {
        return hostBlockStart.load (std::memory_order_acquire) + latency + juce::jlimit (0, maxNoteOffset, offsetInHostBlock);
    }

    /** Offsets beyond any host block are read as this: a note never waits longer than about a second. */
    static constexpr int maxNoteOffset = 1 << 16;

    std::atomic<juce::int64> hostBlockStart { 0 };
    const int latency;
};
