#pragma once

#include "NBSamplerEngine.h"

#include <array>

/** Plays instrument engines into a fixed block: each on its own stereo output bus, with the instrument's pan
    ramped across the block. Used by the audio road once per engine and fixed block; audio thread, no
    allocation.
*/
class InstrumentBusMixer
{
public:
    static constexpr int numBuses = 5;

    struct BusInfo
    {
        bool exists = false;
        bool enabled = false;
        int numChannels = 0;
    };

    /** First channel of each stereo output bus in the host buffer, -1 for a bus that is missing, disabled or
        not stereo; bus 0 ("1-2") always starts at channel 0.
    */
    static std::array<int, numBuses> computeBusFirstChannels (const std::array<BusInfo, numBuses>& buses) noexcept;

    /** Left and right gains of an instrument pan: the far side falls as a cosine, the near side stays at 1. */
    static std::pair<float, float> getPanGains (float pan) noexcept;

    /** Sizes the scratch block; message thread. */
    void prepare (int fixedBlockSize);

    void setBusFirstChannels (const std::array<int, numBuses>& firstChannels) noexcept   { busFirstChannels = firstChannels; }

    /** Renders one engine for the block that starts at blockTime on its timeline, and adds it onto its bus. */
    void renderEngine (NBSamplerEngine& engine, juce::AudioBuffer<float>& block, juce::int64 blockTime,
                       bool allToFirstBus, double sampleRate) noexcept;

    /** For the one-shot export: renders one engine with the given notes only (its queued notes keep waiting)
        and adds it, panned, onto the block's first two channels; no level is metered. */
    void renderEngineOffline (NBSamplerEngine& engine, juce::AudioBuffer<float>& block, const juce::MidiBuffer& notes) noexcept;

private:
    void panAndMix (NBSamplerEngine& engine, juce::AudioBuffer<float>& view, juce::AudioBuffer<float>& block,
                    int firstChannel) noexcept;

    std::array<int, numBuses> busFirstChannels { 0, -1, -1, -1, -1 };
    juce::AudioBuffer<float> scratch;
    juce::MidiBuffer emptyMidi;
};
