// An instance that no peer can reach still plays: with every TCP port of its range taken, the notes its own pads
// send it reach its own sound source, and what waits for delivery stays bounded however long it plays.

#include "DirectSoundSource.h"
#include "NodeTestSupport.h"
#include "../gd_networking/PortTaker.h"

#include <gd_networking/MidiMessage.h>

#include <gtest/gtest.h>

using namespace session_test;

namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    juce::ValueTree mapNode (const juce::Identifier& type, std::initializer_list<std::pair<juce::Identifier, juce::var>> properties)
    {
        juce::ValueTree made (type);

        for (const auto& [name, value] : properties)
            made.setProperty (name, value, nullptr);

        return made;
    }

    /** One pad: its touch (gesture note 36) plays note 60 into the sound source "kit". */
    juce::ValueTree padPlugin()
    {
        auto plugin = mapNode (ids::PLUGIN, { { ids::pluginId, 0 } });
        auto pad = mapNode (ids::PAD, { { ids::widgetId, 1 } });
        auto touch = mapNode (ids::TOUCH, { { ids::pipelineId, 10 }, { ids::note, 36 } });
        touch.appendChild (mapNode (ids::NOTE, { { ids::note, 60 }, { ids::velocity, 100 } }), nullptr);
        pad.appendChild (touch, nullptr);
        plugin.appendChild (pad, nullptr);

        auto pipeline = mapNode (ids::PIPELINE, { { ids::pipelineId, 60 } });
        pipeline.appendChild (mapNode (ids::SOUND_SOURCE, { { ids::id, "kit" } }), nullptr);
        plugin.appendChild (pipeline, nullptr);
        return plugin;
    }
}

TEST (SessionPlaysAloneTest, withEveryTcpPortTakenTenThousandOwnPadNotesReachTheOwnSoundSourceInBoundedMemory)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    const auto firstTcpPort = gd_networking::Peer::getBroadcastPort() + gd_networking::Peer::tcpPortSearchOffset;
    gd_networking::peertest::TakenTcpPorts taken (firstTcpPort, gd_networking::Peer::tcpPortSearchSpan);
    ASSERT_EQ (gd_networking::Peer::tcpPortSearchSpan, taken.count());

    NetworkedProcessor instance;
    DirectSoundSource kit (instance);
    instance.registerSoundSource ("kit", &kit);
    instance.start();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return instance.isReady(); }, 10000));
    ASSERT_EQ (-1, instance.getTcpPort());

    instance.addOwnPlugin (padPlugin());
    instance.prepareMidi (48000.0, 512);
    ASSERT_EQ (instance.getNotePipelines().count (36), 1u);

    constexpr int notes = 10000;
    constexpr int notesPerTouchBurst = 100;
    int ons = 0, offs = 0;
    juce::MidiBuffer host;
    host.ensureSize (4096);

    const auto takeFromTheSoundSource = [&]
    {
        // "position:status note velocity" in hex
        for (const auto& event : kit.takeEvents())
        {
            juce::StringArray bytes;
            bytes.addTokens (event.fromFirstOccurrenceOf (":", false, false), " ", {});

            if (bytes.size() != 3 || bytes[1] != "3c")
                continue;

            const auto status = bytes[0].getHexValue32() & 0xF0;
            const auto velocity = bytes[2].getHexValue32();

            if (status == 0x90 && velocity > 0)
                ++ons;
            else if (status == 0x80 || status == 0x90)
                ++offs;
        }
    };

    for (int played = 0; played < notes; played += notesPerTouchBurst)
    {
        // The pads send their touches to this instance as they would to any peer of the room
        for (int n = 0; n < notesPerTouchBurst; ++n)
        {
            const auto now = juce::Time::currentTimeMillis();
            instance.sendTo (gd_networking::MidiMessage (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), now), instance.getUuid());
            instance.sendTo (gd_networking::MidiMessage (juce::MidiMessage::noteOff (1, 36), now), instance.getUuid());
        }

        const auto expected = played + notesPerTouchBurst;

        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&]
        {
            host.clear();
            instance.processMidi (host, 512, nullptr);
            takeFromTheSoundSource();
            return ons == expected && offs == expected;
        }, 5000)) << "after " << played << " notes: " << ons << " note-ons and " << offs << " note-offs";
    }

    EXPECT_EQ (notes, ons);
    EXPECT_EQ (notes, offs);

    // Bounded all along: what waited for delivery (the touches and the session's own messages to itself) never
    // came near the inbox's bound, nothing was dropped, and nothing stays behind
    const auto& inbox = instance.getLocalInbox();
    EXPECT_LT (inbox.getMostWaiting(), gd_networking::LocalInbox::maxMessages / 4);
    EXPECT_EQ (0, inbox.getDroppedCount());
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return inbox.getNumWaiting() == 0; }, 2000));
    EXPECT_EQ (0, instance.getNumDroppedMidi());
}
