// What reaches the handlers, and what a peer believes of what it hears.
// These tests open no socket: the peer is never started.

#include "PeerTestDoubles.h"
#include "PeerTestSupport.h"

using namespace gd_networking;

namespace
{
    /** Opens the receive paths and the meeting steps to the tests. */
    class OpenPeer : public peertest::PluginPeerDouble
    {
    public:
        using Peer::beginMeeting;
        using Peer::dispatchToListeners;
        using Peer::handleTcpMessage;
        using Peer::handleUnicastPacket;
    };

    // Keeps every callback in order of arrival, so a test can see a repeated notification as well
    // as a missing one.
    struct Recorder : Peer::PeerConnectedListener, Peer::PeerDisconnectedListener
    {
        void peerConnected (const juce::Uuid& u, const PeerVersion&) override      { connected.push_back (u); }
        void peerDisconnected (const juce::Uuid& u) override                        { disconnected.push_back (u); }

        std::vector<juce::Uuid> connected, disconnected;
    };

    PeerVersion versionNamed (const juce::String& name)
    {
        PeerVersion v;
        v.name = name;
        v.major = 1;
        return v;
    }

    // Channel 1, note 60. Velocity 0 is allowed and matters: MIDI reads such a note-on as a
    // note-off.
    MidiMessage noteOn (int velocity)
    {
        return MidiMessage (juce::MidiMessage::noteOn (1, 60, (juce::uint8) velocity), 0);
    }

    // The other peer's announced address. Messages must come from this host and TCP port to be
    // taken as its own once it has greeted.
    const juce::String otherHost ("198.18.0.5");
    constexpr int otherUdp = 17607;
    constexpr int otherTcp = 18607;

    /** The greeting that opens every connection of a real peer: its TCP messages pass as its own after it. */
    /** The other peer announces itself from its host in room 1, and answers our meeting as a current build there */
    void meetFromItsAnnounce (OpenPeer& peer, const juce::Uuid& other)
    {
        // The order matters: the announce makes the peer known with its address and room,
        // beginMeeting marks it as being met, and only then is its definition accepted.
        peer.handleAnnounce (other, otherHost, otherUdp, otherTcp, 1, 1000, false);
        peer.beginMeeting (other, false);
        peer.handleDefinition (DefinitionMessage (versionNamed ("TAVO"), 1), other);
    }

    // Plays a path greeting arriving over TCP from the given address, by default the announced
    // one. It only says who is at that address; it doesn't make the peer met.
    void greetFrom (OpenPeer& peer, const juce::Uuid& other, const juce::String& host = otherHost, int port = otherTcp)
    {
        peer.handleTcpMessage (PathHelloMessage (other, false).toBytes(), Address (host, port));
    }
}

//==============================================================================
TEST (PeerTestTrust, actingMessageFromAnUnknownSenderIsDroppedAndCounted)
{
    OpenPeer peer;
    int calls = 0;
    // This form of handler takes any message, so it would count the note and the quit alike.
    Peer::OSCMessageListener handler (peer, [&] (const OSCMessage&, const Address&, Peer::Protocol) { ++calls; });
    // The peer is given a pointer to a local object that is destroyed before the peer is, so each
    // test removes its handlers by hand at the end.
    peer.addOSCMessageListener (&handler);

    // Nothing was ever announced from this host, so no uuid belongs to it. One message comes over
    // each protocol, and each must add one to the dropped count.
    peer.dispatchToListeners (noteOn (100), Address ("198.18.0.9", 4000), Peer::Protocol::tcp);
    peer.dispatchToListeners (QuitMessage(), Address ("198.18.0.9", 4000), Peer::Protocol::udp);

    EXPECT_EQ (0, calls);
    EXPECT_EQ (2, peer.getDroppedFromStrangersCount());
    peer.removeOSCMessageListener (&handler);
}

TEST (PeerTestTrust, ownMessagesThroughTheLoopbackAlwaysReachTheHandlers)
{
    OpenPeer peer;
    juce::Uuid seenSender;
    // A handler made from a typed function gets only that kind of message, and the sender as a
    // uuid instead of an address. The explicit std::function type names the message wanted.
    Peer::OSCMessageListener handler (peer, std::function<void (MidiMessage&, juce::Uuid&)> (
        [&] (MidiMessage&, juce::Uuid& sender) { seenSender = sender; }));
    peer.addOSCMessageListener (&handler);

    // The loopback host with port -1 stands for the peer itself. It needs no announce, greeting or
    // meeting, and the handler is given our own uuid as the sender.
    peer.dispatchToListeners (noteOn (100), Address (Peer::localSenderHost, -1), Peer::Protocol::tcp);

    EXPECT_EQ (peer.getUuid(), seenSender);
    EXPECT_EQ (0, peer.getDroppedFromStrangersCount());
    peer.removeOSCMessageListener (&handler);
}

TEST (PeerTestTrust, aThrowingHandlerDoesNotKeepTheMessageFromTheOthers)
{
    OpenPeer peer;
    int later = 0;
    Peer::OSCMessageListener thrower (peer, [] (const OSCMessage&, const Address&, Peer::Protocol) { throw std::runtime_error ("handler failed"); });
    Peer::OSCMessageListener counter (peer, [&] (const OSCMessage&, const Address&, Peer::Protocol) { ++later; });
    // The throwing handler is registered ahead of the counting one, so the counter would be the
    // one to miss out if an exception ended the round.
    peer.addOSCMessageListener (&thrower);
    peer.addOSCMessageListener (&counter);

    peer.dispatchToListeners (noteOn (90), Address (Peer::localSenderHost, -1), Peer::Protocol::tcp);
    // A second message shows that the failed handler doesn't hold up later ones either: the
    // counter must reach 2, one for each message.
    peer.dispatchToListeners (noteOn (91), Address (Peer::localSenderHost, -1), Peer::Protocol::tcp);

    EXPECT_EQ (2, later);
    peer.removeOSCMessageListener (&counter);
    peer.removeOSCMessageListener (&thrower);
}

TEST (PeerTestTrust, knownButUnmetPeerMayOnlyMeet)
{
    OpenPeer peer;
    // A default-constructed juce::Uuid is a new random one, not null, so each test has a peer of
    // its own.
    const juce::Uuid other;
    int actions = 0, meetings = 0;
    // Two handlers tell the kinds of message apart: a note acts on us, a ping belongs to getting
    // acquainted.
    Peer::OSCMessageListener midi (peer, std::function<void (MidiMessage&, juce::Uuid&)> ([&] (MidiMessage&, juce::Uuid&) { ++actions; }));
    Peer::OSCMessageListener ping (peer, std::function<void (PingMessage&, juce::Uuid&)> ([&] (PingMessage&, juce::Uuid&) { ++meetings; }));
    peer.addOSCMessageListener (&midi);
    peer.addOSCMessageListener (&ping);

    // Heard in our room, so known and addressable, but not met.
    peer.handleAnnounce (other, otherHost, otherUdp, otherTcp, 1, 1000, false);
    ASSERT_TRUE (peer.isKnownPeer (other));
    // After the greeting the sender is identified, so the note below is dropped because the peer
    // is unmet, not because its address is unknown.
    greetFrom (peer, other);

    peer.dispatchToListeners (noteOn (100), Address (otherHost, otherTcp), Peer::Protocol::tcp);
    peer.dispatchToListeners (PingMessage(), Address (otherHost, otherTcp), Peer::Protocol::tcp);

    EXPECT_EQ (0, actions);
    EXPECT_EQ (1, meetings);
    // The note alone is counted. The ping reached its handler from the same address, so the limit
    // depends on the kind of message, not just on the sender.
    EXPECT_EQ (1, peer.getDroppedFromStrangersCount());

    peer.removeOSCMessageListener (&ping);
    peer.removeOSCMessageListener (&midi);
}

TEST (PeerTestTrust, metPeerOfTheRoomMayAct)
{
    OpenPeer peer;
    Recorder recorder;
    peer.addPeerConnectedListener (&recorder);
    const juce::Uuid other;
    juce::Uuid seenSender;
    Peer::OSCMessageListener midi (peer, std::function<void (MidiMessage&, juce::Uuid&)> ([&] (MidiMessage&, juce::Uuid& s) { seenSender = s; }));
    peer.addOSCMessageListener (&midi);

    peer.handleAnnounce (other, otherHost, otherUdp, otherTcp, 1, 1000, false);
    peer.beginMeeting (other, false);
    peer.handleDefinition (DefinitionMessage (versionNamed ("TAVO"), 1), other);
    // The definition completes the meeting, and listeners hear of it exactly once.
    ASSERT_EQ (1u, recorder.connected.size());
    greetFrom (peer, other);

    // The same note from the same address as in the unmet case; the finished meeting is what lets
    // it through now.
    peer.dispatchToListeners (noteOn (100), Address (otherHost, otherTcp), Peer::Protocol::tcp);
    EXPECT_EQ (other, seenSender);

    peer.removeOSCMessageListener (&midi);
    peer.removePeerConnectedListener (&recorder);
}

TEST (PeerTestTrust, lateDefinitionDoesNotBringBackARemovedPeer)
{
    // Declared before the peer, so the log outlives it and is reset only after the peer is gone.
    peertest::CapturedLog log;
    OpenPeer peer;
    Recorder recorder;
    peer.addPeerConnectedListener (&recorder);
    const juce::Uuid other;

    // Never met at all, then met and quit before the answer came.
    peer.handleDefinition (DefinitionMessage (versionNamed ("TAVO"), 1), other);

    // Now the meeting does begin, but the quit ends it before the definition arrives. The late
    // answer must not undo the quit.
    peer.handleAnnounce (other, otherHost, otherUdp, otherTcp, 1, 1000, false);
    peer.beginMeeting (other, false);
    peer.handlePeerQuit (other);
    peer.handleDefinition (DefinitionMessage (versionNamed ("TAVO"), 1), other);

    EXPECT_TRUE (recorder.connected.empty());
    EXPECT_FALSE (peer.isMetPeer (other));
    EXPECT_EQ (0, log.count ("new peer "));
    // The one line comes from the quit. The peer still carries its placeholder name, Waiting...,
    // because no definition had been accepted to replace it.
    EXPECT_EQ (1, log.count ("peer disconnected Waiting...@" + other.toString()));
    peer.removePeerConnectedListener (&recorder);
}

TEST (PeerTestTrust, definitionFromAnotherRoomForgetsThePeer)
{
    peertest::CapturedLog log;
    OpenPeer peer;
    const juce::Uuid other;

    peer.handleAnnounce (other, otherHost, otherUdp, otherTcp, 1, 1000, false);
    peer.beginMeeting (other, false);
    // The second argument is the room. The announce said room 1, so the peer was met as one of
    // ours; its definition says 4, and that decides.
    peer.handleDefinition (DefinitionMessage (versionNamed ("TAVO"), 4), other);

    EXPECT_FALSE (peer.isMetPeer (other));
    // Being unmet isn't enough here: the peer is removed from the known ones too, so it no longer
    // has the standing its announce gave it.
    EXPECT_FALSE (peer.isKnownPeer (other));
    EXPECT_EQ (1, log.count ("peer " + other.toString() + " answered from room 4, ignoring it"));
}

TEST (PeerTestTrust, forgedAnnounceWithOurUuidDoesNotMakeAnotherHostUs)
{
    OpenPeer peer;
    peer.handleAnnounce (peer.getUuid(), "198.18.0.77", 1234, 5678, 1, 1000, false);

    // The announce leaves no address behind for our own uuid.
    EXPECT_TRUE (peer.addressOf (peer.getUuid()).host.isEmpty());
    // The lookup in the other direction finds nobody either. Were this host taken for us, its
    // messages would pass as our own, which need no meeting.
    EXPECT_TRUE (peer.findPeerByAddress (Address ("198.18.0.77", 5678), Peer::Protocol::tcp).isNull());
}

TEST (PeerTestTrust, portChangeIsBelievedOnlyOnceThePeerConnectsFromThere)
{
    peertest::CapturedLog log;
    OpenPeer peer;
    Recorder recorder;
    peer.addPeerDisconnectedListener (&recorder);
    const juce::Uuid other;

    meetFromItsAnnounce (peer, other);
    ASSERT_TRUE (peer.hasDefinitionOf (other));

    // A datagram claiming new ports: noted, nobody cut off.
    peer.handleAnnounce (other, otherHost, 17700, 18700, 1, 1300, false);
    EXPECT_TRUE (peer.hasDefinitionOf (other));
    // Until the claim is confirmed, the peer is still reached at 18607, not at the announced
    // 18700.
    EXPECT_EQ (otherTcp, peer.addressOf (other).tcpPort);
    EXPECT_TRUE (recorder.disconnected.empty());

    // A connection from another port of that host confirms nothing.
    peer.handleTcpMessage (GetDefinitionMessage().toBytes(), Address (otherHost, 18800));
    // Losing the peer takes effect through the message loop, as the wait further down shows.
    // Running it for a while gives a wrong removal time to happen before the check.
    peertest::pumpFor (100);
    EXPECT_TRUE (peer.hasDefinitionOf (other));

    // The peer itself connecting from the claimed port does.
    peer.handleTcpMessage (GetDefinitionMessage().toBytes(), Address (otherHost, 18700));
    // The connection comes from 18700, the TCP port claimed in the announce. The peer is dropped
    // so that it can be met afresh at its new ports, and this happens a little later, hence the
    // wait.
    EXPECT_TRUE (peertest::pumpUntil ([&] { return ! peer.isMetPeer (other); }, 2000));

    ASSERT_EQ (1u, recorder.disconnected.size());
    EXPECT_EQ (other, recorder.disconnected[0]);
    EXPECT_EQ (1, log.count (other.toString().substring (0, 8) + " announces new ports 17700/18700, meeting it again"));
    peer.removePeerDisconnectedListener (&recorder);
}

TEST (PeerTestTrust, oldLayoutAnnounceDoesNotTakeAMetPeersPortsAway)
{
    OpenPeer peer;
    Recorder recorder;
    peer.addPeerDisconnectedListener (&recorder);
    const juce::Uuid other;

    meetFromItsAnnounce (peer, other);
    ASSERT_TRUE (peer.hasDefinitionOf (other));

    // A datagram in the old builds' layout under the met peer's uuid, from its host (as anyone can send): it
    // names no TCP port, and believed it would leave the peer without one, out of reach of everything we send
    peer.handleOldAnnounce (other, otherHost, 17700, 1300);

    EXPECT_TRUE (peer.hasDefinitionOf (other));
    // The old layout does carry a UDP port, 17700 here, yet even that isn't taken over: the met
    // peer keeps 17607.
    EXPECT_EQ (otherUdp, peer.addressOf (other).udpPort);
    EXPECT_EQ (otherTcp, peer.addressOf (other).tcpPort);
    EXPECT_TRUE (recorder.disconnected.empty());

    // Nor does it move the peer out of our room's member list
    const auto members = peer.getPeersInRoom (1);
    EXPECT_NE (std::find (members.begin(), members.end(), other), members.end());

    peer.removePeerDisconnectedListener (&recorder);
}

TEST (PeerTestTrust, currentAnnounceFromTheHostOfAnOldLayoutOneIsMet)
{
    OpenPeer peer;
    const juce::Uuid other;

    // Heard first in the old builds' layout under its uuid, from its own host, before its first current announce
    peer.handleOldAnnounce (other, otherHost, otherUdp, 1000);
    // -1 means that no TCP port is known. This confirms the starting point, without which the
    // check at the end would prove little.
    ASSERT_EQ (-1, peer.addressOf (other).tcpPort);

    // Its current announces name its TCP port: it is a current peer, to be met there, not an old build for good
    peer.handleAnnounce (other, otherHost, otherUdp, otherTcp, 1, 1300, false);
    EXPECT_EQ (otherTcp, peer.addressOf (other).tcpPort);
}

TEST (PeerTestTrust, unparseablePacketsReachNoHandler)
{
    OpenPeer peer;
    int calls = 0;
    Peer::OSCMessageListener handler (peer, [&] (const OSCMessage&, const Address&, Peer::Protocol) { ++calls; });
    peer.addOSCMessageListener (&handler);

    // An OSC address pattern must begin with a slash, so this fails at its first character. With
    // the closing zero it is 16 bytes, a multiple of four as OSC demands, so its size alone
    // doesn't rule it out.
    const char junk[] = "no address here";
    peer.handleUnicastPacket (juce::MemoryBlock (junk, sizeof (junk)), Address (otherHost, otherUdp));
    // The TCP side gets the extreme case, a message of no bytes at all.
    peer.handleTcpMessage (juce::MemoryBlock(), Address (otherHost, otherTcp));

    EXPECT_EQ (0, calls);
    peer.removeOSCMessageListener (&handler);
}

//==============================================================================
TEST (PeerTestTrust, onlyNoteOnsWithVelocityCarryADeadline)
{
    // Velocity 1 is the quietest real note-on, so the deadline holds from the very bottom of the
    // range.
    EXPECT_EQ (100.0, Peer::sendDeadlineFor (noteOn (1)));
    // 0.0 means no deadline. A note-on with velocity 0 ends a note, and if it were given up for
    // being late the note would hang.
    EXPECT_EQ (0.0, Peer::sendDeadlineFor (noteOn (0)));
    EXPECT_EQ (0.0, Peer::sendDeadlineFor (MidiMessage (juce::MidiMessage::noteOff (1, 60), 0)));
    EXPECT_EQ (0.0, Peer::sendDeadlineFor (MidiMessage (juce::MidiMessage::controllerEvent (1, 7, 100), 0)));
    EXPECT_EQ (0.0, Peer::sendDeadlineFor (QuitMessage()));
}

TEST (PeerTestTrust, audioThreadQueueRefusesWhenFullAndCountsIt)
{
    OpenPeer peer;     // not started: nothing drains the queue
    // A note-on for channel 1, note 60, velocity 100, as the raw bytes an audio callback would
    // hand over.
    const juce::uint8 note[] = { 0x90, 60, 100 };
    int accepted = 0;

    // More messages than the queue can hold. A return of true says only that the message was
    // queued; the uuid is a random one that no peer here has.
    for (int i = 0; i < 300; ++i)
        if (peer.sendMidiFromAudioThread (note, 3, 0, juce::Uuid()))
            ++accepted;

    // The exact capacity is left open: at least 200 must fit, and fewer than 300, so that the
    // refusal is really reached.
    EXPECT_GE (accepted, 200);
    EXPECT_LT (accepted, 300);
    // Every refusal must be counted: if 250 were accepted, the count has to be 50.
    EXPECT_EQ (300 - accepted, peer.getAudioSendsDroppedCount());

    std::vector<juce::uint8> longSysEx (5000, 0x01);
    EXPECT_FALSE (peer.sendPacketFromAudioThread (longSysEx.data(), (int) longSysEx.size(), juce::Uuid()));
}

TEST (PeerTestTrust, contextIsKeptOnlyForPeersBeingMetOrMet)
{
    OpenPeer peer;
    const juce::Uuid other;
    PeerContext c;
    c.hostName = "studio";

    peer.handleAnnounce (other, otherHost, otherUdp, otherTcp, 1, 1000, false);
    // Without the greeting the context couldn't be credited to this uuid, and the test wouldn't
    // show that being unmet is the reason for dropping it. One greeting serves both messages.
    greetFrom (peer, other);
    peer.handleTcpMessage (PeerContextMessage (c).toBytes(), Address (otherHost, otherTcp));
    EXPECT_TRUE (peer.getContextOf (other).hostName.isEmpty());

    // Starting the meeting is enough; no definition has arrived yet when the context is accepted.
    peer.beginMeeting (other, false);
    // Sent again because the first one was dropped, not put aside until the meeting.
    peer.handleTcpMessage (PeerContextMessage (c).toBytes(), Address (otherHost, otherTcp));
    EXPECT_EQ (juce::String ("studio"), peer.getContextOf (other).hostName);
}
