#pragma once

#include "PipelineNode.h"

#include <memory>
#include <optional>
#include <vector>

namespace gd_touchfield
{

/** The nodes of one chain of the session map, in chain order, with the numbers of the pad input it
    serves (none for group pipelines).
*/
class Pipeline
{
public:
    std::optional<int> note;
    std::optional<int> ccx;
    std::optional<int> ccy;
    std::vector<std::unique_ptr<PipelineNode>> nodes;

    void addNode (std::unique_ptr<PipelineNode> node);

    void prepare (double sampleRate, int blockSize);

    /** Runs every node in chain order on the same two buffers (the branches of step and shake nodes). */
    void process (juce::MidiBuffer& gestureBuffer,
                  juce::MidiBuffer& outputBuffer,
                  int numSamples,
                  juce::AudioPlayHead* playHead);

    /** Audio thread: every node at rest. */
    bool isAtRest() const noexcept;

    int getNumNodes() const noexcept                 { return (int) nodes.size(); }
    PipelineNode* getNode (int index) const noexcept;
    bool contains (const MidiProcessor* stage) const noexcept;
};

} // namespace gd_touchfield
