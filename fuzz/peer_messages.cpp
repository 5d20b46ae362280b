// Random bytes as a received packet: parsing and every typed reading must refuse or accept, never crash,
// throw, hang or read past the input; what was accepted must pack back to bytes that parse the same way.

#include <gd_networking/AnnounceMessage.h>
#include <gd_networking/AnnounceMessageV1.h>
#include <gd_networking/DefinitionMessage.h>
#include <gd_networking/GetDefinitionMessage.h>
#include <gd_networking/MidiMessage.h>
#include <gd_networking/PathHelloMessage.h>
#include <gd_networking/PeerContextMessage.h>
#include <gd_networking/PingMessage.h>
#include <gd_networking/QuitMessage.h>
#include <gd_networking/RoomPreviewMessage.h>
#include <gd_networking/RoomPreviewRequestMessage.h>
#include <gd_networking/ValueTreeSyncDigestMessage.h>
#include <gd_networking/ValueTreeSyncMessage.h>
#include <gd_networking/ValueTreeSyncRequestMessage.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace gd_networking;

namespace
{
    template <typename Message>
    void offer (const OSCMessage& message)
    {
        if (const auto typed = Message::fromOSCMessage (message))
        {
            // A typed reading rebuilds its arguments from its fields; those bytes must read back the same.
            const auto bytes = typed->toBytes();
            const auto again = OSCMessage::tryFromBytes (bytes.getData(), bytes.getSize());

            if (! again.has_value())
                __builtin_trap();

            const auto retyped = Message::fromOSCMessage (*again);

            if (! retyped.has_value() || retyped->toBytes() != bytes)
                __builtin_trap();
        }
    }

    void exercise (const uint8_t* data, size_t size)
    {
        const auto message = OSCMessage::tryFromBytes (data, size);

        if (! message.has_value())
            return;

        const auto bytes = message->toBytes();
        const auto reparsed = OSCMessage::tryFromBytes (bytes.getData(), bytes.getSize());

        if (! reparsed.has_value() || reparsed->size() != message->size() || reparsed->toBytes() != bytes)
            __builtin_trap();

        if (const auto midi = MidiMessage::fromOSCMessage (*message))
        {
            const juce::MidiMessage copy (midi->getMidiMessage());

            if (! MidiMessage::isCompleteMidiMessage (copy.getRawData(), (size_t) copy.getRawDataSize()))
                __builtin_trap();
        }

        offer<AnnounceMessage> (*message);
        offer<AnnounceMessageV1> (*message);
        offer<QuitMessage> (*message);
        offer<GetDefinitionMessage> (*message);
        offer<PingMessage> (*message);
        offer<DefinitionMessage> (*message);
        offer<PeerContextMessage> (*message);
        offer<PathHelloMessage> (*message);
        offer<ValueTreeSyncMessage> (*message);
        offer<ValueTreeSyncRequestMessage> (*message);
        offer<ValueTreeSyncDigestMessage> (*message);
        offer<RoomPreviewRequestMessage> (*message);
        offer<RoomPreviewMessage> (*message);
        offer<MidiMessage> (*message);
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const juce::MemoryBlock raw (data, size);
    decodePeerVersion (raw);
    decodePeerContext (raw);
    const auto clock = decodeVectorClock (data, size);

    if (vectorClockFromTree (vectorClockToTree (clock)) != clock || decodeVectorClock (encodeVectorClock (clock)) != clock)
        __builtin_trap();

    // A clock from a peer is read whole and in range, or not at all
    if (const auto inRange = decodeVectorClockInRange (data, size))
        if (*inRange != clock || ! isVectorClockInRange (*inRange))
            __builtin_trap();

    MidiMessage::isCompleteMidiMessage (data, size);

    exercise (data, size);

    // Plain random bytes seldom begin with an address; the first byte also picks one of ours, so that the
    // typed readings see their own address with random arguments behind it.
    static const char* const addresses[] {
        "/announce", "/quit", "/getDefinition", "/ping", "/definition", "/peerContext", "/path-hello",
        "/vt-sync/session-state", "/vt-sync-request/session-state", "/vt-sync-digest/session-state",
        "/room-preview-request", "/room-preview", "/midi", "/vt-sync/*", "/m?di"
    };

    if (size > 0)
    {
        const auto* address = addresses[data[0] % (sizeof (addresses) / sizeof (addresses[0]))];
        juce::MemoryBlock packet (address, std::strlen (address) + 1);
        packet.append (data + 1, size - 1);
        exercise (static_cast<const uint8_t*> (packet.getData()), packet.getSize());
    }

    return 0;
}
