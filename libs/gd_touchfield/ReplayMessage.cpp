/*
 * Carries a MIDI message inside an OSC message as one blob of its raw bytes, and reads it back; a
 * wrong address, no arguments or an unreadable blob gives an empty result, not an error.
 */
#include "ReplayMessage.h"

#include <gd_networking/MidiMessage.h>

namespace gd_touchfield
{

ReplayMessage::ReplayMessage (const juce::MidiMessage& midiToUse)
    : gd_networking::OSCMessage (juce::OSCAddressPattern (addressText)),
      midi (midiToUse)
{
    addBlob (juce::MemoryBlock (midi.getRawData(), (size_t) midi.getRawDataSize()));
}

std::optional<ReplayMessage> ReplayMessage::fromOSCMessage (const gd_networking::OSCMessage& message)
{
    if (! message.matchesAddress (addressText) || message.size() < 1)
        return {};

    const auto midi = gd_networking::MidiMessage::readMidiMessage (message, 0);

    if (! midi.has_value())
        return {};

    return ReplayMessage (*midi);
}

} // namespace gd_touchfield
