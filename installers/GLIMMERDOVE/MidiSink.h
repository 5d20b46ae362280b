#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Where the bridge writes the MIDI it plays for the DAW. */
class MidiSink
{
public:
    virtual ~MidiSink() = default;

    /** Writes one message's raw bytes as they are. Called from one thread, the jitter buffer's timer. */
    virtual void send (const juce::MidiMessage& message) = 0;
};
