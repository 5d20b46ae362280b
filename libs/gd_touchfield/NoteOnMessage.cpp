/*
 * Packs a MIDI event and its sample offset into an OSC message and reads such a message back.
 */
#include "NoteOnMessage.h"

#include "NoteMessageFields.h"

namespace gd_touchfield
{

NoteOnMessage::NoteOnMessage (const juce::MidiMessage& midi, int samplePositionToUse)
    : gd_networking::MidiMessage (midi, 0),
      samplePosition (samplePositionToUse)
{
    setAddressPattern (juce::OSCAddressPattern (addressText));
    addInt32 (samplePosition);
}

juce::Expression NoteOnMessage::getSymbolValue (const juce::String& symbol) const
{
    // The test is for presence, not for non-zero: note 0 is answered here and never falls through
    // to the base class.
    if (const auto value = NoteMessageFields::noteSymbol (getMidiMessage(), samplePosition, symbol))
        return juce::Expression (*value);

    return gd_networking::MidiMessage::getSymbolValue (symbol);
}

std::optional<NoteOnMessage> NoteOnMessage::fromOSCMessage (const gd_networking::OSCMessage& message)
{
    const auto received = NoteMessageFields::read (message, addressText);

    if (! received.has_value())
        return {};

    // Built anew, so the result carries the plain address even when the received one was a pattern
    // matching it.
    return NoteOnMessage (received->midi, received->samplePosition);
}

} // namespace gd_touchfield
