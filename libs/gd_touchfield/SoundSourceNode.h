#pragma once

#include "PipelineNode.h"

namespace gd_touchfield
{

/** The last stage of an instrument group's pipeline: every note and controller of the output buffer goes,
    as a message, to the sound source named by the map node; other events flow on.
*/
class SoundSourceNode : public PipelineNode
{
public:
    SoundSourceNode (SystemicProcessor& owner, const juce::ValueTree& mapNode);

    void process (juce::MidiBuffer& gestureBuffer, juce::MidiBuffer& outputBuffer, int numSamples, juce::AudioPlayHead*) override;

    const juce::String& getSoundSourceId() const noexcept    { return soundSourceId; }

private:
    const juce::String soundSourceId;
    juce::MidiBuffer scratch;
};

} // namespace gd_touchfield
