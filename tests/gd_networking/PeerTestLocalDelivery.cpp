// What a peer sends itself: delivered by its own thread, whatever its sockets do.

#include "PeerTestDoubles.h"
#include "PeerTestSupport.h"
#include "PortTaker.h"

#include <thread>

using namespace gd_networking;

namespace
{
    MidiMessage note (int number, bool on)
    {
        return MidiMessage (on ? juce::MidiMessage::noteOn (1, number, (juce::uint8) 100) : juce::MidiMessage::noteOff (1, number), 0);
    }

    /** Counts the /midi that reach the handlers with this peer as their sender. */
    struct OwnNotes
    {
        // The handler's lambda captures this, so an OwnNotes has to stay where it was built.
        // Declared after its peer, it is destroyed first and unregisters while the peer still
        // lives.
        explicit OwnNotes (Peer& p)
            : peer (p),
              handler (p, std::function<void (MidiMessage&, juce::Uuid&)> ([this] (MidiMessage&, juce::Uuid& sender)
              {
                  if (sender == peer.getUuid())
                      ++count;
              }))
        {
            peer.addOSCMessageListener (&handler);
        }

        ~OwnNotes()     { peer.removeOSCMessageListener (&handler); }

        Peer& peer;
        // Atomic because the peer's delivery thread adds to it while the test's thread reads it.
        // It stands before the handler, so it is initialised before the lambda that uses it.
        std::atomic<int> count { 0 };
        Peer::OSCMessageListener handler;
    };

    // The search covers tcpPortSearchSpan ports from here on, this one included.
    int firstTcpPort()  { return Peer::getBroadcastPort() + Peer::tcpPortSearchOffset; }
}

// One message goes by uuid and one to all, so a count of 2 shows that both ways reach the own
// handlers without a start.
TEST (PeerTestLocalDelivery, ownMessagesArriveBeforeThePeerIsStarted)
{
    peertest::PluginPeerDouble peer;
    OwnNotes own (peer);

    peer.sendTo (note (60, true), peer.getUuid());
    peer.sendToAll (note (60, false));

    EXPECT_TRUE (peertest::pumpUntil ([&] { return own.count.load() == 2; }, 2000));
}

TEST (PeerTestLocalDelivery, withEveryTcpPortTakenOwnMessagesArriveTheStatusSaysWhyAndTheWatchdogBindsOnceOneIsFree)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    peertest::CapturedLog log;
    // Taken before the peer starts, so that its search finds no free port at all; a single one
    // left over would let it bind and void the test.
    peertest::TakenTcpPorts taken (firstTcpPort(), Peer::tcpPortSearchSpan);
    ASSERT_EQ (Peer::tcpPortSearchSpan, taken.count());

    peertest::PluginPeerDouble peer;
    OwnNotes own (peer);
    peer.start();
    ASSERT_TRUE (peertest::pumpUntil ([&] { return peer.isReady(); }, 10000));
    // Being ready does not imply a TCP port: the search is over, and -1 says that it found none.
    ASSERT_EQ (-1, peer.getTcpPort());

    for (int i = 0; i < 50; ++i)
    {
        peer.sendTo (note (60, true), peer.getUuid());
        peer.sendToAll (note (60, false));
    }

    EXPECT_TRUE (peertest::pumpUntil ([&] { return own.count.load() == 100; }, 3000)) << own.count.load();

    // Both ends are included, hence the - 1: a span of 10 from 18607 would read 18607-18616.
    const auto range = juce::String (firstTcpPort()) + "-" + juce::String (firstTcpPort() + Peer::tcpPortSearchSpan - 1);
    EXPECT_TRUE (peer.makePeersText().contains ("No TCP port: all of " + range + " are taken, so no peer can reach us; "
                                                "this instance still hears itself; the watchdog tries again"));

    const auto prefix = "Peer " + peer.getUuid().toString() + ": ";
    EXPECT_TRUE (log.waitFor (prefix + "a socket failed to bind", 5000));
    EXPECT_TRUE (log.waitFor (prefix + "rebinding sockets", 5000));

    // The first port that comes free is taken at the next try, 2 s later at the latest
    taken.release();
    EXPECT_TRUE (peertest::pumpUntil ([&] { return peer.getTcpPort() > 0 && ! peer.diagnoseNetwork().needed; }, 10000));
    EXPECT_FALSE (peer.makePeersText().contains ("No TCP port"));

    peer.sendTo (note (61, true), peer.getUuid());
    // The 100 from before plus this one: nothing was lost or delivered twice across the rebind.
    EXPECT_TRUE (peertest::pumpUntil ([&] { return own.count.load() == 101; }, 2000));
    peer.stop();
}

TEST (PeerTestLocalDelivery, aFloodOfOwnMessagesStaysBoundedIsCountedAndLoggedOnce)
{
    peertest::CapturedLog log;
    peertest::PluginPeerDouble peer;
    std::atomic<bool> release { false };
    std::atomic<int> delivered { 0 };

    // The first message holds the delivery thread, as a handler stuck on a slow lock would
    Peer::OSCMessageListener slow (peer, std::function<void (MidiMessage&, juce::Uuid&)> ([&] (MidiMessage&, juce::Uuid&)
    {
        // The increment yields the old value, so only the first message sees 0 and waits, while
        // the count already reads 1 for the test to notice.
        if (delivered++ == 0)
            while (! release.load())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }));
    peer.addOSCMessageListener (&slow);

    peer.sendTo (note (60, true), peer.getUuid());
    // The first message must have left the inbox before the flood. Still waiting there, it would
    // take one place and the drops would come to 101.
    ASSERT_TRUE (peertest::pumpUntil ([&] { return delivered.load() == 1; }, 2000));

    constexpr int extra = 100;

    // With room for 4096, 4196 sends leave 4096 waiting and 100 dropped.
    for (int i = 0; i < LocalInbox::maxMessages + extra; ++i)
        peer.sendTo (note (60, i % 2 == 0), peer.getUuid());

    const auto& inbox = peer.getLocalInbox();
    EXPECT_EQ (LocalInbox::maxMessages, inbox.getNumWaiting());
    EXPECT_EQ (extra, inbox.getDroppedCount());
    EXPECT_EQ (1, log.count ("own messages come faster than they are delivered (4096 waiting): dropping"));

    release = true;
    // The held message and the 4096 that waited, 4097 in all; the dropped ones never arrive.
    EXPECT_TRUE (peertest::pumpUntil ([&] { return delivered.load() == 1 + LocalInbox::maxMessages; }, 5000));
    EXPECT_EQ (0, inbox.getNumWaiting());
    // The high mark stays after the inbox has emptied.
    EXPECT_EQ (LocalInbox::maxMessages, inbox.getMostWaiting());

    // Room again: the next message goes through
    peer.sendTo (note (62, true), peer.getUuid());
    EXPECT_TRUE (peertest::pumpUntil ([&] { return delivered.load() == 2 + LocalInbox::maxMessages; }, 2000));
    EXPECT_EQ (extra, inbox.getDroppedCount());

    // The listener and the variables its lambda refers to are locals, so it is unregistered before
    // they go.
    peer.removeOSCMessageListener (&slow);
}
