// Random bytes as a received touch-field action: every typed reading must refuse or accept, never crash,
// throw or read past the input; what was accepted must pack back to bytes that read the same way; and a
// received action must unwrap to an inner message that can be wrapped again.

#include <gd_touchfield/CanonicalOrder.h>
#include <gd_touchfield/Destination.h>
#include <gd_touchfield/DisableMessage.h>
#include <gd_touchfield/EnableMessage.h>
#include <gd_touchfield/ExternalDevicesMessage.h>
#include <gd_touchfield/GotoStepMessage.h>
#include <gd_touchfield/GroupActionMessage.h>
#include <gd_touchfield/IncrStepMessage.h>
#include <gd_touchfield/InstrumentLevels.h>
#include <gd_touchfield/InstrumentLevelsMessage.h>
#include <gd_touchfield/MakeNoteMessage.h>
#include <gd_touchfield/NoteOffMessage.h>
#include <gd_touchfield/NoteOnMessage.h>
#include <gd_touchfield/PipelineActionMessage.h>
#include <gd_touchfield/ReplayMessage.h>
#include <gd_touchfield/RoomPreview.h>
#include <gd_touchfield/SessionMapValidation.h>
#include <gd_touchfield/SetAttributeMessage.h>
#include <gd_touchfield/SoundSourceActionMessage.h>
#include <gd_touchfield/TouchFieldIds.h>
#include <gd_touchfield/WidgetActionMessage.h>
#include <gd_touchfield/WindowMessage.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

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

    /** Reads the bytes as instructions that grow a small session map: which node type to add where, which
        property to set to which value. Checking, ordering and previewing a map from a peer must never crash,
        and ordering must reach a fixed point.
    */
    juce::ValueTree mapFromBytes (const uint8_t* data, size_t size)
    {
        namespace ids = TouchFieldIds;

        static const juce::Identifier types[] {
            ids::TOUCHFIELD, ids::PLUGIN, ids::GROUP, ids::PAD, ids::TOUCH, ids::TOP, ids::PIPELINE, ids::NOTE, ids::SEND,
            ids::ARG, ids::STEPS, ids::STEP, ids::SOUND_SOURCE, ids::CLOCK, ids::KIT, ids::SOUND, ids::TEXT_WIDGET, ids::VIEWPORTS
        };
        static const juce::Identifier properties[] {
            ids::pluginId, ids::widgetId, ids::groupId, ids::pipelineId, ids::id, ids::peerUuid, ids::name, ids::note,
            ids::destination, ids::message, ids::bpm, ids::durationMs, ids::x, ids::width, ids::visible, ids::zOrder,
            ids::minNote, ids::soundId, ids::value, ids::y, ids::height, ids::colour, ids::bgColour, ids::corner, ids::border
        };
        // Non-finite numbers come as texts, which read as numbers the way a peer's would: the framework's
        // printing of a non-finite double (used when maps are ordered) is undefined
        static const juce::var values[] {
            0, 1, 2, -1, 15, 16, "3", "-3", "12a", "", "sound-source:kick", "kick", "plugin:1:sound-source:snare",
            "a b", "pipeline:1:0", "@forward", 0.5, "inf", "1e12", "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9",
            "0a1b2c3d4e5f60718293a4b5c6d7e8f9", "99999999999999999999999", true,
            "nan", "-inf", -5.0, "00ff00ff", "ffffffff"
        };

        constexpr size_t maximumNodes = 48;
        juce::ValueTree map (ids::MAP);
        std::vector<juce::ValueTree> nodes { map };

        for (size_t i = 0; i + 2 < size && nodes.size() < maximumNodes; i += 3)
        {
            auto target = nodes[data[i] % nodes.size()];

            if (data[i + 1] & 0x80)
            {
                juce::ValueTree child (types[data[i + 2] % std::size (types)]);
                target.appendChild (child, nullptr);
                nodes.push_back (child);
            }
            else
            {
                target.setProperty (properties[data[i + 1] % std::size (properties)], values[data[i + 2] % std::size (values)], nullptr);
            }
        }

        return map;
    }

    void exerciseMap (const uint8_t* data, size_t size)
    {
        auto map = mapFromBytes (data, size);

        validateSessionMap (map);

        // Previews come from other peers: whatever they hold, drawing one stays inside its area and ends
        juce::Image picture (juce::Image::ARGB, 24, 16, true);
        juce::Graphics g (picture);
        paintMapPreview (g, makeRoomPreviewTree (map), { 1.0f, 1.0f, 22.0f, 14.0f });

        juce::Array<int> notes;
        collectPadNotes (map, notes);

        canonicalise (map, nullptr);

        if (! isCanonicalDeep (map))
            __builtin_trap();

        const auto ordered = map.toXmlString();
        canonicalise (map, nullptr);

        if (map.toXmlString() != ordered)
            __builtin_trap();
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    exerciseMap (data, size);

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
