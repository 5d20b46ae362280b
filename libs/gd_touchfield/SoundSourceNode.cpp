#include "SoundSourceNode.h"

#include "ControllerMessage.h"
#include "NoteOffMessage.h"
#include "NoteOnMessage.h"
#include "SystemicProcessor.h"
#include "TouchFieldIds.h"

namespace gd_touchfield
{

SoundSourceNode::SoundSourceNode (SystemicProcessor& o, const juce::ValueTree& mapNode)
    : PipelineNode (o), soundSourceId (mapNode.getProperty (TouchFieldIds::id).toString())
{
    scratch.ensureSize (SystemicProcessor::graphBufferBytes);

    addOutput (NoteOnMessage::addressText);
    addOutput (NoteOffMessage::addressText);
    addOutput (ControllerMessage::addressText);

    for (const auto* on : { "note-on", "note-off", "controller" })
    {
        juce::ValueTree send (TouchFieldIds::SEND);
        send.setProperty (TouchFieldIds::on, on, nullptr);
        send.setProperty (TouchFieldIds::message, "@forward", nullptr);
        send.setProperty (TouchFieldIds::destination, "sound-source:" + soundSourceId, nullptr);
        addSend (send);
    }
}

void SoundSourceNode::process (juce::MidiBuffer&, juce::MidiBuffer& outputBuffer, int, juce::AudioPlayHead*)
{
    scratch.clear();

    for (const auto event : outputBuffer)
    {
        const auto* d = event.data;
        const auto kind = event.numBytes >= 3 ? (d[0] & 0xF0) : 0;

        // An empty id installs no sends: notes are still consumed, and no message is built for nobody
        if (kind == 0x90 && d[2] != 0)
        {
            if (hasSendsFor (NoteOnMessage::addressText))
                emit (NoteOnMessage (event.getMessage(), event.samplePosition));
        }
        else if (kind == 0x80 || kind == 0x90)
        {
            if (hasSendsFor (NoteOffMessage::addressText))
                emit (NoteOffMessage (event.getMessage(), event.samplePosition));
        }
        else if (kind == 0xB0)
        {
            if (hasSendsFor (ControllerMessage::addressText))
                emit (ControllerMessage (event.getMessage(), event.samplePosition));
        }
        else
        {
            scratch.addEvent (d, event.numBytes, event.samplePosition);
        }
    }

    outputBuffer.clear();
    outputBuffer.addEvents (scratch, 0, -1, 0);
}

} // namespace gd_touchfield
