/*
 * Checks the wire format of the peer protocol: what the messages pack to, and what their
 * fromOSCMessage factories accept or refuse. One table sends typed messages through packing and
 * parsing and compares the fields. The other tests build messages with messageWith, or raw packets
 * byte by byte, to reach argument counts, types and sizes that the typed constructors do not
 * produce. A factory answers with an optional, so a refusal is an empty result and not an
 * exception. Several factories also tolerate odd input by falling back to a default, and the tests
 * pin down which input is refused and which is defaulted.
 */
#include <MessageRoundTrip.h>
#include <WireBytes.h>
#include <gd_networking/AnnounceMessage.h>
#include <gd_networking/AnnounceMessageV1.h>
#include <gd_networking/DefinitionMessage.h>
#include <gd_networking/GetDefinitionMessage.h>
#include <gd_networking/MidiMessage.h>
#include <gd_networking/PathHelloMessage.h>
#include <gd_networking/PeerContextMessage.h>
#include <gd_networking/PingMessage.h>
#include <gd_networking/PongMessage.h>
#include <gd_networking/QuitMessage.h>
#include <gd_networking/RoomPreviewMessage.h>
#include <gd_networking/RoomPreviewRequestMessage.h>
#include <gd_networking/ValueTreeSyncDigestMessage.h>
#include <gd_networking/ValueTreeSyncMessage.h>
#include <gd_networking/ValueTreeSyncRequestMessage.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace gd_networking;

namespace
{
    using tavo_test::Bytes;
    using tavo_test::bytesOf;
    using tavo_test::blockOf;

    // No byte value repeats within a uuid, and the two differ at each position, so shifted,
    // shortened or swapped uuids cannot compare equal by chance.
    const juce::Uuid uuidA ("00112233445566778899aabbccddeeff");
    const juce::Uuid uuidB ("ffeeddccbbaa99887766554433221100");

    /** Fields -> bytes -> parse -> typed factory; the result must also pack to the very same bytes. */
    using tavo_test::sendAndReceive;
    using tavo_test::messageWith;

    /** Every typed factory of the peer protocol, so that hostile input can be offered to all of them. */
    std::vector<std::pair<const char*, std::function<bool (const OSCMessage&)>>> allFactories()
    {
        // The factories return optionals of different types; reducing each to a bool lets them
        // share one vector. The text is used as the trace label when a factory fails. A new
        // message type has to be added here to be covered by the hostile packet test.
        return {
            { "announce",        [] (const OSCMessage& m) { return AnnounceMessage::fromOSCMessage (m).has_value(); } },
            { "announce v1",     [] (const OSCMessage& m) { return AnnounceMessageV1::fromOSCMessage (m).has_value(); } },
            { "quit",            [] (const OSCMessage& m) { return QuitMessage::fromOSCMessage (m).has_value(); } },
            { "getDefinition",   [] (const OSCMessage& m) { return GetDefinitionMessage::fromOSCMessage (m).has_value(); } },
            { "ping",            [] (const OSCMessage& m) { return PingMessage::fromOSCMessage (m).has_value(); } },
            { "definition",      [] (const OSCMessage& m) { return DefinitionMessage::fromOSCMessage (m).has_value(); } },
            { "peerContext",     [] (const OSCMessage& m) { return PeerContextMessage::fromOSCMessage (m).has_value(); } },
            { "path-hello",      [] (const OSCMessage& m) { return PathHelloMessage::fromOSCMessage (m).has_value(); } },
            { "vt-sync",         [] (const OSCMessage& m) { return ValueTreeSyncMessage::fromOSCMessage (m).has_value(); } },
            { "vt-sync-request", [] (const OSCMessage& m) { return ValueTreeSyncRequestMessage::fromOSCMessage (m).has_value(); } },
            { "vt-sync-digest",  [] (const OSCMessage& m) { return ValueTreeSyncDigestMessage::fromOSCMessage (m).has_value(); } },
            { "room-preview-request", [] (const OSCMessage& m) { return RoomPreviewRequestMessage::fromOSCMessage (m).has_value(); } },
            { "room-preview",    [] (const OSCMessage& m) { return RoomPreviewMessage::fromOSCMessage (m).has_value(); } },
            { "midi",            [] (const OSCMessage& m) { return MidiMessage::fromOSCMessage (m).has_value(); } },
        };
    }
}

//==============================================================================
TEST (PeerMessages, everyMessageSurvivesTheWireWithItsFields)
{
    // The values are chosen to expose losses on the way: the clock holds a negative count, and the
    // change contains a zero byte, so it needs its explicit length of 4 and would be cut short if
    // handled as text.
    const PeerVersion plugin { "TAVO", 1, 0, 1, true };
    const PeerContext context { "studio", "Standalone", "Drums", 0xff336699u, 1170, 2532 };
    const VectorClock clock { { uuidA, 3 }, { uuidB, -7 } };
    const juce::MemoryBlock change ("\x02\x05\x00\x01", 4);
    const juce::MemoryBlock preview ("preview tree", 12);

    // A closure per row lets messages of unrelated types share one table, since each row does its
    // own round trip and comparison.
    struct Case
    {
        const char* name;
        std::function<::testing::AssertionResult()> run;
    };

    // Gives the lambdas the AssertionResult that the table's function type returns. It carries no
    // text of its own, so the trace label below is what identifies a failing row.
    auto expect = [] (bool condition) { return condition ? ::testing::AssertionSuccess() : ::testing::AssertionFailure(); };

    const std::vector<Case> cases {
        { "announce in room 1", [&]
          {
              // Without a room the announcement packs three arguments, the uuid and two ports, and
              // the reader fills in room 1.
              const auto got = sendAndReceive (AnnounceMessage (uuidA, 17607, 18607));
              return expect (got && got->getUuid() == uuidA && got->getUdpPort() == 17607 && got->getTcpPort() == 18607
                             && got->getRoom() == 1 && got->size() == 3);
          } },
        { "announce in room 5", [&]
          {
              // A room other than 1 travels as a fourth argument, which is why the size grows from
              // 3 to 4.
              const auto got = sendAndReceive (AnnounceMessage (uuidB, 1, 2, 5));
              return expect (got && got->getUuid() == uuidB && got->getRoom() == 5 && got->size() == 4);
          } },
        { "announce of an old build", [&]
          {
              const auto got = sendAndReceive (AnnounceMessageV1 (uuidA, 17610));
              return expect (got && got->getUuid() == uuidA && got->getPort() == 17610);
          } },
        { "quit", [&] { return expect (sendAndReceive (QuitMessage()).has_value()); } },
        { "getDefinition", [&] { return expect (sendAndReceive (GetDefinitionMessage()).has_value()); } },
        { "ping", [&] { return expect (sendAndReceive (PingMessage()).has_value()); } },
        { "definition in room 1", [&]
          {
              // As with the announcement, room 1 is left off the wire: the version blob is the
              // single argument.
              const auto got = sendAndReceive (DefinitionMessage (plugin));
              return expect (got && got->getPeerVersion() == plugin && got->getRoom() == 1 && got->size() == 1);
          } },
        { "definition in room 16", [&]
          {
              const auto got = sendAndReceive (DefinitionMessage ({ "GLIMMERDOVE", 0, 8, 3, false }, 16));
              return expect (got && got->getPeerVersion().name == "GLIMMERDOVE" && ! got->getPeerVersion().isSessionHolder
                             && got->getPeerVersion().getVersion().toString() == "0.8.3" && got->getRoom() == 16);
          } },
        { "peerContext with colour", [&]
          {
              const auto got = sendAndReceive (PeerContextMessage (context));
              return expect (got && got->getPeerContext() == context);
          } },
        { "peerContext without colour", [&]
          {
              // A missing colour has to come back as nullopt and not as colour 0, and the empty
              // track name must not shift the fields after it.
              const PeerContext plain { "host", "Unknown", "", std::nullopt, 0, 0 };
              const auto got = sendAndReceive (PeerContextMessage (plain));
              return expect (got && got->getPeerContext() == plain);
          } },
        { "path-hello over USB", [&]
          {
              const auto got = sendAndReceive (PathHelloMessage (uuidB, true));
              return expect (got && got->getUuid() == uuidB && got->isUsb());
          } },
        { "path-hello over the LAN", [&]
          {
              const auto got = sendAndReceive (PathHelloMessage (uuidA, false));
              return expect (got && got->getUuid() == uuidA && ! got->isUsb());
          } },
        { "vt-sync change", [&]
          {
              const auto got = sendAndReceive (ValueTreeSyncMessage ("session-state", clock, change, false));
              return expect (got && got->getId() == "session-state" && got->getClock() == clock
                             && got->getChange() == change && ! got->isReply() && got->hasValidId());
          } },
        { "vt-sync full-state reply", [&]
          {
              // An empty clock is a legal value and must arrive as empty; the reply flag is the
              // other difference from the change above.
              const auto got = sendAndReceive (ValueTreeSyncMessage ("session-state", {}, change, true));
              return expect (got && got->getClock().empty() && got->isReply());
          } },
        { "vt-sync-request", [&]
          {
              const auto got = sendAndReceive (ValueTreeSyncRequestMessage ("session-state"));
              return expect (got && got->getId() == "session-state");
          } },
        { "vt-sync-digest", [&]
          {
              // The digest has its top bit set, so a conversion that treats it as signed or cuts
              // it to 32 bits would show.
              const auto got = sendAndReceive (ValueTreeSyncDigestMessage ("session-state", clock, 0xe5bdcec3efc91460ull));
              return expect (got && got->getClock() == clock && got->getDigest() == 0xe5bdcec3efc91460ull);
          } },
        { "room-preview-request", [&]
          {
              // All eight bytes of the hash differ, so a wrong byte order on either side cannot
              // cancel out.
              const auto got = sendAndReceive (RoomPreviewRequestMessage (uuidA, 18620, 0x0102030405060708ull));
              return expect (got && got->getUuid() == uuidA && got->getReplyPort() == 18620
                             && got->getKnownHash() == 0x0102030405060708ull);
          } },
        { "room-preview with content", [&]
          {
              const auto got = sendAndReceive (RoomPreviewMessage (uuidB, 3, 42, preview));
              return expect (got && got->getUuid() == uuidB && got->getRoom() == 3 && got->getHash() == 42
                             && got->getContent() == preview);
          } },
        { "room-preview unchanged", [&]
          {
              // Empty content is a valid answer that still carries uuid, room and hash; the
              // factory must not take it for a damaged message.
              const auto got = sendAndReceive (RoomPreviewMessage (uuidB, 3, 42, {}));
              return expect (got && got->getContent().isEmpty());
          } },
        { "midi note-on", [&]
          {
              // The time needs more than 32 bits, so a shortened field would not compare equal.
              const auto got = sendAndReceive (MidiMessage (juce::MidiMessage::noteOn (3, 60, (juce::uint8) 100), 1734400000123));
              return expect (got && got->getMidiMessage().isNoteOn() && got->getMidiMessage().getChannel() == 3
                             && got->getMidiMessage().getNoteNumber() == 60 && got->getMidiMessage().getVelocity() == 100
                             && got->getSenderTime() == 1734400000123);
          } },
        { "midi program change", [&]
          {
              // A program change is two bytes long, not three, and the time of -1 checks that the
              // sign survives.
              const auto got = sendAndReceive (MidiMessage (juce::MidiMessage::programChange (1, 5), -1));
              return expect (got && got->getMidiMessage().isProgramChange() && got->getSenderTime() == -1);
          } },
        { "midi sysex", [&]
          {
              // createSysExMessage puts F0 and F7 around the four body bytes, so six bytes travel,
              // while getSysExDataSize counts the four in between.
              const uint8_t body[] { 0x7e, 0x7f, 0x06, 0x01 };
              const auto got = sendAndReceive (MidiMessage (juce::MidiMessage::createSysExMessage (body, 4), 7));
              return expect (got && got->getMidiMessage().isSysEx() && got->getMidiMessage().getSysExDataSize() == 4);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_TRUE (c.run());
    }
}

TEST (PeerMessages, pongIsSentButNeverRead)
{
    const auto bytes = bytesOf (PongMessage().toBytes());
    // The first zero ends the address and the second ends an empty type list; no argument data
    // follows. Pong has no entry in allFactories, so its bytes are checked directly.
    const Bytes expected { '/', 'p', 'o', 'n', 'g', 0, 0 };
    EXPECT_EQ (bytes, expected);
}

//==============================================================================
TEST (PeerMessages, encodesBridgeVersionInTwentyFourBytes)
{
    // The layout is three little-endian 32-bit numbers, one byte for the session holder flag, then
    // the name without a terminator. Here that is 12 + 1 + 11 = 24 bytes, and the name's length
    // follows from the size of the blob.
    const auto blob = bytesOf (encodePeerVersion ({ "GLIMMERDOVE", 0, 8, 3, false }));
    const Bytes expected { 0, 0, 0, 0,  8, 0, 0, 0,  3, 0, 0, 0,  0,
                           'G', 'L', 'I', 'M', 'M', 'E', 'R', 'D', 'O', 'V', 'E' };
    EXPECT_EQ (blob, expected);
}

TEST (PeerMessages, definitionNeedsMoreThanTwelveVersionBytes)
{
    // Twelve bytes hold the three numbers but not the flag, so the blob is refused.
    const Bytes twelve (12, 0);
    EXPECT_FALSE (DefinitionMessage::fromOSCMessage (messageWith ("/definition", [&] (auto& m) { m.addBlob (blockOf (twelve)); })));

    // One byte more completes the fixed part. The name is then empty, which is accepted, and the
    // numbers read as 1.2.3 with the holder flag set.
    const Bytes thirteen { 1, 0, 0, 0,  2, 0, 0, 0,  3, 0, 0, 0,  1 };
    const auto got = DefinitionMessage::fromOSCMessage (messageWith ("/definition", [&] (auto& m) { m.addBlob (blockOf (thirteen)); }));
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (got->getPeerVersion().name, "");
    EXPECT_EQ (got->getPeerVersion().getVersion().toString(), "1.2.3");
    EXPECT_TRUE (got->getPeerVersion().isSessionHolder);

    // A definition takes one or two arguments: none at all is refused, and so is a third after the
    // room.
    EXPECT_FALSE (DefinitionMessage::fromOSCMessage (messageWith ("/definition")));
    EXPECT_FALSE (DefinitionMessage::fromOSCMessage (messageWith ("/definition", [&] (auto& m)
    {
        m.addBlob (blockOf (thirteen));
        m.addInt32 (2);
        m.addInt32 (3);
    })));

    // A room of the wrong type does not refuse the message but reads as 0. That differs from a
    // room that is absent, which reads as 1.
    const auto roomAsFloat = DefinitionMessage::fromOSCMessage (messageWith ("/definition", [&] (auto& m)
    {
        m.addBlob (blockOf (thirteen));
        m.addFloat32 (2.0f);
    }));
    ASSERT_TRUE (roomAsFloat.has_value());
    EXPECT_EQ (roomAsFloat->getRoom(), 0);

    // Thirteen zero bytes followed by a name one byte over maxNameBytes. The fixed part is valid,
    // so the length of the name is the reason for the refusal.
    juce::MemoryBlock longName (13 + PeerVersion::maxNameBytes + 1, true);
    std::memset (static_cast<char*> (longName.getData()) + 13, 'x', PeerVersion::maxNameBytes + 1);
    EXPECT_FALSE (decodePeerVersion (longName).has_value());
}

TEST (PeerMessages, announceLayoutsDifferByArgumentCount)
{
    // Builds an announcement with count arguments: the uuid, then the integers 1001, 1002 and so
    // on. Since each integer shows its position, a test can tell which argument a getter has read.
    // On request the last one becomes a float.
    auto announceWith = [] (int count, bool lastIsFloat = false)
    {
        return messageWith ("/announce", [=] (OSCMessage& m)
        {
            m.addBlob (juce::MemoryBlock (uuidA.getRawData(), 16));

            for (int i = 1; i < count; ++i)
            {
                if (lastIsFloat && i == count - 1)
                    m.addFloat32 (4.0f);
                else
                    m.addInt32 (1000 + i);
            }
        });
    };

    // Three arguments leave the room at its default of 1. With four, the room is the argument at
    // index 3, hence 1003, and a float in that place reads as 0.
    EXPECT_EQ (AnnounceMessage::fromOSCMessage (announceWith (3))->getRoom(), 1);
    EXPECT_EQ (AnnounceMessage::fromOSCMessage (announceWith (4))->getRoom(), 1003);
    EXPECT_EQ (AnnounceMessage::fromOSCMessage (announceWith (4, true))->getRoom(), 0);

    // Two arguments are the V1 layout, a uuid and a single port, and the newer factory must leave
    // them alone. Neither factory takes five.
    EXPECT_FALSE (AnnounceMessage::fromOSCMessage (announceWith (2)));
    ASSERT_TRUE (AnnounceMessageV1::fromOSCMessage (announceWith (2)));
    EXPECT_EQ (AnnounceMessageV1::fromOSCMessage (announceWith (2))->getPort(), 1001);

    EXPECT_FALSE (AnnounceMessage::fromOSCMessage (announceWith (5)));
    EXPECT_FALSE (AnnounceMessageV1::fromOSCMessage (announceWith (5)));
}

TEST (PeerMessages, announceUuidNeverReadsPastItsBlob)
{
    // An empty blob is accepted and gives the null uuid, so a caller cannot take a parsed
    // announcement as proof of a real uuid.
    const auto emptyUuid = AnnounceMessage::fromOSCMessage (messageWith ("/announce", [] (auto& m)
    {
        m.addBlob ({});
        m.addInt32 (1);
        m.addInt32 (2);
    }));
    ASSERT_TRUE (emptyUuid.has_value());
    EXPECT_TRUE (emptyUuid->getUuid().isNull());

    // Ten bytes are neither empty nor a whole uuid. Accepting them would mean reading six bytes
    // beyond the blob.
    const auto shortUuid = messageWith ("/announce", [] (auto& m)
    {
        m.addBlob (juce::MemoryBlock (uuidA.getRawData(), 10));
        m.addInt32 (1);
        m.addInt32 (2);
    });
    EXPECT_FALSE (AnnounceMessage::fromOSCMessage (shortUuid));

    // Of these 20 bytes the first 16 form the uuid and the rest is ignored.
    const auto longUuid = AnnounceMessage::fromOSCMessage (messageWith ("/announce", [] (auto& m)
    {
        juce::MemoryBlock bytes (uuidB.getRawData(), 16);
        bytes.append ("tail", 4);
        m.addBlob (bytes);
        m.addInt32 (1);
        m.addInt32 (2);
    }));
    ASSERT_TRUE (longUuid.has_value());
    EXPECT_EQ (longUuid->getUuid(), uuidB);
}

TEST (PeerMessages, decodesPeerContextsOfOlderAndOddSenders)
{
    // Three texts, each ended by a zero, then a presence byte of 0 for the colour. The blob stops
    // there, and the missing width and height become 0 instead of causing a refusal.
    const Bytes endsAfterPresence { 'h', 0, 'd', 0, 't', 0, 0 };
    const auto old = decodePeerContext (blockOf (endsAfterPresence));
    ASSERT_TRUE (old.has_value());
    EXPECT_EQ (old->hostName, "h");
    EXPECT_EQ (old->dawName, "d");
    EXPECT_EQ (old->trackName, "t");
    EXPECT_FALSE (old->trackColour.has_value());
    EXPECT_EQ (old->width, 0);
    EXPECT_EQ (old->height, 0);

    // A presence byte other than 0 announces a colour, but no colour bytes follow. The colour then
    // counts as present with value 0, which is not the same as nullopt.
    const Bytes presentWithoutColour { 'h', 0, 'd', 0, 't', 0, 5 };
    const auto odd = decodePeerContext (blockOf (presentWithoutColour));
    ASSERT_TRUE (odd.has_value());
    ASSERT_TRUE (odd->trackColour.has_value());
    EXPECT_EQ (*odd->trackColour, 0u);

    // A blob without any bytes is refused, whereas the single unterminated letter below is enough:
    // it becomes the host name.
    EXPECT_FALSE (decodePeerContext ({}).has_value());

    const Bytes textsOnly { 'h' };
    ASSERT_TRUE (decodePeerContext (blockOf (textsOnly)).has_value());
    EXPECT_EQ (decodePeerContext (blockOf (textsOnly))->hostName, "h");

    // The text is properly terminated but one byte over maxTextBytes, so the limit alone decides.
    Bytes hugeHostName (PeerContext::maxTextBytes + 1, 'x');
    hugeHostName.push_back (0);
    EXPECT_FALSE (decodePeerContext (blockOf (hugeHostName)).has_value());

    // The blob itself is a valid encoding of an empty context; the surplus second argument is what
    // gets the message refused.
    EXPECT_FALSE (PeerContextMessage::fromOSCMessage (messageWith ("/peerContext", [] (auto& m)
    {
        m.addBlob (encodePeerContext ({}));
        m.addInt32 (1);
    })));
}

TEST (PeerMessages, describesPeerContextsForTheReport)
{
    struct Case
    {
        PeerContext context;
        const char* expected;
    };

    // The rows vary one part at a time. The name "Unknown" is left out of the text, a track name
    // moves in front of the bracket, and the size appears when both dimensions are set: 1170x2532
    // is shown, 1170 with height 0 is not.
    const std::vector<Case> cases {
        { { "studio", "Unknown", "", std::nullopt, 0, 0 }, "(studio)" },
        { { "studio", "Standalone", "", std::nullopt, 0, 0 }, "(Standalone studio)" },
        { { "studio", "Unknown", "Drums", std::nullopt, 0, 0 }, "Drums ( studio)" },
        { { "studio", "Live", "Drums", std::nullopt, 1170, 2532 }, "Drums (Live studio) [1170x2532]" },
        { { "studio", "Unknown", "", std::nullopt, 1170, 0 }, "(studio)" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.context.describe(), c.expected);
}

TEST (PeerMessages, pathHelloNeedsAWholeUuidAndAnIntFlag)
{
    // The flag is added by a callback, so a row can give it any type, leave it out or put more
    // arguments after it.
    auto hello = [] (int uuidBytes, std::function<void (OSCMessage&)> flag)
    {
        return messageWith ("/path-hello", [=] (OSCMessage& m)
        {
            m.addBlob (juce::MemoryBlock (uuidA.getRawData(), (size_t) uuidBytes));
            flag (m);
        });
    };

    // Three refusals with one defect each: a uuid of 15 bytes, a float as flag, and no flag at
    // all.
    EXPECT_FALSE (PathHelloMessage::fromOSCMessage (hello (15, [] (auto& m) { m.addInt32 (1); })));
    EXPECT_FALSE (PathHelloMessage::fromOSCMessage (hello (16, [] (auto& m) { m.addFloat32 (1.0f); })));
    EXPECT_FALSE (PathHelloMessage::fromOSCMessage (hello (16, [] (auto&) {})));
    // The lowest bit of the flag decides: 2 arrives as not USB and 3 as USB. Both values are
    // accepted as messages, which the arrow relies on.
    EXPECT_FALSE (PathHelloMessage::fromOSCMessage (hello (16, [] (auto& m) { m.addInt32 (2); }))->isUsb());
    EXPECT_TRUE (PathHelloMessage::fromOSCMessage (hello (16, [] (auto& m) { m.addInt32 (3); }))->isUsb());
    // Arguments after the flag are ignored here, unlike in the definition and peer context
    // messages.
    EXPECT_TRUE (PathHelloMessage::fromOSCMessage (hello (16, [] (auto& m) { m.addInt32 (1); m.addString ("extra"); })));
}

TEST (PeerMessages, syncMessagesReadTheirIdFromTheAddress)
{
    // Fills the arguments with encoded empty clocks. That is a valid clock in first place and an
    // arbitrary blob as the change in second, so the address and the count are what varies.
    auto syncAt = [] (const juce::String& address, int count)
    {
        return messageWith (address, [=] (OSCMessage& m)
        {
            for (int i = 0; i < count; ++i)
                m.addBlob (encodeVectorClock ({}));
        });
    };

    // With two arguments there is no reply flag, and the message counts as an ordinary change.
    const auto twoArguments = ValueTreeSyncMessage::fromOSCMessage (syncAt ("/vt-sync/session-state", 2));
    ASSERT_TRUE (twoArguments.has_value());
    EXPECT_EQ (twoArguments->getId(), "session-state");
    EXPECT_FALSE (twoArguments->isReply());

    // The id has to be one non-empty segment after the prefix; an empty id, two segments and a
    // doubled slash all fail.
    EXPECT_FALSE (ValueTreeSyncMessage::fromOSCMessage (syncAt ("/vt-sync/", 2)));
    EXPECT_FALSE (ValueTreeSyncMessage::fromOSCMessage (syncAt ("/vt-sync/a/b", 2)));
    EXPECT_FALSE (ValueTreeSyncMessage::fromOSCMessage (syncAt ("/vt-sync//a", 2)));
    // One argument lacks the change and four are too many, which leaves two or three as the
    // accepted counts.
    EXPECT_FALSE (ValueTreeSyncMessage::fromOSCMessage (syncAt ("/vt-sync/session-state", 1)));
    EXPECT_FALSE (ValueTreeSyncMessage::fromOSCMessage (syncAt ("/vt-sync/session-state", 4)));

    // Two empty blobs form the valid base, and the callback adds the third argument. An empty
    // clock blob does not refuse the message, so the result can be dereferenced.
    auto replyFlag = [] (std::function<void (OSCMessage&)> flag)
    {
        auto message = messageWith ("/vt-sync/s", [] (auto& m) { m.addBlob ({}); m.addBlob ({}); });
        flag (message);
        return ValueTreeSyncMessage::fromOSCMessage (message)->isReply();
    };

    // Any non-zero integer marks a reply, as 7 shows. A float is not refused but reads as no
    // reply.
    EXPECT_TRUE (replyFlag ([] (auto& m) { m.addInt32 (7); }));
    EXPECT_FALSE (replyFlag ([] (auto& m) { m.addInt32 (0); }));
    EXPECT_FALSE (replyFlag ([] (auto& m) { m.addFloat32 (1.0f); }));

    // A request needs nothing but the id in its address: a surplus argument is ignored, while a
    // bare address or the prefix of another message is refused.
    EXPECT_TRUE (ValueTreeSyncRequestMessage::fromOSCMessage (messageWith ("/vt-sync-request/x", [] (auto& m) { m.addInt32 (1); })));
    EXPECT_FALSE (ValueTreeSyncRequestMessage::fromOSCMessage (messageWith ("/vt-sync-request")));
    EXPECT_FALSE (ValueTreeSyncRequestMessage::fromOSCMessage (messageWith ("/vt-sync/x")));
}

TEST (PeerMessages, digestMustBeEightBytes)
{
    // The clock blob is valid and holds one entry, so the length of the digest is what decides.
    auto digestOf = [] (size_t digestBytes)
    {
        return messageWith ("/vt-sync-digest/session-state", [=] (OSCMessage& m)
        {
            m.addBlob (encodeVectorClock ({ { uuidA, 1 } }));
            m.addBlob (juce::MemoryBlock (digestBytes, true));
        });
    };

    // The size must match exactly: 16 bytes are refused just like 7. The sender time of a MIDI
    // message is looser and accepts surplus bytes.
    EXPECT_TRUE (ValueTreeSyncDigestMessage::fromOSCMessage (digestOf (8)));
    EXPECT_FALSE (ValueTreeSyncDigestMessage::fromOSCMessage (digestOf (16)));
    EXPECT_FALSE (ValueTreeSyncDigestMessage::fromOSCMessage (digestOf (7)));

    // The digest has its proper eight bytes here; the integer where the clock blob belongs causes
    // the refusal.
    EXPECT_FALSE (ValueTreeSyncDigestMessage::fromOSCMessage (messageWith ("/vt-sync-digest/s", [] (auto& m)
    {
        m.addInt32 (1);
        m.addBlob (juce::MemoryBlock (8, true));
    })));
}

TEST (PeerMessages, syncIdsThatCannotBeAnAddressGiveRefusalsNotExceptions)
{
    for (const auto* badId : { "", "two words", "hash#", "a/b", "star*", "caf\xc3\xa9" })
    {
        // Decoding as UTF-8 turns the last entry's two bytes C3 A9 into one non-ASCII character,
        // so the check sees the text a user would have typed.
        const auto id = juce::String (juce::CharPointer_UTF8 (badId));
        SCOPED_TRACE (badId);

        EXPECT_FALSE (ValueTreeSyncMessage::isValidId (id));
        // The create functions report a bad id as nullopt, which lets senders such as PeerLink
        // skip the message without handling exceptions.
        EXPECT_FALSE (ValueTreeSyncMessage::create (id, {}, {}, false).has_value());
        EXPECT_FALSE (ValueTreeSyncRequestMessage::create (id).has_value());
        EXPECT_FALSE (ValueTreeSyncDigestMessage::create (id, {}, 0).has_value());

        // The constructors can be called with a bad id too. Building inside an optional keeps the
        // construction within the no-throw check while the object stays usable afterwards.
        std::optional<ValueTreeSyncMessage> built;
        ASSERT_NO_THROW (built.emplace (id, VectorClock {}, juce::MemoryBlock {}, false));
        EXPECT_FALSE (built->hasValidId());
        // In place of the unusable id the address falls back to the bare prefix. Such a message
        // can be packed, but the factory finds no id in it and refuses it, so it cannot reach the
        // wrong tree.
        EXPECT_EQ (built->getAddressText(), "/vt-sync");
        EXPECT_FALSE (sendAndReceive (*built).has_value());

        std::optional<ValueTreeSyncRequestMessage> request;
        ASSERT_NO_THROW (request.emplace (id));
        EXPECT_FALSE (sendAndReceive (*request).has_value());

        std::optional<ValueTreeSyncDigestMessage> digest;
        ASSERT_NO_THROW (digest.emplace (id, VectorClock {}, 1));
        EXPECT_FALSE (sendAndReceive (*digest).has_value());
    }
}

TEST (PeerMessages, roomPreviewFactoriesCheckTypesAndSizes)
{
    // Gives control over the uuid size, the type of the port and the size of the hash, so the
    // refusals below can each change one of them from the accepted 16, integer, 8.
    auto request = [] (int uuidBytes, bool portIsInt, int hashBytes)
    {
        return messageWith ("/room-preview-request", [=] (OSCMessage& m)
        {
            m.addBlob (juce::MemoryBlock ((size_t) uuidBytes, true));
            if (portIsInt) m.addInt32 (5); else m.addString ("5");
            m.addBlob (juce::MemoryBlock ((size_t) hashBytes, true));
        });
    };

    EXPECT_TRUE (RoomPreviewRequestMessage::fromOSCMessage (request (16, true, 8)));
    EXPECT_FALSE (RoomPreviewRequestMessage::fromOSCMessage (request (15, true, 8)));
    EXPECT_FALSE (RoomPreviewRequestMessage::fromOSCMessage (request (16, false, 8)));
    // The hash must be exactly eight bytes; a ninth is not ignored.
    EXPECT_FALSE (RoomPreviewRequestMessage::fromOSCMessage (request (16, true, 9)));

    auto preview = [] (bool contentIsBlob)
    {
        return messageWith ("/room-preview", [=] (OSCMessage& m)
        {
            m.addBlob (juce::MemoryBlock (16, true));
            m.addInt32 (2);
            m.addBlob (juce::MemoryBlock (8, true));
            // An empty blob has the right type and means no content, whereas an integer in its
            // place is a wrong type and refuses the message.
            if (contentIsBlob) m.addBlob ({}); else m.addInt32 (0);
        });
    };

    EXPECT_TRUE (RoomPreviewMessage::fromOSCMessage (preview (true)));
    EXPECT_FALSE (RoomPreviewMessage::fromOSCMessage (preview (false)));
}

TEST (PeerMessages, midiIsTakenOnlyWhenComplete)
{
    struct Case
    {
        Bytes midi;
        bool accepted;
    };

    // Accepted are channel messages of exact length, three bytes or two for the C0 and D0 groups,
    // and F0 to F7 runs. Refused are short or overlong ones, a first byte below 0x80, data bytes
    // of 0x80 or more, and runs without F7 or with a status byte inside. The last three rows begin
    // with F8, F2 and FF: system messages other than SysEx are refused even when they have their
    // full length.
    const std::vector<Case> cases {
        { { 0x90, 60, 100 }, true },
        { { 0x8f, 60, 0 }, true },
        { { 0xb0, 7, 127 }, true },
        { { 0xe0, 0, 64 }, true },
        { { 0xc3, 5 }, true },
        { { 0xd0, 99 }, true },
        { { 0xf0, 0xf7 }, true },
        { { 0xf0, 0x7e, 0x01, 0xf7 }, true },
        { {}, false },
        { { 0x90 }, false },
        { { 0x90, 60 }, false },
        { { 0x90, 60, 100, 0 }, false },
        { { 0xc0, 5, 6 }, false },
        { { 0xc0 }, false },
        { { 0x40, 60, 100 }, false },
        { { 0x90, 0x80, 100 }, false },
        { { 0x90, 60, 0xff }, false },
        { { 0xf0 }, false },
        { { 0xf0, 0x01, 0x02 }, false },
        { { 0xf0, 0x90, 0xf7 }, false },
        { { 0xf8 }, false },
        { { 0xf2, 1, 2 }, false },
        { { 0xff }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String::toHexString (c.midi.data(), (int) c.midi.size()).toStdString());

        const auto message = messageWith ("/midi", [&] (OSCMessage& m)
        {
            m.addBlob (blockOf (c.midi));
            // A sender time of valid size, so that the MIDI bytes alone decide the outcome.
            m.addBlob (juce::MemoryBlock (8, true));
        });

        const auto got = MidiMessage::fromOSCMessage (message);
        EXPECT_EQ (got.has_value(), c.accepted);

        // Acceptance is not enough: the bytes must come out unchanged, with nothing dropped or
        // normalised. The row 8F 3C 00, for example, keeps its zero velocity.
        if (got.has_value())
            EXPECT_EQ (bytesOf (juce::MemoryBlock (got->getMidiMessage().getRawData(), (size_t) got->getMidiMessage().getRawDataSize())), c.midi);
    }

    // The integer spells the bytes 90 3C 64, a valid note-on, but the factory wants a blob and
    // does not unpack numbers.
    EXPECT_FALSE (MidiMessage::fromOSCMessage (messageWith ("/midi", [] (auto& m) { m.addInt32 (0x903c64); })));
}

TEST (PeerMessages, midiSysExIsTakenOnlyUpToItsBound)
{
    // F0, totalBytes - 2 data bytes, F7.
    const auto sysEx = [] (size_t totalBytes)
    {
        // With two bytes, front and back are F0 and F7 and no data remains, which is the smallest
        // complete run.
        Bytes bytes (totalBytes, 0x11);
        bytes.front() = 0xf0;
        bytes.back() = 0xf7;
        return bytes;
    };

    struct Case
    {
        size_t totalBytes;
        bool accepted;
    };

    // The bound counts the whole message including F0 and F7. At 32 bytes, 30 of them data, the
    // run is accepted; at 33 it is refused although it is properly closed.
    const std::vector<Case> cases {
        { 2, true },
        { 3, true },
        { 31, true },
        { 32, true },
        { 33, false },
        { 34, false },
        { 64, false },
        { 1024, false },
        { 70000, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.totalBytes) + " bytes");
        const auto bytes = sysEx (c.totalBytes);
        // The check on raw bytes and the factory are tested with the same input, so a bound
        // changed in one of them alone would be noticed.
        EXPECT_EQ (MidiMessage::isCompleteMidiMessage (bytes.data(), bytes.size()), c.accepted);

        const auto message = messageWith ("/midi", [&] (OSCMessage& m)
        {
            m.addBlob (blockOf (bytes));
            m.addBlob (juce::MemoryBlock (8, true));
        });

        const auto got = MidiMessage::fromOSCMessage (message);
        ASSERT_EQ (got.has_value(), c.accepted);

        if (got.has_value())
        {
            EXPECT_TRUE (got->getMidiMessage().isSysEx());
            EXPECT_EQ ((size_t) got->getMidiMessage().getRawDataSize(), c.totalBytes);
        }
    }

    // A long run cut short by a status byte is refused whatever its length.
    auto broken = sysEx (20);
    // Twenty bytes are well under the bound of 32 and the run still ends in F7, so the status byte
    // in the middle is the cause.
    broken[10] = 0x90;
    EXPECT_FALSE (MidiMessage::isCompleteMidiMessage (broken.data(), broken.size()));
}

TEST (PeerMessages, midiSenderTimeIsZeroWithoutASecondArgumentAndNeverReadPastIt)
{
    const Bytes noteOn { 0x90, 60, 100 };

    // The time is optional: without a second argument it is 0. The JUCE message's own timestamp
    // stays 0.0 as well, so the sender time has to be asked for separately.
    const auto one = MidiMessage::fromOSCMessage (messageWith ("/midi", [&] (auto& m) { m.addBlob (blockOf (noteOn)); }));
    ASSERT_TRUE (one.has_value());
    EXPECT_EQ (one->getSenderTime(), 0);
    EXPECT_EQ (one->getMidiMessage().getTimeStamp(), 0.0);

    // The first eight bytes are read in little-endian order, which gives 0x0807060504030201; the
    // ninth is ignored.
    const Bytes time { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    const auto longTime = MidiMessage::fromOSCMessage (messageWith ("/midi", [&] (auto& m)
    {
        m.addBlob (blockOf (noteOn));
        m.addBlob (blockOf (time));
    }));
    ASSERT_TRUE (longTime.has_value());
    EXPECT_EQ (longTime->getSenderTime(), 0x0807060504030201ll);

    // A time that is present must be usable. Seven bytes, or an integer instead of a blob, refuse
    // the whole message and do not fall back to 0.
    EXPECT_FALSE (MidiMessage::fromOSCMessage (messageWith ("/midi", [&] (auto& m)
    {
        m.addBlob (blockOf (noteOn));
        m.addBlob (juce::MemoryBlock (7, true));
    })));

    EXPECT_FALSE (MidiMessage::fromOSCMessage (messageWith ("/midi", [&] (auto& m)
    {
        m.addBlob (blockOf (noteOn));
        m.addInt32 (12);
    })));

    // The time is the last argument, so its bytes end the packet. The lowest byte, 08, comes
    // first, which matches the reading order checked above.
    const auto timeBytes = bytesOf (MidiMessage (juce::MidiMessage::noteOff (1, 60), 0x0102030405060708ll).toBytes());
    const Bytes expectedTail { 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01 };
    EXPECT_EQ (Bytes (timeBytes.end() - 8, timeBytes.end()), expectedTail);
}

TEST (PeerMessages, factoriesRefuseHostilePacketsWithoutThrowing)
{
    // Assembles a packet by hand: address, zero, type list, zero, data. Nothing compares the sizes
    // in the type list with the data, so a packet can claim more than it holds.
    auto packet = [] (const std::string& address, const std::string& typeList, const Bytes& data)
    {
        Bytes bytes (address.begin(), address.end());
        bytes.push_back (0);
        bytes.insert (bytes.end(), typeList.begin(), typeList.end());
        bytes.push_back (0);
        bytes.insert (bytes.end(), data.begin(), data.end());
        return bytes;
    };

    // The second entry claims 4294967312 bytes, which is 2^32 + 16: cut to 32 bits it would become
    // 16, and the 24 data bytes would then fit 16 + 4 + 4 exactly. Other entries claim more data
    // than they carry, use wrong types or put patterns into the address. Entries 4 and 8 are
    // picked by index further down, so new packets belong at the end.
    const std::vector<Bytes> hostile {
        packet ("/announce", "b16,i,i,", { 1, 2, 3 }),
        packet ("/announce", "b4294967312,i,i,", Bytes (24, 0)),
        packet ("/announce", "s,s,s,", {}),
        packet ("/an*", "b16,i,i,", Bytes (24, 1)),
        packet ("/vt-sync/*", "b4,b0,", { 1, 0, 0, 0 }),
        packet ("/vt-sync/?", "b4,b0,", { 0xff, 0xff, 0xff, 0x7f }),
        packet ("/vt-sync-digest/{a,b}", "b0,b8,", Bytes (8, 0)),
        packet ("/vt-sync-request/[", "", {}),
        packet ("/vt-sync/session-state", "b24,b0,", { 3, 0, 0, 0,  1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,  9, 0, 0, 0 }),
        packet ("/definition", "b13,", { 1 }),
        packet ("/peerContext", "b3,", { 'a', 'b', 'c' }),
        packet ("/midi", "b1,b8,", { 0x90 }),
        packet ("/midi", "b3,", { 0x90, 0x3c }),
        packet ("/m?di", "b0,", {}),
        packet ("/room-preview", "b16,i,b8,b99,", Bytes (28, 0)),
        packet ("/room-preview-request", "i,i,i,", {}),
        packet ("/path-hello", "b16,f,", Bytes (20, 0)),
        packet ("/*", "", {}),
        packet ("/" + std::string (200, '*'), "", {}),
    };

    for (const auto& bytes : hostile)
    {
        const auto message = OSCMessage::tryFromBytes (bytes.data(), bytes.size());

        // Refusal by the parser is a valid outcome for these packets; the factories see the ones
        // that get through.
        if (! message.has_value())
            continue;

        for (const auto& [name, factory] : allFactories())
        {
            SCOPED_TRACE (name);
            EXPECT_NO_THROW (factory (*message));
        }
    }

    // This packet must parse, so that the refusal is known to come from the factory: a wildcard is
    // not accepted as an id.
    const auto wildcardSync = OSCMessage::tryFromBytes (hostile[4].data(), hostile[4].size());
    ASSERT_TRUE (wildcardSync.has_value());
    EXPECT_FALSE (ValueTreeSyncMessage::fromOSCMessage (*wildcardSync));

    // The clock claims 3 entries, but after the 4-byte count its 24-byte blob has room for one: a
    // 16-byte uuid and a 4-byte count of 9. The message is accepted, and reading stops where the
    // data ends, leaving one entry.
    const auto clockOverclaim = OSCMessage::tryFromBytes (hostile[8].data(), hostile[8].size());
    ASSERT_TRUE (clockOverclaim.has_value());
    ASSERT_TRUE (ValueTreeSyncMessage::fromOSCMessage (*clockOverclaim));
    EXPECT_EQ (ValueTreeSyncMessage::fromOSCMessage (*clockOverclaim)->getClock().size(), 1u);
}

TEST (PeerMessages, factoriesMatchTheirAddressAsAPattern)
{
    // The question mark stands for one character, so the address matches "/quit" and not "/ping".
    const auto quit = messageWith ("/qui?");
    EXPECT_TRUE (QuitMessage::fromOSCMessage (quit));
    EXPECT_FALSE (PingMessage::fromOSCMessage (quit));
    // A trailing slash still matches and the surplus argument is ignored, but a further segment,
    // as in the next line, does not match.
    EXPECT_TRUE (PingMessage::fromOSCMessage (messageWith ("/ping/", [] (auto& m) { m.addInt32 (1); })));
    EXPECT_FALSE (GetDefinitionMessage::fromOSCMessage (messageWith ("/getDefinition/x")));
}
