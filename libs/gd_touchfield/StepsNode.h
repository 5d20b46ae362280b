#pragma once

#include "BranchSet.h"
#include "PipelineNode.h"

#include <array>
#include <atomic>

namespace gd_touchfield
{

/** A step sequencer: every gesture event plays through the branch pipeline of the current STEP, and
    note-ons, note-offs or controllers move on to the next step, optionally looping over a range. A note-off
    plays through the step that played its note-on. "/steps-goto" and "/steps-incr" move it from outside.
*/
class StepsNode : public PipelineNode
{
public:
    StepsNode (SystemicProcessor& owner, const juce::ValueTree& mapNode,
               std::optional<int> note, std::optional<int> ccx, std::optional<int> ccy);

    void prepare (double sampleRate, int blockSize) override;
    void process (juce::MidiBuffer& gestureBuffer, juce::MidiBuffer& outputBuffer, int numSamples, juce::AudioPlayHead*) override;
    bool isAtRest() const noexcept override;

    /** A replaced node's current step, the steps its held notes were played through, and its branches. */
    void takeOver (PipelineNode& replaced) override;
    void addNodesCarriedOver (std::set<std::pair<int, int>>& places) const override;
    void markOwedNotes (std::bitset<16 * 128>& notes) const override;
    void addSoundSourcesReached (std::set<SoundSourceAddress>& reached) const override;

    /** The step an advance of amount from a step lands on. */
    int nextStep (int from, int amount) const noexcept;

    int getCurrentStep() const noexcept     { return currentStep.load(); }
    int getNumSteps() const noexcept        { return branches.size(); }

private:
    void advanceBy (int amount) noexcept;

    const int advanceOnNoteOn, advanceOnNoteOff, advanceOnControlChange;
    const bool loop;
    const int loopStart, loopEnd;

    BranchSet branches;

    // The handlers write it from any thread; process reads it at each event
    std::atomic<int> currentStep { 0 };

    /** Audio thread: the steps that played a note's note-ons not yet ended, the latest last. Two touches of one
        pad overlap (two devices, or a device and the host): each note-off ends the latest, so that the note
        of every step comes to an end. Beyond the capacity the oldest is ended at once. A step an edit took
        out is -1 here: its note-off goes to no step.
    */
    struct HeldSteps
    {
        static constexpr int capacity = 16;

        std::array<int, capacity> steps {};
        int count = 0;
    };

    std::array<HeldSteps, 128> noteSteps {};
};

} // namespace gd_touchfield
