#pragma once

#include "MakeNoteScheduler.h"
#include "PipelineNode.h"

#include <atomic>
#include <optional>

namespace gd_touchfield
{

/** The first node of a pad input's pipeline: it lets the input's gestures in while the pad is shown, ends a
    held touch when the pad is hidden, and plays "/make-note" requests into the gesture buffer.
*/
class InputNode : public PipelineNode
{
public:
    InputNode (SystemicProcessor& owner, std::optional<int> note, bool enabled);

    void prepare (double sampleRate, int blockSize) override;
    void process (juce::MidiBuffer& gestureBuffer, juce::MidiBuffer& outputBuffer, int numSamples, juce::AudioPlayHead*) override;
    bool isAtRest() const noexcept override;

    bool isEnabled() const noexcept     { return enabled.load(); }

    /** The gesture note that enters this input, if any. */
    std::optional<int> getNote() const noexcept     { return note; }

    /** A touch let through whose note-off has not passed yet. Read by a rebuild, which holds the graph's lock. */
    bool holdsTouch() const noexcept    { return held > 0; }

    /** Touches of the gesture note held at once that a hidden pad ends (overlapping touches of several
        devices); a source that repeats note-ons without their note-offs counts no further.
    */
    static constexpr int maxTouchesHeld = 16;

    /** A replaced input's held touch and owed make-notes: this input ends them. */
    void takeOver (PipelineNode& replaced) override;

private:
    const std::optional<int> note;
    std::atomic<bool> enabled;

    // Audio thread only: the touches let through whose note-offs have not passed yet. Whether a hidden pad owes
    // note-offs is decided here, in the same thread that let the note-ons through, so no "/disable" that
    // races a touch can miss one.
    int held = 0;
    MakeNoteScheduler scheduler;
};

} // namespace gd_touchfield
