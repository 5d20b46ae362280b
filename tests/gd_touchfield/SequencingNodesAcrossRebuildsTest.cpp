// Map edits rebuild the graph while a pad that plays through steps, shakes, slide-scales or a quantizer is
// held: the rebuilt node carries on where the replaced one stood, and the touch's note always ends.

#include "MapSession.h"

#include <gtest/gtest.h>

using namespace session_test;

namespace
{
    struct Case
    {
        const char* name;
        juce::String padBody;       // the children of the pad's TOUCH (pipeline 10, note 36, ccx 1)
        juce::String groupNodes;    // what the group pipeline runs before the sound source
        std::vector<std::pair<juce::int64, juce::MidiMessage>> whileHeld;     // after the touch at sample 5
        juce::Identifier editedProperty;
        juce::var editedValue;
        std::vector<juce::String> soundingBeforeTheEdit;    // empty: none expected yet
    };

    const std::vector<Case>& cases()
    {
        static const std::vector<Case> all {
            { "steps",
              R"(<STEPS loop="1" loopEnd="2"><STEP pipelineId="11"><NOTE note="60"/></STEP><STEP pipelineId="12"><NOTE note="62"/></STEP></STEPS>)",
              {}, {}, ids::loopEnd, 1, { "1/60" } },
            { "shake",
              R"(<SHAKE_X threshold="10"><UP pipelineId="21"><NOTE note="70"/></UP><DOWN pipelineId="22"><NOTE note="50"/></DOWN></SHAKE_X>)",
              {}, { { 20, axis (64) }, { 30, axis (90) } }, ids::threshold, 20, { "1/70" } },
            { "slide-scale",
              R"(<SLIDE_SCALE_X scaleUp="60 62 64"/>)",
              {}, { { 20, axis (127) } }, ids::scaleUp, "40 41", { "1/64" } },
            { "quantizer",
              R"(<NOTE note="60"/>)",
              "<QUANTIZER/>", {}, ids::grid, 8, {} },
        };

        return all;
    }

    juce::ValueTree editedNode (MapSession& session, const Case& c)
    {
        if (c.groupNodes.isNotEmpty())
            return session.plugin().getChildWithName (ids::PIPELINE).getChild (0);

        return session.plugin().getChildWithName (ids::PAD).getChild (0).getChild (0);
    }
}

TEST (SequencingNodesAcrossRebuilds, anEditWhileATouchIsHeldNeitherLosesNorStrandsItsNote)
{
    for (const auto blockSize : { 32, 480 })
    {
        for (const auto& c : cases())
        {
            SCOPED_TRACE (juce::String (c.name) + ", " + juce::String (blockSize) + " samples a block");
            MapSession session (R"(<PAD widgetId="1"><TOUCH pipelineId="10" note="36" ccx="1">)" + c.padBody + "</TOUCH></PAD>",
                                blockSize, c.groupNodes);
            ASSERT_EQ (session.processor.getNumLoads(), 1);

            auto held = c.whileHeld;
            held.push_back ({ 5, padOn() });
            session.play (held, 960);
            EXPECT_EQ (session.stillSounding(), c.soundingBeforeTheEdit);

            editedNode (session, c).setProperty (c.editedProperty, c.editedValue, nullptr);
            ASSERT_EQ (session.processor.getNumLoads(), 2);

            session.play ({ { 1000, padOff() } }, 24000);
            EXPECT_TRUE (session.stillSounding().empty());

            if (c.groupNodes.isNotEmpty())
                EXPECT_EQ (session.everything, (std::vector<juce::String> { "6000:90 3c 64", "6995:80 3c 00" }))
                    << "the waiting note and its length were taken over";
        }
    }
}

TEST (SequencingNodesAcrossRebuilds, removingTheNodeWhileATouchIsHeldEndsItsNote)
{
    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.name);
        MapSession session (R"(<PAD widgetId="1"><TOUCH pipelineId="10" note="36" ccx="1">)" + c.padBody + "</TOUCH></PAD>",
                            64, c.groupNodes);

        auto held = c.whileHeld;
        held.push_back ({ 5, padOn() });
        session.play (held, 960);

        auto node = editedNode (session, c);
        node.getParent().removeChild (node, nullptr);
        ASSERT_EQ (session.processor.getNumLoads(), 2);

        session.play ({ { 1000, padOff() } }, 24000);
        EXPECT_TRUE (session.stillSounding().empty());
    }
}

TEST (SequencingNodesAcrossRebuilds, aNodeMovedToAnotherPlaceWhileATouchIsHeldLeavesNothingSounding)
{
    // A node put before it gives the node another index: the rebuilt one starts afresh, and what the replaced
    // one and its branches still held is ended by the rebuild, never left to a branch that will not hear its
    // note-off
    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.name);
        MapSession session (R"(<PAD widgetId="1"><TOUCH pipelineId="10" note="36" ccx="1">)" + c.padBody + "</TOUCH></PAD>",
                            64, c.groupNodes);

        auto held = c.whileHeld;
        held.push_back ({ 5, padOn() });
        session.play (held, 960);

        auto node = editedNode (session, c);
        node.getParent().addChild (juce::ValueTree (ids::MIDI_MONITOR), 0, nullptr);
        ASSERT_EQ (session.processor.getNumLoads(), 2);

        session.play ({ { 1000, padOff() } }, 24000);
        EXPECT_TRUE (session.stillSounding().empty());

        // The pad plays on, and ends what it plays
        session.play ({ { 24005, padOn() }, { 24010, axis (0) }, { 24020, axis (100) }, { 24030, axis (10) }, { 24100, padOff() } }, 48000);
        EXPECT_FALSE (session.everything.empty());
        EXPECT_TRUE (session.stillSounding().empty());
    }
}

TEST (SequencingNodesAcrossRebuilds, theRebuiltStepsNodeCarriesOnFromTheCurrentStep)
{
    MapSession session (R"(<PAD widgetId="1"><TOUCH pipelineId="10" note="36"><STEPS loop="1" loopEnd="2">
                             <STEP pipelineId="11"><NOTE note="60"/></STEP><STEP pipelineId="12"><NOTE note="62"/></STEP>
                             <STEP pipelineId="13"><NOTE note="64"/></STEP></STEPS></TOUCH></PAD>)", 64);
    session.play ({ { 5, padOn() }, { 10, padOff() } }, 64);

    session.plugin().getChildWithName (ids::PAD).getChild (0).getChild (0).setProperty (ids::advanceOnNoteOn, 1, nullptr);
    ASSERT_EQ (session.processor.getNumLoads(), 2);

    session.play ({ { 100, padOn() }, { 110, padOff() } }, 192);
    EXPECT_TRUE (session.stillSounding().empty());
    EXPECT_EQ (session.everything, (std::vector<juce::String> { "5:90 3c 64", "10:80 3c 00", "100:90 3e 64", "110:80 3e 00" }));
}

TEST (SequencingNodesAcrossRebuilds, aNoteOffFollowsItsStepWhenTheStepsAreReorderedWhileTheTouchIsHeld)
{
    // The touch plays through step 11; the edit moves that step to another place among the steps, or takes
    // it out. The note-off goes to the step that played the note, wherever it now stands, and never to a
    // step that played nothing.
    struct Edit
    {
        const char* name;
        std::function<void (juce::ValueTree)> apply;    // on the STEPS node
    };

    const std::vector<Edit> edits {
        { "a step put before it", [] (juce::ValueTree steps)
          {
              auto step = juce::ValueTree::fromXml (R"(<STEP pipelineId="13"><NOTE note="64"/></STEP>)");
              steps.addChild (step, 0, nullptr);
          } },
        { "moved behind the next", [] (juce::ValueTree steps) { steps.moveChild (0, 1, nullptr); } },
        { "taken out", [] (juce::ValueTree steps) { steps.removeChild (0, nullptr); } },
    };

    for (const auto& edit : edits)
    {
        SCOPED_TRACE (edit.name);
        MapSession session (R"(<PAD widgetId="1"><TOUCH pipelineId="10" note="36"><STEPS>
                                 <STEP pipelineId="11"><NOTE note="60"/></STEP><STEP pipelineId="12"><NOTE note="62"/></STEP>
                                 </STEPS></TOUCH></PAD>)", 64);
        session.play ({ { 5, padOn() } }, 128);
        ASSERT_EQ (session.stillSounding(), (std::vector<juce::String> { "1/60" }));

        edit.apply (session.plugin().getChildWithName (ids::PAD).getChild (0).getChild (0));
        ASSERT_EQ (session.processor.getNumLoads(), 2);

        session.play ({ { 200, padOff() } }, 256);
        EXPECT_TRUE (session.stillSounding().empty());

        for (const auto& event : session.everything)
            EXPECT_FALSE (event.contains ("80 3e") || event.contains ("80 40")) << event << ": a step that played nothing was ended";
    }
}
