#pragma once

#include "BranchSet.h"
#include "PipelineNode.h"

namespace gd_touchfield
{

/** Detects a shake of the held pad along one axis: when the axis reverses its motion by more than the
    threshold, the pad's gesture note plays through the UP or the DOWN branch, after the note of the branch
    played before was released there.
*/
class ShakeNode : public PipelineNode
{
public:
    ShakeNode (SystemicProcessor& owner, const juce::ValueTree& mapNode, int triggerNote, int controller);

    void prepare (double sampleRate, int blockSize) override;
    void process (juce::MidiBuffer& gestureBuffer, juce::MidiBuffer& outputBuffer, int numSamples, juce::AudioPlayHead*) override;
    bool isAtRest() const noexcept override;

    /** A replaced node's touch, the branch it played last, and its branches. */
    void takeOver (PipelineNode& replaced) override;
    void addNodesCarriedOver (std::set<std::pair<int, int>>& places) const override;
    void markOwedNotes (std::bitset<16 * 128>& notes) const override;
    void addSoundSourcesReached (std::set<SoundSourceAddress>& reached) const override;

private:
    enum class Branch { none, up, down };

    void play (bool noteOn, int position) noexcept;

    const int triggerNote, controller, threshold;

    BranchSet branches;
    std::optional<int> upIndex, downIndex;

    // Audio thread only
    Branch currentBranch = Branch::none;
    bool active = false;
    int lastValue = -1;
    int direction = 0;
    int velocity = 0;
    bool sounding = false;      // the current branch plays the note and has not ended it
};

} // namespace gd_touchfield
