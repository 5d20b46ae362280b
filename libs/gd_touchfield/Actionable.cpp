#include "Actionable.h"

#include "GroupActionMessage.h"
#include "PipelineActionMessage.h"
#include "SoundSourceActionMessage.h"
#include "SystemicProcessor.h"

namespace gd_touchfield
{

namespace
{
    const juce::String forwardAddress ("/@forward");

    struct ExpressionSlot
    {
        int argumentIndex = 0;
        char type = 'i';
        juce::Expression expression;
    };

    juce::String argumentToText (const juce::OSCArgument& argument)
    {
        if (argument.isString())    return argument.getString();
        if (argument.isInt32())     return juce::String (argument.getInt32());
        if (argument.isFloat32())   return juce::String (argument.getFloat32());
        return {};
    }

    juce::String withoutLeadingSlash (const juce::String& address)
    {
        return address.startsWithChar ('/') ? address.substring (1) : address;
    }

    // Expression results come from map data: anything outside int32 saturates instead of being undefined
    juce::int32 truncateToInt32 (double value)
    {
        if (std::isnan (value))
            return 0;

        return (juce::int32) juce::jlimit ((double) std::numeric_limits<juce::int32>::min(),
                                           (double) std::numeric_limits<juce::int32>::max(),
                                           std::trunc (value));
    }
}

//==============================================================================
Actionable::Actionable (SystemicProcessor& o)
    : owner (o)
{
}

Actionable::~Actionable() = default;

void Actionable::handleAction (const gd_networking::OSCMessage& message)
{
    const auto handler = handlers.find (message.getAddressText());

    if (handler != handlers.end())
        handler->second (message);
}

bool Actionable::acceptMidiEvent (const juce::MidiMessage&, int)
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

        if (type == "i")        message->addInt32 (value.getIntValue());
        else if (type == "f")   message->addFloat32 (value.getFloatValue());
        else if (type == "s")   message->addString (value);
    }

    return message;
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

    const auto messageTemplate = std::make_shared<const gd_networking::OSCMessage> (std::move (*made));
    const auto forwards = messageTemplate->getAddressText() == forwardAddress;
    std::vector<ExpressionSlot> slots;

    if (! forwards)
    {
        for (int i = 0; i < messageTemplate->size(); ++i)
        {
            const auto& argument = (*messageTemplate)[i];

            if (! argument.isString() || ! argument.getString().startsWithChar ('@'))
                continue;

            const auto text = argument.getString();
            juce::String parseError;
            juce::Expression expression (text.substring (2), parseError);

            // Left as the text it was built as when it does not compile
            if (parseError.isNotEmpty())
                continue;

            slots.push_back ({ i, (char) text[1], expression });
        }
    }

    auto send = [this, messageTemplate, forwards, slots, destinationText, target = *destination]
                (const gd_networking::OSCMessage& incoming)
    {
        std::optional<gd_networking::OSCMessage> outgoing;

        if (forwards)
        {
            outgoing.emplace (incoming.getAddressPattern());

            for (const auto& argument : *messageTemplate)
                outgoing->addArgument (argument);

            for (const auto& argument : incoming)
                outgoing->addArgument (argument);
        }
        else
        {
            outgoing.emplace (*messageTemplate);

            for (const auto& slot : slots)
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

        juce::StringArray arguments;

        for (const auto& argument : *outgoing)
            arguments.add (argumentToText (argument));

        owner.logAction (this, destinationText, withoutLeadingSlash (outgoing->getAddressText()), arguments);
        deliver (target, *outgoing);
    };

    sends[trigger].push_back (std::move (send));
}

void Actionable::emit (const gd_networking::OSCMessage& message)
{
    const auto found = sends.find (message.getAddressText());

    if (found == sends.end())
        return;

    for (auto& send : found->second)
        send (message);
}

//==============================================================================
void Actionable::deliver (const Destination& destination, const gd_networking::OSCMessage& message)
{
    const auto ownPluginId = owner.getPluginId();
    const auto local = destination.pluginId == -1 || destination.pluginId == ownPluginId;

    switch (destination.kind)
    {
        case Destination::Kind::pipeline:
            if (local)
            {
                if (auto* pipeline = owner.findPipeline (destination.pipelineId))
                    if (auto* node = pipeline->getNode (destination.nodeIndex))
                        node->handleAction (message);
            }
            else
            {
                const PipelineActionMessage wrapped (destination.pipelineId, destination.nodeIndex, message);

                if (wrapped.isValid())
                    sendToPlugin (wrapped, destination.pluginId);
            }
            break;

        case Destination::Kind::group:
            if (local)
            {
                if (auto* group = owner.findGroupNode (destination.groupId))
                    group->handleAction (message);
            }
            else
            {
                const GroupActionMessage wrapped (destination.groupId, message);

                if (wrapped.isValid())
                    sendToPlugin (wrapped, destination.pluginId);
            }
            break;

        case Destination::Kind::widget:
            // Widget actions never leave this instance: they are ours to show, and a widget takes them
            // from nobody else
            owner.queueWidgetAction (destination.pluginId == -1 ? ownPluginId : destination.pluginId,
                                     destination.widgetId,
                                     std::make_unique<gd_networking::OSCMessage> (message));
            break;

        case Destination::Kind::soundSource:
            if (local)
            {
                owner.deliverToSoundSource (destination.soundSourceId, message);
            }
            else
            {
                // An id that cannot stand in an address is not sent at all
                if (const auto wrapped = SoundSourceActionMessage::create (destination.soundSourceId, message))
                    sendToPlugin (*wrapped, destination.pluginId);
            }
            break;
    }
}

void Actionable::sendToPlugin (const gd_networking::OSCMessage& message, int pluginId)
{
    if (const auto peer = owner.findPeerOfPlugin (pluginId))
        owner.queueMessageTo (std::make_unique<gd_networking::OSCMessage> (message), *peer);
}

} // namespace gd_touchfield
