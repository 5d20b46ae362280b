/*
 * Mixes sampler engines into one block, one engine at a time: each is rendered alone into a
 * two-channel scratch, panned there, then added to its channels of the block. prepare must size
 * the scratch first, and the table set from outside decides the channels. The last pan gains live
 * in each engine's mix settings, so one mixer can serve several engines.
 */
#include "InstrumentBusMixer.h"

#include <cmath>

std::array<int, InstrumentBusMixer::numBuses> InstrumentBusMixer::computeBusFirstChannels (const std::array<BusInfo, numBuses>& buses) noexcept
{
    std::array<int, numBuses> firstChannels {};
    int channelsBefore = 0;

    // An enabled bus that is not stereo gets -1 but still moves the later ones along: enabled
    // buses of 2, 1 and 2 channels start at 0, -1 and 3. A disabled bus takes no channels.
    for (size_t i = 0; i < buses.size(); ++i)
    {
        const auto& bus = buses[i];
        firstChannels[i] = bus.exists && bus.enabled && bus.numChannels == 2 ? channelsBefore : -1;

        if (bus.exists && bus.enabled)
            channelsBefore += bus.numChannels;
    }

    firstChannels[0] = 0;
    return firstChannels;
}

std::pair<float, float> InstrumentBusMixer::getPanGains (float pan) noexcept
{
    // A NaN would pass through the clamp, so it counts as centre. A pan of 0.5 gives cos (pi / 4),
    // about 0.71, on the left and 1 on the right.
    const auto p = std::isfinite (pan) ? juce::jlimit (-1.0f, 1.0f, pan) : 0.0f;
    const auto halfPi = juce::MathConstants<float>::halfPi;
    // cos (pi / 2) is a hair below zero in float; full pan must silence the far side exactly.
    return { p > 0.0f ? juce::jmax (0.0f, std::cos (p * halfPi)) : 1.0f,
             p < 0.0f ? juce::jmax (0.0f, std::cos (-p * halfPi)) : 1.0f };
}

void InstrumentBusMixer::prepare (int fixedBlockSize)
{
    if (scratch.getNumChannels() != 2 || scratch.getNumSamples() != fixedBlockSize)
        scratch.setSize (2, fixedBlockSize);
}

void InstrumentBusMixer::renderEngine (NBSamplerEngine& engine, juce::AudioBuffer<float>& block, juce::int64 blockTime,
                                       bool allToFirstBus, double sampleRate) noexcept
{
    const auto n = block.getNumSamples();
    emptyMidi.clear();

    // Without enough scratch the engine plays straight into the block, unpanned and unmetered,
    // because growing the scratch would allocate on the audio thread.
    if (n > scratch.getNumSamples())
    {
        engine.render (block, emptyMidi, blockTime);
        return;
    }

    const auto bus = allToFirstBus ? 0 : juce::jlimit (0, numBuses - 1, engine.outputBus.load (std::memory_order_relaxed));
    auto firstChannel = busFirstChannels[(size_t) bus];

    // A bus the host switched off, or one that lies beyond this buffer, plays on the first two channels.
    if (firstChannel < 0 || firstChannel + 2 > block.getNumChannels())
        firstChannel = 0;

    juce::AudioBuffer<float> view (scratch.getArrayOfWritePointers(), 2, 0, n);
    view.clear();
    engine.render (view, emptyMidi, blockTime);
    // Metered before the pan, so the reading does not depend on it.
    engine.updateLevelMeter (view, n, sampleRate);
    panAndMix (engine, view, block, firstChannel);
}

void InstrumentBusMixer::renderEngineOffline (NBSamplerEngine& engine, juce::AudioBuffer<float>& block,
                                              const juce::MidiBuffer& notes) noexcept
{
    const auto n = block.getNumSamples();

    if (n > scratch.getNumSamples())
    {
        engine.renderWithoutQueuedNotes (block, notes);
        return;
    }

    juce::AudioBuffer<float> view (scratch.getArrayOfWritePointers(), 2, 0, n);
    view.clear();
    engine.renderWithoutQueuedNotes (view, notes);
    panAndMix (engine, view, block, 0);
}

void InstrumentBusMixer::panAndMix (NBSamplerEngine& engine, juce::AudioBuffer<float>& view, juce::AudioBuffer<float>& block,
                                    int firstChannel) noexcept
{
    const auto n = view.getNumSamples();
    const auto silent = view.getMagnitude (0, n) == 0.0f;
    auto& mix = engine.mixSettings;
    const auto [left, right] = getPanGains (mix.pan.load (std::memory_order_relaxed));
    // The last gains count too: a pan just back at centre still has to ramp up to 1.
    const auto allUnity = left == 1.0f && right == 1.0f && mix.lastPanGainLeft == 1.0f && mix.lastPanGainRight == 1.0f;

    if (! allUnity && n > 0 && ! silent)
    {
        // The pan moves within one fixed block, from the last block's gains to the new ones.
        // Sample k gets last + k * (new - last) / n: the new gain itself is reached by the next block.
        view.applyGainRamp (0, 0, n, mix.lastPanGainLeft, left);
        view.applyGainRamp (1, 0, n, mix.lastPanGainRight, right);
    }

    // Stored for a silent block as well, so a pan moved during silence does not ramp when sound
    // returns.
    mix.lastPanGainLeft = left;
    mix.lastPanGainRight = right;

    if (silent || block.getNumChannels() < 2)
        return;

    block.addFrom (firstChannel, 0, view, 0, 0, n);
    block.addFrom (firstChannel + 1, 0, view, 1, 0, n);
}
