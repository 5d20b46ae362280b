/*
 * Feeds one sampler engine from two roads: message handlers, set up once in the constructor, and
 * bare events handed over by the audio pipeline. Notes of both roads are queued with their sample
 * position, while macros and chokes that come as messages go to the engine directly.
 */
#include "EngineSoundSource.h"

#include "ChokeMessage.h"
#include "SetSamplerMacroMessage.h"

#include <gd_touchfield/NoteOffMessage.h>
#include <gd_touchfield/NoteOnMessage.h>

EngineSoundSource::EngineSoundSource (gd_touchfield::SystemicProcessor& o, NBSamplerEngine& e)
    : Actionable (o), engine (e)
{
    addHandler<SetSamplerMacroMessage> ([this] (const SetSamplerMacroMessage& message)
    {
        engine.handleSamplerMessage (message);
    });

    addHandler<gd_touchfield::NoteOnMessage> ([this] (const gd_touchfield::NoteOnMessage& message)
    {
        engine.queueNote (message.getMidiMessage(), message.getSamplePosition());
    });

    addHandler<ChokeMessage> ([this] (const ChokeMessage& message)
    {
        engine.handleSamplerMessage (message);
    });

    addHandler<gd_touchfield::NoteOffMessage> ([this] (const gd_touchfield::NoteOffMessage& message)
    {
        engine.queueNote (message.getMidiMessage(), message.getSamplePosition());
    });
}

bool EngineSoundSource::acceptMidiEvent (const juce::MidiMessage& event, int samplePosition)
{
    if (event.isController())
        return true;

    if (! event.isNoteOnOrOff())
        return false;

    // A full note store drops the note (the engine counts it): waiting or allocating here would stall
    // the audio thread
    engine.queueNoteWithoutAllocating (event, samplePosition);
    // True says that the event was a note, not that the engine had room for it.
    return true;
}

bool EngineSoundSource::acceptTimedAction (const juce::String& address, int samplePosition)
{
    // The address is compared first, so another action never reaches the engine; a choke that the
    // engine does not queue also gives false.
    return address == ChokeMessage::addressText && engine.queueChokeWithoutAllocating (samplePosition);
}
