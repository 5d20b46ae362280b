/*
 * Walks the incoming MIDI events in order and hands those that match the node's note or controller
 * numbers to the sends as raw bytes, under one of four addresses. Events that match nothing are
 * collected in scratch, which replaces the stream after the walk when passthru is off; otherwise
 * the stream stays as it came.
 */
#include "ActionNode.h"

#include "CcxMessage.h"
#include "CcyMessage.h"
#include "NoteOffMessage.h"
#include "NoteOnMessage.h"
#include "SystemicProcessor.h"
#include "TouchFieldIds.h"

namespace gd_touchfield
{

ActionNode::ActionNode (SystemicProcessor& o, const juce::ValueTree& mapNode,
                        std::optional<int> n, std::optional<int> x, std::optional<int> y)
    : PipelineNode (o), note (n), ccx (x), ccy (y),
      passthru ((bool) mapNode.getProperty (TouchFieldIds::passthru, true))
{
    scratch.ensureSize (SystemicProcessor::graphBufferBytes);

    // Declared before the sends are read: addSend drops a SEND whose trigger is not yet an output.
    addOutput (NoteOnMessage::addressText);
    addOutput (NoteOffMessage::addressText);
    addOutput (CcxMessage::addressText);
    addOutput (CcyMessage::addressText);

    for (const auto& child : mapNode)
        if (child.hasType (TouchFieldIds::SEND))
            addSend (child);
}

void ActionNode::process (juce::MidiBuffer& gestureBuffer, juce::MidiBuffer&, int, juce::AudioPlayHead*)
{
    scratch.clear();

    for (const auto event : gestureBuffer)
    {
        const auto* d = event.data;
        const auto kind = event.numBytes >= 3 ? (d[0] & 0xF0) : 0;
        const auto noteMatches = ! note.has_value() || (event.numBytes >= 2 && d[1] == *note);

        // The sends fill their prepared messages from the event: nothing is built per event
        if (kind == 0x90 && d[2] != 0 && noteMatches)
        {
            emitMidiEvent (NoteOnMessage::addressText, d, event.numBytes, event.samplePosition);
        }
        else if ((kind == 0x80 || kind == 0x90) && noteMatches)
        {
            // A note-on with velocity 0 lands here too and goes out as a note-off.
            emitMidiEvent (NoteOffMessage::addressText, d, event.numBytes, event.samplePosition);
        }
        else if (kind == 0xB0 && ccx.has_value() && d[1] == *ccx)
        {
            // The ccx number is tested first, so a controller number given to both goes out under
            // the ccx address.
            emitMidiEvent (CcxMessage::addressText, d, event.numBytes, event.samplePosition);
        }
        else if (kind == 0xB0 && ccy.has_value() && d[1] == *ccy)
        {
            emitMidiEvent (CcyMessage::addressText, d, event.numBytes, event.samplePosition);
        }
        else
        {
            scratch.addEvent (d, event.numBytes, event.samplePosition);
        }
    }

    if (! passthru)
    {
        // Matched events are gone from the stream even when no SEND answers to them.
        gestureBuffer.clear();
        gestureBuffer.addEvents (scratch, 0, -1, 0);
    }
}

} // namespace gd_touchfield
