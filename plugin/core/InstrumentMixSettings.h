#pragma once

#include <atomic>

/** Instrument-wide mix values shared by every voice of one sampler engine.

    The message thread writes them; voices read them once per block on the audio thread.
*/
struct InstrumentMixSettings
{
    std::atomic<float> volumeDb { 0.0f };
    std::atomic<float> transpose { 0.0f };
    std::atomic<bool> audible { true };
    std::atomic<float> pan { 0.0f };
    std::atomic<bool> mute { false };
    std::atomic<bool> soloedOut { false };

    // The pan gains of the last block; the audio road ramps from them (audio thread only).
    float lastPanGainLeft = 1.0f;
    float lastPanGainRight = 1.0f;

    /** Sets mute and solo together and keeps `audible` in step with them. */
    void setMuteAndSolo (bool shouldMute, bool isSoloedOut) noexcept
    {
        mute.store (shouldMute);
        soloedOut.store (isSoloedOut);
        audible.store (! shouldMute && ! isSoloedOut);
    }
};
