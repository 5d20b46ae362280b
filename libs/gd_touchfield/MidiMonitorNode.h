#pragma once

#include "PipelineNode.h"

namespace gd_touchfield
{

/** A named point in a pipeline for looking at its traffic; both buffers pass through unchanged. */
class MidiMonitorNode : public PipelineNode
{
public:
    MidiMonitorNode (SystemicProcessor& owner, const juce::ValueTree& mapNode);

    const juce::String& getPrefix() const noexcept     { return prefix; }

    bool isAtRest() const noexcept override            { return true; }

private:
    const juce::String prefix;
};

} // namespace gd_touchfield
