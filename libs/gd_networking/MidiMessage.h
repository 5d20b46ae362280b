#pragma once

#include "OSCMessage.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace gd_networking
{

/** "/midi": one MIDI message and the sender's clock (milliseconds since 1970) at the event, which the
    receiver's jitter scheduling reads. The juce::MidiMessage time stamp never travels.

    Only complete messages are taken from the wire: a channel message of exactly the length its status
    asks for, or SysEx from F0 to F7. Anything else would make later readers of the second and third
    byte (deadlines, held notes, re-channelling) read bytes that are not there.
*/
class MidiMessage : public OSCMessage
{
public:
    static constexpr const char* addressText = "/midi";

    /** The longest SysEx taken from the wire, F0 and F7 included. Receivers hold a message of at most this
        many bytes inline, so a longer one could reach nobody; it is refused like a malformed one.
    */
    static constexpr size_t maxSysExBytes = 32;

    /** The farthest from 1970 that a receiver takes a sender time to lie, either way: about 35,000 years. */
    static constexpr juce::int64 maxSenderTimeMs = (juce::int64) 1 << 50;

    /** A sender time as a receiver works with it. A reading beyond maxSenderTimeMs, which no clock gives but a
        peer can send, is taken as that far, so that readings can be subtracted and scaled to samples without
        leaving what a 64-bit count holds.
    */
    static juce::int64 boundedSenderTime (juce::int64 senderTime) noexcept
    {
        return juce::jlimit (-maxSenderTimeMs, maxSenderTimeMs, senderTime);
    }

    MidiMessage (const juce::MidiMessage& midi, juce::int64 senderTime);

    const juce::MidiMessage& getMidiMessage() const noexcept    { return midi; }
    juce::int64 getSenderTime() const noexcept                   { return senderTime; }

    /** At least 1 argument, a blob holding a complete MIDI message; a second argument, when present, must
        be a blob of at least 8 bytes (the sender time; 0 without it).
    */
    static std::optional<MidiMessage> fromOSCMessage (const OSCMessage& message);

    //==============================================================================
    /** A channel message (80..EF) of exactly its length with data bytes below 80, or F0, data bytes below
        80, F7, at most maxSysExBytes long. System common and real-time messages are not carried by this
        protocol.
    */
    static bool isCompleteMidiMessage (const void* data, size_t numBytes) noexcept;

    /** The MIDI message held by a blob argument, time stamp 0; empty when it is not complete. */
    static std::optional<juce::MidiMessage> readMidiMessage (const OSCMessage& message, int argumentIndex);

private:
    juce::MidiMessage midi;
    juce::int64 senderTime = 0;
};

} // namespace gd_networking
