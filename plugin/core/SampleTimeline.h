#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

/** The audio clock that notes are placed on: the output sample at which the current host block starts.

    A note that arrives during a host block carries its offset into that block and is played `latency`
    samples after that point, so that every note keeps its place to the sample whatever the host's block
    size. The audio thread writes the block's start and length; any thread that queues a note reads them.
*/
struct SampleTimeline
{
    explicit SampleTimeline (int latencySamples = 0) noexcept : latency (latencySamples) {}

    /** The output sample at which a note queued now with this offset into the current host block plays. */
    juce::int64 placeNote (int offsetInHostBlock) const noexcept
    {
        return hostBlockStart.load (std::memory_order_acquire) + latency + juce::jlimit (0, getOffsetReach(), offsetInHostBlock);
    }

    /** The furthest offset a note is placed at: the current host block's last sample or maxNoteOffset, whichever
        lies further. A host block may be longer than maxNoteOffset (an offline render's, or one longer than the
        host prepared for), and a note late in it plays on its own sample. */
    int getOffsetReach() const noexcept
    {
        return juce::jmax (maxNoteOffset, hostBlockLength.load (std::memory_order_acquire) - 1);
    }

    /** Offsets beyond this and beyond the current host block are read as the reach: a note never waits longer
        than about a second past the block. */
    static constexpr int maxNoteOffset = 1 << 16;

    std::atomic<juce::int64> hostBlockStart { 0 };
    std::atomic<int> hostBlockLength { 0 };
    const int latency;
};
