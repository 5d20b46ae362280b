#pragma once

#include "PipelineNode.h"

#include <optional>

namespace gd_touchfield
{

/** Turns a pad input's gestures into messages for its SEND children; with passthru off it also takes the
    events it turned into messages out of the stream.
*/
class ActionNode : public PipelineNode
{
public:
    ActionNode (SystemicProcessor& owner, const juce::ValueTree& mapNode,
                std::optional<int> note, std::optional<int> ccx, std::optional<int> ccy);

    void process (juce::MidiBuffer& gestureBuffer, juce::MidiBuffer& outputBuffer, int numSamples, juce::AudioPlayHead*) override;
    bool isAtRest() const noexcept override     { return true; }

private:
    const std::optional<int> note, ccx, ccy;
    const bool passthru;
    juce::MidiBuffer scratch;
};

} // namespace gd_touchfield
