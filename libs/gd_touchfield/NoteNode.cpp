#include "NoteNode.h"

#include "LeadingInteger.h"
#include "MakeNoteMessage.h"
#include "NoteOffMessage.h"
#include "NoteOnMessage.h"
#include "SetAttributeMessage.h"
#include "SystemicProcessor.h"
#include "TouchFieldIds.h"

namespace gd_touchfield
{

namespace
{
    bool isNoteOnEvent (const juce::uint8* d, int n) noexcept    { return n >= 3 && (d[0] & 0xF0) == 0x90 && d[2] != 0; }
    bool isNoteOffEvent (const juce::uint8* d, int n) noexcept   { return n >= 3 && ((d[0] & 0xF0) == 0x80 || ((d[0] & 0xF0) == 0x90 && d[2] == 0)); }

    // A channel outside 1..16 from the map plays on the nearest one
    int channelBitsOf (int channel) noexcept     { return juce::jlimit (1, 16, channel) - 1; }

    // A note above 127 from the map plays the highest one, as velocity and channel take the nearest value: cut
    // to seven bits it would sound another note. Below 0 the node keeps the event's note.
    int mapNoteOf (int note) noexcept            { return juce::jmin (127, note); }
}

NoteNode::NoteNode (SystemicProcessor& o, const juce::ValueTree& mapNode, std::optional<int> gesture)
    : PipelineNode (o),
      gestureNote (gesture),
      note (mapNoteOf (readMapInt (mapNode[TouchFieldIds::note], -1))),
      velocity (readMapInt (mapNode[TouchFieldIds::velocity], -1)),
      channel (readMapInt (mapNode[TouchFieldIds::channel], 1)),
      actionQueue (actionQueueCapacity)
{
    addHandler<NoteOnMessage> ([this] (const NoteOnMessage& m) { queueAction (m.getMidiMessage(), m.getSamplePosition()); });
    addHandler<NoteOffMessage> ([this] (const NoteOffMessage& m) { queueAction (m.getMidiMessage(), m.getSamplePosition()); });

    addHandler<MakeNoteMessage> ([this] (const MakeNoteMessage& m)
    {
        scheduler.push ({ m.getVelocity(), m.getSamplePosition(), m.getDurationMs() });
    });

    addHandler<SetAttributeMessage> ([this] (const SetAttributeMessage& m)
    {
        const auto value = readLeadingInt (m.getValue());

        if (m.getAttribute() == "note")             note = mapNoteOf (value);
        else if (m.getAttribute() == "velocity")    velocity = value;
        else if (m.getAttribute() == "channel")     channel = value;
    });

    addOutput (NoteOnMessage::addressText);
    addOutput (NoteOffMessage::addressText);

    for (const auto& child : mapNode)
        if (child.hasType (TouchFieldIds::SEND))
            addSend (child);
}

void NoteNode::takeOver (PipelineNode& replaced)
{
    auto* old = dynamic_cast<NoteNode*> (&replaced);

    if (old == nullptr)
        return;

    // The note-off of a note held through the edit ends the note that sounds, whatever the NOTE says now
    played = old->played;

    QueuedEvent queued;

    while (old->actionQueue.try_dequeue (queued))
        actionQueue.enqueue (queued);

    for (size_t number = 0; number < noteOffsDropped.size(); ++number)
    {
        if (old->noteOffsDropped[number].exchange (false))
        {
            noteOffsDropped[number].store (true);
            anyNoteOffDropped.store (true);
        }
    }

    scheduler.takeOver (old->scheduler);
}

void NoteNode::markOwedNotes (std::bitset<16 * 128>& notes) const
{
    for (const auto& keys : played)
        for (int i = 0; i < keys.count; ++i)
            notes.set ((size_t) keys.keys[(size_t) i]);

    scheduler.markOwedNotes (notes);
}

bool NoteNode::acceptMidiEvent (const juce::MidiMessage& event, int samplePosition)
{
    // "/note-on" and "/note-off" as bare events, as their handlers take them; anything else as a message
    if (! event.isNoteOnOrOff())
        return false;

    queueAction (event, samplePosition);
    return true;
}

void NoteNode::queueAction (const juce::MidiMessage& event, int samplePosition)
{
    const auto numBytes = event.getRawDataSize();

    if (numBytes <= 0 || numBytes > 3)
        return;

    const auto waitingLimit = (size_t) maxWaitingActions * (isNoteOffEvent (event.getRawData(), numBytes) ? 2 : 1);

    if (actionQueue.size_approx() >= waitingLimit)
    {
        dropAction (event.getRawData(), numBytes);
        return;
    }

    QueuedEvent queued;
    std::copy (event.getRawData(), event.getRawData() + numBytes, queued.bytes);
    queued.numBytes = numBytes;
    queued.samplePosition = samplePosition;

    // On the graph's thread only into the storage the queue was made with: beyond it the action is dropped
    const auto taken = SystemicProcessor::isRunningTheGraph() ? actionQueue.try_enqueue (graphProducer, queued)
                                                              : actionQueue.enqueue (queued);

    if (! taken)
        dropAction (queued.bytes, numBytes);
}

void NoteNode::dropAction (const juce::uint8* bytes, int numBytes) noexcept
{
    droppedActions.fetch_add (1);

    // A lost note-off would leave its note sounding for good
    if (isNoteOffEvent (bytes, numBytes))
    {
        noteOffsDropped[(size_t) (bytes[1] & 0x7F)].store (true);
        anyNoteOffDropped.store (true);
    }
}

void NoteNode::endNotesOfDroppedNoteOffs (juce::MidiBuffer& outputBuffer, int samplePosition, int budget) noexcept
{
    int added = 0;

    for (size_t number = 0; number < noteOffsDropped.size(); ++number)
    {
        if (! noteOffsDropped[number].exchange (false))
            continue;

        auto& keys = played[number];

        for (; keys.count > 0 && added < budget; ++added)
        {
            const auto key = keys.keys[(size_t) --keys.count];
            const juce::uint8 noteOff[] = { (juce::uint8) (0x80 | (key >> 7)), (juce::uint8) (key & 0x7F), 0 };
            outputBuffer.addEvent (noteOff, 3, samplePosition);
        }

        // The block's share is spent: the rest end in the next block
        if (keys.count > 0)
        {
            noteOffsDropped[number].store (true);
            anyNoteOffDropped.store (true);
            break;
        }
    }
}

juce::MidiMessage NoteNode::transform (const juce::MidiMessage& event)
{
    auto bytes = std::array<juce::uint8, 3> {};
    const auto numBytes = juce::jmin (3, event.getRawDataSize());
    std::copy (event.getRawData(), event.getRawData() + numBytes, bytes.begin());

    if (numBytes == 0 || bytes[0] >= 0xF0)
        return event;

    const auto kind = bytes[0] & 0xF0;
    const auto takesNoteNumber = kind == 0x80 || kind == 0x90 || kind == 0xA0;
    const auto mapNote = note.load();
    auto& playedHere = played[(size_t) (bytes[1] & 0x7F)];
    int noteNumber = mapNote >= 0 ? mapNote : bytes[1];
    int channelBits = channelBitsOf (channel.load());

    if (isNoteOnEvent (bytes.data(), numBytes))
    {
        const auto mapVelocity = velocity.load();

        if (mapVelocity >= 0)
            bytes[2] = (juce::uint8) MakeNoteScheduler::toMidiVelocity (mapVelocity);

        if (playedHere.count == PlayedKeys::capacity)
        {
            std::move (playedHere.keys.begin() + 1, playedHere.keys.end(), playedHere.keys.begin());
            --playedHere.count;
        }

        playedHere.keys[(size_t) playedHere.count++] = (juce::int16) (channelBits * 128 + (noteNumber & 0x7F));
    }
    else if (isNoteOffEvent (bytes.data(), numBytes) && playedHere.count > 0)
    {
        // Each note-off ends what its own note-on played: with notes held side by side, the one played last
        // is not the one to end
        const auto key = playedHere.keys[(size_t) --playedHere.count];
        noteNumber = key & 0x7F;
        channelBits = key >> 7;
    }

    if (takesNoteNumber && numBytes >= 2)
        bytes[1] = (juce::uint8) (noteNumber & 0x7F);

    bytes[0] = (juce::uint8) (kind | channelBits);
    return juce::MidiMessage (bytes.data(), numBytes, event.getTimeStamp());
}

void NoteNode::prepare (double sampleRate, int)
{
    scheduler.prepare (sampleRate);
}

bool NoteNode::isAtRest() const noexcept
{
    return actionQueue.size_approx() == 0 && ! anyNoteOffDropped.load() && scheduler.isAtRest();
}

void NoteNode::process (juce::MidiBuffer& gestureBuffer, juce::MidiBuffer& outputBuffer, int numSamples, juce::AudioPlayHead*)
{
    QueuedEvent queued;
    const auto lastSample = juce::jmax (0, numSamples - 1);

    // Actions play in the order they came, never before one taken earlier in this block: the positions are
    // the senders' own, and a note-off that overtook its note-on would end nothing and leave the note on
    int floor = 0;
    int taken = 0;

    for (; taken < maxActionsPerBlock && actionQueue.try_dequeue (queued); ++taken)
    {
        const auto transformed = transform (juce::MidiMessage (queued.bytes, queued.numBytes));
        floor = juce::jlimit (floor, lastSample, queued.samplePosition);
        outputBuffer.addEvent (transformed, floor);
    }

    // The queue has drained, so what waited ahead of a dropped note-off has played: its note ends now
    if (taken < maxActionsPerBlock && anyNoteOffDropped.exchange (false))
        endNotesOfDroppedNoteOffs (outputBuffer, floor, maxActionsPerBlock - taken);

    const auto mapNote = note.load();
    std::optional<MakeNoteScheduler::NoteChoice> choice;

    if (mapNote >= 0)
        choice = MakeNoteScheduler::NoteChoice { mapNote, velocity.load(), channelBitsOf (channel.load()) };
    else if (gestureNote.has_value())
        choice = MakeNoteScheduler::NoteChoice { *gestureNote, velocity.load(), channelBitsOf (channel.load()) };

    scheduler.run (outputBuffer, numSamples, choice);

    if (! gestureNote.has_value())
        return;

    for (const auto event : gestureBuffer)
    {
        const auto isOn = isNoteOnEvent (event.data, event.numBytes);

        if (! isOn && ! isNoteOffEvent (event.data, event.numBytes))
            continue;

        if (event.data[1] != *gestureNote)
            continue;

        const auto transformed = transform (event.getMessage());

        // Straight from the event: building the message would allocate on the audio thread
        emitMidiEvent (isOn ? NoteOnMessage::addressText : NoteOffMessage::addressText,
                       transformed.getRawData(), transformed.getRawDataSize(), event.samplePosition);

        outputBuffer.addEvent (transformed, event.samplePosition);
    }
}

} // namespace gd_touchfield
