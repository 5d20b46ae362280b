// Map edits rebuild the graph while notes sound: whatever the edit, every note-on that reached a sound source
// gets its note-off there, and nothing the audio thread hands over is lost while a table is being changed.

#include "DirectSoundSource.h"
#include "NodeTestSupport.h"

#include <gd_touchfield/NoteOffMessage.h>
#include <gd_touchfield/NoteOnMessage.h>
#include <gd_touchfield/PipelineActionMessage.h>
#include <gd_touchfield/SoundSourceActionMessage.h>

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>

using namespace session_test;

namespace
{
    constexpr int blockSize = 480;     // 10 ms at 48 kHz

    /** Calls a test's function from inside the next rebuild, while it holds the graph's lock: the map's loader
        asks for the room's peers there. */
    class PausingProcessor : public RecordingProcessor
    {
    public:
        ~PausingProcessor() override    { shutdownSession(); }

        mutable std::function<void()> duringNextRebuild;

    protected:
        std::vector<MetPeer> getRoomPeers() const override
        {
            if (auto pause = std::exchange (duringNextRebuild, nullptr))
                pause();

            return RecordingProcessor::getRoomPeers();
        }
    };

    struct RebuildFixture : public ::testing::Test
    {
        RebuildFixture()
        {
            processor.setPluginId (0);
            processor.registerSoundSource ("kit", &soundSource);

            auto plugin = mapNode (ids::PLUGIN, { { ids::pluginId, 0 }, { ids::peerUuid, processor.getOwnUuid().toString() } });
            auto pad = mapNode (ids::PAD, { { ids::widgetId, 1 } });
            auto touch = mapNode (ids::TOUCH, { { ids::pipelineId, 10 }, { ids::note, 36 } });
            touch.appendChild (mapNode (ids::NOTE, { { ids::note, 60 }, { ids::velocity, 100 } }), nullptr);
            pad.appendChild (touch, nullptr);
            plugin.appendChild (pad, nullptr);
            auto pipeline = mapNode (ids::PIPELINE, { { ids::pipelineId, 60 } });
            pipeline.appendChild (mapNode (ids::SOUND_SOURCE, { { ids::id, "kit" } }), nullptr);
            plugin.appendChild (pipeline, nullptr);
            juce::ValueTree map (ids::MAP), touchfield (ids::TOUCHFIELD);
            touchfield.appendChild (plugin, nullptr);
            map.appendChild (touchfield, nullptr);

            processor.getMap().copyPropertiesAndChildrenFrom (map, nullptr);
            processor.prepareMidi (48000.0, blockSize);
            host.ensureSize (4096);
        }

        ~RebuildFixture() override     { processor.unregisterSoundSource ("kit"); }

        juce::ValueTree noteNode()
        {
            return processor.getMap().getChildWithName (ids::TOUCHFIELD).getChild (0).getChildWithName (ids::PAD)
                       .getChild (0).getChild (0);
        }

        void run (std::initializer_list<std::pair<int, juce::MidiMessage>> hostEvents = {})
        {
            host = events (hostEvents);
            processor.processMidi (host, blockSize, nullptr);

            for (const auto& text : soundSource.takeEvents())
                received.push_back (text.fromFirstOccurrenceOf (":", false, false));
        }

        /** A touch held through an edit that keeps its note node: the note sounds on and ends with the touch. */
        void holdThroughAnEditOfItsNode()
        {
            run ({ { 5, touchOn() } });
            ASSERT_EQ (stillSounding(), std::vector<juce::String> { "1/60" });

            noteNode().setProperty (ids::velocity, 70, nullptr);
            run();
            EXPECT_EQ (stillSounding(), std::vector<juce::String> { "1/60" }) << "carried over, not cut";

            run ({ { 8, touchOff() } });
            EXPECT_TRUE (stillSounding().empty());
            EXPECT_EQ (received, (std::vector<juce::String> { "90 3c 64", "80 3c 00" }));
        }

        /** Notes that had a note-on at the sound source and no note-off after it, as "channel/note". */
        std::vector<juce::String> stillSounding() const
        {
            return session_test::stillSounding (received);
        }

        PausingProcessor processor;
        DirectSoundSource soundSource { processor };
        juce::MidiBuffer host;
        std::vector<juce::String> received;
    };
}

TEST_F (RebuildFixture, aMakeNoteFollowedByAnUnrelatedEditStillEnds)
{
    processor.handlePipelineAction (gd_touchfield::PipelineActionMessage (10, 1, makeNoteRequest (100, 0, 200)),
                                    processor.getOwnUuid());
    run();
    ASSERT_EQ (stillSounding(), std::vector<juce::String> { "1/60" });

    // An edit that has nothing to do with the note replaces the node that owed its note-off
    noteNode().setProperty (ids::velocity, 90, nullptr);

    for (int block = 0; block < 30; ++block)
        run();

    EXPECT_TRUE (stillSounding().empty());
}

TEST_F (RebuildFixture, aNoteHeldWhileItsNumberIsEditedEndsOnTheNoteThatSounds)
{
    run ({ { 5, touchOn() } });
    ASSERT_EQ (stillSounding(), std::vector<juce::String> { "1/60" });

    noteNode().setProperty (ids::note, 62, nullptr);
    run();
    run ({ { 7, touchOff() } });
    run ({ { 9, touchOn() } });

    EXPECT_EQ (stillSounding(), std::vector<juce::String> { "1/62" }) << "the new number plays from the next touch on";
    run ({ { 3, touchOff() } });
    EXPECT_TRUE (stillSounding().empty());
}

TEST_F (RebuildFixture, notesThatFindTheSoundSourceTableBusyArriveInTheNextBlock)
{
    ExclusiveHolder holder (processor.getSoundSourceLock());

    run ({ { 5, touchOn() } });
    run ({ { 6, touchOff() } });
    EXPECT_TRUE (received.empty());

    holder.release();
    run ({ { 7, touchOn() } });

    EXPECT_EQ (received, (std::vector<juce::String> { "90 3c 64", "80 3c 00", "90 3c 64" })) << "in the order played";
}

TEST_F (RebuildFixture, aPeersNoteOffNeverOvertakesItsNoteOnThatWaitedForABusyTable)
{
    // A peer's note-on finds the table busy (an engine being added, the graph being rebuilt) and waits for the
    // message thread; its note-off comes once the table is free, before the message thread got to the note-on
    struct Case { bool toPipeline; std::vector<juce::String> expected; };

    const Case cases[] {
        { false, { "90 32 64", "80 32 00" } },
        { true, { "90 3c 64", "80 3c 00" } },
    };

    const juce::Uuid peer;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.toPipeline ? "pipeline action" : "sound-source action");
        received.clear();

        const auto send = [&] (const gd_networking::OSCMessage& action)
        {
            if (c.toPipeline)
                processor.handlePipelineAction (gd_touchfield::PipelineActionMessage (10, 1, action), peer);
            else
                processor.handleSoundSourceAction (gd_touchfield::SoundSourceActionMessage ("kit", action), peer);
        };

        {
            ExclusiveHolder holder (c.toPipeline ? processor.getPipelineLock() : processor.getSoundSourceLock());
            send (gd_touchfield::NoteOnMessage (juce::MidiMessage::noteOn (1, 50, (juce::uint8) 100), 0));
        }

        send (gd_touchfield::NoteOffMessage (juce::MidiMessage::noteOff (1, 50), 0));

        EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&]
        {
            run();
            return received.size() >= 2;
        }, 2000));

        EXPECT_EQ (received, c.expected) << "in the order sent";
        EXPECT_TRUE (stillSounding().empty());
    }
}

TEST_F (RebuildFixture, editsWhileTouchesPlayNeverLeaveANoteSounding)
{
    std::atomic<bool> done { false };

    std::thread audio ([&]
    {
        for (int block = 0; block < 4000; ++block)
        {
            if (block % 3 == 0)
                run ({ { block % blockSize, touchOn() } });
            else if (block % 3 == 2)
                run ({ { block % blockSize, touchOff() } });
            else
                run();

            std::this_thread::sleep_for (std::chrono::microseconds (50));
        }

        done = true;
    });

    for (int edit = 0; ! done; ++edit)
    {
        noteNode().setProperty (edit % 2 == 0 ? ids::note : ids::velocity, 60 + edit % 5, nullptr);
        std::this_thread::sleep_for (std::chrono::microseconds (300));
    }

    audio.join();

    // The last touch ends, and whatever waited for a busy block plays
    run ({ { 0, touchOff() } });

    for (int block = 0; block < 500; ++block)
        run();

    EXPECT_EQ (stillSounding(), std::vector<juce::String>()) << received.size() << " events";
}

TEST_F (RebuildFixture, aNoteHeldThroughAnEditThatKeepsItsNodeSoundsOnUntilItsTouchEnds)
{
    holdThroughAnEditOfItsNode();
}

TEST_F (RebuildFixture, aNoteWhosePadIsRemovedEndsWithTheEdit)
{
    run ({ { 5, touchOn() } });
    auto plugin = processor.getMap().getChildWithName (ids::TOUCHFIELD).getChild (0);
    plugin.removeChild (plugin.getChildWithName (ids::PAD), nullptr);
    run();

    EXPECT_TRUE (stillSounding().empty());
}

TEST_F (RebuildFixture, aNoteRefusedByABusyTableWaitsForTheGraphWhileARebuildHoldsIt)
{
    // The audio thread runs its blocks on a thread of its own, one at a time when told. It reports a block done by
    // a relaxed flag only, so that nothing but the session's own locks orders its work before the rebuild's.
    std::atomic<int> blocksAsked { 0 }, blocksDone { 0 };
    std::atomic<bool> stop { false };
    std::atomic<bool> touchNext { false };

    std::thread audio ([&]
    {
        for (int done = 0; ! stop.load();)
        {
            if (blocksAsked.load (std::memory_order_relaxed) == done)
            {
                std::this_thread::yield();
                continue;
            }

            if (touchNext.exchange (false))
                run ({ { 5, touchOn() } });
            else
                run();

            blocksDone.store (++done, std::memory_order_relaxed);
        }
    });

    const auto runAudioBlock = [&]
    {
        const auto target = blocksDone.load (std::memory_order_relaxed) + 1;
        blocksAsked.fetch_add (1);

        while (blocksDone.load (std::memory_order_relaxed) < target)
            std::this_thread::yield();
    };

    {
        // The touch reaches the sound-source table while an engine is being added: it waits for the next block
        ExclusiveHolder holder (processor.getSoundSourceLock());
        touchNext = true;
        runAudioBlock();
    }

    // That next block comes while an edit rebuilds the graph
    processor.duringNextRebuild = [&] { runAudioBlock(); };
    noteNode().setProperty (ids::velocity, 90, nullptr);
    EXPECT_TRUE (processor.duringNextRebuild == nullptr) << "the edit rebuilt the graph";

    runAudioBlock();
    stop = true;
    audio.join();

    EXPECT_EQ (stillSounding(), std::vector<juce::String> { "1/60" }) << "the refused note-on arrived once";
    run ({ { 3, touchOff() } });
    EXPECT_TRUE (stillSounding().empty());
}

TEST_F (RebuildFixture, aNoteHeldThroughAnEditSoundsOnWhereverItsNodeSendsIt)
{
    // The pad's note node sends its notes to the sound source by name, with no pipeline between them
    noteNode().appendChild (session_test::makeSend ("note-on", "sound-source:kit", "@forward"), nullptr);
    noteNode().appendChild (session_test::makeSend ("note-off", "sound-source:kit", "@forward"), nullptr);

    // The kit keeps its name in a group of its own, whose pipeline no note of the pad's flows through
    auto plugin = processor.getMap().getChildWithName (ids::TOUCHFIELD).getChild (0);
    auto kitPipeline = plugin.getChildWithName (ids::PIPELINE);
    plugin.removeChild (kitPipeline, nullptr);
    auto group = mapNode (ids::GROUP, { { ids::groupId, 5 } });
    group.appendChild (kitPipeline, nullptr);
    plugin.appendChild (group, nullptr);

    holdThroughAnEditOfItsNode();
}

namespace
{
    /** Pad 1 plays note 60 on the kit of another instance (plugin 3), pad 2 the same note on ours, both by name;
        our kit sits in a group, whose pipeline no note of the pads flows through. */
    struct TwoKitsFixture : public RebuildFixture
    {
        TwoKitsFixture()
        {
            processor.metPeers.push_back ({ remote, "TAVO", false });

            auto plugin = processor.getMap().getChildWithName (ids::TOUCHFIELD).getChild (0).createCopy();
            auto kitPipeline = plugin.getChildWithName (ids::PIPELINE);
            plugin.removeChild (kitPipeline, nullptr);
            auto group = mapNode (ids::GROUP, { { ids::groupId, 5 } });
            group.appendChild (kitPipeline, nullptr);
            plugin.appendChild (group, nullptr);

            auto secondPad = plugin.getChildWithName (ids::PAD).createCopy();
            secondPad.setProperty (ids::widgetId, 2, nullptr);
            secondPad.getChild (0).setProperty (ids::pipelineId, 20, nullptr).setProperty (ids::note, 37, nullptr);
            plugin.appendChild (secondPad, nullptr);

            for (auto [pad, destination] : { std::pair { 0, "plugin:3:sound-source:kit" }, std::pair { 2, "sound-source:kit" } })
                for (const auto* on : { "note-on", "note-off" })
                    plugin.getChild (pad).getChild (0).getChild (0).appendChild (session_test::makeSend (on, destination, "@forward"), nullptr);

            juce::ValueTree touchfield (ids::TOUCHFIELD);
            touchfield.appendChild (plugin, nullptr);
            touchfield.appendChild (mapNode (ids::PLUGIN, { { ids::pluginId, 3 }, { ids::peerUuid, remote.toString() } }), nullptr);
            processor.getMap().getChildWithName (ids::TOUCHFIELD).copyPropertiesAndChildrenFrom (touchfield, nullptr);
        }

        /** Both pads held, then one of them removed: its note ends where it sounds, the other's sounds on. */
        void removeOneOfTwoHeldPads (int widgetId)
        {
            run ({ { 5, touchOn() }, { 6, secondPadOn() } });
            collectRemote();
            ASSERT_EQ (stillSounding(), std::vector<juce::String> { "1/60" });
            ASSERT_EQ (stillSoundingThere(), std::vector<juce::String> { "1/60" });

            auto plugin = processor.getMap().getChildWithName (ids::TOUCHFIELD).getChild (0);
            plugin.removeChild (plugin.getChildWithProperty (ids::widgetId, widgetId), nullptr);
            run();
            collectRemote();

            EXPECT_EQ (stillSoundingThere().empty(), widgetId == 1) << "the other instance's note";
            EXPECT_EQ (stillSounding().empty(), widgetId == 2) << "our note";

            // The pad that is left ends its own note when let go
            run ({ { 3, widgetId == 1 ? secondPadOff() : touchOff() } });
            collectRemote();
            EXPECT_TRUE (stillSounding().empty());
            EXPECT_TRUE (stillSoundingThere().empty());
        }

        static juce::MidiMessage secondPadOn()      { return juce::MidiMessage::noteOn (1, 37, (juce::uint8) 100); }
        static juce::MidiMessage secondPadOff()     { return juce::MidiMessage::noteOff (1, 37); }

        /** The events that the other instance's kit was sent, as the hex bytes it plays. */
        void collectRemote()
        {
            processor.sendQueuedMessages();

            for (const auto& sent : processor.takeSent())
                if (sent.target == remote && sent.message.getAddressText().startsWith ("/sound-source-action/kit/"))
                    remoteEvents.push_back (argumentTexts (sent.message).front().fromFirstOccurrenceOf ("b:", false, false)
                                                .upToFirstOccurrenceOf (" 00 00 00 00", false, false));
        }

        std::vector<juce::String> stillSoundingThere() const    { return session_test::stillSounding (remoteEvents); }

        const juce::Uuid remote;
        std::vector<juce::String> remoteEvents;
    };
}

TEST_F (TwoKitsFixture, aPadRemovedWhileAPadOfOursHoldsTheSameNoteEndsItsNoteOnTheOtherInstance)
{
    removeOneOfTwoHeldPads (1);
}

TEST_F (TwoKitsFixture, aPadRemovedWhileAPadOnTheOtherInstanceHoldsTheSameNoteEndsItsNoteHere)
{
    removeOneOfTwoHeldPads (2);
}
