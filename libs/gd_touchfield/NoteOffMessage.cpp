/*
 * Builds and parses a MIDI message that carries its sample position as an extra last argument.
 */
#include "NoteOffMessage.h"

#include "NoteMessageFields.h"

namespace gd_touchfield
{

NoteOffMessage::NoteOffMessage (const juce::MidiMessage& midi, int samplePositionToUse)
    : gd_networking::MidiMessage (midi, 0),
      samplePosition (samplePositionToUse)
{
    setAddressPattern (juce::OSCAddressPattern (addressText));
    // Has to follow the base class's arguments: NoteMessageFields::read expects exactly 3 and
    // takes the position from index 2.
    addInt32 (samplePosition);
}

juce::Expression NoteOffMessage::getSymbolValue (const juce::String& symbol) const
{
    // A value of 0 still counts as found, so only names that noteSymbol does not know reach the
    // base class.
    if (const auto value = NoteMessageFields::noteSymbol (getMidiMessage(), samplePosition, symbol))
        return juce::Expression (*value);

    return gd_networking::MidiMessage::getSymbolValue (symbol);
}

std::optional<NoteOffMessage> NoteOffMessage::fromOSCMessage (const gd_networking::OSCMessage& message)
{
    const auto received = NoteMessageFields::read (message, addressText);

    if (! received.has_value())
        return {};

    return NoteOffMessage (received->midi, received->samplePosition);
}

} // namespace gd_touchfield
