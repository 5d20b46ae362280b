#include "InputNode.h"

#include "DisableMessage.h"
#include "EnableMessage.h"
#include "MakeNoteMessage.h"

namespace gd_touchfield
{

InputNode::InputNode (SystemicProcessor& o, std::optional<int> n, bool e)
    : PipelineNode (o), note (n), enabled (e)
{
    addHandler<EnableMessage> ([this] (const EnableMessage&) { enabled = true; });

    addHandler<DisableMessage> ([this] (const DisableMessage&) { enabled = false; });

    addHandler<MakeNoteMessage> ([this] (const MakeNoteMessage& m)
    {
        scheduler.push ({ m.getVelocity(), m.getSamplePosition(), m.getDurationMs() });
    });
}

void InputNode::takeOver (PipelineNode& replaced)
{
    if (auto* old = dynamic_cast<InputNode*> (&replaced))
    {
        held = old->held;
        scheduler.takeOver (old->scheduler);
    }
}

void InputNode::prepare (double sampleRate, int)
{
    scheduler.prepare (sampleRate);
}

bool InputNode::isAtRest() const noexcept
{
    // A hidden pad with a touch held ends it in the next block it runs
    return (enabled.load() || held == 0 || ! note.has_value()) && scheduler.isAtRest();
}

void InputNode::process (juce::MidiBuffer& gestureBuffer, juce::MidiBuffer&, int numSamples, juce::AudioPlayHead*)
{
    if (! enabled.load())
    {
        gestureBuffer.clear();

        // Each touch that was held when the pad went away ends once, at the start of this block: a node that
        // played overlapping touches through different branches ends each where it played it
        if (note.has_value())
        {
            const juce::uint8 noteOff[] = { 0x80, (juce::uint8) (*note & 0x7F), 0 };

            for (int i = 0; i < held; ++i)
                gestureBuffer.addEvent (noteOff, 3, 0);
        }
    }

    for (const auto event : gestureBuffer)
    {
        if (event.numBytes < 3)
            continue;

        const auto kind = event.data[0] & 0xF0;

        if (kind == 0x90 && event.data[2] != 0)
            held = juce::jmin (held + 1, maxTouchesHeld);
        else if (kind == 0x80 || kind == 0x90)
            held = juce::jmax (held - 1, 0);
    }

    std::optional<MakeNoteScheduler::NoteChoice> choice;

    if (note.has_value())
        choice = MakeNoteScheduler::NoteChoice { *note, -1, 0 };

    scheduler.run (gestureBuffer, numSamples, choice);
}

} // namespace gd_touchfield
