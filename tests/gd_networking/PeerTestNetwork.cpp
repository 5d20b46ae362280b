// Started peers on the private test network: ports, own announces, direct
// answers, meeting, typed messages and goodbyes.

#include "PeerTestDoubles.h"
#include "PeerTestSupport.h"
#include "PortTaker.h"

#include <gd_networking/PortAvailability.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fcntl.h>
#include <sys/file.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>

using namespace gd_networking;

namespace
{
    constexpr int readyTimeoutMs = 5000;
    constexpr int meetTimeoutMs = 5000;

    struct Events : Peer::PeerConnectedListener, Peer::PeerDisconnectedListener
    {
        void peerConnected (const juce::Uuid& u, const PeerVersion& v) override     { connected.push_back ({ u, v.name }); }
        void peerDisconnected (const juce::Uuid& u) override                         { disconnected.push_back (u); }

        std::vector<std::pair<juce::Uuid, juce::String>> connected;
        std::vector<juce::Uuid> disconnected;
    };

    /** A started peer with its events and the /midi it received. */
    struct Station
    {
        Station()
        {
            peer.addPeerConnectedListener (&events);
            peer.addPeerDisconnectedListener (&events);
            peer.addOSCMessageListener (&midiHandler);
        }

        ~Station()
        {
            peer.removeOSCMessageListener (&midiHandler);
            peer.removePeerDisconnectedListener (&events);
            peer.removePeerConnectedListener (&events);
        }

        bool startAndWait()
        {
            peer.start();
            return peertest::pumpUntil ([this] { return peer.isReady(); }, readyTimeoutMs);
        }

        peertest::PluginPeerDouble peer;
        Events events;
        std::mutex midiLock;
        std::vector<std::pair<juce::Uuid, std::vector<juce::uint8>>> midi;

        Peer::OSCMessageListener midiHandler { peer, std::function<void (MidiMessage&, juce::Uuid&)> (
            [this] (MidiMessage& m, juce::Uuid& sender)
            {
                const auto& raw = m.getMidiMessage();
                const std::lock_guard<std::mutex> lock (midiLock);
                midi.push_back ({ sender, std::vector<juce::uint8> (raw.getRawData(), raw.getRawData() + raw.getRawDataSize()) });
            }) };

        size_t midiCount()
        {
            const std::lock_guard<std::mutex> lock (midiLock);
            return midi.size();
        }
    };

    /** Points the framework's temporary folder at another folder while it lives. Set before any peer of the
        test starts, and put back after they all stopped, so that no thread reads the variable meanwhile. */
    struct ScopedTemporaryFolder
    {
        explicit ScopedTemporaryFolder (const juce::File& folder)
        {
            if (const auto* previous = std::getenv ("TMPDIR"))
                saved = previous;

            ::setenv ("TMPDIR", folder.getFullPathName().toRawUTF8(), 1);
        }

        ~ScopedTemporaryFolder()
        {
            if (saved.has_value())
                ::setenv ("TMPDIR", saved->c_str(), 1);
            else
                ::unsetenv ("TMPDIR");
        }

        std::optional<std::string> saved;
    };

    /** Reads from a socket into text until nothing more arrives within waitMs, or the other end closes. */
    void appendWhatArrives (int fd, int waitMs, std::string& text)
    {
        char buffer[4096];

        for (pollfd ready { fd, POLLIN, 0 }; ::poll (&ready, 1, waitMs) == 1;)
        {
            const auto n = ::read (fd, buffer, sizeof (buffer));

            if (n <= 0)
                break;

            text.append (buffer, (size_t) n);
        }
    }

    bool meet (Station& a, Station& b)
    {
        return peertest::pumpUntil ([&] { return a.peer.hasDefinitionOf (b.peer.getUuid()) && b.peer.hasDefinitionOf (a.peer.getUuid()); },
                                    meetTimeoutMs);
    }
}

TEST (PeerTestNetwork, startReturnsBeforeThePortTestsAndBindsThemLater)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    peertest::PluginPeerDouble peer;

    peer.start();
    EXPECT_FALSE (peer.isReady());
    ASSERT_TRUE (peertest::pumpUntil ([&] { return peer.isReady(); }, readyTimeoutMs));

    const auto p = Peer::getBroadcastPort();
    EXPECT_EQ (p + 1, peer.getUnicastPort());
    EXPECT_EQ (p + 1001, peer.getTcpPort());
}

TEST (PeerTestNetwork, secondPeerTakesTheNextPorts)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    Station a, b;
    ASSERT_TRUE (a.startAndWait());
    ASSERT_TRUE (b.startAndWait());

    EXPECT_EQ (a.peer.getUnicastPort() + 1, b.peer.getUnicastPort());
    EXPECT_EQ (a.peer.getTcpPort() + 1, b.peer.getTcpPort());
}

TEST (PeerTestNetwork, peersThatSearchWithoutTheLockStillEachTakePortsOfTheirOwn)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    // The search lock lies in the temporary folder, which all programs on the machine share: this test's
    // peers take one of their own, so that holding it keeps no other test's peers waiting
    const tavo_test::TemporaryFolder ownTemporaryFolder;
    const ScopedTemporaryFolder useIt (ownTemporaryFolder.getFile());

    // Something holds the search lock for longer than a search waits for it, as a busy message thread does
    // when many instances start at once: both searches go on without it, at the same time, and find the
    // same free ports before either peer binds them
    const auto lockPath = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile ("gd_networking port search.lock").getFullPathName();
    ASSERT_TRUE (lockPath.startsWith (ownTemporaryFolder.getFile().getFullPathName()));
    const int held = ::open (lockPath.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE (held, 0);
    ASSERT_EQ (0, ::flock (held, LOCK_EX));

    Station a, b;
    a.peer.start();
    b.peer.start();
    std::this_thread::sleep_for (std::chrono::milliseconds (3500));
    ::close (held);

    ASSERT_TRUE (peertest::pumpUntil ([&] { return a.peer.isReady() && b.peer.isReady(); }, readyTimeoutMs));

    EXPECT_NE (a.peer.getUnicastPort(), b.peer.getUnicastPort()) << "one unicast port, shared: each peer gets some of the other's datagrams";
    EXPECT_NE (a.peer.getTcpPort(), b.peer.getTcpPort());
    EXPECT_FALSE (a.peer.diagnoseNetwork().needed) << a.peer.diagnoseNetwork().reason;
    EXPECT_FALSE (b.peer.diagnoseNetwork().needed) << b.peer.diagnoseNetwork().reason;
    EXPECT_TRUE (meet (a, b));
}

TEST (PeerTestNetwork, peerHearsItsOwnAnnouncesOnceAndFilesItsOwnAddress)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    peertest::CapturedLog log;
    Station a;
    ASSERT_TRUE (a.startAndWait());

    ASSERT_TRUE (peertest::pumpUntil ([&] { return a.peer.ownAnnouncesHeard.load(); }, 3000));
    peertest::pumpFor (1000);

    EXPECT_EQ (1, log.count ("Discovery: hearing our own announces from 198.18.0.1, room 1"));
    const auto own = a.peer.addressOf (a.peer.getUuid());
    EXPECT_EQ (juce::String ("198.18.0.1"), own.host);
    EXPECT_EQ (a.peer.getTcpPort(), own.tcpPort);
    EXPECT_EQ (0, a.peer.ownAnnouncesNotHeardCalls.load());
}

TEST (PeerTestNetwork, twoPeersMeetOnceEachWithOneLineAndOneEvent)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    peertest::CapturedLog log;
    Station a, b;
    ASSERT_TRUE (a.startAndWait());
    ASSERT_TRUE (b.startAndWait());
    ASSERT_TRUE (meet (a, b));
    peertest::pumpFor (1500);

    ASSERT_EQ (1u, a.events.connected.size());
    ASSERT_EQ (1u, b.events.connected.size());
    EXPECT_EQ (b.peer.getUuid(), a.events.connected[0].first);
    EXPECT_EQ (juce::String ("TAVO"), a.events.connected[0].second);
    EXPECT_EQ (1, log.count ("new peer TAVO-v1.0.1@" + a.peer.getUuid().toString()));
    EXPECT_EQ (1, log.count ("new peer TAVO-v1.0.1@" + b.peer.getUuid().toString()));
    EXPECT_EQ (0, log.count ("timed out")) << log.text() << "\na=" << a.peer.getUuid().toString() << " b=" << b.peer.getUuid().toString();
}

TEST (PeerTestNetwork, metPeersExchangeTypedMidiByUuid)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    Station a, b;
    ASSERT_TRUE (a.startAndWait());
    ASSERT_TRUE (b.startAndWait());
    ASSERT_TRUE (meet (a, b));

    a.peer.sendTo (MidiMessage (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0), b.peer.getUuid());
    const juce::uint8 off[] = { 0x80, 60, 0 };
    EXPECT_TRUE (a.peer.sendMidiFromAudioThread (off, 3, 0, b.peer.getUuid()));

    ASSERT_TRUE (peertest::pumpUntil ([&] { return b.midiCount() >= 2; }, 3000));
    const std::lock_guard<std::mutex> lock (b.midiLock);
    EXPECT_EQ (a.peer.getUuid(), b.midi[0].first);
    EXPECT_EQ ((std::vector<juce::uint8> { 0x90, 60, 100 }), b.midi[0].second);
    EXPECT_EQ (a.peer.getUuid(), b.midi[1].first);
    EXPECT_EQ ((std::vector<juce::uint8> { 0x80, 60, 0 }), b.midi[1].second);
}

// Before the own announce is heard too: see PeerTestWatchdogNetwork, where it never is.
TEST (PeerTestNetwork, sendToAllReachesTheOwnHandlersOnce)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    Station a;
    ASSERT_TRUE (a.startAndWait());

    a.peer.sendToAll (MidiMessage (juce::MidiMessage::noteOn (2, 61, (juce::uint8) 90), 0));
    a.peer.sendTo (MidiMessage (juce::MidiMessage::noteOff (2, 61), 0), a.peer.getUuid());

    ASSERT_TRUE (peertest::pumpUntil ([&] { return a.midiCount() >= 2; }, 3000));
    peertest::pumpFor (200);
    const std::lock_guard<std::mutex> lock (a.midiLock);
    ASSERT_EQ (2u, a.midi.size());
    EXPECT_EQ (a.peer.getUuid(), a.midi[0].first);
    EXPECT_EQ (a.peer.getUuid(), a.midi[1].first);
}

TEST (PeerTestNetwork, unreliableSendsGoByDatagramToOthersAndStraightToOurOwnHandlers)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    Station a, b;
    ASSERT_TRUE (a.startAndWait());
    ASSERT_TRUE (b.startAndWait());
    ASSERT_TRUE (meet (a, b));
    ASSERT_TRUE (peertest::pumpUntil ([&] { return a.peer.isKnownPeer (a.peer.getUuid()); }, 3000));

    a.peer.sendToAllUnreliable (MidiMessage (juce::MidiMessage::controllerEvent (3, 7, 99), 0));

    EXPECT_EQ (1u, a.midiCount());
    ASSERT_TRUE (peertest::pumpUntil ([&] { return b.midiCount() == 1; }, 3000));
    const std::lock_guard<std::mutex> lock (b.midiLock);
    EXPECT_EQ (a.peer.getUuid(), b.midi[0].first);
    EXPECT_EQ ((std::vector<juce::uint8> { 0xb2, 7, 99 }), b.midi[0].second);
}

TEST (PeerTestNetwork, sendToAllGoesToMetPeersOnlyNotToOnesMerelyHeard)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    Station a, b;
    ASSERT_TRUE (a.startAndWait());
    ASSERT_TRUE (b.startAndWait());
    ASSERT_TRUE (meet (a, b));

    // A listener that announces itself but never answers: heard, known, unmet.
    const int listener = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_ANY);
    ASSERT_EQ (0, ::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)));
    ASSERT_EQ (0, ::listen (listener, 4));
    socklen_t length = sizeof (address);
    ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length);
    const int silentPort = ntohs (address.sin_port);

    const juce::Uuid silent;
    a.peer.handleAnnounce (silent, "198.18.0.1", 40999, silentPort, 1, juce::Time::currentTimeMillis(), false);
    ASSERT_TRUE (a.peer.isKnownPeer (silent));

    a.peer.sendToAll (MidiMessage (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 80), 0));
    ASSERT_TRUE (peertest::pumpUntil ([&] { return b.midiCount() == 1; }, 3000));

    // What reached the silent listener: the meeting's request, never the note.
    std::string received;
    pollfd ready { listener, POLLIN, 0 };

    if (::poll (&ready, 1, 1000) == 1)
    {
        const int connection = ::accept (listener, nullptr, nullptr);
        appendWhatArrives (connection, 500, received);
        ::close (connection);
    }

    ::close (listener);
    EXPECT_NE (std::string::npos, received.find ("/getDefinition"));
    EXPECT_EQ (std::string::npos, received.find ("/midi"));
}

TEST (PeerTestNetwork, metPeerIsAnsweredDirectlyAtMostOncePerSecond)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    Station a, b;
    ASSERT_TRUE (a.startAndWait());
    ASSERT_TRUE (b.startAndWait());
    ASSERT_TRUE (meet (a, b));

    // Announces a minute ahead, handed over in one go: no real announce of b
    // gets between them.
    const auto before = a.peer.heardPeers.directAnswers.load();
    const auto t0 = juce::Time::currentTimeMillis() + 60000;

    for (int i = 0; i < 10; ++i)
        a.peer.handleAnnounce (b.peer.getUuid(), "198.18.0.1", b.peer.getUnicastPort(), b.peer.getTcpPort(), 1, t0 + 200 * i, false);

    // Answered at 0 and 1000 ms; the rest fall within a second of the last answer.
    EXPECT_EQ (2, a.peer.heardPeers.directAnswers.load() - before);
}

TEST (PeerTestNetwork, aFloodOfNewAnnouncersStartsABoundedNumberOfMeetings)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    Station a;
    ASSERT_TRUE (a.startAndWait());
    const auto t0 = juce::Time::currentTimeMillis();

    for (int i = 0; i < 40; ++i)
        a.peer.handleAnnounce (juce::Uuid(), "198.18.0." + juce::String (10 + i), 17607, 18607, 1, t0 + i, false);

    EXPECT_EQ (Peer::maxMeetingsUnderWay, a.peer.countMeetingsUnderWay());
    EXPECT_EQ ((size_t) Peer::maxMeetingsUnderWay, a.peer.getMetPeers().size());
}

TEST (PeerTestNetwork, stopSaysGoodbyeToMetPeers)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    peertest::CapturedLog log;
    Station a, b;
    ASSERT_TRUE (a.startAndWait());
    ASSERT_TRUE (b.startAndWait());
    ASSERT_TRUE (meet (a, b));

    b.peer.stop();
    ASSERT_TRUE (peertest::pumpUntil ([&] { return ! a.events.disconnected.empty(); }, 3000));

    EXPECT_EQ (b.peer.getUuid(), a.events.disconnected[0]);
    EXPECT_EQ (1, log.count ("peer disconnected TAVO@" + b.peer.getUuid().toString()));
    EXPECT_EQ (0, log.count ("not seen for long"));
}

TEST (PeerTestNetwork, startingAgainRebindsFromScratchAndMeetsAgain)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    Station a, b;
    ASSERT_TRUE (a.startAndWait());
    ASSERT_TRUE (b.startAndWait());
    ASSERT_TRUE (meet (a, b));
    const auto udp = b.peer.getUnicastPort();

    ASSERT_TRUE (b.startAndWait());
    EXPECT_EQ (udp, b.peer.getUnicastPort());
    ASSERT_TRUE (peertest::pumpUntil ([&] { return a.events.connected.size() == 2; }, meetTimeoutMs));
    EXPECT_EQ (1u, a.events.disconnected.size());
}

namespace
{
    /** A TCP connection to a peer's listener from the test, speaking the frames a peer speaks. */
    struct RawConnection
    {
        explicit RawConnection (int port)
        {
            fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons ((uint16_t) port);
            ::inet_pton (AF_INET, "198.18.0.1", &address.sin_addr);
            connected = fd >= 0 && ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;
        }

        ~RawConnection()    { if (fd >= 0) ::close (fd); }

        bool sendFrame (const void* payload, size_t size)
        {
            std::string frame { (char) (size >> 24), (char) (size >> 16), (char) (size >> 8), (char) size };
            frame.append (static_cast<const char*> (payload), size);
            return ::write (fd, frame.data(), frame.size()) == (ssize_t) frame.size();
        }

        bool sendFrame (const juce::MemoryBlock& payload)  { return sendFrame (payload.getData(), payload.getSize()); }

        /** Everything received so far, read without waiting. */
        const std::string& read()
        {
            appendWhatArrives (fd, 0, received);
            return received;
        }

        int fd = -1;
        bool connected = false;
        std::string received;
    };
}

TEST (PeerTestNetwork, aPeerThatGreetsFromItsNewPortsBeforeItsAnnounceOfThemIsHandledIsMetThere)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    Station a;
    ASSERT_TRUE (a.startAndWait());

    const juce::Uuid b;
    const juce::String host ("198.18.0.1");
    constexpr int oldUdp = 40998, oldTcp = 40999, newUdp = 41998, newTcp = 41999;

    // b first announced a TCP port it could not listen on: the meeting there goes unanswered and times out,
    // and a keeps b's path and those ports
    a.peer.handleAnnounce (b, host, oldUdp, oldTcp, 1, juce::Time::currentTimeMillis(), false);
    ASSERT_TRUE (a.peer.isMetPeer (b));
    ASSERT_TRUE (peertest::pumpUntil ([&] { return ! a.peer.isMetPeer (b); }, Peer::definitionTimeoutMs + 2000));

    // b binds other ports and connects to a from them, greeting it, before a's message thread gets to b's
    // announce of those ports
    RawConnection fromB (a.peer.getTcpPort());
    ASSERT_TRUE (fromB.connected);
    const char portMessage[4] = { (char) (newTcp & 0xff), (char) ((newTcp >> 8) & 0xff), 0, 0 };
    ASSERT_TRUE (fromB.sendFrame (portMessage, sizeof (portMessage)));
    ASSERT_TRUE (fromB.sendFrame (PathHelloMessage (b, false).toBytes()));
    ASSERT_TRUE (peertest::pumpUntil ([&] { return fromB.read().find (PathHelloMessage::addressText) != std::string::npos; }, 3000))
        << "a never greeted back";
    peertest::pumpUntil ([] { return false; }, 300);

    // Then the announce: a meets b over b's connection, and b answers there
    a.peer.handleAnnounce (b, host, newUdp, newTcp, 1, juce::Time::currentTimeMillis(), false);
    ASSERT_TRUE (a.peer.isMetPeer (b));
    ASSERT_TRUE (peertest::pumpUntil ([&] { return fromB.read().find ("/getDefinition") != std::string::npos; }, 3000))
        << "a's request did not come over b's connection";

    PeerVersion version;
    version.name = "TAVO";
    version.major = 1;
    ASSERT_TRUE (fromB.sendFrame (DefinitionMessage (version, 1).toBytes()));

    EXPECT_TRUE (peertest::pumpUntil ([&] { return a.peer.hasDefinitionOf (b); }, 3000))
        << "b's answer over the connection it greeted from passed for a stranger's";
}

TEST (PeerTestNetwork, aDefinitionUnderThePlaceholderNameOfAMeetingOrAnOldBuildKeepsNoPeerFromBeingMetOrLeaving)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    // A host announces as many peers as a meets at a time, each greeting a from a port of its own, answering a's
    // request with a definition under the name given and keeping its connection busy. Then a real peer joins, and
    // a leaves the room: a meets the real peer, and every peer a told of as met is told of as gone.
    const juce::String host ("198.18.0.1");

    for (const auto* name : { "TAVO", "Waiting...", "Unknown" })
    {
        SCOPED_TRACE (name);
        Station a;
        ASSERT_TRUE (a.startAndWait());

        struct Stranger
        {
            juce::Uuid uuid;
            int udpPort = 0, tcpPort = 0;
            std::unique_ptr<RawConnection> connection;
        };

        std::vector<Stranger> strangers ((size_t) Peer::maxMeetingsUnderWay);

        for (size_t i = 0; i < strangers.size(); ++i)
        {
            auto& s = strangers[i];
            s.udpPort = 42000 + (int) i;
            s.tcpPort = 43000 + (int) i;
            s.connection = std::make_unique<RawConnection> (a.peer.getTcpPort());
            ASSERT_TRUE (s.connection->connected);
            const char portMessage[4] = { (char) (s.tcpPort & 0xff), (char) ((s.tcpPort >> 8) & 0xff), 0, 0 };
            ASSERT_TRUE (s.connection->sendFrame (portMessage, sizeof (portMessage)));
            ASSERT_TRUE (s.connection->sendFrame (PathHelloMessage (s.uuid, false).toBytes()));
        }

        for (auto& s : strangers)
            ASSERT_TRUE (peertest::pumpUntil ([&] { return s.connection->read().find (PathHelloMessage::addressText) != std::string::npos; }, 3000));

        for (auto& s : strangers)
            a.peer.handleAnnounce (s.uuid, host, s.udpPort, s.tcpPort, 1, juce::Time::currentTimeMillis(), false);

        PeerVersion version;
        version.name = name;
        version.major = 1;

        for (auto& s : strangers)
        {
            ASSERT_TRUE (peertest::pumpUntil ([&] { return s.connection->read().find ("/getDefinition") != std::string::npos; }, 3000))
                << "a's request did not come over the stranger's connection";
            ASSERT_TRUE (s.connection->sendFrame (DefinitionMessage (version, 1).toBytes()));
        }

        peertest::pumpFor (300);

        Station b;
        ASSERT_TRUE (b.startAndWait());

        // The strangers' connections stay busy, which keeps them from passing for silent
        auto lastPing = juce::Time::getMillisecondCounter();
        const auto metB = [&]
        {
            if (juce::Time::getMillisecondCounter() - lastPing > 250)
            {
                lastPing = juce::Time::getMillisecondCounter();

                for (auto& s : strangers)
                    s.connection->sendFrame (PingMessage().toBytes());
            }

            return a.peer.hasDefinitionOf (b.peer.getUuid());
        };

        EXPECT_TRUE (peertest::pumpUntil (metB, 2 * meetTimeoutMs)) << a.peer.countMeetingsUnderWay() << " meetings under way";

        a.peer.setRoom (2);
        peertest::pumpFor (300);

        std::set<juce::Uuid> toldMet, toldGone (a.events.disconnected.begin(), a.events.disconnected.end());

        for (const auto& [u, n] : a.events.connected)
            toldMet.insert (u);

        EXPECT_EQ (toldMet, toldGone);
    }
}

TEST (PeerTestNetwork, aPeersContextGoesWithThePeerHoweverItsMeetingOrItsStayEnds)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    // Anyone heard in our room is met, and tells its context (three texts of up to a kilobyte each) while it is:
    // kept past the peer's end, the contexts of a stranger that announces ever new uuids would pile up for good
    enum class End { meetingTimesOut, quits, fallsSilent };
    const juce::String host ("198.18.0.1");
    Station a;
    ASSERT_TRUE (a.startAndWait());

    for (const auto end : { End::meetingTimesOut, End::quits, End::fallsSilent })
    {
        SCOPED_TRACE ((int) end);
        const juce::Uuid stranger;
        const int tcpPort = 44000 + (int) end;

        RawConnection connection (a.peer.getTcpPort());
        ASSERT_TRUE (connection.connected);
        const char portMessage[4] = { (char) (tcpPort & 0xff), (char) ((tcpPort >> 8) & 0xff), 0, 0 };
        ASSERT_TRUE (connection.sendFrame (portMessage, sizeof (portMessage)));
        ASSERT_TRUE (connection.sendFrame (PathHelloMessage (stranger, false).toBytes()));
        ASSERT_TRUE (peertest::pumpUntil ([&] { return connection.read().find (PathHelloMessage::addressText) != std::string::npos; }, 3000));

        a.peer.handleAnnounce (stranger, host, tcpPort - 1000, tcpPort, 1, juce::Time::currentTimeMillis(), false);
        ASSERT_TRUE (peertest::pumpUntil ([&] { return connection.read().find ("/getDefinition") != std::string::npos; }, 3000));

        PeerContext context;
        context.hostName = juce::String::repeatedString ("h", (int) PeerContext::maxTextBytes);
        context.dawName = "Live";
        ASSERT_TRUE (connection.sendFrame (PeerContextMessage (context).toBytes()));
        ASSERT_TRUE (peertest::pumpUntil ([&] { return a.peer.getContextOf (stranger) == context; }, 3000));

        if (end != End::meetingTimesOut)
        {
            PeerVersion version;
            version.name = "TAVO";
            version.major = 1;
            ASSERT_TRUE (connection.sendFrame (DefinitionMessage (version, 1).toBytes()));
            ASSERT_TRUE (peertest::pumpUntil ([&] { return a.peer.hasDefinitionOf (stranger); }, 3000));
        }

        if (end == End::quits)
            ASSERT_TRUE (connection.sendFrame (QuitMessage().toBytes()));

        ASSERT_TRUE (peertest::pumpUntil ([&] { return ! a.peer.isMetPeer (stranger); },
                                          Peer::definitionTimeoutMs + (int) Peer::peerSilenceLimitMs + 2000));
        peertest::pumpFor (100);

        EXPECT_EQ (a.peer.getContextOf (stranger), PeerContext());
    }
}

TEST (PeerTestNetwork, trafficFromWhereAPeerWasCountsForItOnlyWhileItIsThePeerGreetedThere)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    // A met peer stops announcing. Either it keeps talking over its connection, and stays; or it goes without its
    // goodbye, and another program on its host comes up on its TCP port, in another room, and keeps talking to us from
    // there under its own uuid: that is the program's own sign of life, and the departed peer is erased once it has
    // been silent for the limit.
    const juce::String host ("198.18.0.1");
    Station a;
    ASSERT_TRUE (a.startAndWait());

    for (const auto replaced : { false, true })
    {
        SCOPED_TRACE (replaced ? "another program talks from its port" : "the peer talks on");
        const int tcpPort = replaced ? 44101 : 44100;
        const char portMessage[4] = { (char) (tcpPort & 0xff), (char) ((tcpPort >> 8) & 0xff), 0, 0 };
        const juce::Uuid peer, newcomer;

        auto connection = std::make_unique<RawConnection> (a.peer.getTcpPort());
        ASSERT_TRUE (connection->connected);
        ASSERT_TRUE (connection->sendFrame (portMessage, sizeof (portMessage)));
        ASSERT_TRUE (connection->sendFrame (PathHelloMessage (peer, false).toBytes()));
        ASSERT_TRUE (peertest::pumpUntil ([&] { return connection->read().find (PathHelloMessage::addressText) != std::string::npos; }, 3000));

        a.peer.handleAnnounce (peer, host, tcpPort - 1000, tcpPort, 1, juce::Time::currentTimeMillis(), false);
        ASSERT_TRUE (peertest::pumpUntil ([&] { return connection->read().find ("/getDefinition") != std::string::npos; }, 3000));

        PeerVersion version;
        version.name = "TAVO";
        version.major = 1;
        ASSERT_TRUE (connection->sendFrame (DefinitionMessage (version, 1).toBytes()));
        ASSERT_TRUE (peertest::pumpUntil ([&] { return a.peer.hasDefinitionOf (peer); }, 3000));

        if (replaced)
        {
            connection = std::make_unique<RawConnection> (a.peer.getTcpPort());
            a.peer.handleAnnounce (newcomer, host, tcpPort - 1000, tcpPort, 2, juce::Time::currentTimeMillis(), false);
            ASSERT_TRUE (connection->connected);
            ASSERT_TRUE (connection->sendFrame (portMessage, sizeof (portMessage)));
            ASSERT_TRUE (connection->sendFrame (PathHelloMessage (newcomer, false).toBytes()));
        }

        const auto lastAnnounce = juce::Time::getMillisecondCounter();
        auto lastPing = 0u;
        const auto erased = peertest::pumpUntil ([&]
        {
            if (juce::Time::getMillisecondCounter() - lastPing > 250)
            {
                lastPing = juce::Time::getMillisecondCounter();
                connection->sendFrame (PingMessage().toBytes());
            }

            return ! a.peer.isMetPeer (peer);
        }, (int) Peer::peerSilenceLimitMs + 2000);

        EXPECT_EQ (replaced, erased) << (juce::Time::getMillisecondCounter() - lastAnnounce) << " ms after the last announce";
    }
}

TEST (PeerTestNetwork, aMetPeerWhoseUnicastPortWasTakenWhileItReboundIsHeardAndReachedOnItsNewOne)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    peertest::CapturedLog log;
    Station a, b;
    ASSERT_TRUE (a.startAndWait());
    ASSERT_TRUE (b.startAndWait());
    ASSERT_TRUE (meet (a, b));

    const auto oldUdp = b.peer.getUnicastPort();

    // b rebinds its sockets, as its watchdog does for a socket that keeps failing. Another program takes b's
    // unicast port while b waits to search (a peer of another process holds the search), so b must bind another
    // one; its TCP port is still free
    const auto taken = peertest::rebindLosingUnicastPort ([&] { b.peer.rebindSockets(); }, oldUdp);
    ASSERT_NE (taken, nullptr);

    ASSERT_TRUE (peertest::pumpUntil ([&] { return b.peer.isReady(); }, readyTimeoutMs));
    ASSERT_NE (oldUdp, b.peer.getUnicastPort());

    // Datagrams go both ways between the two, each heard as from the other: b's from its new port, and a's to it.
    // Both keep talking over TCP meanwhile, as the peers of a session do
    const auto heardFrom = [] (Station& s, const juce::Uuid& sender, juce::uint8 note)
    {
        const std::lock_guard<std::mutex> lock (s.midiLock);
        return std::any_of (s.midi.begin(), s.midi.end(), [&] (const auto& m)
        {
            return m.first == sender && m.second.size() == 3 && m.second[1] == note;
        });
    };

    const auto exchanged = peertest::pumpUntil ([&]
    {
        a.peer.sendToAll (MidiMessage (juce::MidiMessage::controllerEvent (1, 1, 1), 0));
        b.peer.sendToAll (MidiMessage (juce::MidiMessage::controllerEvent (1, 1, 2), 0));
        a.peer.sendToAllUnreliable (MidiMessage (juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100), 0));
        b.peer.sendToAllUnreliable (MidiMessage (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 0));
        peertest::pumpFor (100);
        return heardFrom (b, a.peer.getUuid(), 61) && heardFrom (a, b.peer.getUuid(), 62);
    }, 10000);

    taken->release();

    EXPECT_TRUE (exchanged) << "b heard a: " << heardFrom (b, a.peer.getUuid(), 61)
                            << ", a heard b: " << heardFrom (a, b.peer.getUuid(), 62)
                            << "; a reaches b at UDP port " << a.peer.addressOf (b.peer.getUuid()).udpPort
                            << ", b is at " << b.peer.getUnicastPort();
    EXPECT_TRUE (peertest::pumpUntil ([&] { return a.peer.hasDefinitionOf (b.peer.getUuid()); }, meetTimeoutMs));
    EXPECT_TRUE (b.peer.hasDefinitionOf (a.peer.getUuid()));
}

TEST (PeerTestNetwork, aPeerMetAndGoneSinceIsToldAsSuchNotAsNeverMet)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    Station a, b;
    ASSERT_TRUE (a.startAndWait());
    ASSERT_TRUE (b.startAndWait());
    ASSERT_TRUE (meet (a, b));

    const auto gone = b.peer.getUuid();
    const auto line = [&a, heardAs = gone.toString().substring (0, 8) + " from "]
    {
        for (const auto& l : juce::StringArray::fromLines (a.peer.makePeersText()))
            if (l.startsWith ("  " + heardAs) || l.startsWith ("  TAVO " + heardAs))
                return l;

        return juce::String();
    };

    EXPECT_TRUE (line().endsWith (" -- met")) << line();

    // It says goodbye; its announces stay listed until they are forgotten
    b.peer.stop();
    ASSERT_TRUE (peertest::pumpUntil ([&] { return ! a.peer.isMetPeer (gone); }, meetTimeoutMs));

    const auto text = a.peer.makePeersText();
    EXPECT_TRUE (line().endsWith (" -- met earlier, not met now: it left, or was lost")) << text;
    EXPECT_TRUE (text.contains ("  Verdict: 1 device(s) met earlier and not now: they left, or were lost.\n")) << text;
    EXPECT_FALSE (text.contains ("never met")) << text;
}
