#pragma once

#include <gd_networking/MidiMessage.h>

#include <optional>

namespace gd_touchfield
{

/** What the note and controller messages share: the MIDI bytes read without going past their end, and the
    reading of a received note message.
*/
namespace NoteMessageFields
{
    /** Byte i of the MIDI message, 0 when it has fewer bytes. */
    inline int midiByte (const juce::MidiMessage& midi, int index) noexcept
    {
        return index < midi.getRawDataSize() ? (int) midi.getRawData()[index] : 0;
    }

    /** "note", "velocity" and "samplePosition" of a note message; empty for other names. */
    inline std::optional<double> noteSymbol (const juce::MidiMessage& midi, int samplePosition, const juce::String& symbol)
    {
        if (symbol == "note")
            return midiByte (midi, 1);

        if (symbol == "velocity")
        {
            const auto kind = midiByte (midi, 0) >> 4;
            return (kind == 0x8 || kind == 0x9) ? midiByte (midi, 2) : 0;
        }

        if (symbol == "samplePosition")
            return samplePosition;

        return {};
    }

    struct Received
    {
        juce::MidiMessage midi;
        int samplePosition = 0;
    };

    /** Pattern match of the address, exactly 3 arguments, a complete MIDI message in the first. */
    inline std::optional<Received> read (const gd_networking::OSCMessage& message, const char* address)
    {
        constexpr int noteArgumentCount = 3;

        if (! message.matchesAddress (address) || message.size() != noteArgumentCount)
            return {};

        const auto midi = gd_networking::MidiMessage::readMidiMessage (message, 0);

        if (! midi.has_value())
            return {};

        return Received { *midi, message.getIntOrZero (2) };
    }
}

} // namespace gd_touchfield
