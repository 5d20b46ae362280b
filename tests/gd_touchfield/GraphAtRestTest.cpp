// A block in which nothing enters the graph and every stage is at rest runs no stage. What a stage holds for a
// later block, or takes from another thread while the graph rests, must still come at its own sample.

#include "MapSession.h"

#include <gd_touchfield/DisableMessage.h>
#include <gd_touchfield/NoteOnMessage.h>
#include <gd_touchfield/SetAttributeMessage.h>

#include <gtest/gtest.h>

using namespace session_test;

namespace
{
    // A pad on note 36 playing note 60: its input is node 0 of pipeline 10, its note node 1
    const juce::String pad = R"(<PAD widgetId="1"><TOUCH pipelineId="10" note="36"><NOTE note="60"/></TOUCH></PAD>)";
    constexpr int inputNode = 0;
    constexpr int noteNode = 1;

    juce::String at (juce::int64 sample, const char* bytes)     { return juce::String (sample) + ":" + bytes; }

    /** Plays empty blocks for a second (or the samples given) and tells how many of them the graph rested
        through. */
    juce::int64 rest (MapSession& session, int samples = 48000)
    {
        const auto before = session.processor.getNumBlocksAtRest();
        session.play ({}, session.clock + samples);
        return session.processor.getNumBlocksAtRest() - before;
    }
}

TEST (GraphAtRest, whatTheStagesHoldOrAreHandedWhileTheGraphRestsComesAtItsSample)
{
    struct Case
    {
        const char* name;
        std::function<void (MapSession&)> act;
        std::function<std::vector<juce::String> (juce::int64 actedAt)> expected;
    };

    const std::vector<Case> cases {
        // The touch is held through the rest; hiding the pad ends it at the start of the next block
        { "a hidden pad's held touch",
          [] (MapSession& s) { s.act (10, inputNode, gd_touchfield::DisableMessage()); },
          [] (juce::int64 t) { return std::vector<juce::String> { at (t, "80 3c 00") }; } },

        // A note sent to the note node from the message thread plays at its offset in the next block
        { "a note handed to the note node",
          [] (MapSession& s) { s.act (10, noteNode, gd_touchfield::NoteOnMessage (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 5)); },
          [] (juce::int64 t) { return std::vector<juce::String> { at (t + 5, "90 3c 5a") }; } },

        // A make-note owes its note-off 250 ms on, through blocks in which nothing enters the graph
        { "a make-note's note-off",
          [] (MapSession& s) { s.act (10, noteNode, makeNoteRequest (127, 3, 250)); },
          [] (juce::int64 t) { return std::vector<juce::String> { at (t + 3, "90 3c 7f"), at (t + 3 + 12000, "80 3c 00") }; } },
    };

    for (const auto blockSize : { 32, 441, 512 })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + ", " + juce::String (blockSize) + " samples a block");
            MapSession session (pad, blockSize);
            ASSERT_EQ (session.processor.getNumLoads(), 1);

            // A touch held from sample 100, then a second with nothing entering the graph
            session.play ({ { 100, padOn() } }, 200);
            EXPECT_EQ (session.take(), std::vector<juce::String> { at (100, "90 3c 64") });
            EXPECT_GT (rest (session), 48000 / blockSize - 2);
            EXPECT_TRUE (session.take().empty());

            const auto actedAt = session.clock;
            c.act (session);
            session.runBlock();
            session.play ({}, actedAt + 13000 + blockSize);
            EXPECT_EQ (session.take(), c.expected (actedAt));

            // Once nothing is owed the graph rests again
            EXPECT_GT (rest (session), 48000 / blockSize - 2);
            EXPECT_TRUE (session.take().empty());
        }
    }
}

TEST (GraphAtRest, aScaleReplacedWhileTheGraphRestsRevoicesTheHeldNoteAtTheNextBlock)
{
    for (const auto blockSize : { 32, 441 })
    {
        SCOPED_TRACE (juce::String (blockSize) + " samples a block");
        MapSession session (R"(<PAD widgetId="1"><TOUCH pipelineId="10" note="36" ccx="1"><SLIDE_SCALE_X scaleUp="60 62 64"/></TOUCH></PAD>)",
                            blockSize);
        session.play ({ { 0, padOn() }, { 10, axis (127) } }, 20);
        EXPECT_EQ (session.take(), (std::vector<juce::String> { "0:90 00 64", "10:80 00 00", "10:90 40 64" }));
        EXPECT_GT (rest (session), 48000 / blockSize - 2);

        // The slide node is node 1 of the pad's pipeline, after its input
        const auto actedAt = session.clock;
        session.act (10, 1, gd_touchfield::SetAttributeMessage ("scaleUp", "70 71"));
        session.runBlock();
        EXPECT_EQ (session.take(), (std::vector<juce::String> { at (actedAt, "80 40 00"), at (actedAt, "90 47 64") }));
        EXPECT_GT (rest (session), 48000 / blockSize - 2);
    }
}

TEST (GraphAtRest, aHostNoteStartsOnItsSampleAfterARestAtEveryOffset)
{
    for (const auto blockSize : { 1, 32, 441 })
    {
        MapSession session (pad, blockSize);

        for (int offset = 0; offset < juce::jmin (blockSize, 64); ++offset)
        {
            SCOPED_TRACE (juce::String (blockSize) + " samples a block, offset " + juce::String (offset));
            EXPECT_GT (rest (session, 2000), 0);

            const auto on = session.clock + blockSize + offset;
            session.play ({ { on, padOn() }, { on + 7, padOff() } }, on + 8);
            EXPECT_EQ (session.take(), (std::vector<juce::String> { at (on, "90 3c 64"), at (on + 7, "80 3c 00") }));
        }
    }
}
