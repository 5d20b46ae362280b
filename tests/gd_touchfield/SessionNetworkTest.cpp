// Two session processors on the private test network: actions between met peers, and what a stranger
// sends.

#include "NodeTestSupport.h"

#include <gd_touchfield/NoteOnMessage.h>
#include <gd_touchfield/SoundSourceActionMessage.h>

#include <gtest/gtest.h>

using namespace session_test;

namespace
{
    // Each of these is an upper limit, since a wait returns as soon as its condition holds. The
    // stranger's wait is also used a second time, as a quarter of itself (1000 / 4 = 250 ms), for
    // a stretch in which nothing may arrive.
    constexpr int readyTimeoutMs = 5000;
    constexpr int meetTimeoutMs = 8000;
    constexpr int strangerWaitMs = 1000;

    // Only the inner message, a note-on for note 60 with velocity 100. The caller wraps it in a
    // SoundSourceActionMessage that names the sound source it is meant for.
    gd_networking::OSCMessage soundSourceNoteOn()
    {
        return gd_touchfield::NoteOnMessage (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    }
}

TEST (SessionNetworkTest, soundSourceActionsAreTakenFromMetPeersOnly)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    NetworkedProcessor a, b;
    RecordingActionable engine (b);
    b.registerSoundSource ("kit", &engine);

    a.start();
    b.start();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return a.isReady() && b.isReady(); }, readyTimeoutMs));
    // Meeting is awaited in both directions: a must know b to address it, and b must know a before
    // it takes an action from it.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return a.hasDefinitionOf (b.getUuid()) && b.hasDefinitionOf (a.getUuid()); },
                                                 meetTimeoutMs));

    a.sendTo (gd_touchfield::SoundSourceActionMessage ("kit", soundSourceNoteOn()), b.getUuid());

    std::vector<gd_networking::OSCMessage> received;
    // The condition runs again and again and takeReceived() empties the recorder at each call, so
    // what it returns is collected outside the lambda or it would be lost.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&]
    {
        for (auto& m : engine.takeReceived())
            received.push_back (m);

        return ! received.empty();
    }, meetTimeoutMs));

    EXPECT_EQ (received.front().getAddressText(), "/note-on");

    // The same action from a socket no peer of the room owns
    const auto droppedBefore = b.getDroppedFromStrangersCount();
    juce::DatagramSocket stranger;
    // The same action as the one b has just accepted, so the sender is the only difference between
    // the two.
    const auto bytes = gd_touchfield::SoundSourceActionMessage ("kit", soundSourceNoteOn()).toBytes();
    const auto written = stranger.write ("198.18.0.1", b.getUnicastPort(), bytes.getData(), (int) bytes.getSize());
    // A datagram that did not go out whole would make the wait for the drop below meaningless.
    ASSERT_EQ (written, (int) bytes.getSize());

    // Compared with the count from before the datagram, because the counter need not start at
    // zero.
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return b.getDroppedFromStrangersCount() > droppedBefore; }, strangerWaitMs));
    // Once the drop is counted the message loop runs on for 250 ms, so an action that was handed
    // on late would still show up in the check that follows.
    tavo_test::runMessageLoopFor (strangerWaitMs / 4);
    EXPECT_TRUE (engine.takeReceived().empty());

    // The engine was declared after b and so is destroyed first; b has to let go of its pointer
    // while both still exist.
    b.unregisterSoundSource ("kit");
}

TEST (SessionNetworkTest, aPeerThatQuitsWhileItsActionHoldsANoteHasTheNoteEnded)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    // Held by pointer so that the test can end this peer in the middle, while b lives on.
    auto a = std::make_unique<NetworkedProcessor>();
    NetworkedProcessor b;
    RecordingActionable engine (b);
    b.registerSoundSource ("kit", &engine);

    a->start();
    b.start();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return a->isReady() && b.isReady(); }, readyTimeoutMs));
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return a->hasDefinitionOf (b.getUuid()) && b.hasDefinitionOf (a->getUuid()); },
                                                 meetTimeoutMs));

    a->sendTo (gd_touchfield::SoundSourceActionMessage ("kit", soundSourceNoteOn()), b.getUuid());

    std::vector<juce::String> received;
    // What is received accumulates over the calls and the search covers all of it. The second call
    // therefore starts with "/note-on" already in the list, and the order of arrival can be
    // compared at the end.
    const auto receivedUntil = [&] (const char* address)
    {
        return tavo_test::runMessageLoopUntil ([&]
        {
            for (auto& m : engine.takeReceived())
                received.push_back (m.getAddressText());

            return std::find (received.begin(), received.end(), address) != received.end();
        }, meetTimeoutMs);
    };

    ASSERT_TRUE (receivedUntil ("/note-on"));

    // The peer quits with its finger still on the note
    const auto leaving = a->getUuid();
    // Runs the destructor, which shuts the session down and then stops the network. The test
    // itself sends no note-off, so one that b's engine gets comes from the peer's leaving. The
    // uuid was copied before this because the failure text still needs it.
    a.reset();

    EXPECT_TRUE (receivedUntil ("/note-off")) << "the note of " << leaving.toString() << " still sounds";
    // The whole list is compared, so a second note-off received by then fails the test too.
    EXPECT_EQ (received, (std::vector<juce::String> { "/note-on", "/note-off" }));

    b.unregisterSoundSource ("kit");
}

TEST (SessionNetworkTest, aMapEditOfOnePeerReachesTheOtherAndStartsItsSession)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    NetworkedProcessor a, b;
    a.start();
    b.start();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return a.isReady() && b.isReady(); }, readyTimeoutMs));
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return a.hasDefinitionOf (b.getUuid()) && b.hasDefinitionOf (a.getUuid()); },
                                                 meetTimeoutMs));

    // The node carries no peerUuid. The wait below looks for a's uuid in b's copy, so it also
    // shows that the session has filled in the owner.
    a.addOwnPlugin (mapNode (ids::PLUGIN, { { ids::pluginId, 2 } }));
    ASSERT_EQ (a.getPluginId(), 2);

    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&]
    {
        // Until the map has arrived a lookup gives an invalid tree, and looking for a child in
        // that gives an invalid tree again, so the chain needs no check between its steps.
        const auto plugin = b.getMap().getChildWithName (ids::TOUCHFIELD).getChildWithName (ids::PLUGIN);
        return plugin.isValid() && plugin[ids::peerUuid].toString() == a.getUuid().toString();
    }, meetTimeoutMs));

    // b has made no edit of its own, so its session can only come from a's.
    EXPECT_TRUE (b.isSessionEstablished());
    EXPECT_EQ ((int) b.getMap().getChildWithName (ids::TOUCHFIELD).getChildWithName (ids::PLUGIN)[ids::pluginId], 2);
}

TEST (SessionNetworkTest, aPadTouchFromAnotherPeerPlaysThroughOurGraph)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    NetworkedProcessor pad, instrument;
    pad.start();
    instrument.start();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return pad.isReady() && instrument.isReady(); }, readyTimeoutMs));
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return pad.hasDefinitionOf (instrument.getUuid()) && instrument.hasDefinitionOf (pad.getUuid()); },
                                                 meetTimeoutMs));

    auto plugin = mapNode (ids::PLUGIN, { { ids::pluginId, 0 } });
    auto padNode = mapNode (ids::PAD, { { ids::widgetId, 1 } });
    // Note 36 on the touch is the gesture that triggers it; the NOTE child, 60, is what it plays.
    auto touch = mapNode (ids::TOUCH, { { ids::pipelineId, 10 }, { ids::note, 36 } });
    touch.appendChild (mapNode (ids::NOTE, { { ids::note, 60 } }), nullptr);
    padNode.appendChild (touch, nullptr);
    plugin.appendChild (padNode, nullptr);
    instrument.addOwnPlugin (plugin);
    instrument.prepareMidi (48000.0, 512);
    ASSERT_EQ (instrument.getNotePipelines().count (36), 1u);

    pad.sendTo (gd_networking::MidiMessage (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), juce::Time::currentTimeMillis()),
                instrument.getUuid());

    juce::MidiBuffer host;
    host.ensureSize (4096);
    std::vector<juce::String> played;

    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&]
    {
        // One buffer serves all the blocks. Without clearing, the events of an earlier block would
        // go into the next one and could be counted twice.
        host.clear();
        // The test stands in for the host's audio callback: the touch comes in over the network,
        // but it is heard only when a block is processed.
        instrument.processMidi (host, 512, nullptr);

        for (const auto e : host)
            played.push_back (juce::String::toHexString (e.data, e.numBytes));

        return ! played.empty();
    }, meetTimeoutMs));

    // 90 is a note-on on channel 1, 3c is note 60 and 64 is velocity 100. The NOTE node sets no
    // velocity, so the touch's own comes through, and the gesture note 36 (24 in hex) must not
    // appear.
    EXPECT_EQ (played, std::vector<juce::String> { "90 3c 64" });
}
