#pragma once

#include "PipelineNode.h"

namespace gd_touchfield
{

/** Turns a pad axis controller into the map's controller number on the map's channel. */
class CcNode : public PipelineNode
{
public:
    CcNode (SystemicProcessor& owner, const juce::ValueTree& mapNode, int sourceController);

    void process (juce::MidiBuffer& gestureBuffer, juce::MidiBuffer& outputBuffer, int numSamples, juce::AudioPlayHead*) override;
    bool isAtRest() const noexcept override     { return true; }

private:
    const int sourceController;
    const int ccNumber;
    const int channel;
};

} // namespace gd_touchfield
