#pragma once

#include <gd_networking/MidiMessage.h>

namespace gd_touchfield
{

/** "/note-off": the end of a note between pipeline nodes and sound sources. Expressions read "note",
    "velocity" and "samplePosition".
*/
class NoteOffMessage : public gd_networking::MidiMessage
{
public:
    static constexpr const char* addressText = "/note-off";

    NoteOffMessage (const juce::MidiMessage& midi, int samplePosition);

    int getSamplePosition() const noexcept    { return samplePosition; }

    juce::Expression getSymbolValue (const juce::String& symbol) const override;

    /** Exactly 3 arguments, the first a complete MIDI message; anything else is refused. */
    static std::optional<NoteOffMessage> fromOSCMessage (const gd_networking::OSCMessage& message);

private:
    int samplePosition = 0;
};

} // namespace gd_touchfield
