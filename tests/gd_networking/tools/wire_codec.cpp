// Packs and parses peer messages from the command line, so that an independent codec can check our bytes.
//
//   wire_codec encode ADDRESS [ARG...]   ARG: i:<decimal> f:<8 hex digits, IEEE bits> s:<hex UTF-8> b:<hex> r:<8 hex>
//   wire_codec decode HEX                one line per item: "address <text>", then "i <n>", "f <bits>", "s <hex>",
//                                        "b <hex>", "r <hex>"; or "refused"
//   wire_codec typed HEX                 every typed reading that accepts the packet, one line each; "none" if none
//   wire_codec make KIND FIELD...        a typed message from fields, printed as hex:
//                                        announce UUID UDP TCP ROOM | definition NAME MAJOR MINOR PATCH HOLDER ROOM |
//                                        midi HEX SENDERTIME | digest ID UUID:COUNTER[,UUID:COUNTER...] DIGEST |
//                                        context HOST DAW TRACK COLOUR|- WIDTH HEIGHT

#include <gd_networking/AnnounceMessage.h>
#include <gd_networking/DefinitionMessage.h>
#include <gd_networking/MidiMessage.h>
#include <gd_networking/PathHelloMessage.h>
#include <gd_networking/PeerContextMessage.h>
#include <gd_networking/ValueTreeSyncDigestMessage.h>
#include <gd_networking/ValueTreeSyncMessage.h>

#include <iostream>

using namespace gd_networking;

namespace
{
    // Writes two digits per byte without separators (group size 0), so the bytes 2f 61 give
    // "2f61". The lower case is fixed here so that outputs can be compared as text.
    juce::String hexOf (const void* data, size_t size)
    {
        return juce::String::toHexString (data, (int) size, 0).toLowerCase();
    }

    juce::String hexOf (const juce::MemoryBlock& block)
    {
        return hexOf (block.getData(), block.getSize());
    }

    // Characters that aren't hex digits are skipped and a last single digit is dropped: "2f 6"
    // gives the one byte 2f. Bad input therefore shows up as a shorter block, not as an error.
    juce::MemoryBlock fromHex (const juce::String& hex)
    {
        juce::MemoryBlock block;
        block.loadFromHexString (hex);
        return block;
    }

    // The 16 raw bytes of the id, as 32 digits.
    juce::String uuidHex (const juce::Uuid& uuid)
    {
        return hexOf (uuid.getRawData(), 16);
    }

    // Joins the entries as UUID:COUNTER in the clock's own iteration order. An empty clock gives
    // an empty text, which leaves two blanks in a row in the lines that typed() prints.
    juce::String clockText (const VectorClock& clock)
    {
        juce::StringArray entries;

        for (const auto& [uuid, counter] : clock)
            entries.add (uuidHex (uuid) + ":" + juce::String (counter));

        return entries.joinIntoString (",");
    }

    // Reads what clockText writes. Items without a colon are skipped, so "-" gives an empty clock,
    // and if an id is repeated its last counter wins.
    VectorClock clockFrom (const juce::String& text)
    {
        VectorClock clock;

        for (const auto& item : juce::StringArray::fromTokens (text, ",", ""))
            if (item.contains (":"))
                clock[juce::Uuid (item.upToFirstOccurrenceOf (":", false, false))] = item.fromFirstOccurrenceOf (":", false, false).getIntValue();

        return clock;
    }

    // Builds a message from the address in args[0] and one argument per further item, in the order
    // given, and prints its bytes as hex. A refused address is a valid result and returns 0; an
    // unknown kind returns 2 and prints nothing.
    int encode (const juce::StringArray& args)
    {
        auto message = OSCMessage::create (args[0]);

        if (! message.has_value())
        {
            std::cout << "refused" << std::endl;
            return 0;
        }

        for (int i = 1; i < args.size(); ++i)
        {
            // Splits at the first colon only, so later colons stay in the value. Without a colon
            // the whole item is the kind and the value is empty: "i" alone adds the integer 0.
            const auto kind = args[i].upToFirstOccurrenceOf (":", false, false);
            const auto value = args[i].fromFirstOccurrenceOf (":", false, false);

            if (kind == "i")
                message->addInt32 (value.getIntValue());
            else if (kind == "f")
            {
                // Copies the bit pattern instead of converting a number, so no decimal rounding
                // comes in: "f:3f800000" gives 1.0.
                const auto bits = (uint32_t) value.getHexValue32();
                float f;
                std::memcpy (&f, &bits, 4);
                message->addFloat32 (f);
            }
            else if (kind == "s")
            {
                // Text travels as hex so that blanks, quotes and non-ASCII characters pass the
                // command line unchanged: "s:c3a9" is the single letter é.
                const auto bytes = fromHex (value);
                message->addString (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize()));
            }
            else if (kind == "b")
                message->addBlob (fromHex (value));
            else if (kind == "r")
                message->addColour (juce::OSCColour::fromInt32 ((uint32_t) value.getHexValue32()));
            else
                return 2;
        }

        std::cout << hexOf (message->toBytes()) << std::endl;
        return 0;
    }

    // Prints the address and then the arguments in message order, in the notation that encode
    // takes apart from integers of the separator. Bytes that don't parse print "refused" and still
    // return 0, since a refusal is an answer a test may expect.
    int decode (const juce::String& hex)
    {
        const auto bytes = fromHex (hex);
        const auto message = OSCMessage::tryFromBytes (bytes.getData(), bytes.getSize());

        if (! message.has_value())
        {
            std::cout << "refused" << std::endl;
            return 0;
        }

        std::cout << "address " << message->getAddressText() << "\n";

        for (const auto& argument : *message)
        {
            if (argument.isInt32())
                std::cout << "i " << argument.getInt32() << "\n";
            else if (argument.isFloat32())
            {
                const auto f = argument.getFloat32();
                // The bits are unsigned, so widening them to 64 bits adds no sign digits, and the
                // padding restores leading zeros: 0.0 prints as "00000000" and 1.0 as "3f800000".
                uint32_t bits;
                std::memcpy (&bits, &f, 4);
                std::cout << "f " << juce::String::toHexString ((juce::int64) bits).paddedLeft ('0', 8) << "\n";
            }
            else if (argument.isString())
            {
                const auto text = argument.getString();
                std::cout << "s " << hexOf (text.toRawUTF8(), text.getNumBytesAsUTF8()) << "\n";
            }
            else if (argument.isBlob())
                std::cout << "b " << hexOf (argument.getBlob()) << "\n";
            else if (argument.isColour())
            {
                const auto c = argument.getColour();
                // Lists the channels explicitly, so the output doesn't depend on the byte order of
                // the machine: "r:11223344" given to encode reads back as "r 11223344".
                const uint8_t rgba[] { c.red, c.green, c.blue, c.alpha };
                std::cout << "r " << hexOf (rgba, 4) << "\n";
            }
        }

        // The lines above end in "\n", which doesn't flush, so the output is pushed out once here.
        std::cout << std::flush;
        return 0;
    }

    // Offers the same message to every typed parser in turn. These are separate ifs and not a
    // chain, so a packet that several types accept gives several lines.
    int typed (const juce::String& hex)
    {
        const auto bytes = fromHex (hex);
        const auto message = OSCMessage::tryFromBytes (bytes.getData(), bytes.getSize());
        // Counts the accepted readings. In each condition ++lines runs only if the parse
        // succeeded, and its result is above zero, so it never turns the condition false.
        int lines = 0;

        if (message.has_value())
        {
            if (auto m = AnnounceMessage::fromOSCMessage (*message); m && ++lines)
                std::cout << "announce " << uuidHex (m->getUuid()) << " " << m->getUdpPort() << " " << m->getTcpPort() << " " << m->getRoom() << "\n";

            if (auto m = DefinitionMessage::fromOSCMessage (*message); m && ++lines)
            {
                const auto& v = m->getPeerVersion();
                std::cout << "definition " << v.name << " " << v.getVersion().toString() << " " << (v.isSessionHolder ? 1 : 0) << " " << m->getRoom() << "\n";
            }

            if (auto m = MidiMessage::fromOSCMessage (*message); m && ++lines)
                std::cout << "midi " << hexOf (m->getMidiMessage().getRawData(), (size_t) m->getMidiMessage().getRawDataSize()) << " " << m->getSenderTime() << "\n";

            if (auto m = PathHelloMessage::fromOSCMessage (*message); m && ++lines)
                std::cout << "path-hello " << uuidHex (m->getUuid()) << " " << (m->isUsb() ? 1 : 0) << "\n";

            if (auto m = ValueTreeSyncDigestMessage::fromOSCMessage (*message); m && ++lines)
                std::cout << "digest " << m->getId() << " " << clockText (m->getClock()) << " " << juce::String::toHexString ((juce::int64) m->getDigest()) << "\n";

            if (auto m = ValueTreeSyncMessage::fromOSCMessage (*message); m && ++lines)
                std::cout << "vt-sync " << m->getId() << " " << clockText (m->getClock()) << " " << hexOf (m->getChange()) << " " << (m->isReply() ? 1 : 0) << "\n";

            if (auto m = PeerContextMessage::fromOSCMessage (*message); m && ++lines)
            {
                // A "|" sets the colour apart from the description, and "-" stands for no colour,
                // which differs from a colour of 0.
                const auto& c = m->getPeerContext();
                std::cout << "context " << c.describe() << "|" << (c.trackColour ? juce::String::toHexString ((juce::int64) *c.trackColour) : juce::String ("-")) << "\n";
            }
        }

        // Also reached when the bytes aren't a message at all, so "none" doesn't tell the two
        // cases apart; decode does.
        if (lines == 0)
            std::cout << "none\n";

        std::cout << std::flush;
        return 0;
    }

    // Builds one typed message from text fields. The counts include the kind itself, so "announce"
    // with its four fields needs five items. Numbers that don't parse become 0. A digest is read
    // here as signed decimal but printed by typed() in hex: 255 comes back as "ff", and -1 sets
    // every bit.
    int make (const juce::StringArray& args)
    {
        const auto& kind = args[0];
        std::optional<juce::MemoryBlock> bytes;

        if (kind == "announce" && args.size() == 5)
            bytes = AnnounceMessage (juce::Uuid (args[1]), args[2].getIntValue(), args[3].getIntValue(), args[4].getIntValue()).toBytes();
        else if (kind == "definition" && args.size() == 7)
            bytes = DefinitionMessage ({ args[1], args[2].getIntValue(), args[3].getIntValue(), args[4].getIntValue(), args[5] == "1" },
                                       args[6].getIntValue()).toBytes();
        else if (kind == "midi" && args.size() == 3)
        {
            // The sender time is read as 64 bits, as milliseconds since 1970 exceed 32.
            const auto midiBytes = fromHex (args[1]);
            bytes = MidiMessage (juce::MidiMessage (midiBytes.getData(), (int) midiBytes.getSize()), args[2].getLargeIntValue()).toBytes();
        }
        else if (kind == "digest" && args.size() == 4)
            bytes = ValueTreeSyncDigestMessage (args[1], clockFrom (args[2]), (juce::uint64) args[3].getLargeIntValue()).toBytes();
        else if (kind == "context" && args.size() == 7)
        {
            // The colour starts out absent and is set only if the field isn't "-", so "0" still
            // gives a colour that is present.
            PeerContext context { args[1], args[2], args[3], std::nullopt, args[5].getIntValue(), args[6].getIntValue() };

            if (args[4] != "-")
                context.trackColour = (juce::uint32) args[4].getHexValue32();

            bytes = PeerContextMessage (context).toBytes();
        }

        // Still empty if the kind is unknown or its number of fields is wrong.
        if (! bytes.has_value())
            return 2;

        std::cout << hexOf (*bytes) << std::endl;
        return 0;
    }
}

int main (int argc, char** argv)
{
    juce::StringArray args;

    // Starts after the command word, so args[0] is already the address, the hex or the kind. The
    // arguments are read explicitly as UTF-8, because a juce::String made from a plain char
    // pointer expects ASCII.
    for (int i = 2; i < argc; ++i)
        args.add (juce::String (juce::CharPointer_UTF8 (argv[i])));

    const juce::String command = argc > 1 ? argv[1] : "";

    // The size checks guard the args[0] that each function reads. A known command with a wrong
    // count falls through to the usage text.
    if (command == "encode" && args.size() >= 1)  return encode (args);
    if (command == "decode" && args.size() == 1)  return decode (args[0]);
    if (command == "typed" && args.size() == 1)   return typed (args[0]);
    if (command == "make" && args.size() >= 1)    return make (args);

    // Goes to stderr, so that stdout carries results only.
    std::cerr << "usage: wire_codec encode|decode|typed|make ..." << std::endl;
    return 2;
}
