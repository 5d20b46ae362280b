// Random bytes as a received touch-field action: every typed reading must refuse or accept, never crash,
// throw or read past the input; what was accepted must pack back to bytes that read the same way; and a
// received action must unwrap to an inner message that can be wrapped again.

#include <gd_touchfield/Destination.h>
#include <gd_touchfield/DisableMessage.h>
#include <gd_touchfield/EnableMessage.h>
#include <gd_touchfield/ExternalDevicesMessage.h>
#include <gd_touchfield/GotoStepMessage.h>
#include <gd_touchfield/GroupActionMessage.h>
#include <gd_touchfield/IncrStepMessage.h>
#include <gd_touchfield/InstrumentLevelsMessage.h>
#include <gd_touchfield/MakeNoteMessage.h>
#include <gd_touchfield/NoteOffMessage.h>
#include <gd_touchfield/NoteOnMessage.h>
#include <gd_touchfield/PipelineActionMessage.h>
#include <gd_touchfield/ReplayMessage.h>
#include <gd_touchfield/SetAttributeMessage.h>
#include <gd_touchfield/SoundSourceActionMessage.h>
#include <gd_touchfield/WidgetActionMessage.h>
#include <gd_touchfield/WindowMessage.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace gd_touchfield;
using gd_networking::OSCMessage;

namespace
{
    template <typename Message>
    std::optional<Message> offer (const OSCMessage& message)
    {
        auto typed = Message::fromOSCMessage (message);

        if (typed.has_value())
        {
            const auto bytes = typed->toBytes();
            const auto again = OSCMessage::tryFromBytes (bytes.getData(), bytes.getSize());

            if (! again.has_value() || again->size() != typed->size())
                __builtin_trap();

            const auto retyped = Message::fromOSCMessage (*again);

            if (! retyped.has_value() || retyped->toBytes() != bytes)
                __builtin_trap();
        }

        return typed;
    }

    template <typename Wrapped>
    void offerWrapped (const OSCMessage& message)
    {
        if (const auto action = offer<Wrapped> (message))
        {
            // What a handler unwraps, it must be able to hand on again: a message that can always be packed.
            const auto inner = action->innerMessage().toBytes();

            if (! OSCMessage::tryFromBytes (inner.getData(), inner.getSize()).has_value())
                __builtin_trap();

            offer<NoteOnMessage> (action->innerMessage());
            offer<MakeNoteMessage> (action->innerMessage());
        }
    }

    void exercise (const uint8_t* data, size_t size)
    {
        const auto message = OSCMessage::tryFromBytes (data, size);

        if (! message.has_value())
            return;

        if (const auto note = offer<NoteOnMessage> (*message))
        {
            juce::String parseError, error;
            juce::Expression ("scale (velocity, 0, 1) + note", parseError).evaluate (*note, error);
        }

        offer<NoteOffMessage> (*message);
        offer<MakeNoteMessage> (*message);
        offer<EnableMessage> (*message);
        offer<DisableMessage> (*message);
        offer<SetAttributeMessage> (*message);
        offer<GotoStepMessage> (*message);
        offer<IncrStepMessage> (*message);
        offer<ReplayMessage> (*message);
        offer<WindowMessage> (*message);
        offer<ExternalDevicesMessage> (*message);
        offer<InstrumentLevelsMessage> (*message);
        offerWrapped<PipelineActionMessage> (*message);
        offerWrapped<GroupActionMessage> (*message);
        offerWrapped<WidgetActionMessage> (*message);
        offerWrapped<SoundSourceActionMessage> (*message);
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto text = OSCMessage::textFromUtf8 (data, std::min (size, (size_t) 256));

    if (const auto destination = parseDestination (text))
        if (destination->kind == Destination::Kind::soundSource && destination->soundSourceId.isEmpty())
            __builtin_trap();

    SoundSourceActionMessage::create (text, EnableMessage());

    exercise (data, size);

    // The first byte also picks one of our addresses, so that the typed readings see their own address
    // (and the wrapped ones their prefix with random levels) in front of random arguments.
    static const char* const addresses[] {
        "/note-on", "/note-off", "/make-note", "/enable", "/disable", "/set-attribute", "/steps-goto", "/steps-incr",
        "/replay", "/window", "/external-devices", "/instrumentLevels", "/pipeline-action/", "/group-action/",
        "/widget-action/", "/sound-source-action/"
    };

    if (size > 0)
    {
        const auto* address = addresses[data[0] % (sizeof (addresses) / sizeof (addresses[0]))];
        const auto addressLength = std::strlen (address);
        const auto isPrefix = address[addressLength - 1] == '/';
        juce::MemoryBlock packet (address, addressLength + (isPrefix ? 0 : 1));
        packet.append (data + 1, size - 1);
        exercise (static_cast<const uint8_t*> (packet.getData()), packet.getSize());
    }

    return 0;
}
