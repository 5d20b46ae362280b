#include "PluginProcessor.h"

#include <ui/PluginEditor.h>

namespace
{
    const char* const outputBusNames[PluginProcessor::numOutputBuses] { "1-2", "3-4", "5-6", "7-8", "9-10" };
}

juce::AudioProcessor::BusesProperties PluginProcessor::makeBusesProperties()
{
    BusesProperties buses;

    // Only the first pair is on by default; the others are for hosts that route instruments apart
    for (int i = 0; i < numOutputBuses; ++i)
        buses = buses.withOutput (outputBusNames[i], juce::AudioChannelSet::stereo(), i == 0);

    return buses;
}

PluginProcessor::PluginProcessor()
    : AudioProcessor (makeBusesProperties())
{
    setLatencySamples (fixedBlockSize);
}

PluginProcessor::~PluginProcessor() = default;

void PluginProcessor::prepareToPlay (double, int)
{
    setLatencySamples (fixedBlockSize);
}

void PluginProcessor::releaseResources() {}

juce::AudioProcessorEditor* PluginProcessor::createEditor()
{
    return new PluginEditor (*this);
}

bool PluginProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (! layouts.getMainInputChannelSet().isDisabled())
        return false;

    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;

    for (const auto& bus : layouts.outputBuses)
        if (! bus.isDisabled() && bus != juce::AudioChannelSet::stereo())
            return false;

    return true;
}

void PluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    buffer.clear();
    midi.clear();
}

void PluginProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::MemoryOutputStream out (destData, false);
    state.writeToStream (out);
}

void PluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto restored = juce::ValueTree::readFromData (data, (size_t) sizeInBytes);

    if (restored.hasType ("TAVO"))
        state = restored;
}
