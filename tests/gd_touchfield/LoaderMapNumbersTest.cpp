// The loader reads the numbers of a pad's inputs from the map as whatever a file or a peer stored there: a
// digit string, a 64-bit int or a double. Beyond the int range each counts as the nearest int, as everywhere
// else in the map, and never wraps around onto another note, controller or pipeline.

#include "MapSession.h"

#include <TestSupport.h>

#include <gtest/gtest.h>

using namespace session_test;

namespace
{
    juce::ValueTree padInput (MapSession& session, int padIndex)
    {
        return session.plugin().getChild (padIndex).getChild (0);
    }

    bool playedAny (const std::vector<juce::String>& played, const juce::String& bytes)
    {
        return std::any_of (played.begin(), played.end(), [&] (const juce::String& e) { return e.contains (bytes); });
    }
}

TEST (LoaderMapNumbersTest, anInputsNoteOrControllerBeyondTheIntRangeNeverTakesTheHostsNoteOrControllerOfAnotherPad)
{
    // Pad 1 answers to host note 36 and controllers 1 and 2; pad 2 names a note or controller beyond the range,
    // which no host event carries: pad 1 keeps what it answers to
    struct Case { const char* name; juce::Identifier property; juce::var value; };

    const Case cases[] {
        { "a file's note 2^32 + 36",        ids::note, "4294967332" },
        { "a file's note -2^32 + 36",       ids::note, "-4294967260" },
        { "a peer's note 2^32 + 36",        ids::note, (juce::int64) 4294967332LL },
        { "a peer's huge note",             ids::note, 1.0e300 },
        { "a peer's hugely negative note",  ids::note, -1.0e300 },
        { "a file's ccx 2^32 + 1",          ids::ccx,  "4294967297" },
        { "a peer's ccx 2^32 + 1",          ids::ccx,  (juce::int64) 4294967297LL },
        { "a peer's huge ccx",              ids::ccx,  1.0e300 },
        { "a file's ccy 2^32 + 2",          ids::ccy,  "4294967298" },
        { "a peer's ccy 2^32 + 2",          ids::ccy,  (juce::int64) 4294967298LL },
    };

    const juce::String pads = R"(<PAD widgetId="1"><TOUCH pipelineId="10" note="36" ccx="1" ccy="2">)"
                              R"(<NOTE note="72"/><CCX ccNumber="7"/><CCY ccNumber="8"/></TOUCH></PAD>)"
                              R"(<PAD widgetId="2"><TOUCH pipelineId="20" note="40" ccx="3" ccy="4">)"
                              R"(<NOTE note="60"/><CCX ccNumber="9"/><CCY ccNumber="10"/></TOUCH></PAD>)";

    for (const auto& c : cases)
    {
        for (const auto [blockSize, offset] : { std::pair { 1, 0 }, std::pair { 64, 13 }, std::pair { 441, 440 }, std::pair { 512, 7 } })
        {
            SCOPED_TRACE (juce::String (c.name) + ", " + juce::String (blockSize) + " samples a block, at " + juce::String (offset));
            MapSession session (pads, blockSize);
            padInput (session, 1).setProperty (c.property, c.value, nullptr);
            ASSERT_EQ (session.processor.getNumLoads(), 2);

            const auto at = session.clock + offset;
            session.play ({ { at, padOn() },
                            { at + 1, juce::MidiMessage::controllerEvent (1, 1, 64) },
                            { at + 2, juce::MidiMessage::controllerEvent (1, 2, 65) },
                            { at + 40, padOff() } }, at + 41);
            const auto played = session.take();

            EXPECT_EQ (played, (std::vector<juce::String> { juce::String (at) + ":90 48 64",
                                                            juce::String (at + 1) + ":b0 07 40",
                                                            juce::String (at + 2) + ":b0 08 41",
                                                            juce::String (at + 40) + ":80 48 00" }));
            EXPECT_TRUE (session.stillSounding().empty());
        }
    }
}

TEST (LoaderMapNumbersTest, aSendReachesThePipelineItsDestinationNamesWhenTheIdIsBeyondTheIntRange)
{
    // Pad 1's note forwards its touch to node 1 of the pipeline its SEND names; pad 2's pipeline id lies beyond
    // the int range. A destination's digits count as the nearest int, and so does the pipeline's id: the SEND
    // reaches pad 2 when both name it, and one naming another pipeline never does
    struct Case { const char* name; juce::var pipelineId; const char* destination; bool reachesPad2; };

    const Case cases[] {
        { "a file's id and the same digits",            "4294967306",                 "pipeline:4294967306:1", true },
        { "a file's id and the nearest int",            "4294967306",                 "pipeline:2147483647:1", true },
        { "a file's id and its wrapped digits",         "4294967306",                 "pipeline:10:1",         false },
        { "a file's negative id and the same digits",   "-4294967286",                "pipeline:-4294967286:1", true },
        { "a file's negative id and its wrapped digits", "-4294967286",               "pipeline:10:1",         false },
        { "a peer's id and the same digits",            (juce::int64) 4294967306LL,   "pipeline:4294967306:1", true },
        { "a peer's id and its wrapped digits",         (juce::int64) 4294967306LL,   "pipeline:10:1",         false },
        { "a peer's huge id and the nearest int",       1.0e300,                      "pipeline:2147483647:1", true },
        { "a peer's id in range",                       20,                           "pipeline:20:1",         true },
        { "a peer's whole double in range",             20.0,                         "pipeline:20:1",         true },
    };

    for (const auto& c : cases)
    {
        for (const auto [blockSize, offset] : { std::pair { 1, 0 }, std::pair { 64, 13 }, std::pair { 441, 440 }, std::pair { 512, 7 } })
        {
            SCOPED_TRACE (juce::String (c.name) + ", " + juce::String (blockSize) + " samples a block, at " + juce::String (offset));
            MapSession session (R"(<PAD widgetId="1"><TOUCH pipelineId="11" note="36"><NOTE note="60">)"
                                R"(<SEND on="note-on" destination="pipeline:0:1" message="@forward"/>)"
                                R"(<SEND on="note-off" destination="pipeline:0:1" message="@forward"/></NOTE></TOUCH></PAD>)"
                                R"(<PAD widgetId="2"><TOUCH pipelineId="20" note="40"><NOTE note="70"/></TOUCH></PAD>)",
                                blockSize);
            session.processor.beginSessionEdit();
            padInput (session, 0).getChild (0).getChild (0).setProperty (ids::destination, c.destination, nullptr);
            padInput (session, 0).getChild (0).getChild (1).setProperty (ids::destination, c.destination, nullptr);
            padInput (session, 1).setProperty (ids::pipelineId, c.pipelineId, nullptr);
            session.processor.endSessionEdit();
            ASSERT_EQ (session.processor.getNumLoads(), 2);

            const auto at = session.clock + offset;
            session.play ({ { at, padOn() }, { at + 40, padOff() } }, at + 41);
            const auto played = session.take();

            EXPECT_TRUE (playedAny (played, "90 3c")) << "pad 1 plays its own note";
            EXPECT_EQ (playedAny (played, "90 46"), c.reachesPad2) << "the SEND reaches pad 2";
            EXPECT_TRUE (session.stillSounding().empty());
        }
    }

    // Nor do the ids of two pipelines wrap onto one: the map is no map of a repeated id, and both pads play
    MapSession session (R"(<PAD widgetId="1"><TOUCH pipelineId="10" note="36"><NOTE note="60"/></TOUCH></PAD>)"
                        R"(<PAD widgetId="2"><TOUCH pipelineId="4294967306" note="40"><NOTE note="70"/></TOUCH></PAD>)", 441);
    EXPECT_EQ (session.processor.getNumLoads(), 1);
    session.play ({ { 3, padOn() }, { 5, juce::MidiMessage::noteOn (1, 40, (juce::uint8) 100) },
                    { 9, padOff() }, { 11, juce::MidiMessage::noteOff (1, 40, (juce::uint8) 0) } }, 12);
    EXPECT_EQ (session.take(), (std::vector<juce::String> { "3:90 3c 64", "5:90 46 64", "9:80 3c 00", "11:80 46 00" }));
}

TEST (LoaderMapNumbersTest, aGroupIdBeyondTheIntRangeLoadsAsTheNearestIntAndNeverAsAnotherGroupsId)
{
    // Wrapped around, 2^32 - 1 was the id the PLUGIN's own merge node keeps and 2^32 + 1 the id of group 1: the
    // map was refused as one that repeats an id, and no pad played
    const juce::var groupIds[] { "4294967295", "4294967297", "-4294967295", (juce::int64) 4294967297LL, 1.0e300, -1.0e300 };

    for (const auto& groupId : groupIds)
    {
        for (const auto [blockSize, offset] : { std::pair { 1, 0 }, std::pair { 441, 440 }, std::pair { 512, 7 } })
        {
            SCOPED_TRACE (groupId.toString() + ", " + juce::String (blockSize) + " samples a block, at " + juce::String (offset));
            MapSession session (R"(<GROUP groupId="1"><PAD widgetId="1"><TOUCH pipelineId="10" note="36"><NOTE note="60"/></TOUCH></PAD></GROUP>)"
                                R"(<GROUP groupId="2"><PAD widgetId="2"><TOUCH pipelineId="20" note="40"><NOTE note="70"/></TOUCH></PAD></GROUP>)",
                                blockSize);
            session.plugin().getChild (1).setProperty (ids::groupId, groupId, nullptr);
            EXPECT_EQ (session.processor.getNumLoads(), 2);

            const auto at = session.clock + offset;
            session.play ({ { at, padOn() }, { at + 2, juce::MidiMessage::noteOn (1, 40, (juce::uint8) 100) },
                            { at + 40, padOff() }, { at + 42, juce::MidiMessage::noteOff (1, 40, (juce::uint8) 0) } }, at + 43);
            EXPECT_EQ (session.take(), (std::vector<juce::String> { juce::String (at) + ":90 3c 64", juce::String (at + 2) + ":90 46 64",
                                                                    juce::String (at + 40) + ":80 3c 00", juce::String (at + 42) + ":80 46 00" }));
        }
    }
}

TEST (LoaderMapNumbersTest, aPluginIdBeyondTheIntRangeIsRefusedAsOneAboveFifteenIs)
{
    // Wrapped around, 2^32 + 1 passed for plugin 1 and took its MIDI channel; the map that has it is refused as
    // one with plugin 16 is, and the graph of the map before plays on
    const juce::var pluginIds[] { "16", "4294967297", "-4294967295", (juce::int64) 4294967297LL, 1.0e300, -1.0e300 };

    for (const auto& pluginId : pluginIds)
    {
        SCOPED_TRACE (pluginId.toString());
        MapSession session (R"(<PAD widgetId="1"><TOUCH pipelineId="10" note="36"><NOTE note="60"/></TOUCH></PAD>)", 441);
        ASSERT_EQ (session.processor.getNumLoads(), 1);

        juce::ValueTree stranger (ids::PLUGIN);
        stranger.setProperty (ids::peerUuid, smallest.toString(), nullptr);
        stranger.setProperty (ids::pluginId, pluginId, nullptr);
        session.processor.getMap().getChildWithName (ids::TOUCHFIELD).appendChild (stranger, nullptr);
        EXPECT_EQ (session.processor.getNumLoads(), 1);

        session.play ({ { 3, padOn() }, { 9, padOff() } }, 10);
        EXPECT_EQ (session.take(), (std::vector<juce::String> { "3:90 3c 64", "9:80 3c 00" }));
    }
}

TEST (LoaderMapNumbersTest, aWidgetActionReachesTheWidgetItsDestinationNamesWhenTheIdIsBeyondTheIntRange)
{
    // Pad 1's note colours the widget its first SEND names, then itself: once pad 1 has its colour, the action
    // for the other widget has run too
    struct Case { const char* name; juce::var widgetId; const char* destination; bool reachesPad2; };

    const Case cases[] {
        { "a file's id and the same digits",        "4294967298",               "widget:4294967298", true },
        { "a file's id and its wrapped digits",     "4294967298",               "widget:2",          false },
        { "a file's id and the nearest int",        "4294967298",               "widget:2147483647", true },
        { "a peer's id and its wrapped digits",     (juce::int64) 4294967298LL, "widget:2",          false },
        { "a peer's id and the same digits",        (juce::int64) 4294967298LL, "widget:4294967298", true },
        { "a peer's huge id and the nearest int",   1.0e300,                    "widget:2147483647", true },
        { "a file's id of one beside widget 1",     "4294967297",               "widget:4294967297", true },
        { "an id in range",                         2,                          "widget:2",          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MapSession session (R"(<PAD widgetId="1" colour="ff000000"><TOUCH pipelineId="10" note="36"><NOTE note="60"/></TOUCH></PAD>)"
                            R"(<PAD widgetId="2" colour="ff000000"><TOUCH pipelineId="20" note="40"><NOTE note="70"/></TOUCH></PAD>)", 441);
        session.processor.recordWidgetActions = false;
        auto pad1 = session.plugin().getChild (0);
        auto pad2 = session.plugin().getChild (1);

        session.processor.beginSessionEdit();
        auto note = pad1.getChild (0).getChild (0);
        note.appendChild (makeSend ("note-on", c.destination, "set-attribute", { { "s", "colour" }, { "s", "ff123456" } }), nullptr);
        note.appendChild (makeSend ("note-on", "widget:1", "set-attribute", { { "s", "colour" }, { "s", "ff654321" } }), nullptr);
        pad2.setProperty (ids::widgetId, c.widgetId, nullptr);
        session.processor.endSessionEdit();
        ASSERT_EQ (session.processor.getNumLoads(), 2);

        session.play ({ { 3, padOn() }, { 9, padOff() } }, 10);
        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return pad1[ids::colour].toString() == "ff654321"; }, 5000));
        EXPECT_EQ (pad2[ids::colour].toString() == "ff123456", c.reachesPad2);
    }
}
