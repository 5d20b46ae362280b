#pragma once

#include "Destination.h"
#include "SendExpression.h"

#include <gd_networking/OSCMessage.h>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <type_traits>
#include <vector>

namespace gd_touchfield
{

class SystemicProcessor;

/** Something that takes named actions (typed messages, by address) and that emits messages to the
    destinations its SEND children name.

    Handlers, outputs and sends are fixed once the object is built (message thread); afterwards handleAction
    and emit may run on the audio thread and on socket threads at the same time.
*/
class Actionable
{
public:
    using Handler = std::function<void (const gd_networking::OSCMessage&)>;

    explicit Actionable (SystemicProcessor& owner);
    virtual ~Actionable();

    Actionable (const Actionable&) = delete;
    Actionable& operator= (const Actionable&) = delete;

    /** Runs the handler registered under the message's address, on the calling thread; nothing otherwise. */
    void handleAction (const gd_networking::OSCMessage& message);

    /** The same for a caller that knows the message's address: reading it from the message copies the
        framework's address pattern, which allocates. The audio thread's way.
    */
    void handleAction (const gd_networking::OSCMessage& message, const juce::String& address);

    /** Takes a note or controller event as it is, without the "/note-on", "/note-off" or "/controller"
        message its status stands for being built, so that a sound source in this instance can be played
        from the audio thread. Returns false when this object takes such events only as messages; the caller
        then builds the message and hands it to handleAction. An override must do what its handler of that
        message would do, and must neither block nor allocate.
    */
    virtual bool acceptMidiEvent (const juce::MidiMessage& event, int samplePosition);

    /** Takes an action that a SEND of this instance runs on the audio thread for an event at a sample of the
        current block, so that it acts on that sample rather than whenever its message would be handled.
        Returns false when this object takes the action only as a message. An override must do what its
        handler of that message would do, at that sample, and must neither block nor allocate.
    */
    virtual bool acceptTimedAction (const juce::String& address, int samplePosition);

    /** Whether the handler of an address takes a message that a SEND prepared without reading it again, so
        that the audio thread may run it.
    */
    bool takesPreparedMessages (const juce::String& address) const     { return preparedAddresses.count (address) > 0; }

    /** Registers a handler for message class M under M's address. The received message is read with M's
        factory, and the handler only runs for a well-formed one. The first handler of an address stays.
        A message that a SEND of this instance prepared as an M (M::preparedView) is handed on as it is:
        reading it again would allocate on the audio thread.
    */
    template <typename M>
    void addHandler (std::function<void (const M&)> typedHandler)
    {
        if constexpr (HasPreparedView<M>::value)
            preparedAddresses.insert (M::addressText);

        addHandlerFor (M::addressText, [typedHandler] (const gd_networking::OSCMessage& message)
        {
            if constexpr (HasPreparedView<M>::value)
            {
                if (const auto* prepared = M::preparedView (message))
                {
                    typedHandler (*prepared);
                    return;
                }
            }

            if (auto typed = M::fromOSCMessage (message))
                typedHandler (*typed);
        });
    }

    bool hasHandlerFor (const juce::String& address) const;

    void addOutput (const juce::String& address);
    bool hasOutput (const juce::String& address) const;

    /** Installs the send of one SEND map node; a SEND with an unusable destination, trigger or message
        is left out without a trace.
    */
    void addSend (const juce::ValueTree& sendNode);

    /** Runs every send installed under the message's address, in installation order. A note or controller
        message of the pipeline (NoteOnMessage, NoteOffMessage, ControllerMessage and its axis forms) runs the
        sends from their prepared storage, without allocating; any other message runs them as built.
    */
    void emit (const gd_networking::OSCMessage& message);

    /** The same as emit with the note or controller message of this address ("/note-on", "/note-off",
        "/controller", "/ccx" or "/ccy") made from a MIDI event, without the message being made: the audio
        thread's way to emit. Never allocates for a 3-byte event.
    */
    void emitMidiEvent (const char* address, const juce::uint8* bytes, int numBytes, int samplePosition);

    /** Adds the sound sources that this object's sends name, of whichever plugin. Message thread. */
    void addSoundSourcesSentTo (std::set<SoundSourceAddress>& reached) const;

    /** True when emitting under this address would reach anyone; lets a node skip building a message. */
    bool hasSendsFor (const juce::String& address) const;

    /** The same for a literal address; nodes ask it on the audio thread, where a juce::String made from the
        literal would allocate.
    */
    bool hasSendsFor (const char* address) const noexcept;

    /** Hands a message to a destination of this plugin, or queues it, to be wrapped for the plugin that owns
        it, in the owner's outbox. A note or controller event for a node or sound source of this instance is
        offered as a bare event first (acceptMidiEvent). Never allocates, except in what a handler that reads
        a message of its own does.
    */
    void deliver (const Destination& destination, const gd_networking::OSCMessage& message);

    /** The same with the message's address given (see handleAction), and the sample of the current block of the
        event that made the message, when there is one (see acceptTimedAction).
    */
    void deliver (const Destination& destination, const gd_networking::OSCMessage& message, const juce::String& address,
                  std::optional<int> samplePosition = std::nullopt);

    /** Sends a message to the peer that owns a pluginId; dropped when nobody is known to own it. */
    void sendToPlugin (const gd_networking::OSCMessage& message, int pluginId);

    /** The message template of a SEND node; empty when its message text makes no usable address. */
    static std::optional<gd_networking::OSCMessage> makeSendMessage (const juce::ValueTree& sendNode);

    SystemicProcessor& getOwner() const noexcept     { return owner; }

protected:
    void addHandlerFor (const juce::String& address, Handler handler);


    SystemicProcessor& owner;

private:
    template <typename M, typename = void>
    struct HasPreparedView : std::false_type {};

    template <typename M>
    struct HasPreparedView<M, std::void_t<decltype (M::preparedView (std::declval<const gd_networking::OSCMessage&>()))>>
        : std::true_type {};

    struct PreparedSend;

    std::set<juce::String> outputs, preparedAddresses;
    std::map<juce::String, Handler> handlers;
    std::map<juce::String, std::vector<std::unique_ptr<PreparedSend>>> sends;

    void runSend (PreparedSend& send, const gd_networking::OSCMessage* incoming, const SendExpression::Event* event);
    void runBuilt (PreparedSend& send, const gd_networking::OSCMessage& incoming);
    void emitBuilt (const char* address, const juce::uint8* bytes, int numBytes, int samplePosition);
};

} // namespace gd_touchfield
