#pragma once

#include "Pipeline.h"

#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace gd_touchfield
{

class SystemicProcessor;

/** The branch pipelines a steps or shake node plays its gestures through. Each branch is entered into the
    owner's pipelines under its pipelineId, so that destinations reach the nodes inside it, and runs once per
    block on the events its node routed to it: what its nodes hold over (make-note note-offs, queued actions,
    quantized notes) then comes out at its own sample, whether or not a gesture came in.
*/
class BranchSet
{
public:
    /** Message thread, while the graph is built: builds the branch of a pipeline-bearing map node (a STEP, an
        UP or DOWN) and returns its index; empty when the node has no pipelineId.
    */
    std::optional<int> add (SystemicProcessor& owner, PipelineNode& runner, bool isSteps, const juce::ValueTree& branchNode,
                            std::optional<int> note, std::optional<int> ccx, std::optional<int> ccy);

    int size() const noexcept       { return (int) branches.size(); }

    void prepare (double sampleRate, int blockSize);

    /** Message thread, while the graph's lock is held: each branch takes over from the replaced node's branch
        of the same pipelineId, node by node where the node types agree. Branches run only inside their node,
        so they are taken over with it or not at all: a branch whose node was not kept leaves its notes to the
        rebuild, which ends them.
    */
    void takeOver (BranchSet& replaced);

    /** The places (pipelineId, node index) of the branches' nodes that took over in takeOver, and those of the
        nodes these play through. A branch that keeps a pipeline of its own has no place: its id names another.
    */
    void addNodesCarriedOver (std::set<std::pair<int, int>>& places) const;

    /** The index of the branch that took over the replaced set's branch at an index; -1 when none did. */
    int successorOf (const BranchSet& replaced, int replacedIndex) const noexcept;

    /** Marks the notes the branches' nodes still have to end. */
    void markOwedNotes (std::bitset<16 * 128>& notes) const;

    /** Adds the ids of the sound sources the branches' nodes send to by name. */
    void addSoundSourcesReached (std::set<SoundSourceAddress>& reached) const;

    /** Audio thread: an event for one branch in this block. */
    void route (int branch, const juce::uint8* data, int numBytes, int samplePosition) noexcept;

    /** Audio thread: runs every branch once on what was routed to it and adds what it made to the output,
        in time order. At one sample, a note-off of one branch goes before what another branch starts there:
        a node that ends one branch's note and starts another's at the same moment must never have the new
        note cut by the old one's end. Each branch's own order stays.
    */
    void run (juce::MidiBuffer& outputBuffer, int numSamples, juce::AudioPlayHead* playHead);

    /** Audio thread: every branch's pipeline at rest (what is routed to a branch is run in the same block). */
    bool isAtRest() const noexcept;

private:
    struct Branch
    {
        int pipelineId = 0;
        Pipeline* pipeline = nullptr;
        std::unique_ptr<Pipeline> ownPipeline;      // only when the owner already had a pipeline of this id
        juce::MidiBuffer gesture, output;
        juce::MidiBufferIterator next, end;     // the merge's place in output
        std::vector<int> carriedNodes;          // the indices of the nodes that took over in takeOver
    };

    std::vector<std::unique_ptr<Branch>> branches;
};

} // namespace gd_touchfield
