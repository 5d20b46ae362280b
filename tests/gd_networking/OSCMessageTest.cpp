/*
 * Pins down the wire format of OSCMessage by comparing it with packets put together by hand. A
 * packet is a zero-terminated address, then a zero-terminated list of type tokens, each ended by a
 * comma, then the argument bytes back to back. The helper text builds the terminated parts,
 * operator+ joins them, and parse turns the bytes back into a message. Later tests cover damaged
 * input, address matching in both directions, limits on costly patterns, the scale function for
 * juce::Expression and strict UTF-8 decoding.
 */
#include <gd_networking/OSCMessage.h>

#include <WireBytes.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using gd_networking::OSCMessage;

namespace
{
    using tavo_test::Bytes;
    using tavo_test::bytesOf;
    using tavo_test::operator+;

    // An empty string gives a single zero byte, which the tests use as an empty type list. Without
    // the terminator it builds packets that end in the middle of a text.
    Bytes text (const std::string& s, bool withTerminator = true)
    {
        Bytes bytes (s.begin(), s.end());

        if (withTerminator)
            bytes.push_back (0);

        return bytes;
    }

    // Goes through the throwing entry point, so it suits only packets whose address is valid.
    OSCMessage parse (const Bytes& bytes)
    {
        return OSCMessage::fromBytes (bytes.data(), bytes.size());
    }
}

//==============================================================================
TEST (OSCMessage, packsMessageWithoutArgumentsAsAddressAndEmptyTypeList)
{
    const OSCMessage message ("/quit");
    // Seven bytes in all: five for "/quit", its terminator, and the terminator of the empty type
    // list.
    EXPECT_EQ (bytesOf (message.toBytes()), text ("/quit") + Bytes { 0 });

    const auto parsed = parse (bytesOf (message.toBytes()));
    EXPECT_EQ (parsed.getAddressText(), "/quit");
    EXPECT_EQ (parsed.size(), 0);
}

TEST (OSCMessage, packsNumbersLittleEndianWithoutAlignment)
{
    OSCMessage message ("/x");
    message.addInt32 (-2);
    message.addFloat32 (1.0f);

    // The type list starts at offset 3, right after "/x" and its zero, with no padding to four
    // bytes. 1.0f is 0x3f800000 and so goes out as 00 00 80 3f.
    const auto expected = text ("/x") + text ("i,f,") + Bytes { 0xfe, 0xff, 0xff, 0xff, 0x00, 0x00, 0x80, 0x3f };
    EXPECT_EQ (bytesOf (message.toBytes()), expected);
}

TEST (OSCMessage, packsBlobWithItsLengthInTheTypeToken)
{
    OSCMessage message ("/x");
    message.addBlob (juce::MemoryBlock ("\x01\x02\x03", 3));
    message.addBlob (juce::MemoryBlock());
    message.addString ("ab");

    // Because the token carries the length, the data has no prefix: the three blob bytes come
    // first, the empty blob adds nothing, and "ab" follows directly.
    const auto expected = text ("/x") + text ("b3,b0,s,") + Bytes { 1, 2, 3 } + text ("ab");
    EXPECT_EQ (bytesOf (message.toBytes()), expected);

    const auto parsed = parse (bytesOf (message.toBytes()));
    ASSERT_EQ (parsed.size(), 3);
    EXPECT_EQ (parsed.getBlobBytes (0), juce::MemoryBlock ("\x01\x02\x03", 3));
    EXPECT_TRUE (parsed.isBlobAt (1));
    EXPECT_EQ (parsed.getBlobSize (1), 0);
    EXPECT_EQ (parsed.getStringOrEmpty (2), "ab");
}

TEST (OSCMessage, roundTripsEveryArgumentKind)
{
    OSCMessage message ("/every/kind");
    message.addInt32 (std::numeric_limits<juce::int32>::min());
    message.addFloat32 (-123.5f);
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows it.
    message.addString (juce::String (juce::CharPointer_UTF8 ("gr\xc3\xbc\xc3\x9f" "e")));
    message.addBlob (juce::MemoryBlock (300, true));
    message.addColour ({ 1, 2, 3, 4 });
    message.addString ({});

    const auto parsed = parse (bytesOf (message.toBytes()));

    ASSERT_EQ (parsed.size(), 6);
    EXPECT_EQ (parsed[0].getInt32(), std::numeric_limits<juce::int32>::min());
    EXPECT_EQ (parsed[1].getFloat32(), -123.5f);
    EXPECT_EQ (parsed[2].getString(), message[2].getString());
    EXPECT_EQ (parsed[3].getBlob(), message[3].getBlob());
    EXPECT_EQ (parsed[4].getColour().toInt32(), message[4].getColour().toInt32());
    EXPECT_EQ (parsed[5].getString(), juce::String());
    // Packing the parsed message again also catches differences that the getters above would not
    // show.
    EXPECT_EQ (bytesOf (parsed.toBytes()), bytesOf (message.toBytes()));
}

// Each case pairs a packet with a check of what was read. Damage after the address must not make
// the parser refuse the packet: missing values come out as zero or empty, and the arguments after
// them show how far the reading position moved.
TEST (OSCMessage, readsShortPacketsLeniently)
{
    struct Case
    {
        const char* name;
        Bytes packet;
        std::function<void (const OSCMessage&)> check;
    };

    const std::vector<Case> cases {
        { "int cut short reads 0 and consumes what remained",
          text ("/x") + text ("i,s,") + Bytes { 0x41, 0x42 },
          [] (const OSCMessage& m)
          {
              ASSERT_EQ (m.size(), 2);
              // Two of four bytes are there. They are used up with the failed int, so nothing is
              // left for the string.
              EXPECT_EQ (m[0].getInt32(), 0);
              EXPECT_EQ (m[1].getString(), "");
          } },
        { "float missing reads 0",
          text ("/x") + text ("f,"),
          [] (const OSCMessage& m) { ASSERT_EQ (m.size(), 1); EXPECT_EQ (m[0].getFloat32(), 0.0f); } },
        { "string without terminator runs to the end",
          text ("/x") + text ("s,") + text ("abc", false),
          [] (const OSCMessage& m) { ASSERT_EQ (m.size(), 1); EXPECT_EQ (m[0].getString(), "abc"); } },
        { "blob longer than what remains is empty and consumes nothing",
          text ("/x") + text ("b5,s,") + text ("hi"),
          [] (const OSCMessage& m)
          {
              ASSERT_EQ (m.size(), 2);
              // Five bytes are asked for but only three remain: "h", "i" and the terminator. The
              // position stays put, so the string token still finds "hi".
              EXPECT_EQ (m.getBlobSize (0), 0);
              EXPECT_EQ (m[1].getString(), "hi");
          } },
        { "huge blob length is an empty blob",
          text ("/x") + text ("b99999999999999999999999,i,") + Bytes { 7, 0, 0, 0 },
          [] (const OSCMessage& m)
          {
              ASSERT_EQ (m.size(), 2);
              // The number doesn't fit any integer type, so it must neither wrap to a small length
              // nor disturb the int behind it.
              EXPECT_EQ (m.getBlobSize (0), 0);
              EXPECT_EQ (m[1].getInt32(), 7);
          } },
        { "negative blob length is an empty blob",
          text ("/x") + text ("b-4,i,") + Bytes { 9, 0, 0, 0 },
          [] (const OSCMessage& m)
          {
              ASSERT_EQ (m.size(), 2);
              EXPECT_EQ (m.getBlobSize (0), 0);
              EXPECT_EQ (m[1].getInt32(), 9);
          } },
        { "blob length with blanks and a sign",
          text ("/x") + text ("b +2,") + Bytes { 5, 6 },
          [] (const OSCMessage& m) { ASSERT_EQ (m.size(), 1); EXPECT_EQ (m.getBlobBytes (0), juce::MemoryBlock ("\x05\x06", 2)); } },
        { "b followed by a letter is an empty blob",
          text ("/x") + text ("bx,"),
          [] (const OSCMessage& m) { ASSERT_EQ (m.size(), 1); EXPECT_EQ (m.getBlobSize (0), 0); } },
        { "unknown token adds nothing and consumes nothing",
          text ("/x") + text ("i,T,f,") + Bytes { 1, 0, 0, 0, 0x00, 0x00, 0x80, 0x3f },
          [] (const OSCMessage& m)
          {
              // T yields no argument, so the float moves up to index 1 and reads the bytes right
              // after the int.
              ASSERT_EQ (m.size(), 2);
              EXPECT_EQ (m[0].getInt32(), 1);
              EXPECT_EQ (m[1].getFloat32(), 1.0f);
          } },
        { "quoted stretch is one token that adds nothing",
          text ("/x") + text ("'b3,i',i,") + Bytes { 2, 0, 0, 0 },
          [] (const OSCMessage& m) { ASSERT_EQ (m.size(), 1); EXPECT_EQ (m[0].getInt32(), 2); } },
        { "colour cut short is 0",
          text ("/x") + text ("r,") + Bytes { 1, 2 },
          [] (const OSCMessage& m) { ASSERT_EQ (m.size(), 1); EXPECT_EQ (m[0].getColour().toInt32(), 0u); } },
        { "type list missing entirely",
          text ("/x", false),
          [] (const OSCMessage& m) { EXPECT_EQ (m.size(), 0); EXPECT_EQ (m.getAddressText(), "/x"); } },
        { "bytes after the last argument are ignored",
          text ("/x") + text ("i,") + Bytes { 3, 0, 0, 0, 0xde, 0xad },
          [] (const OSCMessage& m) { ASSERT_EQ (m.size(), 1); EXPECT_EQ (m[0].getInt32(), 3); } },
        { "invalid UTF-8 in a string is replaced, not read past",
          text ("/x") + text ("s,") + Bytes { 'a', 0xc3 },
          [] (const OSCMessage& m)
          {
              ASSERT_EQ (m.size(), 1);
              // 0xc3 announces a two-byte character, but the packet ends there. The lone byte
              // becomes one replacement character.
              EXPECT_EQ (m[0].getString(), juce::String ("a") + juce::String::charToString ((juce::juce_wchar) 0xfffd));
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto message = OSCMessage::tryFromBytes (c.packet.data(), c.packet.size());
        // An ASSERT leaves only the function it stands in: here it ends the whole test, while
        // inside a check it ends that check and the next case still runs.
        ASSERT_TRUE (message.has_value());
        c.check (*message);
    }
}

TEST (OSCMessage, fromBytesThrowsOnlyTheFrameworkErrorForBadAddresses)
{
    // In order: no bytes at all, an empty address, no leading slash, a space, a "#", and a
    // character outside ASCII.
    const std::vector<Bytes> badPackets {
        {},
        text (""),
        text ("quit") + text (""),
        text ("/a b") + text (""),
        text ("/a#b") + text ("i,") + Bytes { 1, 0, 0, 0 },
        Bytes { '/', 0xc3, 0xa9, 0 },
    };

    for (const auto& packet : badPackets)
    {
        EXPECT_THROW (OSCMessage::fromBytes (packet.data(), packet.size()), juce::OSCFormatError);
        // The same packets must give an empty optional here instead of an exception.
        EXPECT_FALSE (OSCMessage::tryFromBytes (packet.data(), packet.size()).has_value());
    }

    EXPECT_FALSE (OSCMessage::tryFromBytes (nullptr, 0).has_value());
}

TEST (OSCMessage, tryFromBytesRefusesTypeListsAskingForTooManyArguments)
{
    std::string typeList;

    // The <= makes one token more than the limit.
    for (int i = 0; i <= OSCMessage::maxArgumentsPerMessage; ++i)
        typeList += "i,";

    const auto packet = text ("/x") + text (typeList);
    EXPECT_FALSE (OSCMessage::tryFromBytes (packet.data(), packet.size()).has_value());

    // The throwing variant has no such limit. No argument bytes follow the type list, so each int
    // is read as 0 but still counted.
    const auto lenient = OSCMessage::fromBytes (packet.data(), packet.size());
    EXPECT_EQ (lenient.size(), OSCMessage::maxArgumentsPerMessage + 1);
}

TEST (OSCMessage, matchesAddressesInTheFourWays)
{
    // A slash at the end of the received address is ignored, both in pattern matching and in the
    // plain comparison.
    const auto withTrailingSlash = parse (text ("/midi/") + text (""));
    EXPECT_TRUE (withTrailingSlash.matchesAddress ("/midi"));
    EXPECT_TRUE (withTrailingSlash.hasAddress ("/midi"));

    // In matchesAddress the message's own address is the pattern and the argument is the plain
    // address.
    const auto wildcard = parse (text ("/mid?") + text (""));
    EXPECT_TRUE (wildcard.matchesAddress ("/midi"));
    EXPECT_FALSE (wildcard.matchesAddress ("/ping"));

    // Levels have to agree in number: a pattern of two levels doesn't match an address of one.
    EXPECT_FALSE (parse (text ("/midi/x") + text ("")).matchesAddress ("/midi"));
    EXPECT_TRUE (parse (text ("/*/x") + text ("")).matchesAddress ("/midi/x"));
    EXPECT_TRUE (parse (text ("/{ping,pong}") + text ("")).matchesAddress ("/pong"));

    // isMatchedByPattern swaps the roles: the argument is now the pattern. Its star needs a second
    // level, which "/vt-sync" alone doesn't have.
    const auto sync = parse (text ("/vt-sync/session-state") + text (""));
    EXPECT_TRUE (sync.isMatchedByPattern ("/vt-sync/*"));
    EXPECT_FALSE (parse (text ("/vt-sync") + text ("")).isMatchedByPattern ("/vt-sync/*"));

    const auto makeNoteLong = parse (text ("/make-note-long") + text (""));
    // The prefix is compared as text, not level by level, so "/make-note" also fits
    // "/make-note-long". Where that matters, hasAddress is the exact test.
    EXPECT_TRUE (makeNoteLong.hasAddressPrefix ("/make-note"));
    EXPECT_FALSE (makeNoteLong.hasAddress ("/make-note"));
}

// In this direction the message must carry a plain address. One with wildcards can't be taken as
// such, and the answer has to be false, not an exception.
TEST (OSCMessage, reverseMatchRefusesWildcardAddressesWithoutThrowing)
{
    for (const auto* address : { "/vt-sync/*", "/vt-sync/a?", "/vt-sync/[ab]", "/vt-sync/{a,b}", "/*/*" })
    {
        SCOPED_TRACE (address);
        const auto message = parse (text (address) + text (""));
        // Starts as true so that the last check fails if the call throws and never assigns it.
        bool matched = true;
        EXPECT_NO_THROW (matched = message.isMatchedByPattern ("/vt-sync/*"));
        EXPECT_FALSE (matched);
    }
}

TEST (OSCMessage, refusesPatternsTooCostlyToMatch)
{
    // Backtracking over many stars would otherwise keep a socket thread busy for minutes.
    const auto stars = parse (text ("/" + std::string (60, '*') + "x") + text (""));
    EXPECT_FALSE (stars.matchesAddress ("/announce"));

    // Each set offers the same letter four times, and the final "b" never fits. Trying every
    // choice would take up to 4^6 = 4096 paths before failing.
    const auto sets = parse (text ("/[aaaa][aaaa][aaaa][aaaa][aaaa][aaaa]b") + text (""));
    EXPECT_FALSE (sets.matchesAddress ("/aaaaaaa"));

    // By the OSC rules 100 question marks fit 100 letters, so false here can only come from the
    // refusal.
    const auto longLevel = parse (text ("/" + std::string (100, '?')) + text (""));
    EXPECT_FALSE (longLevel.matchesAddress ("/" + juce::String::repeatedString ("a", 100)));

    // Ordinary patterns with one or two stars must stay below the limit and still match.
    EXPECT_TRUE (parse (text ("/ann*") + text ("")).matchesAddress ("/announce"));
    EXPECT_TRUE (parse (text ("/*nn*") + text ("")).matchesAddress ("/announce"));
}

TEST (OSCMessage, checksAddressesWithoutThrowing)
{
    // A pattern may hold wildcards, while isValidAddress below refuses them. Both need printable
    // ASCII and a leading slash.
    EXPECT_TRUE (OSCMessage::isValidAddressPattern ("/a/b*"));
    EXPECT_FALSE (OSCMessage::isValidAddressPattern (""));
    EXPECT_FALSE (OSCMessage::isValidAddressPattern ("a"));
    EXPECT_FALSE (OSCMessage::isValidAddressPattern ("/a b"));
    EXPECT_FALSE (OSCMessage::isValidAddressPattern ("/a#"));
    EXPECT_FALSE (OSCMessage::isValidAddressPattern (juce::String (juce::CharPointer_UTF8 ("/\xc3\xa9"))));

    EXPECT_TRUE (OSCMessage::isValidAddress ("/vt-sync/session-state"));
    EXPECT_FALSE (OSCMessage::isValidAddress ("/a*"));
    EXPECT_FALSE (OSCMessage::isValidAddress ("/a,b"));

    // A level is the piece between two slashes, so it can neither contain one nor be empty.
    EXPECT_TRUE (OSCMessage::isValidAddressLevel ("session-state"));
    EXPECT_FALSE (OSCMessage::isValidAddressLevel ("a/b"));
    EXPECT_FALSE (OSCMessage::isValidAddressLevel (""));

    // create reports a bad address through an empty optional, so callers need no try block.
    EXPECT_FALSE (OSCMessage::create ("/bad address").has_value());
    ASSERT_TRUE (OSCMessage::create ("/good").has_value());
    EXPECT_EQ (OSCMessage::create ("/good")->getAddressText(), "/good");
}

TEST (OSCMessage, evaluatesScale)
{
    // The message serves as the scope that supplies scale to the expression; its address plays no
    // part in the results.
    const OSCMessage scope ("/x");

    struct Case
    {
        const char* expression;
        double expected;
    };

    // With three arguments the last two are the output range and the input range is 0 to 127; with
    // five, the input range comes first. So (5, 0, 10, 100, 200) is halfway and gives 150. Values
    // outside the input range are clamped, and an empty one (3 to 3) gives the lower output, 7. A
    // sixth argument bends the curve: 1 raises the proportion to the power 4, -1 to the power
    // 0.25. A second or fourth argument that completes no range is ignored. The max case shows
    // that built-in functions still work.
    const std::vector<Case> cases {
        { "scale (64)", 64.0 / 127.0 },
        { "scale (64, 99)", 64.0 / 127.0 },
        { "scale (127, 0, 10)", 10.0 },
        { "scale (200, 0, 10)", 10.0 },
        { "scale (-5, 0, 10)", 0.0 },
        { "scale (64, 0, 127, 0, 1, 1)", std::pow (64.0 / 127.0, 4.0) },
        { "scale (64, 0, 127, 0, 1, -1)", std::pow (64.0 / 127.0, 0.25) },
        { "scale (127, 0, 1, 5)", 1.0 },
        { "scale (5, 3, 3, 7, 9)", 7.0 },
        { "scale (5, 0, 10, 100, 200)", 150.0 },
        { "max (2, 3)", 3.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expression);
        juce::String parseError, error;
        // Syntax errors and evaluation errors arrive in separate strings and not as exceptions, so
        // both are checked besides the value.
        const auto value = juce::Expression (c.expression, parseError).evaluate (scope, error);
        EXPECT_TRUE (parseError.isEmpty()) << parseError;
        EXPECT_TRUE (error.isEmpty()) << error;
        EXPECT_NEAR (value, c.expected, 1e-12);
    }
}

TEST (OSCMessage, decodesPeerTextStrictlySoThatItPacksBackWhole)
{
    // An overlong "(" must not slip through the address check as a printable character.
    const auto overlongAddress = text ("/a\xc0\xa8") + text ("");
    // c0 a8 carries the bits of 0x28, the code of "(", spread over two bytes. A lax decoder would
    // accept it as that character.
    EXPECT_FALSE (OSCMessage::tryFromBytes (overlongAddress.data(), overlongAddress.size()).has_value());

    const auto overlongString = text ("/x") + text ("s,") + Bytes { 'a', 0xc0, 0xa8, 'b', 0xed, 0xa0, 0x80, 0 };
    const auto parsed = OSCMessage::tryFromBytes (overlongString.data(), overlongString.size());
    ASSERT_TRUE (parsed.has_value());

    // Each undecodable byte gives its own replacement character: two for c0 a8, and three for ed
    // a0 80, which would encode the surrogate 0xd800.
    const juce::juce_wchar expected[] { 'a', 0xfffd, 0xfffd, 'b', 0xfffd, 0xfffd, 0xfffd, 0 };
    EXPECT_EQ ((*parsed)[0].getString(), juce::String (juce::CharPointer_UTF32 (expected)));

    const auto packed = parsed->toBytes();
    const auto again = OSCMessage::tryFromBytes (packed.getData(), packed.getSize());
    ASSERT_TRUE (again.has_value());
    // The replacement characters are themselves valid UTF-8, so from the first repacking on the
    // bytes no longer change.
    EXPECT_EQ (again->toBytes(), packed);

    // A valid four-byte character, U+1F3B5, has to come through byte for byte, so the strict
    // decoding doesn't stop at three bytes.
    const auto fourByte = text ("/x") + text ("s,") + Bytes { 0xf0, 0x9f, 0x8e, 0xb5, 0 };
    const auto emoji = OSCMessage::tryFromBytes (fourByte.data(), fourByte.size());
    ASSERT_TRUE (emoji.has_value());
    EXPECT_EQ (bytesOf (emoji->toBytes()), fourByte);
}

TEST (OSCMessage, packsTheRootAddressAsASlash)
{
    // Here the leading slash is also the trailing one. It must survive the round trip, giving 2f
    // 00 00 and not an empty address.
    const auto root = text ("/") + text ("");
    const auto parsed = OSCMessage::tryFromBytes (root.data(), root.size());
    ASSERT_TRUE (parsed.has_value());
    EXPECT_EQ (bytesOf (parsed->toBytes()), root);
}
