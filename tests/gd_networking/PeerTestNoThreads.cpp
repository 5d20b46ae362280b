// A peer made and started while the system gives no more threads (a host at its process's thread limit, or out
// of address space for another stack): it must neither throw nor stay deaf once threads can be had again.

#include "PeerTestDoubles.h"
#include "PeerTestSupport.h"

#include <NoThreads.h>

using namespace gd_networking;

TEST (PeerTestNoThreads, peerMadeAndStartedWithoutThreadsHearsItselfAndBindsOnceThreadsComeBack)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    TAVO_REQUIRE_THREAD_REFUSAL();

    peertest::CapturedLog log;
    std::unique_ptr<peertest::PluginPeerDouble> peer;

    {
        const tavo_test::NoThreadsToBeHad refused;
        const auto refusedBefore = tavo_test::getNumThreadsRefused();

        ASSERT_NO_THROW (peer = std::make_unique<peertest::PluginPeerDouble>());
        ASSERT_NO_THROW (peer->start());
        EXPECT_GT (tavo_test::getNumThreadsRefused(), refusedBefore);
    }

    std::atomic<int> ownNotes { 0 };
    Peer::OSCMessageListener handler (*peer, std::function<void (MidiMessage&, juce::Uuid&)> (
        [&] (MidiMessage&, juce::Uuid& sender) { if (sender == peer->getUuid()) ++ownNotes; }));
    peer->addOSCMessageListener (&handler);

    // Its own pads play once a thread can be had, from the message thread and from the audio thread
    const juce::uint8 noteFromTheAudioThread[] = { 0x90, 62, 100 };
    EXPECT_TRUE (peer->sendMidiFromAudioThread (noteFromTheAudioThread, 3, 0, peer->getUuid()));
    peer->sendTo (MidiMessage (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0), peer->getUuid());
    peer->sendTo (MidiMessage (juce::MidiMessage::noteOff (1, 60), 0), peer->getUuid());
    EXPECT_TRUE (peertest::pumpUntil ([&] { return ownNotes.load() == 3; }, 5000)) << ownNotes.load();

    // The watchdog finds the sockets the search never bound and binds them
    EXPECT_TRUE (peertest::pumpUntil ([&] { return peer->isReady(); }, 15000)) << log.text();
    EXPECT_TRUE (peertest::pumpUntil ([&] { return peer->ownAnnouncesHeard.load(); }, 10000));
    EXPECT_TRUE (peertest::pumpUntil ([&] { return ! peer->diagnoseNetwork().needed; }, 10000));

    peer->removeOSCMessageListener (&handler);
    peer->stop();
}

TEST (PeerTestNoThreads, rebindWithoutThreadsLeavesThePeerToBindAgainLater)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    TAVO_REQUIRE_THREAD_REFUSAL();

    peertest::CapturedLog log;
    peertest::PluginPeerDouble peer;
    peer.start();
    ASSERT_TRUE (peertest::pumpUntil ([&] { return peer.isReady(); }, 5000));

    {
        const tavo_test::NoThreadsToBeHad refused;
        ASSERT_NO_THROW (peer.rebindSockets());
        EXPECT_TRUE (peer.diagnoseNetwork().needed);
    }

    EXPECT_TRUE (peertest::pumpUntil ([&] { return peer.isReady() && ! peer.diagnoseNetwork().needed; }, 15000))
        << log.text();
    EXPECT_TRUE (peertest::pumpUntil ([&] { return peer.ownAnnouncesHeard.load(); }, 10000));
    peer.stop();
}
