// The handler list: the threads that dispatch never wait for each other's handlers, and a removed handler is
// never called again.

#include "PeerTestDoubles.h"
#include "PeerTestSupport.h"

#include <thread>

using namespace gd_networking;

namespace
{
    // Makes the dispatch function public, so a test can call it on threads of its own, with no
    // socket involved.
    class OpenPeer : public peertest::PluginPeerDouble
    {
    public:
        using Peer::dispatchToListeners;
    };

    MidiMessage noteOn (int number)
    {
        return MidiMessage (juce::MidiMessage::noteOn (1, number, (juce::uint8) 100), 0);
    }

    // Gives -1 for a message that holds no MIDI. Note numbers run from 0 to 127, so that never
    // equals a note a gate holds.
    int noteOf (const OSCMessage& m)
    {
        const auto midi = MidiMessage::fromOSCMessage (m);
        return midi.has_value() ? midi->getMidiMessage().getNoteNumber() : -1;
    }

    Address ownSender()     { return Address (Peer::localSenderHost, -1); }

    // Checks the condition about every millisecond and gives false on timeout, so a dispatch that
    // is stuck shows up as a failed expectation and not as an endless wait.
    bool waitFor (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        return true;
    }

    /** A handler that, for one note, stays inside its call until it is let go. */
    struct Gate
    {
        // The handler's lambda uses the other members through this. They are declared before the
        // handler and so are ready when it is built, and the gate must stay where it is while
        // registered.
        explicit Gate (Peer& p, int noteToHold)
            : held (noteToHold),
              handler (p, [this] (const OSCMessage& m, const Address&, Peer::Protocol)
              {
                  // Other notes return at once, so a second thread can pass through the same
                  // handler while the first is held in it.
                  if (noteOf (m) != held)
                      return;

                  // Tells the test that a call is now inside the handler; only after that does it
                  // make sense to check what other threads can do.
                  entered = true;

                  while (! open.load())
                      std::this_thread::sleep_for (std::chrono::milliseconds (1));

                  ++passed;
              })
        {
        }

        const int held;
        std::atomic<bool> entered { false }, open { false };
        std::atomic<int> passed { 0 };
        Peer::OSCMessageListener handler;
    };
}

TEST (PeerTestHandlerList, aHandlerHeldOnOneThreadDoesNotHoldUpDispatchOnAnother)
{
    OpenPeer peer;
    Gate gate (peer, 61);
    std::atomic<int> seen { 0 };
    Peer::OSCMessageListener counter (peer, [&] (const OSCMessage&, const Address&, Peer::Protocol) { ++seen; });
    // The gate goes in before the counter, so the first thread is held before it gets to the
    // counter.
    peer.addOSCMessageListener (&gate.handler);
    peer.addOSCMessageListener (&counter);

    std::thread first ([&] { peer.dispatchToListeners (noteOn (61), ownSender(), Peer::Protocol::tcp); });
    ASSERT_TRUE (waitFor ([&] { return gate.entered.load(); }, 2000));

    std::atomic<bool> secondDone { false };
    // Note 62 is not held by the gate. If dispatching kept a lock during the handlers, this thread
    // would wait for the first one and secondDone would stay false.
    std::thread second ([&] { peer.dispatchToListeners (noteOn (62), ownSender(), Peer::Protocol::udp); secondDone = true; });

    EXPECT_TRUE (waitFor ([&] { return secondDone.load(); }, 2000)) << "the second thread waited for the first one's handler";
    // Only the second thread has reached the counter; the first adds its call once the gate opens.
    EXPECT_EQ (1, seen.load());

    // The gate must open before the join, as the first thread cannot end while it is held.
    gate.open = true;
    first.join();
    second.join();
    EXPECT_EQ (2, seen.load());

    peer.removeOSCMessageListener (&counter);
    peer.removeOSCMessageListener (&gate.handler);
}

TEST (PeerTestHandlerList, removalWaitsForACallUnderWayAndNoCallFollowsIt)
{
    OpenPeer peer;
    Gate gate (peer, 61);
    peer.addOSCMessageListener (&gate.handler);

    std::thread dispatching ([&] { peer.dispatchToListeners (noteOn (61), ownSender(), Peer::Protocol::tcp); });
    ASSERT_TRUE (waitFor ([&] { return gate.entered.load(); }, 2000));

    std::atomic<bool> removed { false };
    std::thread removing ([&] { peer.removeOSCMessageListener (&gate.handler); removed = true; });

    // Gives the removal time to return too early, if it were going to.
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    EXPECT_FALSE (removed.load()) << "removal returned while the handler still ran";

    // Opening the gate lets the handler finish, and that in turn lets the waiting removal return.
    gate.open = true;
    dispatching.join();
    removing.join();
    EXPECT_TRUE (removed.load());
    EXPECT_EQ (1, gate.passed.load());
    // Four handlers that this test did not add remain on the peer's list.
    EXPECT_EQ (peer.getNumOSCMessageListeners(), 4);

    // The gate is still open, so a wrong call would not hang here but would raise passed to 2.
    peer.dispatchToListeners (noteOn (61), ownSender(), Peer::Protocol::tcp);
    EXPECT_EQ (1, gate.passed.load());
}

TEST (PeerTestHandlerList, aHandlerMayRemoveItselfAndAddAnotherFromInsideItsCall)
{
    OpenPeer peer;
    int selfCalls = 0, laterCalls = 0;
    Peer::OSCMessageListener later (peer, [&] (const OSCMessage&, const Address&, Peer::Protocol) { ++laterCalls; });
    Peer::OSCMessageListener once (peer, [&] (const OSCMessage&, const Address&, Peer::Protocol) {});
    once.callback = [&] (const OSCMessage&, const Address&, Peer::Protocol)
    {
        ++selfCalls;
        // Removal waits for calls under way on other threads, but here the call under way is the
        // caller's own. Waiting for it would never end.
        peer.removeOSCMessageListener (&once);
        peer.addOSCMessageListener (&later);
    };
    peer.addOSCMessageListener (&once);

    peer.dispatchToListeners (noteOn (60), ownSender(), Peer::Protocol::tcp);
    // The first dispatch runs once, which swaps itself for later; this one finds only later. Each
    // count therefore ends at 1.
    peer.dispatchToListeners (noteOn (60), ownSender(), Peer::Protocol::tcp);

    EXPECT_EQ (1, selfCalls);
    EXPECT_EQ (1, laterCalls) << "a handler added during a call is called from the next one on";
    peer.removeOSCMessageListener (&later);
}

TEST (PeerTestHandlerList, noHandlerIsCalledAfterItsRemovalWhileThreadsDispatch)
{
    OpenPeer peer;
    std::atomic<bool> stopDispatching { false };
    std::atomic<int> callsAfterRemoval { 0 }, calls { 0 };

    struct Record
    {
        std::atomic<bool> gone { false };
        Peer::OSCMessageListener handler;
    };

    std::vector<std::thread> dispatchers;

    // Three threads dispatch without pause, with notes 60, 61 and 62, the middle one as UDP and
    // the others as TCP.
    for (int t = 0; t < 3; ++t)
        dispatchers.emplace_back ([&, t]
        {
            while (! stopDispatching.load())
                peer.dispatchToListeners (noteOn (60 + t), ownSender(), t == 1 ? Peer::Protocol::udp : Peer::Protocol::tcp);
        });

    for (int round = 0; round < 300; ++round)
    {
        auto record = std::make_unique<Record>();
        // The lambda holds a plain pointer to the record, which the unique_ptr owns. It stays
        // valid only because removal ends all calls before the round does.
        record->handler = Peer::OSCMessageListener (peer, [&calls, &callsAfterRemoval, r = record.get()] (const OSCMessage&, const Address&, Peer::Protocol)
        {
            ++calls;

            if (r->gone.load())
                ++callsAfterRemoval;
        });

        peer.addOSCMessageListener (&record->handler);
        // A short stay on the list, so that the removal often meets calls under way.
        std::this_thread::sleep_for (std::chrono::microseconds (200));
        peer.removeOSCMessageListener (&record->handler);
        // Set only after removal has returned. Set earlier, it would count a call that was rightly
        // still running as a late one.
        record->gone = true;
        // The record is destroyed here: a call that came later would touch freed memory
    }

    stopDispatching = true;

    for (auto& t : dispatchers)
        t.join();

    // Shows that the handlers were really reached; with no calls at all, the zero below would
    // prove nothing.
    EXPECT_GT (calls.load(), 0);
    EXPECT_EQ (0, callsAfterRemoval.load());
}
