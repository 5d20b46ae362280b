#include "Actionable.h"

#include "CcxMessage.h"
#include "CcyMessage.h"
#include "ControllerMessage.h"
#include "LeadingInteger.h"
#include "MakeNoteMessage.h"
#include "NoteOffMessage.h"
#include "NoteOnMessage.h"
#include "SoundSourceNode.h"
#include "SystemicProcessor.h"

#include <cstring>
#include <typeinfo>

namespace gd_touchfield
{

namespace
{
    const juce::String forwardAddress ("/@forward");

    // The note and controller messages carry their MIDI event, the sender time (always 0 here) and the
    // sample position
    constexpr int preparedEventBytes = 3;
    constexpr size_t senderTimeBytes = 8;

    // Expression results come from map data: anything outside int32 saturates instead of being undefined
    juce::int32 truncateToInt32 (double value)
    {
        if (std::isnan (value))
            return 0;

        return (juce::int32) juce::jlimit ((double) std::numeric_limits<juce::int32>::min(),
                                           (double) std::numeric_limits<juce::int32>::max(),
                                           std::trunc (value));
    }

    /** The fields that the message class emitted under an address offers to expressions. */
    std::optional<SendExpression::Fields> fieldsOfAddress (const juce::String& address)
    {
        if (address == NoteOnMessage::addressText || address == NoteOffMessage::addressText)
            return SendExpression::Fields::note;

        if (address == CcxMessage::addressText || address == CcyMessage::addressText)
            return SendExpression::Fields::controller;

        if (address == ControllerMessage::addressText)
            return SendExpression::Fields::none;

        return {};
    }

    /** The event a note or controller message of the pipeline carries, read in place. */
    std::optional<SendExpression::Event> eventOfMessage (const gd_networking::OSCMessage& message) noexcept
    {
        const juce::MidiMessage* midi = nullptr;
        SendExpression::Event event;

        // The axis forms first: they are controller messages too
        if (const auto* ccx = dynamic_cast<const CcxMessage*> (&message))
        {
            midi = &ccx->getMidiMessage();
            event = { SendExpression::Fields::controller, nullptr, 0, ccx->getSamplePosition() };
        }
        else if (const auto* ccy = dynamic_cast<const CcyMessage*> (&message))
        {
            midi = &ccy->getMidiMessage();
            event = { SendExpression::Fields::controller, nullptr, 0, ccy->getSamplePosition() };
        }
        else if (const auto* controller = dynamic_cast<const ControllerMessage*> (&message))
        {
            midi = &controller->getMidiMessage();
            event = { SendExpression::Fields::none, nullptr, 0, controller->getSamplePosition() };
        }
        else if (const auto* noteOn = dynamic_cast<const NoteOnMessage*> (&message))
        {
            midi = &noteOn->getMidiMessage();
            event = { SendExpression::Fields::note, nullptr, 0, noteOn->getSamplePosition() };
        }
        else if (const auto* noteOff = dynamic_cast<const NoteOffMessage*> (&message))
        {
            midi = &noteOff->getMidiMessage();
            event = { SendExpression::Fields::note, nullptr, 0, noteOff->getSamplePosition() };
        }

        if (midi == nullptr)
            return {};

        event.bytes = midi->getRawData();
        event.numBytes = midi->getRawDataSize();
        return event;
    }

    struct MidiEvent
    {
        juce::MidiMessage midi;
        int samplePosition = 0;
    };

    /** A note or controller message whose event stands for exactly its address, read without allocating
        (an event of up to 8 bytes stays inside the MIDI message); what a node or sound source may take as a
        bare event.
    */
    std::optional<MidiEvent> readMidiEventInPlace (const gd_networking::OSCMessage& message, const juce::String& address) noexcept
    {
        constexpr int noteArgumentCount = 3;
        constexpr size_t inlineMidiBytes = 8;

        if (message.size() != noteArgumentCount || ! message[0].isBlob())
            return {};

        const auto& blob = message[0].getBlob();

        if (blob.getSize() == 0 || blob.getSize() > inlineMidiBytes
            || ! gd_networking::MidiMessage::isCompleteMidiMessage (blob.getData(), blob.getSize()))
            return {};

        const auto* bytes = static_cast<const juce::uint8*> (blob.getData());
        const auto* standsFor = SoundSourceNode::addressFor (bytes, (int) blob.getSize());

        if (standsFor == nullptr || address != standsFor)
            return {};

        return MidiEvent { juce::MidiMessage (bytes, (int) blob.getSize()), message.getIntOrZero (2) };
    }
}

//==============================================================================
/** One installed SEND: what it was read from, and the message it sends, prepared once (message thread) and
    refilled in place for every event that the node emits as a MIDI event.
*/
struct Actionable::PreparedSend
{
    struct ExpressionSlot
    {
        int argumentIndex = 0;
        char type = 'i';
        juce::Expression expression;                // for messages that are not MIDI events
        std::optional<SendExpression> compiled;     // for MIDI events, on the audio thread
    };

    Destination destination;
    juce::String destinationText;
    std::shared_ptr<const gd_networking::OSCMessage> messageTemplate;
    bool forwards = false;
    std::vector<ExpressionSlot> slots;

    // Null when this send's messages cannot be prepared (a forward of a trigger that is no MIDI event)
    std::unique_ptr<gd_networking::OSCMessage> prepared;
    juce::String preparedAddress;                   // the prepared message's
    MakeNoteMessage* preparedMakeNote = nullptr;    // prepared, when it is a "/make-note"
    int firstIncomingArgument = 0;                  // of a prepared forward
};

//==============================================================================
Actionable::Actionable (SystemicProcessor& o)
    : owner (o)
{
}

Actionable::~Actionable() = default;

void Actionable::handleAction (const gd_networking::OSCMessage& message)
{
    handleAction (message, message.getAddressText());
}

void Actionable::handleAction (const gd_networking::OSCMessage& message, const juce::String& address)
{
    const auto handler = handlers.find (address);

    if (handler != handlers.end())
        handler->second (message);
}

bool Actionable::acceptMidiEvent (const juce::MidiMessage&, int)
{
    return false;
}

bool Actionable::acceptTimedAction (const juce::String&, int)
{
    return false;
}

void Actionable::addHandlerFor (const juce::String& address, Handler handler)
{
    handlers.emplace (address, std::move (handler));
}

bool Actionable::hasHandlerFor (const juce::String& address) const
{
    return handlers.find (address) != handlers.end();
}

void Actionable::addOutput (const juce::String& address)
{
    outputs.insert (address);
}

bool Actionable::hasOutput (const juce::String& address) const
{
    return outputs.find (address) != outputs.end();
}

bool Actionable::hasSendsFor (const juce::String& address) const
{
    return sends.find (address) != sends.end();
}

bool Actionable::hasSendsFor (const char* address) const noexcept
{
    // A node has a send list for at most a few addresses
    for (const auto& entry : sends)
        if (entry.first == address)
            return true;

    return false;
}

//==============================================================================
std::optional<gd_networking::OSCMessage> Actionable::makeSendMessage (const juce::ValueTree& sendNode)
{
    static const juce::Identifier messageProperty ("message"), typeProperty ("type"), valueProperty ("value");
    static const juce::Identifier argType ("ARG");

    auto message = gd_networking::OSCMessage::create ("/" + sendNode.getProperty (messageProperty).toString());

    if (! message.has_value())
        return std::nullopt;

    for (const auto& child : sendNode)
    {
        if (! child.hasType (argType))
            continue;

        const auto type = child.getProperty (typeProperty).toString();
        const auto value = child.getProperty (valueProperty).toString();

        if (value.startsWithChar ('@'))
        {
            if (type == "i")        message->addString ("@i" + value.substring (1));
            else if (type == "f")   message->addString ("@f" + value.substring (1));
            continue;
        }

        if (type == "i")        message->addInt32 (readLeadingInt (value));
        else if (type == "f")   message->addFloat32 (value.getFloatValue());
        else if (type == "s")   message->addString (value);
    }

    return message;
}

void Actionable::addSoundSourcesSentTo (std::set<SoundSourceAddress>& reached) const
{
    for (const auto& [address, installed] : sends)
        for (const auto& send : installed)
            if (send->destination.kind == Destination::Kind::soundSource)
                reached.insert ({ send->destination.pluginId, send->destination.soundSourceId });
}

void Actionable::addSend (const juce::ValueTree& sendNode)
{
    static const juce::Identifier onProperty ("on"), destinationProperty ("destination");

    const auto on = sendNode.getProperty (onProperty).toString();
    const auto destinationText = sendNode.getProperty (destinationProperty).toString();
    const auto destination = parseDestination (destinationText);

    if (! destination.has_value())
        return;

    const auto trigger = "/" + on;

    if (! hasOutput (trigger))
        return;

    auto made = makeSendMessage (sendNode);

    if (! made.has_value())
        return;

    auto send = std::make_unique<PreparedSend>();
    send->destination = *destination;
    send->destinationText = destinationText;
    send->messageTemplate = std::make_shared<const gd_networking::OSCMessage> (std::move (*made));
    send->forwards = send->messageTemplate->getAddressText() == forwardAddress;

    const auto& messageTemplate = *send->messageTemplate;
    const auto fields = fieldsOfAddress (trigger);

    if (send->forwards)
    {
        // The emitted message follows the template's arguments: its event, its sender time and its position
        if (fields.has_value())
        {
            send->prepared = std::make_unique<gd_networking::OSCMessage> (juce::OSCAddressPattern (trigger));

            for (const auto& argument : messageTemplate)
                send->prepared->addArgument (argument);

            send->preparedAddress = trigger;
            send->firstIncomingArgument = send->prepared->size();
            send->prepared->addBlob (juce::MemoryBlock ((size_t) preparedEventBytes, true));
            send->prepared->addBlob (juce::MemoryBlock (senderTimeBytes, true));
            send->prepared->addInt32 (0);
        }
    }
    else
    {
        for (int i = 0; i < messageTemplate.size(); ++i)
        {
            const auto& argument = messageTemplate[i];

            if (! argument.isString() || ! argument.getString().startsWithChar ('@'))
                continue;

            const auto text = argument.getString();
            juce::String parseError;
            juce::Expression expression (text.substring (2), parseError);

            // Left as the text it was built as when it does not compile
            if (parseError.isNotEmpty())
                continue;

            send->slots.push_back ({ i, (char) text[1], expression, SendExpression::compile (text.substring (2)) });
        }

        // The slots' arguments become numbers of their type once, so that refilling them never changes a type
        gd_networking::OSCMessage prepared (messageTemplate);

        for (const auto& slot : send->slots)
        {
            auto* argument = prepared.begin() + slot.argumentIndex;

            if (slot.type == 'i')
                *argument = juce::OSCArgument ((juce::int32) 0);
            else if (slot.type == 'f')
                *argument = juce::OSCArgument (0.0f);
        }

        send->preparedAddress = prepared.getAddressText();

        if (send->preparedAddress == MakeNoteMessage::addressText)
        {
            auto makeNote = std::make_unique<MakeNoteMessage> (prepared);
            send->preparedMakeNote = makeNote.get();
            send->prepared = std::move (makeNote);
        }
        else
        {
            send->prepared = std::make_unique<gd_networking::OSCMessage> (std::move (prepared));
        }
    }

    sends[trigger].push_back (std::move (send));
}

void Actionable::runBuilt (PreparedSend& send, const gd_networking::OSCMessage& incoming)
{
    std::optional<gd_networking::OSCMessage> outgoing;

    if (send.forwards)
    {
        outgoing.emplace (incoming.getAddressPattern());

        for (const auto& argument : *send.messageTemplate)
            outgoing->addArgument (argument);

        for (const auto& argument : incoming)
            outgoing->addArgument (argument);
    }
    else
    {
        outgoing.emplace (*send.messageTemplate);

        for (const auto& slot : send.slots)
        {
            juce::String evaluationError;
            auto value = slot.expression.evaluate (incoming, evaluationError);

            if (evaluationError.isNotEmpty())
                value = 0.0;

            auto* argument = outgoing->begin() + slot.argumentIndex;

            if (slot.type == 'i')
                *argument = juce::OSCArgument (truncateToInt32 (value));
            else if (slot.type == 'f')
                *argument = juce::OSCArgument ((float) value);
        }
    }

    const auto address = outgoing->getAddressText();
    owner.logAction (this, send.destinationText, address, *outgoing);
    deliver (send.destination, *outgoing, address);
}

void Actionable::runSend (PreparedSend& send, const gd_networking::OSCMessage* incoming, const SendExpression::Event* event)
{
    const auto canRefill = event != nullptr && send.prepared != nullptr
                           && (! send.forwards || event->numBytes == preparedEventBytes);

    if (! canRefill)
    {
        // emitMidiEvent builds the message before it comes to this
        if (incoming != nullptr)
            runBuilt (send, *incoming);

        return;
    }

    auto& outgoing = *send.prepared;

    if (send.forwards)
    {
        // Same sizes and types as prepared: the bytes are written where they are. The framework shows a blob
        // only as const; the prepared message is ours and not const, so writing into its blob is sound.
        auto* arguments = outgoing.begin() + send.firstIncomingArgument;
        auto& eventBlob = const_cast<juce::MemoryBlock&> (arguments[0].getBlob());
        std::memcpy (eventBlob.getData(), event->bytes, (size_t) preparedEventBytes);
        arguments[2] = juce::OSCArgument ((juce::int32) event->samplePosition);
    }
    else
    {
        for (const auto& slot : send.slots)
        {
            // A failed evaluation gives 0, as it does for a message
            const auto value = slot.compiled.has_value() ? slot.compiled->evaluate (*event).value_or (0.0) : 0.0;
            auto* argument = outgoing.begin() + slot.argumentIndex;

            if (slot.type == 'i')
                *argument = juce::OSCArgument (truncateToInt32 (value));
            else if (slot.type == 'f')
                *argument = juce::OSCArgument ((float) value);
        }

        if (send.preparedMakeNote != nullptr)
            send.preparedMakeNote->readArgumentsAgain();
    }

    owner.logAction (this, send.destinationText, send.preparedAddress, outgoing);
    deliver (send.destination, outgoing, send.preparedAddress, event->samplePosition);
}

void Actionable::emit (const gd_networking::OSCMessage& message)
{
    const auto found = sends.find (message.getAddressText());

    if (found == sends.end())
        return;

    const auto event = eventOfMessage (message);

    for (auto& send : found->second)
        runSend (*send, &message, event.has_value() ? &*event : nullptr);
}

void Actionable::emitMidiEvent (const char* address, const juce::uint8* bytes, int numBytes, int samplePosition)
{
    for (auto& [trigger, list] : sends)
    {
        if (trigger != address)
            continue;

        const auto fields = fieldsOfAddress (trigger);

        if (! fields.has_value())
            return;

        // The prepared messages hold a 3-byte event; any other size is sent in a message built for it
        if (numBytes != preparedEventBytes)
        {
            emitBuilt (address, bytes, numBytes, samplePosition);
            return;
        }

        const SendExpression::Event event { *fields, bytes, numBytes, samplePosition };

        for (auto& send : list)
            runSend (*send, nullptr, &event);

        return;
    }
}

void Actionable::emitBuilt (const char* address, const juce::uint8* bytes, int numBytes, int samplePosition)
{
    // Only an event of another size than the prepared one comes here; the message is built for it
    const juce::MidiMessage midi (bytes, numBytes);

    if (std::strcmp (address, NoteOnMessage::addressText) == 0)         emit (NoteOnMessage (midi, samplePosition));
    else if (std::strcmp (address, NoteOffMessage::addressText) == 0)   emit (NoteOffMessage (midi, samplePosition));
    else if (std::strcmp (address, CcxMessage::addressText) == 0)       emit (CcxMessage (midi, samplePosition));
    else if (std::strcmp (address, CcyMessage::addressText) == 0)       emit (CcyMessage (midi, samplePosition));
    else if (std::strcmp (address, ControllerMessage::addressText) == 0) emit (ControllerMessage (midi, samplePosition));
}

//==============================================================================
namespace
{
    /** A node of this instance takes a note or controller event as it is when it can. Any other action that
        its handler would have to read again (which allocates) leaves the graph's thread: the outbox thread
        hands it over.
    */
    void handOver (SystemicProcessor& owner, Actionable& target, const gd_networking::OSCMessage& message,
                   const juce::String& address, Outbox::Kind kind, int first, int second)
    {
        if (const auto event = readMidiEventInPlace (message, address))
            if (target.acceptMidiEvent (event->midi, event->samplePosition))
                return;

        if (! SystemicProcessor::isRunningTheGraph() || target.takesPreparedMessages (address))
        {
            target.handleAction (message, address);
            return;
        }

        Outbox::Record record;
        record.kind = kind;
        record.first = first;
        record.second = second;
        owner.queueWrappedAction (record, address, message);
    }
}

void Actionable::deliver (const Destination& destination, const gd_networking::OSCMessage& message)
{
    deliver (destination, message, message.getAddressText());
}

void Actionable::deliver (const Destination& destination, const gd_networking::OSCMessage& message, const juce::String& address,
                          std::optional<int> samplePosition)
{
    const auto ownPluginId = owner.getPluginId();
    const auto local = destination.pluginId == -1 || destination.pluginId == ownPluginId;

    // Another instance's target: the message is wrapped for it on the outbox thread
    const auto queueWrapped = [&] (Outbox::Kind kind, int first, int second)
    {
        if (const auto peer = owner.findPeerOfPlugin (destination.pluginId))
        {
            Outbox::Record record;
            record.kind = kind;
            record.target = *peer;
            record.first = first;
            record.second = second;
            owner.queueWrappedAction (record, address, message, destination.soundSourceId);
        }
    };

    switch (destination.kind)
    {
        case Destination::Kind::pipeline:
            if (! local)
                queueWrapped (Outbox::Kind::pipelineAction, destination.pipelineId, destination.nodeIndex);
            else if (auto* pipeline = owner.findPipeline (destination.pipelineId))
                if (auto* node = pipeline->getNode (destination.nodeIndex))
                    handOver (owner, *node, message, address, Outbox::Kind::localPipelineAction, destination.pipelineId, destination.nodeIndex);
            break;

        case Destination::Kind::group:
            if (! local)
                queueWrapped (Outbox::Kind::groupAction, destination.groupId, 0);
            else if (auto* group = owner.findGroupNode (destination.groupId))
                handOver (owner, *group, message, address, Outbox::Kind::localGroupAction, destination.groupId, 0);
            break;

        case Destination::Kind::widget:
            // Widget actions never leave this instance: they are ours to show, and a widget takes them
            // from nobody else
            owner.queueWidgetAction (destination.pluginId == -1 ? ownPluginId : destination.pluginId,
                                     destination.widgetId, address, message);
            break;

        case Destination::Kind::soundSource:
            if (! local)
            {
                // A note left sounding there by a graph that a rebuild replaces is ended by the rebuild
                if (const auto event = readMidiEventInPlace (message, address))
                    if (const auto peer = owner.findPeerOfPlugin (destination.pluginId))
                        owner.trackRemoteNote (*peer, destination.soundSourceId, event->midi.getRawData(), event->midi.getRawDataSize());

                queueWrapped (Outbox::Kind::soundSourceAction, 0, 0);
            }
            else
            {
                // An event goes to the sound source as it is; only one that takes messages alone gets the message.
                // Any other action (its handler reads it again, which allocates) leaves the graph's thread.
                const auto event = readMidiEventInPlace (message, address);

                if (event.has_value() && owner.deliverMidiToSoundSource (destination.soundSourceId, event->midi, event->samplePosition))
                    break;

                if (event.has_value() || ! SystemicProcessor::isRunningTheGraph())
                {
                    owner.deliverToSoundSource (destination.soundSourceId, message);
                }
                else if (! samplePosition.has_value()
                          || ! owner.deliverTimedActionToSoundSource (destination.soundSourceId, address, *samplePosition))
                {
                    Outbox::Record record;
                    record.kind = Outbox::Kind::localSoundSourceAction;
                    owner.queueWrappedAction (record, address, message, destination.soundSourceId);
                }
            }
            break;
    }
}

void Actionable::sendToPlugin (const gd_networking::OSCMessage& message, int pluginId)
{
    if (const auto peer = owner.findPeerOfPlugin (pluginId))
        owner.queueMessageTo (message, *peer);
}

} // namespace gd_touchfield
