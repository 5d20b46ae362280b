/*
 * Routes each gesture event into the branch of one STEP and then lets the event's kind move the
 * current step. process() sends a note-off to the step remembered for its note-on, while other
 * events go to the current step. The moves of process() and of the increment handler meet in
 * advanceBy(), which applies nextStep() to the shared atomic; the goto handler stores its step
 * directly. The branches run once, after all events of the block are routed. takeOver() fits the
 * step and the held notes of a replaced node to the new set of steps.
 */
#include "StepsNode.h"

#include "GotoStepMessage.h"
#include "IncrStepMessage.h"
#include "LeadingInteger.h"
#include "SessionMapDefaults.h"
#include "TouchFieldIds.h"

namespace gd_touchfield
{

namespace
{
    namespace ids = TouchFieldIds;
    namespace defaults = SessionMapDefaults;

    // Python-style modulo: the result takes the sign of the divisor, so a loop wraps in both directions
    int wrap (juce::int64 value, int length) noexcept
    {
        // For -1 and length 4, the first remainder is -1, adding 4 gives 3, and the second
        // remainder keeps 3.
        return (int) (((value % length) + length) % length);
    }
}

StepsNode::StepsNode (SystemicProcessor& o, const juce::ValueTree& mapNode,
                      std::optional<int> note, std::optional<int> ccx, std::optional<int> ccy)
    : PipelineNode (o),
      advanceOnNoteOn (readMapInt (mapNode[ids::advanceOnNoteOn], defaults::advanceOnNoteOn)),
      advanceOnNoteOff (readMapInt (mapNode[ids::advanceOnNoteOff], defaults::advanceOnNoteOff)),
      advanceOnControlChange (readMapInt (mapNode[ids::advanceOnControlChange], defaults::advanceOnControlChange)),
      loop ((bool) mapNode.getProperty (ids::loop, defaults::loop)),
      loopStart (readMapInt (mapNode[ids::loopStart], defaults::loopStart)),
      loopEnd (readMapInt (mapNode[ids::loopEnd], defaults::loopEnd))
{
    for (const auto& child : mapNode)
        if (child.hasType (ids::STEP))
            branches.add (o, *this, true, child, note, ccx, ccy);

    addHandler<GotoStepMessage> ([this] (const GotoStepMessage& m)
    {
        // The inner jmax keeps the upper limit at 0 when there are no steps.
        currentStep = juce::jlimit (0, juce::jmax (getNumSteps() - 1, 0), m.getStep());
    });

    addHandler<IncrStepMessage> ([this] (const IncrStepMessage& m)
    {
        advanceBy (m.getIncrement());
    });
}

int StepsNode::nextStep (int from, int amount) const noexcept
{
    const auto count = getNumSteps();
    const auto last = count - 1;

    // In 64 bits: a peer's increment near the int range must not overflow
    const auto b = (juce::int64) from + amount;

    if (loop && count >= 1 && loopEnd >= loopStart)
    {
        // A loop that reaches past the last step is cut to the steps there are. With 8 steps and a
        // loop of 2 to 5, step 5 plus 1 gives 2, and step 2 minus 1 gives 5.
        const auto s = juce::jlimit (0, last, loopStart);
        const auto e = juce::jlimit (s, last, loopEnd);
        const auto length = e - s + 1;

        if (s <= from && from <= e)
            return s + wrap (b - s, length);

        // Entering from outside past the end folds into the loop: from step 0, an advance of 7
        // gives 2 + (7 - 2) % 4 = 3. As b is above s here, a plain remainder is enough.
        if (b > e)
            return s + (int) ((b - s) % length);

        return (int) juce::jlimit ((juce::int64) 0, (juce::int64) last, b);
    }

    return (int) juce::jlimit ((juce::int64) 0, (juce::int64) juce::jmax (last, 0), b);
}

void StepsNode::advanceBy (int amount) noexcept
{
    // A handler and the audio thread may both move the step; neither move is lost
    auto step = currentStep.load();

    // A failed exchange loads the current value into step, so the next try starts from the other
    // thread's move.
    while (! currentStep.compare_exchange_weak (step, nextStep (step, amount)))
    {
    }
}

void StepsNode::takeOver (PipelineNode& replaced)
{
    if (auto* old = dynamic_cast<StepsNode*> (&replaced))
    {
        currentStep = juce::jlimit (0, juce::jmax (getNumSteps() - 1, 0), old->currentStep.load());
        branches.takeOver (old->branches);

        // A held note ends through the branch that took over the one that played it, wherever the edit put
        // its step; a step that went has no branch here (-1), and the rebuild ended its notes
        noteSteps = old->noteSteps;

        // The counts stay even where a step became -1; dropping such an entry would make a later
        // note-off end the wrong step.
        for (auto& held : noteSteps)
            for (int i = 0; i < held.count; ++i)
                held.steps[(size_t) i] = branches.successorOf (old->branches, held.steps[(size_t) i]);
    }
}

void StepsNode::addNodesCarriedOver (std::set<std::pair<int, int>>& places) const
{
    branches.addNodesCarriedOver (places);
}

void StepsNode::markOwedNotes (std::bitset<16 * 128>& notes) const
{
    branches.markOwedNotes (notes);
}

void StepsNode::addSoundSourcesReached (std::set<SoundSourceAddress>& reached) const
{
    PipelineNode::addSoundSourcesReached (reached);
    branches.addSoundSourcesReached (reached);
}

void StepsNode::prepare (double sampleRate, int blockSize)
{
    branches.prepare (sampleRate, blockSize);
}

bool StepsNode::isAtRest() const noexcept
{
    return branches.isAtRest();
}

void StepsNode::process (juce::MidiBuffer& gestureBuffer, juce::MidiBuffer& outputBuffer, int numSamples, juce::AudioPlayHead* playHead)
{
    // The clamps below need at least one step.
    if (getNumSteps() == 0)
        return;

    for (const auto event : gestureBuffer)
    {
        const auto kind = event.numBytes > 0 ? (event.data[0] & 0xF0) : 0;
        const auto isNoteOn = event.numBytes >= 3 && kind == 0x90 && event.data[2] != 0;
        const auto isNoteOff = event.numBytes >= 3 && (kind == 0x80 || (kind == 0x90 && event.data[2] == 0));
        const auto isController = event.numBytes >= 3 && kind == 0xB0;
        const auto note = event.numBytes >= 2 ? (event.data[1] & 0x7F) : 0;

        // Read anew for each event, since a handler may move the step within a block, and clamped
        // because it indexes a branch.
        auto step = juce::jlimit (0, getNumSteps() - 1, currentStep.load());
        auto& held = noteSteps[(size_t) note];

        // If note 60 started in step 0 and again in step 1, its note-offs go to 1 and then 0. Only
        // the upper end is limited, so that -1 stays -1.
        if (isNoteOff && held.count > 0)
            step = juce::jmin (held.steps[(size_t) --held.count], getNumSteps() - 1);

        // The seventeenth overlapping note-on ends the oldest first. Its note-off goes out before
        // the new note-on, which it would otherwise cut if both use the same step.
        if (isNoteOn && held.count == HeldSteps::capacity)
        {
            const juce::uint8 noteOff[] = { (juce::uint8) (0x80 | (event.data[0] & 0x0F)), (juce::uint8) note, 0 };
            branches.route (juce::jmin (held.steps[0], getNumSteps() - 1), noteOff, 3, event.samplePosition);
            std::move (held.steps.begin() + 1, held.steps.end(), held.steps.begin());
            --held.count;
        }

        branches.route (step, event.data, event.numBytes, event.samplePosition);

        if (isNoteOn)
            held.steps[(size_t) held.count++] = step;

        // The step moves after the routing, so an event plays in the step it found. An advance of
        // 0 switches that kind off.
        if (advanceOnNoteOn != 0 && isNoteOn)
            advanceBy (advanceOnNoteOn);
        else if (advanceOnNoteOff != 0 && isNoteOff)
            advanceBy (advanceOnNoteOff);
        else if (advanceOnControlChange != 0 && isController)
            advanceBy (advanceOnControlChange);
    }

    branches.run (outputBuffer, numSamples, playHead);
}

} // namespace gd_touchfield
