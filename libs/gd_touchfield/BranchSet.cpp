/*
 * Keeps the branch pipelines of one node, feeds them their events and merges what they play. In a
 * block, route collects events in a branch's gesture buffer, then run processes each branch and
 * joins the outputs by time. A branch works through a plain pointer, whether the owner or the
 * branch itself holds the pipeline, so one held by the owner must stay alive as long as the
 * branch. After a rebuild, takeOver pairs branches by pipelineId and notes the nodes carried over;
 * addNodesCarriedOver reads those notes and so has to come after it.
 */
#include "BranchSet.h"

#include "BuildPipeline.h"
#include "LeadingInteger.h"
#include "SystemicProcessor.h"
#include "TouchFieldIds.h"

#include <typeinfo>

namespace gd_touchfield
{

std::optional<int> BranchSet::add (SystemicProcessor& owner, PipelineNode& runner, bool isSteps, const juce::ValueTree& branchNode,
                                   std::optional<int> note, std::optional<int> ccx, std::optional<int> ccy)
{
    if (! branchNode.hasProperty (TouchFieldIds::pipelineId))
        return {};

    const auto pipelineId = readPipelineId (branchNode);
    auto branch = std::make_unique<Branch>();
    branch->pipelineId = pipelineId;
    auto built = buildPipeline (owner, branchNode, note, ccx, ccy, true, std::nullopt);
    // Taken before built is moved away below, which leaves it null.
    branch->pipeline = built.get();
    // Reserves the space up front, so that adding events on the audio thread need not allocate as
    // long as they fit.
    branch->gesture.ensureSize (SystemicProcessor::graphBufferBytes);
    branch->output.ensureSize (SystemicProcessor::graphBufferBytes);

    // The owner keeps the first pipeline of an id; a branch that finds its id taken keeps its own
    if (owner.findPipeline (pipelineId) == nullptr)
    {
        owner.addPipeline (pipelineId, std::move (built));
        owner.registerBranchOwner (isSteps ? SystemicProcessor::BranchOwnerKind::steps
                                           : SystemicProcessor::BranchOwnerKind::shake,
                                   pipelineId, &runner);
    }
    else
    {
        branch->ownPipeline = std::move (built);
    }

    branches.push_back (std::move (branch));
    return size() - 1;
}

void BranchSet::takeOver (BranchSet& replaced)
{
    for (auto& branch : branches)
    {
        for (auto& old : replaced.branches)
        {
            if (old->pipelineId != branch->pipelineId)
                continue;

            // Nodes are paired by position, so only the places both pipelines have can match. With
            // node types A, B, C before and A, C now, place 0 carries over, place 1 does not, and
            // the old C is left.
            const auto common = juce::jmin (branch->pipeline->getNumNodes(), old->pipeline->getNumNodes());

            for (int i = 0; i < common; ++i)
            {
                auto* node = branch->pipeline->getNode (i);
                auto* oldNode = old->pipeline->getNode (i);

                // Compares the exact dynamic types, so a node's takeOver receives an object of its
                // own class.
                if (typeid (*node) == typeid (*oldNode))
                {
                    node->takeOver (*oldNode);
                    branch->carriedNodes.push_back (i);
                }
            }

            break;
        }
    }
}

void BranchSet::addNodesCarriedOver (std::set<std::pair<int, int>>& places) const
{
    for (auto& branch : branches)
    {
        if (branch->ownPipeline == nullptr)
            for (const auto index : branch->carriedNodes)
                places.insert ({ branch->pipelineId, index });

        // Asked of each node, also in a branch with its own pipeline: such a branch has no place
        // itself, but nodes nested deeper may have one.
        for (auto& node : branch->pipeline->nodes)
            node->addNodesCarriedOver (places);
    }
}

int BranchSet::successorOf (const BranchSet& replaced, int replacedIndex) const noexcept
{
    // An index such as -1 for no branch also ends here.
    if (! juce::isPositiveAndBelow (replacedIndex, replaced.size()))
        return -1;

    const auto pipelineId = replaced.branches[(size_t) replacedIndex]->pipelineId;

    // As in takeOver: only the first replaced branch of an id is taken over
    for (int i = 0; i < replacedIndex; ++i)
        if (replaced.branches[(size_t) i]->pipelineId == pipelineId)
            return -1;

    for (int i = 0; i < size(); ++i)
        if (branches[(size_t) i]->pipelineId == pipelineId)
            return i;

    return -1;
}

void BranchSet::markOwedNotes (std::bitset<16 * 128>& notes) const
{
    for (auto& branch : branches)
        for (auto& node : branch->pipeline->nodes)
            node->markOwedNotes (notes);
}

void BranchSet::addSoundSourcesReached (std::set<SoundSourceAddress>& reached) const
{
    for (auto& branch : branches)
        for (auto& node : branch->pipeline->nodes)
            node->addSoundSourcesReached (reached);
}

void BranchSet::prepare (double sampleRate, int blockSize)
{
    for (auto& branch : branches)
        branch->pipeline->prepare (sampleRate, blockSize);
}

// An index outside the set is ignored. The event waits in the branch's buffer until run.
void BranchSet::route (int index, const juce::uint8* data, int numBytes, int samplePosition) noexcept
{
    if (juce::isPositiveAndBelow (index, size()))
        branches[(size_t) index]->gesture.addEvent (data, numBytes, samplePosition);
}

// A set without branches is at rest.
bool BranchSet::isAtRest() const noexcept
{
    for (auto& branch : branches)
        if (! branch->pipeline->isAtRest())
            return false;

    return true;
}

void BranchSet::run (juce::MidiBuffer& outputBuffer, int numSamples, juce::AudioPlayHead* playHead)
{
    for (auto& branch : branches)
    {
        branch->output.clear();
        branch->pipeline->process (branch->gesture, branch->output, numSamples, playHead);
        // Emptied after processing, so that the events are not played again in the next block.
        branch->gesture.clear();
        // Taken only once the output is complete, since adding events could move the buffer's
        // storage and leave the iterators dangling.
        branch->next = branch->output.cbegin();
        branch->end = branch->output.cend();
    }

    const auto isNoteOff = [] (const juce::MidiMessageMetadata& e)
    {
        // A note-on with velocity 0 counts as a note-off, as MIDI defines it. Masking with 0xF0
        // removes the channel.
        return e.numBytes >= 3 && ((e.data[0] & 0xF0) == 0x80 || ((e.data[0] & 0xF0) == 0x90 && e.data[2] == 0));
    };

    // Each round takes the earliest of the branches' next events. If one branch has a note-on at
    // sample 64 and a later branch a note-off at 64, the note-off goes first; other ties go to the
    // branch added earlier. Since only the front events compete, no branch's own order changes.
    for (;;)
    {
        Branch* earliest = nullptr;

        for (auto& branch : branches)
        {
            if (branch->next == branch->end)
                continue;

            const auto candidate = *branch->next;

            if (earliest == nullptr)
            {
                earliest = branch.get();
                continue;
            }

            const auto best = *earliest->next;

            if (candidate.samplePosition < best.samplePosition
                || (candidate.samplePosition == best.samplePosition && isNoteOff (candidate) && ! isNoteOff (best)))
                earliest = branch.get();
        }

        if (earliest == nullptr)
            return;

        const auto event = *earliest->next;
        ++earliest->next;

        // An event with a negative position is consumed but not passed on.
        if (event.samplePosition >= 0)
            outputBuffer.addEvent (event.data, event.numBytes, event.samplePosition);
    }
}

} // namespace gd_touchfield
