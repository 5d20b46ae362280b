#pragma once

#include <gd_networking/OSCMessage.h>

#include <juce_audio_basics/juce_audio_basics.h>

namespace gd_touchfield
{

/** "/replay": a note or controller that an instance played, told to the room so that widgets light up. */
class ReplayMessage : public gd_networking::OSCMessage
{
public:
    static constexpr const char* addressText = "/replay";

    explicit ReplayMessage (const juce::MidiMessage& midi);

    const juce::MidiMessage& getMidiMessage() const noexcept    { return midi; }

    /** Pattern match; at least 1 argument, a blob holding a complete MIDI message (time stamp 0). */
    static std::optional<ReplayMessage> fromOSCMessage (const gd_networking::OSCMessage& message);

private:
    juce::MidiMessage midi;
};

} // namespace gd_touchfield
