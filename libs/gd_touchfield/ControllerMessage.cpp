/*
 * Wraps a MIDI controller event as an OSC message with its sample offset, and looks up by name the
 * values that expressions may read.
 */
#include "ControllerMessage.h"

#include "NoteMessageFields.h"

namespace gd_touchfield
{

ControllerMessage::ControllerMessage (const juce::MidiMessage& midi, int samplePositionToUse)
    : ControllerMessage (midi, samplePositionToUse, addressText)
{
}

ControllerMessage::ControllerMessage (const juce::MidiMessage& midi, int samplePositionToUse, const char* address)
    : gd_networking::MidiMessage (midi, 0),
      samplePosition (samplePositionToUse)
{
    // Replaces the address set by the base class; the sample offset follows the arguments already
    // there.
    setAddressPattern (juce::OSCAddressPattern (address));
    addInt32 (samplePosition);
}

std::optional<double> ControllerMessage::controllerSymbol (const juce::String& symbol) const
{
    if (symbol == "ccValue")
        return NoteMessageFields::midiByte (getMidiMessage(), 2);

    if (symbol == "ccNumber")
        return NoteMessageFields::midiByte (getMidiMessage(), 1);

    if (symbol == "samplePosition")
        return samplePosition;

    // Empty means an unknown symbol, which lets CcyMessage fall back to its base class.
    return {};
}

} // namespace gd_touchfield
