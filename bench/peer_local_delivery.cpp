// An instance that plays alone: with every TCP port of its range taken, it sends itself 10,000 pad notes (a
// note-on and a note-off each) and waits for each burst of 100 to reach its handler. Prints the resident memory
// it grew by over the 10,000 notes (after 1,000 notes of warm-up), the most own messages that waited for
// delivery at once, and the time per note from send to handler.
//
// Opens sockets that multicast: run it inside scripts/in-private-network.sh.

#include "../tests/gd_networking/PeerTestDoubles.h"
#include "../tests/gd_networking/PortTaker.h"

#include "ResidentMemory.h"

#include <benchmark/benchmark.h>

#include <chrono>

using namespace gd_networking;

namespace
{
    using bench::residentKiB;

    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }

        return true;
    }
}

static void ownNotesWithEveryTcpPortTaken (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    peertest::TakenTcpPorts taken (Peer::getBroadcastPort() + Peer::tcpPortSearchOffset, Peer::tcpPortSearchSpan);
    peertest::PluginPeerDouble peer;

    std::atomic<int> heard { 0 };
    Peer::OSCMessageListener handler (peer, std::function<void (MidiMessage&, juce::Uuid&)> ([&] (MidiMessage&, juce::Uuid&) { ++heard; }));
    peer.addOSCMessageListener (&handler);
    peer.start();

    if (! pumpUntil ([&] { return peer.isReady(); }, 10000) || peer.getTcpPort() != -1)
    {
        state.SkipWithError ("the peer did not start without a TCP port");
        peer.removeOSCMessageListener (&handler);
        return;
    }

    const auto play = [&] (int notes)
    {
        constexpr int burst = 100;

        for (int played = 0; played < notes; played += burst)
        {
            const auto before = heard.load();

            for (int n = 0; n < burst; ++n)
            {
                peer.sendTo (MidiMessage (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 0), peer.getUuid());
                peer.sendTo (MidiMessage (juce::MidiMessage::noteOff (1, 36), 0), peer.getUuid());
            }

            if (! pumpUntil ([&] { return heard.load() == before + 2 * burst; }, 5000))
                return false;
        }

        return true;
    };

    for (auto _ : state)
    {
        play (1000);
        const auto before = residentKiB();
        const auto start = std::chrono::steady_clock::now();

        if (! play (10000))
        {
            state.SkipWithError ("own notes did not arrive");
            break;
        }

        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (seconds / 10000);
        state.counters["rss_growth_KiB_over_10000_notes"] = (double) (residentKiB() - before);
        state.counters["most_waiting_messages"] = (double) peer.getLocalInbox().getMostWaiting();
        state.counters["dropped_messages"] = (double) peer.getLocalInbox().getDroppedCount();
    }

    peer.removeOSCMessageListener (&handler);
    peer.stop();
}

BENCHMARK (ownNotesWithEveryTcpPortTaken)->UseManualTime()->Iterations (1)->Unit (benchmark::kMicrosecond);
