/*
 * Turns the back-and-forth of one controller into notes while a trigger note is held. process()
 * arms at the trigger's note-on, takes the first controller value as its reference and measures
 * later values against it. A move past the threshold in a new direction makes play() end the note
 * in the branch played before and start it in the other. The events are routed into the branches
 * first, and the branches run once at the end of the block. takeOver() carries this state across a
 * rebuild, so a touch in progress goes on.
 */
#include "ShakeNode.h"

#include "LeadingInteger.h"
#include "SessionMapDefaults.h"
#include "TouchFieldIds.h"

namespace gd_touchfield
{

ShakeNode::ShakeNode (SystemicProcessor& o, const juce::ValueTree& mapNode, int trigger, int controllerNumber)
    : PipelineNode (o),
      triggerNote (trigger),
      controller (controllerNumber),
      threshold (readMapInt (mapNode[TouchFieldIds::threshold], SessionMapDefaults::shakeThreshold))
{
    // Only the first UP and the first DOWN count
    const auto up = mapNode.getChildWithName (TouchFieldIds::UP);
    const auto down = mapNode.getChildWithName (TouchFieldIds::DOWN);

    if (up.isValid())
        upIndex = branches.add (o, *this, false, up, triggerNote, std::nullopt, std::nullopt);

    if (down.isValid())
        downIndex = branches.add (o, *this, false, down, triggerNote, std::nullopt, std::nullopt);
}

void ShakeNode::takeOver (PipelineNode& replaced)
{
    if (auto* old = dynamic_cast<ShakeNode*> (&replaced))
    {
        // The branch is remembered as up or down, not as an index, so it still holds when this
        // node's branches are numbered differently.
        currentBranch = old->currentBranch;
        active = old->active;
        lastValue = old->lastValue;
        direction = old->direction;
        velocity = old->velocity;
        sounding = old->sounding;
        branches.takeOver (old->branches);
    }
}

void ShakeNode::addNodesCarriedOver (std::set<std::pair<int, int>>& places) const
{
    branches.addNodesCarriedOver (places);
}

void ShakeNode::markOwedNotes (std::bitset<16 * 128>& notes) const
{
    branches.markOwedNotes (notes);
}

void ShakeNode::addSoundSourcesReached (std::set<SoundSourceAddress>& reached) const
{
    PipelineNode::addSoundSourcesReached (reached);
    branches.addSoundSourcesReached (reached);
}

void ShakeNode::prepare (double sampleRate, int blockSize)
{
    branches.prepare (sampleRate, blockSize);
}

void ShakeNode::play (bool noteOn, int position) noexcept
{
    // A map without this branch gives no index: the shake is then silent, though the note in the
    // other branch has already been ended.
    const auto index = currentBranch == Branch::up ? upIndex : currentBranch == Branch::down ? downIndex : std::nullopt;

    // A note ends once: ended again, by a later touch's lift or its first shake, it would cut the same note
    // that another pad plays on the same sound meanwhile
    if (! index.has_value() || (! noteOn && ! sounding))
        return;

    sounding = noteOn;

    // The note goes out on the first channel, whichever channel the gesture came on.
    const juce::uint8 event[] = { (juce::uint8) (noteOn ? 0x90 : 0x80),
                                  (juce::uint8) (triggerNote & 0x7F),
                                  (juce::uint8) (noteOn ? juce::jmin (velocity, 127) : 0) };
    branches.route (*index, event, 3, position);
}

bool ShakeNode::isAtRest() const noexcept
{
    return branches.isAtRest();
}

void ShakeNode::process (juce::MidiBuffer& gestureBuffer, juce::MidiBuffer& outputBuffer, int numSamples, juce::AudioPlayHead* playHead)
{
    for (const auto event : gestureBuffer)
    {
        if (event.numBytes < 3)
            continue;

        const auto kind = event.data[0] & 0xF0;
        const auto p = event.samplePosition;

        if ((kind == 0x80 || kind == 0x90) && event.data[1] == triggerNote)
        {
            if (kind == 0x90 && event.data[2] != 0)
            {
                active = true;
                // -1 means no reference yet: the first controller value of a touch is a starting
                // position, not a motion.
                lastValue = -1;
                direction = 0;
                velocity = event.data[2];
            }
            else
            {
                active = false;
                play (false, p);
            }

            continue;
        }

        if (! active || kind != 0xB0 || event.data[1] != controller)
            continue;

        const int v = event.data[2];

        if (lastValue < 0)
        {
            lastValue = v;
            continue;
        }

        // In 64 bits: the threshold is the map's, and the lowest int has no negative
        const auto delta = (juce::int64) v - lastValue;

        // With threshold 20 and reference 60, a value of 40 does nothing and 39 plays DOWN.
        // Smaller moves leave the reference alone, so a slow drift adds up until it passes the
        // threshold.
        if (delta < 0)
        {
            if (direction < 0)
            {
                lastValue = v;      // following the motion: the next shake must reverse from its furthest point
            }
            else if (delta < -(juce::int64) threshold)
            {
                lastValue = v;
                // The release must come before currentBranch changes, because play() picks the
                // branch from it; afterwards it would go to the wrong branch.
                play (false, p);
                direction = -1;
                currentBranch = Branch::down;
                play (true, p);
            }
        }
        else if (delta > 0)
        {
            if (direction > 0)
            {
                // After an UP at 81, a further rise to 100 moves the reference to 100, so with
                // threshold 20 DOWN needs 79 or less.
                lastValue = v;
            }
            else if (delta > threshold)
            {
                lastValue = v;
                play (false, p);
                direction = 1;
                currentBranch = Branch::up;
                play (true, p);
            }
        }
    }

    branches.run (outputBuffer, numSamples, playHead);
}

} // namespace gd_touchfield
