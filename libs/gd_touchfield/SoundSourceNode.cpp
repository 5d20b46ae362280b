#include "SoundSourceNode.h"

#include "ControllerMessage.h"
#include "NoteOffMessage.h"
#include "NoteOnMessage.h"
#include "SystemicProcessor.h"
#include "TouchFieldIds.h"

#include <cstring>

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

    // An id that makes no destination installs no sends, and then nothing is delivered at all
    deliversToSoundSource = hasSendsFor (NoteOnMessage::addressText);
}

const char* SoundSourceNode::addressFor (const juce::uint8* data, int numBytes) noexcept
{
    const auto kind = numBytes >= 3 ? (data[0] & 0xF0) : 0;

    if (kind == 0x90 && data[2] != 0)
        return NoteOnMessage::addressText;

    if (kind == 0x80 || kind == 0x90)
        return NoteOffMessage::addressText;

    if (kind == 0xB0)
        return ControllerMessage::addressText;

    return nullptr;
}

std::optional<NoteMessageFields::Received> SoundSourceNode::readMidiEvent (const gd_networking::OSCMessage& message)
{
    for (const auto* address : { NoteOnMessage::addressText, NoteOffMessage::addressText, ControllerMessage::addressText })
    {
        if (message.getAddressText() != address)
            continue;

        auto received = NoteMessageFields::read (message, address);

        if (! received.has_value())
            return {};

        const auto* standsFor = addressFor (received->midi.getRawData(), received->midi.getRawDataSize());

        if (standsFor == nullptr || std::strcmp (standsFor, address) != 0)
            return {};

        return received;
    }

    return {};
}

void SoundSourceNode::process (juce::MidiBuffer&, juce::MidiBuffer& outputBuffer, int, juce::AudioPlayHead*)
{
    scratch.clear();

    for (const auto event : outputBuffer)
    {
        const auto* address = addressFor (event.data, event.numBytes);

        if (address == nullptr)
        {
            scratch.addEvent (event.data, event.numBytes, event.samplePosition);
            continue;
        }

        // Without a sound source the notes are still consumed, and no message is built for nobody
        if (! deliversToSoundSource)
            continue;

        // Three-byte events stay inside the MIDI message itself: making one costs no allocation
        const auto midi = event.getMessage();

        // The sound source of this instance takes the event as it is when it can: building the message
        // allocates, which the audio thread must not
        if (owner.deliverMidiToSoundSource (soundSourceId, midi, event.samplePosition))
            continue;

        emitMidiEvent (address, event.data, event.numBytes, event.samplePosition);
    }

    outputBuffer.clear();
    outputBuffer.addEvents (scratch, 0, -1, 0);
}

} // namespace gd_touchfield
