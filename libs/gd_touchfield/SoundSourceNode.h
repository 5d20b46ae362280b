#pragma once

#include "NoteMessageFields.h"
#include "PipelineNode.h"

namespace gd_touchfield
{

/** The last stage of an instrument group's pipeline: every note and controller of the output buffer goes to
    the sound source named by the map node, as a message or, when the sound source takes it so, as the bare
    event; other events flow on.
*/
class SoundSourceNode : public PipelineNode
{
public:
    SoundSourceNode (SystemicProcessor& owner, const juce::ValueTree& mapNode);

    void process (juce::MidiBuffer& gestureBuffer, juce::MidiBuffer& outputBuffer, int numSamples, juce::AudioPlayHead*) override;
    bool isAtRest() const noexcept override     { return true; }

    const juce::String& getSoundSourceId() const noexcept    { return soundSourceId; }

    /** The address an event goes to a sound source under: "/note-on" for a note-on with a velocity,
        "/note-off" for a note-off or a silent note-on, "/controller" for a controller; nullptr for any other
        event, which is not for sound sources.
    */
    static const char* addressFor (const juce::uint8* data, int numBytes) noexcept;

    /** The event of a well-formed "/note-on", "/note-off" or "/controller" message whose event stands for
        that very address; empty for anything else.
    */
    static std::optional<NoteMessageFields::Received> readMidiEvent (const gd_networking::OSCMessage& message);

private:
    const juce::String soundSourceId;
    bool deliversToSoundSource = false;
    juce::MidiBuffer scratch;
};

} // namespace gd_touchfield
