#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace gd_touchfield
{

/** One MIDI stage of the processing graph.

    The gesture buffer carries what pad inputs produced (gesture notes, axis controllers, make-note notes);
    the output buffer carries the notes and controllers meant for sound sources. Both belong to the caller.
    process runs on the audio thread; prepare on the message thread while the graph is built.
*/
class MidiProcessor
{
public:
    virtual ~MidiProcessor() = default;

    virtual void process (juce::MidiBuffer& gestureBuffer,
                          juce::MidiBuffer& outputBuffer,
                          int numSamples,
                          juce::AudioPlayHead* playHead)
    {
        juce::ignoreUnused (gestureBuffer, outputBuffer, numSamples, playHead);
    }

    virtual void prepare (double sampleRate, int blockSize)
    {
        juce::ignoreUnused (sampleRate, blockSize);
    }

    /** Audio thread: true when a block that brings this stage no event would leave both buffers empty and change
        nothing of the stage: nothing is held for a later block and nothing waits from another thread. A block in
        which no event enters the graph and every stage is at rest is skipped. A stage that cannot tell says no.
    */
    virtual bool isAtRest() const noexcept      { return false; }
};

} // namespace gd_touchfield
