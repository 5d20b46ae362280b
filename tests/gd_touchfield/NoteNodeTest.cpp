/*
 * Checks which MIDI a NoteNode plays for touches, for note actions and for "/make-note" requests,
 * given the note, velocity and channel of its map. The smaller tests build a node directly, queue
 * actions with handleAction or pass in gesture events, and read the result from StageRunner; those
 * on whole maps go through MapSession, with several block sizes. Expected values are event texts,
 * where the first byte holds the kind and the channel less one, followed by note and velocity in
 * hex. Much of the rest is about balance: a note that was started has to be ended, even after an
 * edit, out-of-order positions or a full queue.
 */
#include "MapSession.h"

#include <gd_touchfield/NoteNode.h>
#include <gd_touchfield/NoteOffMessage.h>
#include <gd_touchfield/NoteOnMessage.h>
#include <gd_touchfield/PipelineActionMessage.h>
#include <gd_touchfield/SetAttributeMessage.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

using namespace session_test;

TEST (NoteNodeTest, mapsTheGestureNoteToTheMapsNoteAndChannel)
{
    RecordingProcessor processor;
    gd_touchfield::NoteNode node (processor, mapNode (ids::NOTE, { { ids::note, 60 }, { ids::channel, 3 } }), 36);
    StageRunner runner (node);

    // Note 37 is not this node's gesture note 36, so it must add nothing to the output.
    const auto out = runner.run (events ({ { 5, touchOn() }, { 6, juce::MidiMessage::noteOn (1, 37, (juce::uint8) 1) }, { 9, touchOff() } }));

    // Channel 3 gives the status 92, note 60 is 3c, and the touch's velocity 100 is 64.
    EXPECT_EQ (out, (std::vector<juce::String> { "5:92 3c 64", "9:82 3c 00" }));
    // The node reads the gesture buffer without consuming it: the two touch events and the foreign
    // note are still there for whatever comes next.
    EXPECT_EQ (runner.gestureTexts.size(), 3u);
}

TEST (NoteNodeTest, velocityFromTheMapIsClampedAndMinusOneKeepsTheTouch)
{
    struct Case { int velocity; const char* expected; };

    // 200 is cut to 127 (7f), -1 lets the touch's 33 (21) through, and 0 is a real velocity: the
    // event stays a note-on by its status, 90, and does not fall back to the touch.
    for (const auto c : { Case { 200, "0:90 24 7f" }, Case { -1, "0:90 24 21" }, Case { 0, "0:90 24 00" } })
    {
        SCOPED_TRACE (c.velocity);
        RecordingProcessor processor;
        gd_touchfield::NoteNode node (processor, mapNode (ids::NOTE, { { ids::velocity, c.velocity } }), 36);
        StageRunner runner (node);

        EXPECT_EQ (runner.run (events ({ { 0, touchOn (33) } })).front(), c.expected);
    }
}

TEST (NoteNodeTest, noteOffAfterANoteChangeReleasesTheSoundingNote)
{
    RecordingProcessor processor;
    gd_touchfield::NoteNode node (processor, mapNode (ids::NOTE, { { ids::note, 60 } }), 36);
    StageRunner runner (node);

    EXPECT_EQ (runner.run (events ({ { 0, touchOn() } })), std::vector<juce::String> { "0:90 3c 64" });

    // Both edits arrive while note 60 sounds on channel 1.
    node.handleAction (gd_touchfield::SetAttributeMessage ("note", "72"));
    node.handleAction (gd_touchfield::SetAttributeMessage ("channel", "5"));
    // The release repeats the note and channel that were played, 3c on channel 1. An 84 48 here
    // would leave the first note hanging. The block is the second one, hence 512.
    EXPECT_EQ (runner.run (events ({ { 0, touchOff() } })), std::vector<juce::String> { "512:80 3c 00" });

    // The next touch is the first to use the edits: channel 5 is 94 and note 72 is 48.
    EXPECT_EQ (runner.run (events ({ { 0, touchOn() } })), std::vector<juce::String> { "1024:94 48 64" });
}

TEST (NoteNodeTest, channelsOutsideTheMidiRangeAreClamped)
{
    struct Case { int channel; const char* expected; };

    // Channels run from 1 to 16, so 0 becomes 1 (status 90) and 20 becomes 16 (status 9f).
    for (const auto c : { Case { 0, "0:90 24 64" }, Case { 20, "0:9f 24 64" } })
    {
        RecordingProcessor processor;
        gd_touchfield::NoteNode node (processor, mapNode (ids::NOTE, { { ids::channel, c.channel } }), 36);
        StageRunner runner (node);
        EXPECT_EQ (runner.run (events ({ { 0, touchOn() } })).front(), c.expected);
    }
}

TEST (NoteNodeTest, noteActionsAreTransformedAndPlayedAtTheirPosition)
{
    RecordingProcessor processor;
    // With std::nullopt in place of a gesture note, the node is played through its actions alone.
    gd_touchfield::NoteNode node (processor, mapNode (ids::NOTE, { { ids::note, 50 }, { ids::velocity, 90 } }), std::nullopt);
    StageRunner runner (node);

    node.handleAction (gd_touchfield::NoteOnMessage (juce::MidiMessage::noteOn (4, 10, (juce::uint8) 5), 12));
    node.handleAction (gd_touchfield::NoteOffMessage (juce::MidiMessage::noteOff (4, 10), 40));

    // The action's channel 4, note 10 and velocity 5 all give way: the map sets note 50 (32) and
    // velocity 90 (5a), and without a channel in the map the note goes out on channel 1. The
    // positions 12 and 40 are kept.
    EXPECT_EQ (runner.run(), (std::vector<juce::String> { "12:90 32 5a", "40:80 32 00" }));
}

TEST (NoteNodeTest, aPeersNoteOffNeverOvertakesItsNoteOnInOneBlock)
{
    // The positions are the sending peer's: one that names an earlier sample for its note-off than for its
    // note-on, or whose two actions meet in one of our blocks, must not leave the note sounding
    struct Case { int onPosition; int offPosition; std::vector<juce::String> expected; };

    // With blocks of 512 the last sample is 511, so 100000 lands there. A note-off placed before
    // its note-on is moved up to it, as 10 is to 400; in the last case the order is already right
    // and both positions stay.
    const Case cases[] {
        { 400, 10, { "400:90 32 40", "400:80 32 00" } },
        { 511, -5, { "511:90 32 40", "511:80 32 00" } },
        { 100000, 0, { "511:90 32 40", "511:80 32 00" } },
        { 12, 40, { "12:90 32 40", "40:80 32 00" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.onPosition) + " then " + juce::String (c.offPosition));

        RecordingProcessor processor;
        processor.setPluginId (0);
        gd_touchfield::NoteNode* node = nullptr;

        processor.rebuildGraph ([&]
        {
            auto pipeline = std::make_unique<gd_touchfield::Pipeline>();
            auto made = std::make_unique<gd_touchfield::NoteNode> (processor, mapNode (ids::NOTE, { { ids::note, 50 } }), std::nullopt);
            // The raw pointer is taken before ownership moves into the pipeline, since made is
            // empty afterwards. The node lives on inside the processor's pipeline.
            node = made.get();
            pipeline->addNode (std::move (made));
            processor.addPipeline (40, std::move (pipeline));
        });

        const juce::Uuid metPeer;
        const gd_touchfield::NoteOnMessage on (juce::MidiMessage::noteOn (1, 10, (juce::uint8) 64), c.onPosition);
        const gd_touchfield::NoteOffMessage off (juce::MidiMessage::noteOff (1, 10), c.offPosition);
        // The numbers 40 and 0 match the pipeline and plugin ids set above, so that the actions
        // reach this node.
        processor.handlePipelineAction (gd_touchfield::PipelineActionMessage (40, 0, on), metPeer);
        processor.handlePipelineAction (gd_touchfield::PipelineActionMessage (40, 0, off), metPeer);

        // The actions are already waiting when the runner prepares the stage, so prepare must not
        // discard them.
        StageRunner runner (*node);
        EXPECT_EQ (runner.run(), c.expected);
    }
}

TEST (NoteNodeTest, overlappingNoteActionsEachEndTheirOwnNote)
{
    // A node that keeps the notes it is sent, or maps them all to one, ends each played note once: a note-off
    // ends the note its own note-on played, not the one played last
    struct Case { int mapNote; std::vector<juce::String> expected; };

    // With -1 the notes 10 (0a) and 20 (14) go out as sent, so the order of the note-offs shows
    // which note was ended. With 50 both sound as 32, and two note-offs are needed although the
    // bytes are alike.
    const Case cases[] {
        { -1, { "0:90 0a 64", "1:90 14 64", "2:80 0a 00", "3:80 14 00" } },
        { 50, { "0:90 32 64", "1:90 32 64", "2:80 32 00", "3:80 32 00" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mapNote);
        RecordingProcessor processor;
        gd_touchfield::NoteNode node (processor, mapNode (ids::NOTE, { { ids::note, c.mapNote } }), std::nullopt);
        StageRunner runner (node);

        node.handleAction (gd_touchfield::NoteOnMessage (juce::MidiMessage::noteOn (1, 10, (juce::uint8) 100), 0));
        node.handleAction (gd_touchfield::NoteOnMessage (juce::MidiMessage::noteOn (1, 20, (juce::uint8) 100), 1));
        node.handleAction (gd_touchfield::NoteOffMessage (juce::MidiMessage::noteOff (1, 10), 2));
        node.handleAction (gd_touchfield::NoteOffMessage (juce::MidiMessage::noteOff (1, 20), 3));

        EXPECT_EQ (runner.run(), c.expected);
    }
}

TEST (NoteNodeTest, aFloodOfNoteActionsWhileNoBlockRunsWaitsBoundedAndLeavesNoNoteOn)
{
    // A host that runs no blocks for a while, and a peer that keeps sending: what waits is bounded, and the
    // note-offs have room beyond the note-ons, so that a note that plays is ended
    constexpr int pairs = 20000;
    RecordingProcessor processor;
    gd_touchfield::NoteNode node (processor, mapNode (ids::NOTE), std::nullopt);
    StageRunner runner (node);

    // No block runs inside this loop, so nothing leaves the queue while 20000 pairs arrive.
    for (int i = 0; i < pairs; ++i)
    {
        node.handleAction (gd_touchfield::NoteOnMessage (juce::MidiMessage::noteOn (1, 10, (juce::uint8) 100), 0));
        node.handleAction (gd_touchfield::NoteOffMessage (juce::MidiMessage::noteOff (1, 10), 0));
    }

    int noteOns = 0;
    int held = 0;

    // Ends at the first empty block. The limit merely keeps a node that goes on playing from
    // hanging the test.
    for (int block = 0; block < 2 * pairs; ++block)
    {
        const auto out = runner.run();

        if (out.empty())
            break;

        for (const auto& e : out)
        {
            // The text after the colon starts with the status byte, so "0:90 0a 64" is a note-on.
            // Just one note is in play, which is why the last event alone tells whether it is
            // held.
            const auto on = e.fromFirstOccurrenceOf (":", false, false).startsWith ("90");
            noteOns += on ? 1 : 0;
            held = on ? 1 : 0;
        }
    }

    EXPECT_LE (noteOns, gd_touchfield::NoteNode::maxWaitingActions);
    // Without this, a node that dropped the whole flood would pass the other checks.
    EXPECT_GT (noteOns, 0);
    EXPECT_EQ (held, 0) << "the last event played was a note-on";
    EXPECT_GT (node.getNumDroppedActions(), 0);
}

TEST (NoteNodeTest, aNoteOffDroppedFromAFullQueueStillEndsTheNoteItWasFor)
{
    // A track the host has suspended while a peer plays into its pad: the held note's note-off comes after the
    // queue has filled with other touches, and is dropped. The note it was for must not sound for good
    RecordingProcessor processor;
    gd_touchfield::NoteNode node (processor, mapNode (ids::NOTE), std::nullopt);
    StageRunner runner (node);

    node.handleAction (gd_touchfield::NoteOnMessage (juce::MidiMessage::noteOn (1, 20, (juce::uint8) 100), 0));
    // Note 20 (14) has to be sounding before the queue fills, or there would be nothing for the
    // dropped note-off to end.
    ASSERT_EQ (runner.run(), (std::vector<juce::String> { "0:90 14 64" }));

    // Twice as many pairs as may wait, with no block in between, so that the queue is full for
    // note-offs too.
    for (int i = 0; i < 2 * gd_touchfield::NoteNode::maxWaitingActions; ++i)
    {
        node.handleAction (gd_touchfield::NoteOnMessage (juce::MidiMessage::noteOn (1, 10, (juce::uint8) 100), 0));
        node.handleAction (gd_touchfield::NoteOffMessage (juce::MidiMessage::noteOff (1, 10), 0));
    }

    const auto droppedBefore = node.getNumDroppedActions();
    node.handleAction (gd_touchfield::NoteOffMessage (juce::MidiMessage::noteOff (1, 20), 0));
    // The test's precondition: had this note-off been queued, the rest would show nothing about
    // dropped ones.
    ASSERT_EQ (node.getNumDroppedActions(), droppedBefore + 1) << "the note-off found room";

    // Counted as a sampler counts them: a note-off ends one sounding note of its channel and number
    std::map<juce::String, int> sounding { { "0 14", 1 } };
    // A budget of blocks that would play four times maxWaitingActions at maxActionsPerBlock a
    // block. That it suffices is checked by isAtRest() below.
    const auto blocksToDrain = 4 * gd_touchfield::NoteNode::maxWaitingActions / gd_touchfield::NoteNode::maxActionsPerBlock;

    for (int block = 0; block < blocksToDrain; ++block)
    {
        for (const auto& e : runner.run())
        {
            const auto bytes = e.fromFirstOccurrenceOf (":", false, false);
            // Characters 1 to 4 of "90 14 64" are "0 14": the channel digit and the note, without
            // the kind, so a note-on and its note-off share a key.
            const auto key = bytes.substring (1, 5);

            // A note-off for a note that is not sounding changes nothing, so surplus note-offs
            // cannot hide a note left on by taking the count below zero.
            if (bytes.startsWith ("9"))
                ++sounding[key];
            else if (bytes.startsWith ("8") && sounding[key] > 0)
                --sounding[key];
        }
    }

    EXPECT_TRUE (node.isAtRest());

    for (const auto& [key, count] : sounding)
        EXPECT_EQ (count, 0) << "still sounding, channel and note: " << key;
}

TEST (NoteNodeTest, makeNoteUsesTheMapsNoteVelocityAndChannel)
{
    RecordingProcessor processor;
    gd_touchfield::NoteNode node (processor, mapNode (ids::NOTE, { { ids::note, 61 }, { ids::channel, 2 }, { ids::velocity, 300 } }), 36);
    StageRunner runner (node);

    node.handleAction (makeNoteRequest (10, 3, 0));
    // The request's velocity 10 loses to the map's 300, cut to 7f. Note 61 is 3d and channel 2 is
    // 91. A duration of 0 still gives a note-on and a note-off, in that order, both at sample 3.
    EXPECT_EQ (runner.run(), (std::vector<juce::String> { "3:91 3d 7f", "3:81 3d 00" }));
}

TEST (NoteNodeTest, gestureNotesAreEmittedToSends)
{
    RecordingProcessor processor;
    processor.setPluginId (0);
    RecordingActionable target (processor);
    processor.registerSoundSource ("s", &target);

    auto note = mapNode (ids::NOTE, { { ids::note, 60 } });
    note.appendChild (makeSend ("note-on", "sound-source:s", "@forward"), nullptr);
    gd_touchfield::NoteNode node (processor, note, 36);
    StageRunner runner (node);

    runner.run (events ({ { 8, touchOn() }, { 9, touchOff() } }));
    const auto received = target.takeReceived();
    // Comes before the first ASSERT, which leaves the test at once when it fails: the processor
    // was given a pointer to a local that is destroyed before it.
    processor.unregisterSoundSource ("s");

    // Two events were played but one message arrives, as the send is for "note-on" and the release
    // does not trigger it.
    ASSERT_EQ (received.size(), 1u);
    const auto on = gd_touchfield::NoteOnMessage::fromOSCMessage (received[0]);
    ASSERT_TRUE (on.has_value());
    EXPECT_EQ (on->getSamplePosition(), 8);
    // The forwarded note is the mapped 60, not the gesture's 36.
    EXPECT_EQ (on->getMidiMessage().getNoteNumber(), 60);
}

TEST (NoteNodeTest, aMapNoteAboveTheMidiRangePlaysTheHighestNoteAsVelocityAndChannelDo)
{
    // A map's note beyond 127, from its file, an edit or a peer's "/set-attribute": the notes it plays, the
    // touch's and "/make-note"'s, sound the nearest MIDI note and end it, never a note an octave pattern away
    struct Case { const char* name; juce::String noteAttribute; std::function<void (MapSession&)> change; };

    // Keeping just the low seven bits would turn 200 into 72, and 65664, which is 513 times 128,
    // into 0. Both must play 127 instead.
    const Case cases[] {
        { "from the map",     "note=\"200\"",   [] (MapSession&) {} },
        { "huge in the map",  "note=\"65664\"", [] (MapSession&) {} },
        { "by an action",     "note=\"60\"",    [] (MapSession& s) { s.act (10, 1, gd_touchfield::SetAttributeMessage ("note", "200")); } },
    };

    for (const auto& c : cases)
    {
        // Size 1 puts the touch and its release in blocks of their own. Touches at 31 and 440 fall
        // on the last sample of a block of 32 and of 441.
        for (const auto blockSize : { 1, 32, 441, 512 })
        {
            for (const juce::int64 touch : { 0, 31, 440, 1000 })
            {
                SCOPED_TRACE (juce::String (c.name) + ", " + juce::String (blockSize) + " samples a block, touch at " + juce::String (touch));
                MapSession session ("<PAD widgetId=\"1\"><TOUCH pipelineId=\"10\" note=\"36\"><NOTE " + c.noteAttribute
                                    + " velocity=\"300\" channel=\"40\"/></TOUCH></PAD>", blockSize);
                c.change (session);

                session.play ({ { touch, padOn() }, { touch + 20, padOff() } }, touch + 21);
                // Velocity 300 and channel 40 are beyond their ranges as well, hence 9f 7f 7f. The
                // note-off must name the same cut note and channel.
                EXPECT_EQ (session.take(), (std::vector<juce::String> { juce::String (touch) + ":9f 7f 7f",
                                                                        juce::String (touch + 20) + ":8f 7f 00" }));

                session.act (10, 1, makeNoteRequest (90, 0, 0));
                // Read before play() moves the clock on, since the requested note is expected at
                // the first sample of what plays next.
                const auto made = session.clock;
                session.play ({}, made + 1);
                EXPECT_EQ (session.take(), (std::vector<juce::String> { juce::String (made) + ":9f 7f 7f",
                                                                        juce::String (made) + ":8f 7f 00" }));
                EXPECT_TRUE (session.stillSounding().empty());
            }
        }
    }
}

TEST (NoteNodeTest, mapNumbersBeyondTheIntRangePlayTheNearestValue)
{
    // A file's digit string or a peer's number may lie beyond the int range: it counts as the nearest int, so a
    // huge velocity or note is the highest one, as 200 is, and never wraps around to some other value
    struct Case { const char* name; juce::Identifier property; juce::var value; const char* expected; };

    // 4294967296 is 2 to the power of 32 and would wrap to 0; 4294967356 is 60 more and would wrap
    // to the map's own 60, hiding the mistake behind a plausible note. A value that is no number
    // counts as no note set, so the touch's 36 (24) plays. -2147483648 is the lowest int, which
    // leaves no room for subtracting one before the channel is cut to 1.
    const Case cases[] {
        { "a peer's huge velocity",     ids::velocity, 1.0e300,        "90 3c 7f" },
        { "a file's huge velocity",     ids::velocity, "4294967296",   "90 3c 7f" },
        { "a file's huge note",         ids::note,     "4294967356",   "90 7f 64" },
        { "a peer's huge note",         ids::note,     1.0e300,        "90 7f 64" },
        { "a peer's no-number note",    ids::note,     std::nan (""),  "90 24 64" },
        { "a peer's huge channel",      ids::channel,  1.0e300,        "9f 3c 64" },
        { "a peer's lowest channel",    ids::channel,  -1.0e300,       "90 3c 64" },
        { "a file's lowest channel",    ids::channel,  "-2147483648",  "90 3c 64" },
    };

    for (const auto& c : cases)
    {
        for (const auto blockSize : { 1, 32, 441, 512 })
        {
            SCOPED_TRACE (juce::String (c.name) + ", " + juce::String (blockSize) + " samples a block");
            MapSession session (R"(<PAD widgetId="1"><TOUCH pipelineId="10" note="36"><NOTE note="60"/></TOUCH></PAD>)", blockSize);
            // Sets the property on the plugin's tree itself, so that a double reaches the node as
            // a double and not as text read from a map.
            session.plugin().getChildWithName (ids::PAD).getChildWithName (ids::TOUCH).getChildWithName (ids::NOTE)
                .setProperty (c.property, c.value, nullptr);
            // One load for the map and one for the edit. Without the second, the touch would test
            // the old values.
            ASSERT_EQ (session.processor.getNumLoads(), 2);

            const auto touch = session.clock + 7;
            session.play ({ { touch, padOn() }, { touch + 40, padOff() } }, touch + 41);
            const auto played = session.take();
            // The note-off is checked by its presence here and by stillSounding() below, so the
            // table needs to spell out just the note-on.
            ASSERT_EQ (played.size(), 2u);
            EXPECT_EQ (played[0], juce::String (touch) + ":" + c.expected);
            EXPECT_TRUE (session.stillSounding().empty());
        }
    }

    // And from a "/set-attribute" of a peer
    MapSession session (R"(<PAD widgetId="1"><TOUCH pipelineId="10" note="36"><NOTE note="60"/></TOUCH></PAD>)", 441);
    session.act (10, 1, gd_touchfield::SetAttributeMessage ("velocity", "4294967296"));
    session.act (10, 1, gd_touchfield::SetAttributeMessage ("note", "4294967356"));
    session.play ({ { 3, padOn() }, { 9, padOff() } }, 10);
    // Both edits count as the highest value: velocity 7f, and note 7f where a wrap would have left
    // 3c.
    EXPECT_EQ (session.take(), (std::vector<juce::String> { "3:90 7f 7f", "9:80 7f 00" }));

    // The controllers of an axis take their channel the same way
    for (const juce::var channel : { juce::var (-1.0e300), juce::var ("-2147483648"), juce::var (1.0e300) })
    {
        SCOPED_TRACE (channel.toString());
        MapSession axisSession (R"(<PAD widgetId="1"><TOUCH pipelineId="10" note="36" ccx="1"><CCX ccNumber="7"/></TOUCH></PAD>)", 441);
        axisSession.plugin().getChildWithName (ids::PAD).getChildWithName (ids::TOUCH).getChildWithName (ids::CCX)
            .setProperty (ids::channel, channel, nullptr);
        axisSession.play ({ { 5, axis (64) } }, 6);
        // Read as a number, the text "-2147483648" is negative like -1.0e300, so both expect
        // channel 1 (b0), and 1.0e300 expects channel 16 (bf). Controller 7 and the axis value 64
        // (40) are the same throughout.
        EXPECT_EQ (axisSession.take(), std::vector<juce::String> { (double) channel > 0.0 ? "5:bf 07 40" : "5:b0 07 40" });
    }
}
