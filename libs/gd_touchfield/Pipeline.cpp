/*
 * Runs a chain of owned nodes in the order they were added. Each node is handed the same two MIDI
 * buffers, so a later node works on what earlier ones left in them.
 */
#include "Pipeline.h"

namespace gd_touchfield
{

void Pipeline::addNode (std::unique_ptr<PipelineNode> node)
{
    if (node != nullptr)
        nodes.push_back (std::move (node));
}

void Pipeline::prepare (double sampleRate, int blockSize)
{
    for (auto& node : nodes)
        node->prepare (sampleRate, blockSize);
}

void Pipeline::process (juce::MidiBuffer& gestureBuffer,
                        juce::MidiBuffer& outputBuffer,
                        int numSamples,
                        juce::AudioPlayHead* playHead)
{
    for (auto& node : nodes)
        node->process (gestureBuffer, outputBuffer, numSamples, playHead);
}

bool Pipeline::isAtRest() const noexcept
{
    // One busy node is enough to answer false; an empty pipeline counts as at rest.
    for (auto& node : nodes)
        if (! node->isAtRest())
            return false;

    return true;
}

PipelineNode* Pipeline::getNode (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, (int) nodes.size()) ? nodes[(size_t) index].get() : nullptr;
}

bool Pipeline::contains (const MidiProcessor* stage) const noexcept
{
    // Compares addresses after the cast to the base class; a null stage matches nothing, since
    // addNode drops null nodes.
    for (auto& node : nodes)
        if (static_cast<const MidiProcessor*> (node.get()) == stage)
            return true;

    return false;
}

} // namespace gd_touchfield
