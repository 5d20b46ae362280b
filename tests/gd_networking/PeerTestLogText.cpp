// What a peer writes to the diagnostics log about text it received from another peer.
// These tests open no socket: the peer is never started.

#include "PeerTestDoubles.h"
#include "PeerTestSupport.h"

using namespace gd_networking;

namespace
{
    // Makes beginMeeting callable from the test, which takes the peer through a meeting by hand.
    class LogTextPeer : public peertest::PluginPeerDouble
    {
    public:
        using Peer::beginMeeting;
    };

    // Only the major number is set; the log lines below expect the rest as zeros, "-v1.0.0".
    PeerVersion versionNamed (const juce::String& name)
    {
        PeerVersion v;
        v.name = name;
        v.major = 1;
        return v;
    }

    /** True when text starts with a "2025-03-04 17:05:09.042  " time stamp. */
    bool startsWithStamp (const juce::String& text)
    {
        // A 0 stands for any digit and every other character for itself. The two closing spaces
        // count too, which makes the stamp 25 characters long.
        const juce::String pattern ("0000-00-00 00:00:00.000  ");

        if (text.length() < pattern.length())
            return false;

        for (int i = 0; i < pattern.length(); ++i)
        {
            const auto want = pattern[i];
            const auto got = text[i];

            // At index 0 any digit passes; at index 4 only '-' does.
            if (want == '0' ? ! juce::CharacterFunctions::isDigit (got) : got != want)
                return false;
        }

        return true;
    }

    /** The log's lines after its header (two lines and a blank one). */
    juce::StringArray bodyLines (const peertest::CapturedLog& log)
    {
        // Without the trim, the last line break would yield an empty line, which has no stamp.
        auto lines = juce::StringArray::fromLines (log.text().trimEnd());
        lines.removeRange (0, 3);
        return lines;
    }

    const juce::String otherHost ("198.18.0.5");
    constexpr int otherUdp = 17607;
    constexpr int otherTcp = 18607;
}

TEST (PeerTestLogText, aPeerNameCannotForgeLogLines)
{
    struct Case { juce::String name, logged; };
    // Control characters are expected as visible escapes, a line break as a backslash and an n.
    // The third name brings a well-formed stamp of its own, so the stamp check alone would not
    // catch its forged line.
    const Case cases[] = {
        { "TAVO", "TAVO" },
        { "evil\nPeer 123: forged", "evil\\nPeer 123: forged" },
        { "evil\r\n2025-03-04 17:05:09.042  Peer 123: forged", "evil\\r\\n2025-03-04 17:05:09.042  Peer 123: forged" },
        { juce::String ("bell") + juce::String::charToString (7) + "\x1b[31m", "bell\\x07\\x1b[31m" },
        { juce::String::repeatedString ("n", 200), juce::String::repeatedString ("n", Diagnostics::maxReceivedTextLength)
                                                       + Diagnostics::receivedTextCutMark },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.logged);
        // A fresh log for each case, so that the counts of 1 below belong to this name alone.
        peertest::CapturedLog log;
        LogTextPeer peer;
        const juce::Uuid other;

        // The order matters: the announce makes the peer known, the meeting asks for its
        // definition, and the definition brings the name under test.
        peer.handleAnnounce (other, otherHost, otherUdp, otherTcp, 1, 1000, false);
        peer.beginMeeting (other, false);
        peer.handleDefinition (DefinitionMessage (versionNamed (c.name), 1), other);
        ASSERT_TRUE (peer.isMetPeer (other));
        peer.handlePeerQuit (other);

        EXPECT_EQ (1, log.count ("new peer " + c.logged + "-v1.0.0@" + other.toString() + "\n"));
        EXPECT_EQ (1, log.count ("peer disconnected " + c.logged + "@" + other.toString() + "\n"));

        const auto lines = bodyLines (log);
        // With no lines at all, the loop below would pass without checking anything.
        ASSERT_FALSE (lines.isEmpty());

        for (const auto& line : lines)
        {
            EXPECT_TRUE (startsWithStamp (line)) << line;
            // What follows the 25 characters of the stamp must not be the forged text, which
            // catches a forged line that carries a valid stamp.
            EXPECT_FALSE (line.substring (25).startsWith ("Peer 123")) << line;
        }
    }
}
