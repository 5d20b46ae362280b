#pragma once

#include <gd_networking/MidiMessage.h>

namespace gd_touchfield
{

/** "/note-on": a note event between pipeline nodes and sound sources, with its sample offset in the block.
    Expressions read "note", "velocity" and "samplePosition".
*/
class NoteOnMessage : public gd_networking::MidiMessage
{
public:
    static constexpr const char* addressText = "/note-on";

    NoteOnMessage (const juce::MidiMessage& midi, int samplePosition);

    int getSamplePosition() const noexcept    { return samplePosition; }

    juce::Expression getSymbolValue (const juce::String& symbol) const override;

    /** Exactly 3 arguments, the first a complete MIDI message. A malformed "/note-on" is refused: it must
        never turn into a default note at full velocity.
    */
    static std::optional<NoteOnMessage> fromOSCMessage (const gd_networking::OSCMessage& message);

private:
    int samplePosition = 0;
};

} // namespace gd_touchfield
