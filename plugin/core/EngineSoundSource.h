#pragma once

#include "NBSamplerEngine.h"

#include <gd_touchfield/Actionable.h>

/** The sampler engine of one instrument group as the session sees it: the sound source registered under the
    id of the group's SOUND_SOURCE node.

    "/note-on" and "/note-off" queue their event for the engine's voices; "/set-sampler-macro" and "/choke"
    go to the engine as they are. There is no "/controller" handler: controllers do nothing to a sampler.
    Notes and controllers from the pipeline of this instance arrive as bare events (acceptMidiEvent), which
    lands them in the engine's fixed note storage without a message being built on the audio thread; a
    "/choke" that a pad of this instance sends joins them there, on the sample of the pad's note
    (acceptTimedAction).

    Handlers are fixed at construction; the engine must outlive this object, and the owner unregisters it
    from the session before destroying it.
*/
class EngineSoundSource : public gd_touchfield::Actionable
{
public:
    EngineSoundSource (gd_touchfield::SystemicProcessor& owner, NBSamplerEngine& engine);

    /** Any thread: queues a note-on or note-off without allocating; a controller is taken and has no
        effect. False only for events that are neither.
    */
    bool acceptMidiEvent (const juce::MidiMessage& event, int samplePosition) override;

    /** Audio thread: a "/choke" sent by a pad of this instance chokes at the sample of the pad's note, as
        its notes play there. False for any other action.
    */
    bool acceptTimedAction (const juce::String& address, int samplePosition) override;

    NBSamplerEngine& getEngine() const noexcept     { return engine; }

private:
    NBSamplerEngine& engine;
};
