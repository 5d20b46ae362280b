// A peer plays our nodes and sound sources by actions, "/pipeline-action/..." and "/sound-source-action/...", as
// it plays our pads by "/midi": when it goes, whether it quit or timed out, no note it started that way sounds on.

#include "DirectSoundSource.h"
#include "NodeTestSupport.h"

#include <gd_touchfield/NoteOffMessage.h>
#include <gd_touchfield/NoteOnMessage.h>
#include <gd_touchfield/PipelineActionMessage.h>
#include <gd_touchfield/SoundSourceActionMessage.h>

#include <gtest/gtest.h>

using namespace session_test;

namespace
{
    /** Our instance with one pad, whose NOTE (node 1 of pipeline 10) keeps the notes it is sent, and the
        sound source "kit" that the pad plays. */
    struct ActionSession
    {
        explicit ActionSession (int blockSizeToUse) : blockSize (blockSizeToUse)
        {
            processor.setPluginId (0);
            processor.registerSoundSource ("kit", &soundSource);

            auto plugin = mapNode (ids::PLUGIN, { { ids::pluginId, 0 }, { ids::peerUuid, processor.getOwnUuid().toString() } });
            auto pad = mapNode (ids::PAD, { { ids::widgetId, 1 } });
            auto touch = mapNode (ids::TOUCH, { { ids::pipelineId, 10 }, { ids::note, 36 } });
            touch.appendChild (mapNode (ids::NOTE, { { ids::velocity, 100 } }), nullptr);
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
        }

        ~ActionSession()    { processor.unregisterSoundSource ("kit"); }

        /** A note action of a peer, to the pad's NOTE or straight to the sound source. */
        void send (bool toPipeline, const gd_networking::OSCMessage& action, const juce::Uuid& from)
        {
            if (toPipeline)
                processor.handlePipelineAction (gd_touchfield::PipelineActionMessage (10, 1, action), from);
            else
                processor.handleSoundSourceAction (gd_touchfield::SoundSourceActionMessage ("kit", action), from);
        }

        void noteOn (bool toPipeline, int note, int position, const juce::Uuid& from)
        {
            send (toPipeline, gd_touchfield::NoteOnMessage (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), position), from);
        }

        void noteOff (bool toPipeline, int note, int position, const juce::Uuid& from)
        {
            send (toPipeline, gd_touchfield::NoteOffMessage (juce::MidiMessage::noteOff (1, note), position), from);
        }

        /** Runs blocks; what reached the sound source, as "sample:bytes" with the sample counted from the start. */
        void run (int numBlocks = 1)
        {
            for (int block = 0; block < numBlocks; ++block)
            {
                // What the handlers delivered directly came before this block
                take (blockStart);
                juce::MidiBuffer host;
                processor.processMidi (host, blockSize, nullptr);
                take (blockStart);
                blockStart += blockSize;
            }
        }

        void take (juce::int64 start)
        {
            for (const auto& text : soundSource.takeEvents())
                received.push_back (juce::String (start + text.upToFirstOccurrenceOf (":", false, false).getLargeIntValue())
                                    + ":" + text.fromFirstOccurrenceOf (":", false, false));
        }

        std::vector<juce::String> stillSounding() const     { return session_test::stillSounding (received); }

        int count (const juce::String& bytes) const
        {
            return (int) std::count_if (received.begin(), received.end(), [&] (const juce::String& text)
            {
                return text.endsWith (":" + bytes);
            });
        }

        juce::int64 sampleOf (const juce::String& bytes) const
        {
            for (const auto& text : received)
                if (text.endsWith (":" + bytes))
                    return text.upToFirstOccurrenceOf (":", false, false).getLargeIntValue();

            return -1;
        }

        int indexOf (const juce::String& bytes) const
        {
            for (size_t i = 0; i < received.size(); ++i)
                if (received[i].endsWith (":" + bytes))
                    return (int) i;

            return -1;
        }

        const int blockSize;
        RecordingProcessor processor;
        DirectSoundSource soundSource { processor };
        std::vector<juce::String> received;
        juce::int64 blockStart = 0;
        const juce::Uuid peer;
    };
}

TEST (VanishedPeerActionNotesTest, aDepartedPeersActionNotesEndOnceAndWhatItReleasedStaysReleased)
{
    // Note 62 is still held when the peer goes; note 61 it played and released itself. The peer goes after the
    // block that played its notes, or before any block took them. Its path falling silent, with what it sent in
    // the silence maybe lost, ends its notes as its going does, as for its "/midi" notes.
    struct Case { bool toPipeline; int blockSize; int position; bool goesBeforeTheBlock; bool pathFallsSilent; };
    std::vector<Case> cases;

    for (const auto toPipeline : { true, false })
        for (const auto blockSize : { 32, 512 })
            for (const auto position : { 0, 17, blockSize - 1 })
                for (const auto goesBeforeTheBlock : { false, true })
                    for (const auto pathFallsSilent : { false, true })
                        cases.push_back ({ toPipeline, blockSize, position, goesBeforeTheBlock, pathFallsSilent });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.toPipeline ? "pipeline" : "sound source") + ", block " + juce::String (c.blockSize)
                      + ", at " + juce::String (c.position) + (c.goesBeforeTheBlock ? ", gone before the block" : ", gone after it")
                      + (c.pathFallsSilent ? ", its path silent" : ""));

        ActionSession session (c.blockSize);
        session.noteOn (c.toPipeline, 61, c.position, session.peer);
        session.noteOff (c.toPipeline, 61, c.position, session.peer);
        session.noteOn (c.toPipeline, 62, c.position, session.peer);

        if (! c.goesBeforeTheBlock)
        {
            session.run();
            ASSERT_EQ (session.stillSounding(), std::vector<juce::String> { "1/62" });
        }

        if (c.pathFallsSilent)
            session.processor.peerMessagesMayBeLost (session.peer);
        else
            session.processor.peerDisconnected (session.peer);

        session.run (3);

        EXPECT_TRUE (session.stillSounding().empty());
        EXPECT_EQ (session.count ("90 3e 64"), 1);
        EXPECT_EQ (session.count ("80 3e 00"), 1) << "one note-off for the held note";
        EXPECT_EQ (session.count ("80 3d 00"), 1) << "the note the peer released itself gets no second note-off";
        EXPECT_GT (session.indexOf ("80 3e 00"), session.indexOf ("90 3e 64"));

        // Through the graph the note-off plays in the block, never before its note-on
        if (c.toPipeline)
            EXPECT_GE (session.sampleOf ("80 3e 00"), session.sampleOf ("90 3e 64"));
    }
}

TEST (VanishedPeerActionNotesTest, aPeerThatHoldsNotesOnManyTargetsLeavesRoomForTheOthers)
{
    // One peer strikes notes on sound sources that we do not have, far more of them than are followed for it;
    // another one holds a note on ours. Each goes, the second one's note ends.
    ActionSession session (512);
    const juce::Uuid crowding;

    for (int i = 0; i < 1000; ++i)
        session.processor.handleSoundSourceAction (gd_touchfield::SoundSourceActionMessage ("none-" + juce::String (i),
                                                       gd_touchfield::NoteOnMessage (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 100), 0)),
                                                   crowding);

    for (const auto toPipeline : { true, false })
        session.noteOn (toPipeline, toPipeline ? 62 : 63, 0, session.peer);

    session.run();
    ASSERT_EQ (session.stillSounding(), (std::vector<juce::String> { "1/62", "1/63" }));

    session.processor.peerDisconnected (crowding);
    session.processor.peerDisconnected (session.peer);
    session.run (3);
    EXPECT_TRUE (session.stillSounding().empty());
}

TEST (VanishedPeerActionNotesTest, aPeerThatGoesAfterAnEditEndsItsNoteOnlyIfTheNoteStillSounds)
{
    // The peer holds a note on the pad's NOTE through an edit. One that takes the pad away ends the note; the pad
    // comes back at the same pipeline and node index, another node, and another peer plays the same note there:
    // the first peer's going must not end that note. One that keeps the node keeps the note, and the note-on
    // that waited for the graph through the edit plays on the new node: either ends when the peer goes.
    struct Case { const char* name; bool padGoesAndComesBack; bool noteOnWaits; };
    const Case cases[] {
        { "the pad goes and comes back", true, false },
        { "an edit keeps the node", false, false },
        { "the note-on waits for the graph through the pad's going and coming back", true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ActionSession session (512);
        const juce::Uuid other;

        if (c.noteOnWaits)
        {
            std::unique_lock<std::shared_mutex> busy (session.processor.getPipelineLock());
            session.noteOn (true, 62, 0, session.peer);
        }
        else
        {
            session.noteOn (true, 62, 0, session.peer);
            session.run();
            ASSERT_EQ (session.stillSounding(), std::vector<juce::String> { "1/62" });
        }

        auto plugin = session.processor.getMap().getChildWithName (ids::TOUCHFIELD).getChild (0);

        if (c.padGoesAndComesBack)
        {
            const auto pad = plugin.getChildWithName (ids::PAD).createCopy();
            plugin.removeChild (plugin.getChildWithName (ids::PAD), nullptr);
            session.run();
            plugin.addChild (pad, 0, nullptr);
        }
        else
        {
            plugin.getChildWithName (ids::PAD).getChild (0).getChild (0).setProperty (ids::velocity, 90, nullptr);
        }

        tavo_test::runMessageLoopFor (50);
        session.run();
        const auto endedByTheEdit = c.padGoesAndComesBack && ! c.noteOnWaits;
        ASSERT_EQ (session.stillSounding().empty(), endedByTheEdit);

        if (endedByTheEdit)
        {
            session.noteOn (true, 62, 0, other);
            session.run();
            ASSERT_EQ (session.stillSounding(), std::vector<juce::String> { "1/62" });
        }

        session.processor.peerDisconnected (session.peer);
        session.run (3);
        EXPECT_EQ (session.stillSounding().empty(), ! endedByTheEdit) << "only the other peer's note sounds on";

        session.processor.peerDisconnected (other);
        session.run (3);
        EXPECT_TRUE (session.stillSounding().empty());
        EXPECT_EQ (session.count ("80 3e 00"), session.count ("90 3e 64")) << "a note-off for each note-on, no more";
    }
}

TEST (VanishedPeerActionNotesTest, aPeerThatGoesAfterAnEditThatRenewedAStepEndsNoNoteOfAnotherPeer)
{
    // The peer holds a note on the NOTE of a step (node 1 of the step's pipeline 11). The edit puts a node before
    // the steps node: the rebuilt steps node and its steps start afresh, and the note ends with the edit. Another
    // peer then plays the same note there: the first peer's going must not end it. An edit that keeps the steps
    // node keeps the note, which ends when the peer goes.
    struct Case { const char* name; bool stepsNodeMoves; };
    const Case cases[] { { "a node put before the steps node", true }, { "an edit that keeps the steps node", false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ActionSession session (512);
        const juce::Uuid other;

        auto plugin = session.processor.getMap().getChildWithName (ids::TOUCHFIELD).getChild (0);
        auto touch = plugin.getChildWithName (ids::PAD).getChild (0);
        touch.removeAllChildren (nullptr);
        touch.appendChild (juce::ValueTree::fromXml (R"(<STEPS><STEP pipelineId="11"><NOTE velocity="100"/></STEP></STEPS>)"), nullptr);
        tavo_test::runMessageLoopFor (50);

        const auto playOnTheStep = [&] (const gd_networking::OSCMessage& action, const juce::Uuid& from)
        {
            session.processor.handlePipelineAction (gd_touchfield::PipelineActionMessage (11, 1, action), from);
        };

        playOnTheStep (gd_touchfield::NoteOnMessage (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 0), session.peer);
        session.run();
        ASSERT_EQ (session.stillSounding(), std::vector<juce::String> { "1/62" });

        if (c.stepsNodeMoves)
            touch.addChild (juce::ValueTree (ids::MIDI_MONITOR), 0, nullptr);
        else
            touch.getChild (0).setProperty (ids::advanceOnNoteOn, 2, nullptr);

        tavo_test::runMessageLoopFor (50);
        session.run();
        ASSERT_EQ (session.stillSounding().empty(), c.stepsNodeMoves);

        if (c.stepsNodeMoves)
        {
            playOnTheStep (gd_touchfield::NoteOnMessage (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 0), other);
            session.run();
            ASSERT_EQ (session.stillSounding(), std::vector<juce::String> { "1/62" });
        }

        session.processor.peerDisconnected (session.peer);
        session.run (3);
        EXPECT_EQ (session.stillSounding().empty(), ! c.stepsNodeMoves) << "only the other peer's note sounds on";

        session.processor.peerDisconnected (other);
        session.run (3);
        EXPECT_TRUE (session.stillSounding().empty());
        EXPECT_EQ (session.count ("80 3e 00"), session.count ("90 3e 64")) << "a note-off for each note-on, no more";
    }
}
