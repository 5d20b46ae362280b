// A pad whose touches play through a sequence of steps, each a branch pipeline of its own.

#include "MapSession.h"

#include <gd_touchfield/GotoStepMessage.h>
#include <gd_touchfield/IncrStepMessage.h>
#include <gd_touchfield/StepsNode.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace session_test;

namespace
{
    /** Pad note 36 (pipeline 10: input node, then the steps node) with steps playing 60, 62, 64, ...; step
        pipelines 11, 12, ... .
    */
    juce::String stepsPad (int numSteps, const juce::String& attributes = {})
    {
        juce::String steps;

        for (int i = 0; i < numSteps; ++i)
            steps << "<STEP pipelineId=\"" << (11 + i) << "\"><NOTE note=\"" << (60 + 2 * i) << "\"/></STEP>";

        return "<PAD widgetId=\"1\"><TOUCH pipelineId=\"10\" note=\"36\" ccx=\"1\"><STEPS " + attributes + ">" + steps
               + "</STEPS></TOUCH></PAD>";
    }

    /** The note numbers of the note-ons the sound source took. */
    std::vector<int> notesPlayed (const std::vector<juce::String>& events)
    {
        std::vector<int> notes;

        for (const auto& text : events)
        {
            const auto bytes = text.fromFirstOccurrenceOf (":", false, false);

            if (bytes.startsWith ("9"))
                notes.push_back (bytes.substring (3, 5).getHexValue32());
        }

        return notes;
    }

    /** Touches, one every 100 samples, each released 50 samples later. */
    std::vector<juce::String> touch (MapSession& session, int times)
    {
        std::vector<std::pair<juce::int64, juce::MidiMessage>> events;

        for (int i = 0; i < times; ++i)
        {
            events.push_back ({ session.clock + 100 * i + 7, padOn() });
            events.push_back ({ session.clock + 100 * i + 57, padOff() });
        }

        session.play (events, session.clock + 100 * times + 100);
        return session.take();
    }

    std::unique_ptr<gd_touchfield::StepsNode> makeSteps (RecordingProcessor& processor, int numSteps, std::initializer_list<std::pair<juce::Identifier, juce::var>> properties)
    {
        auto node = mapNode (ids::STEPS, properties);

        for (int i = 0; i < numSteps; ++i)
            node.appendChild (mapNode (ids::STEP, { { ids::pipelineId, 100 + i } }), nullptr);

        return std::make_unique<gd_touchfield::StepsNode> (processor, node, std::nullopt, std::nullopt, std::nullopt);
    }
}

TEST (StepsNode, advancesOnEachTouchAndStopsOnTheLastStepAtEveryBlockSize)
{
    for (const auto blockSize : { 1, 16, 100, 480, 4096 })
    {
        SCOPED_TRACE (blockSize);
        MapSession session (stepsPad (3), blockSize);
        ASSERT_EQ (session.processor.getNumLoads(), 1);

        const auto events = touch (session, 5);
        EXPECT_EQ (notesPlayed (events), (std::vector<int> { 60, 62, 64, 64, 64 }));
        EXPECT_EQ (events[0], "7:90 3c 64");
        EXPECT_EQ (events[1], "57:80 3c 00");
        EXPECT_TRUE (session.stillSounding().empty());
    }
}

TEST (StepsNode, loopsOverItsRange)
{
    struct Case
    {
        const char* attributes;
        std::vector<int> notes;
    };

    const Case cases[] {
        { "loop=\"1\" loopStart=\"0\" loopEnd=\"2\"", { 60, 62, 64, 60, 62, 64, 60 } },
        { "loop=\"1\"",                               { 60, 62, 60, 62, 60, 62, 60 } },     // loopEnd defaults to 1
        { "loop=\"1\" loopStart=\"1\" loopEnd=\"2\"", { 60, 62, 64, 62, 64, 62, 64 } },     // entering from below
        { "loop=\"1\" advanceOnNoteOn=\"2\" loopEnd=\"2\"", { 60, 64, 62, 60, 64, 62, 60 } },
        { "advanceOnNoteOn=\"0\" advanceOnNoteOff=\"1\"", { 60, 62, 64, 64, 64, 64, 64 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attributes);
        MapSession session (stepsPad (3, c.attributes), 64);
        EXPECT_EQ (notesPlayed (touch (session, 7)), c.notes);
        EXPECT_TRUE (session.stillSounding().empty());
    }
}

TEST (StepsNode, aNoteOffPlaysThroughTheStepOfItsNoteOn)
{
    // A second note-on of the gesture note takes the note-off over: it ends the note of the second one's step
    MapSession session (stepsPad (3), 32);

    session.play ({ { 10, padOn() }, { 20, axis (5) }, { 30, padOn (70) }, { 40, padOff() } }, 64);
    EXPECT_EQ (session.take(), (std::vector<juce::String> { "10:90 3c 64", "30:90 3e 46", "40:80 3e 00" }))
        << "the controller went through step 1 and advanced nothing";

    // A touch held while the step advances from outside still ends on its own step
    session.play ({ { 100, padOn() } }, 128);
    session.act (10, 1, gd_touchfield::GotoStepMessage (0));
    session.play ({ { 150, padOff() } }, 192);
    EXPECT_EQ (session.take(), (std::vector<juce::String> { "100:90 40 64", "150:80 40 00" }));
    EXPECT_EQ (session.stillSounding(), std::vector<juce::String> { "1/60" }) << "a gesture note has one note-off for two note-ons";
}

TEST (StepsNode, goesToAndMovesByStepsOnActions)
{
    MapSession session (stepsPad (3, "loop=\"1\" loopEnd=\"2\" advanceOnNoteOn=\"0\""), 480);

    struct Case
    {
        const char* name;
        gd_networking::OSCMessage action;
        int note;
    };

    const Case cases[] {
        { "goto beyond the last step",     gd_touchfield::GotoStepMessage (99), 64 },
        { "goto below the first",          gd_touchfield::GotoStepMessage (-5), 60 },
        { "back one wraps to the last",    gd_touchfield::IncrStepMessage (-1), 64 },
        { "on two wraps to the second",    gd_touchfield::IncrStepMessage (2),  62 },
        { "far back wraps in the range",   gd_touchfield::IncrStepMessage (-7), 60 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        session.act (10, 1, c.action);
        EXPECT_EQ (notesPlayed (touch (session, 1)), std::vector<int> { c.note });
    }
}

TEST (StepsNode, computesItsNextStepLikeTheTable)
{
    RecordingProcessor processor;

    struct Case
    {
        int numSteps;
        std::initializer_list<std::pair<juce::Identifier, juce::var>> properties;
        int from, amount, expected;
    };

    const Case cases[] {
        { 3, {},                                                                         2, 1, 2 },
        { 3, {},                                                                         0, -4, 0 },
        { 4, { { ids::loop, true }, { ids::loopStart, 2 }, { ids::loopEnd, 3 } },        0, 5, 3 },     // 2 + (5 - 2) mod 2
        { 4, { { ids::loop, true }, { ids::loopStart, 2 }, { ids::loopEnd, 3 } },        0, 1, 1 },     // below the range
        { 4, { { ids::loop, true }, { ids::loopStart, 2 }, { ids::loopEnd, 3 } },        2, -1, 3 },
        { 4, { { ids::loop, true }, { ids::loopStart, 1 }, { ids::loopEnd, 99 } },       3, 1, 1 },     // end clamped to the last step
        { 4, { { ids::loop, true }, { ids::loopStart, 3 }, { ids::loopEnd, 1 } },        3, 1, 3 },     // an empty range does not loop
        { 0, {},                                                                         0, 1, 0 },
        { 0, { { ids::loop, true } },                                                    0, 1, 0 },
        { 3, { { ids::loop, true }, { ids::loopEnd, 2 } },                               1, std::numeric_limits<int>::max(), 2 },     // 2^31 mod 3, no overflow
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.numSteps) + " steps, " + juce::String (c.from) + " + " + juce::String (c.amount));
        const auto steps = makeSteps (processor, c.numSteps, c.properties);
        EXPECT_EQ (steps->nextStep (c.from, c.amount), c.expected);
    }
}

TEST (StepsNode, branchesHoldWhatTheyOweAcrossBlocksWithoutGestures)
{
    // A make-note in a step plays its note-off after its duration even when no gesture comes to run the step
    MapSession session (stepsPad (2), 480);
    session.act (11, 1, makeNoteRequest (100, 5, 30));
    session.play ({}, 4800);
    EXPECT_EQ (session.take(), (std::vector<juce::String> { "5:90 3c 64", "1445:80 3c 00" }));
}

TEST (StepsNode, aSendToANodeInsideAStepPlaysInTheSameBlock)
{
    // The steps pad comes first in the map; the send orders the other pad's pipeline before it
    MapSession session (stepsPad (2) + R"(<PAD widgetId="2"><TOUCH pipelineId="20" note="37"><NOTE note="50">
                            <SEND on="note-on" message="make-note" destination="pipeline:11:1">
                              <ARG type="i" value="100"/><ARG type="i" value="@samplePosition"/><ARG type="i" value="10"/></SEND>
                            </NOTE></TOUCH></PAD>)", 960);
    ASSERT_EQ (session.processor.getNumLoads(), 1);

    session.play ({ { 100, juce::MidiMessage::noteOn (1, 37, (juce::uint8) 90) }, { 200, juce::MidiMessage::noteOff (1, 37) } }, 960);
    auto taken = session.take();
    std::sort (taken.begin(), taken.end());     // the two pads' notes at 100 meet in the group in either order
    EXPECT_EQ (taken, (std::vector<juce::String> { "100:90 32 5a", "100:90 3c 64", "200:80 32 00", "580:80 3c 00" }));
}

TEST (StepsNode, loopEndsAndAdvancesBeyondTheIntRangeActAsTheNearestInt)
{
    // Digits beyond the int range in a file, or a peer's number beyond it, count as the highest or the lowest
    // int: a loop end past the last step loops over every step, an advance past it reaches the last step
    struct Case { const char* name; juce::Identifier property; juce::var value; std::vector<int> notes; };

    const Case cases[] {
        { "the highest loop end",       ids::loopEnd,         "2147483647", { 60, 62, 64, 60, 62, 64, 60 } },
        { "a file's loop end",          ids::loopEnd,         "4294967297", { 60, 62, 64, 60, 62, 64, 60 } },
        { "a peer's loop end",          ids::loopEnd,         1.0e300,      { 60, 62, 64, 60, 62, 64, 60 } },
        { "a file's lowest loop start", ids::loopStart,       "-4294967294", { 60, 62, 64, 60, 62, 64, 60 } },
        { "a file's advance",           ids::advanceOnNoteOn, "4294967297", { 60, 64, 64, 64, 64, 64, 64 } },
        { "a peer's advance",           ids::advanceOnNoteOn, 1.0e300,      { 60, 64, 64, 64, 64, 64, 64 } },
    };

    for (const auto& c : cases)
    {
        for (const auto blockSize : { 1, 32, 441, 512 })
        {
            SCOPED_TRACE (juce::String (c.name) + ", " + juce::String (blockSize) + " samples a block");
            const auto loops = c.property != ids::advanceOnNoteOn;
            MapSession session (stepsPad (3, loops ? "loop=\"1\" loopStart=\"0\" loopEnd=\"2\"" : ""), blockSize);
            session.plugin().getChildWithName (ids::PAD).getChildWithName (ids::TOUCH).getChildWithName (ids::STEPS)
                .setProperty (c.property, c.value, nullptr);
            ASSERT_EQ (session.processor.getNumLoads(), 2);

            EXPECT_EQ (notesPlayed (touch (session, 7)), c.notes);
            EXPECT_TRUE (session.stillSounding().empty());
        }
    }
}

TEST (StepsNode, aSendFromANodeInsideABranchPlaysInTheSameBlock)
{
    // The other pad comes first in the map, so it runs first unless the send orders it after the steps pad
    const juce::String send = R"(<SEND on="note-on" message="make-note" destination="pipeline:20:1">
                                   <ARG type="i" value="100"/><ARG type="i" value="@samplePosition"/><ARG type="i" value="10"/></SEND>)";
    const juce::String otherPad = R"(<PAD widgetId="2"><TOUCH pipelineId="20" note="37"><NOTE note="50"/></TOUCH></PAD>)";

    struct Case { const char* name; juce::String inputBody; std::vector<juce::String> expected; };

    const Case cases[] {
        { "a step",
          "<STEPS><STEP pipelineId=\"11\"><NOTE note=\"60\">" + send + "</NOTE></STEP></STEPS>",
          { "100:90 32 64", "100:90 3c 5a", "200:80 3c 00", "580:80 32 00" } },
        { "a step of a step",
          "<STEPS><STEP pipelineId=\"11\"><STEPS><STEP pipelineId=\"12\"><NOTE note=\"60\">" + send + "</NOTE></STEP></STEPS></STEP></STEPS>",
          { "100:90 32 64", "100:90 3c 5a", "200:80 3c 00", "580:80 32 00" } },
        { "a step that also moves its own note",
          "<STEPS><STEP pipelineId=\"11\"><NOTE note=\"60\">" + send
              + R"(<SEND on="note-on" message="set-attribute" destination="pipeline:11:1"><ARG type="s" value="note"/><ARG type="s" value="61"/></SEND>)"
              + "</NOTE></STEP></STEPS>",
          { "100:90 32 64", "100:90 3c 5a", "200:80 3c 00", "580:80 32 00" } },
        { "a shake's branch",
          "<SHAKE_X threshold=\"10\"><UP pipelineId=\"11\"><NOTE note=\"60\">" + send + "</NOTE></UP></SHAKE_X>",
          { "120:90 32 64", "120:90 3c 5a", "200:80 3c 00", "600:80 32 00" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MapSession session (otherPad + R"(<PAD widgetId="1"><TOUCH pipelineId="10" note="36" ccx="1">)" + c.inputBody + "</TOUCH></PAD>", 960);
        ASSERT_EQ (session.processor.getNumLoads(), 1);

        session.play ({ { 100, padOn (90) }, { 110, axis (10) }, { 120, axis (40) }, { 200, padOff() } }, 1920);
        auto taken = session.take();
        std::sort (taken.begin(), taken.end());     // the two pads' notes at one sample meet in the group in either order
        EXPECT_EQ (taken, c.expected);
    }
}
