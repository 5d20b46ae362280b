/*
 * Checks which session maps validateSessionMap accepts, in which sentences it reports the others,
 * and how the text of a SEND destination is taken apart. Many tests write a map as XML, turn it
 * into a juce::ValueTree with mapFrom and compare the sentences returned, wording and order
 * included. One test hands the same pipeline node to buildPipeline and to validateSessionMap, so
 * that checker and loader cannot drift apart unnoticed. Others call describeNode,
 * collectSoundSourceIds, forEachSendDestination and parseDestination directly. The tests share no
 * state: each builds its own trees, and the table-driven ones run row by row under a scoped trace
 * that says which row failed.
 */
#include "SessionTestDoubles.h"

#include <gd_touchfield/BuildPipeline.h>
#include <gd_touchfield/Destination.h>
#include <gd_touchfield/SessionMapValidation.h>
#include <gd_touchfield/TouchFieldIds.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace gd_touchfield;
namespace ids = TouchFieldIds;

namespace
{
    /** Builds a map from XML, which reads like the saved maps it stands for. */
    juce::ValueTree mapFrom (const char* xml)
    {
        // Text that does not parse gives an invalid tree instead of an error, so a typo in a map
        // shows only where a test asks isValid.
        return juce::ValueTree::fromXml (xml);
    }

    // Does not tell a malformed map from one without problems, since an invalid tree yields an
    // empty list too. The tables below therefore call mapFrom themselves and assert isValid before
    // they validate.
    juce::StringArray problemsOf (const char* xml)
    {
        return validateSessionMap (mapFrom (xml));
    }
}

TEST (SessionMapValidation, findsNothingInAnEmptyMapOrOneWithoutTouchField)
{
    // Three ways of having nothing to check: a MAP with no children, a tree that is not valid at
    // all, and a MAP whose only child is something other than TOUCHFIELD.
    EXPECT_TRUE (validateSessionMap (juce::ValueTree (ids::MAP)).isEmpty());
    EXPECT_TRUE (validateSessionMap (juce::ValueTree()).isEmpty());
    EXPECT_TRUE (problemsOf ("<MAP><VIEWPORTS/></MAP>").isEmpty());
}

TEST (SessionMapValidation, writesOneExactSentencePerProblem)
{
    struct Case
    {
        const char* name;
        const char* map;
        // In the order in which the validator reports them; an empty list means that the map must
        // pass.
        std::vector<const char*> expected;
    };

    // The number after # counts PLUGIN nodes only, from 0: in the map that begins with a CLOCK,
    // the first PLUGIN is still #0. A PLUGIN that repeats a pluginId is reported and its content
    // examined all the same, hence the second sentence about widgetId 1. One without a pluginId
    // gets a single sentence, and its SEND to an undeclared sound source adds none. Of nodes
    // sharing an id, the later one in pre-order is named: TOUCH and the STEP inside it both have
    // pipelineId 5, and the STEP is reported.
    const std::vector<Case> cases {
        { "a clean map",
          R"(<MAP><TOUCHFIELD><PLUGIN pluginId="0" peerUuid="aa"><GROUP groupId="1" id="inst_1"><PAD widgetId="1"><TOUCH pipelineId="1" note="36"/></PAD></GROUP>
             <SOUND_SOURCE id="inst_1"/><PIPELINE pipelineId="2"><NOTE><SEND on="note-on" destination="sound-source:inst_1" message="@forward"/></NOTE></PIPELINE></PLUGIN></TOUCHFIELD></MAP>)",
          {} },
        { "repeated pluginId",
          R"(<MAP><TOUCHFIELD><PLUGIN pluginId="2"/><PLUGIN pluginId="2"><PAD widgetId="1"/><PAD widgetId="1"/></PLUGIN></TOUCHFIELD></MAP>)",
          { "PLUGIN pluginId=2 (#1) repeats a pluginId already used -- the two share one widget namespace and one MIDI channel",
            "PLUGIN pluginId=2: duplicate widgetId 1 on <PAD widgetId=\"1\"> in PLUGIN pluginId=2 -- `widgets` is a map, so only the first one is built" } },
        { "missing pluginId, its SENDs not examined",
          R"(<MAP><TOUCHFIELD><CLOCK/><PLUGIN peerUuid="0a1b"><SEND destination="sound-source:nowhere"/></PLUGIN><PLUGIN/></TOUCHFIELD></MAP>)",
          { "PLUGIN #0 (peerUuid=\"0a1b\") has no pluginId, so it loads as plugin 0 -- colliding with whichever PLUGIN really is 0, and putting its pads on MIDI channel 1",
            "PLUGIN #1 (peerUuid=\"\") has no pluginId, so it loads as plugin 0 -- colliding with whichever PLUGIN really is 0, and putting its pads on MIDI channel 1" } },
        { "widget without widgetId, named with its nearest group",
          R"(<MAP><TOUCHFIELD><PLUGIN pluginId="1"><GROUP groupId="4"><TEXT_WIDGET x="0.5" y="2"/></GROUP></PLUGIN></TOUCHFIELD></MAP>)",
          { "PLUGIN pluginId=1: <TEXT_WIDGET x=\"0.5\" y=\"2\"> in <GROUP groupId=\"4\"> has no widgetId, so loadGroup skips it -- no widget, no pipeline, and it never plays" } },
        { "widgetIds shared by a pad and a text widget; the same id in another plugin is fine",
          R"(<MAP><TOUCHFIELD><PLUGIN pluginId="0"><PAD widgetId="7"/></PLUGIN><PLUGIN pluginId="1"><PAD widgetId="7"/><TEXT_WIDGET widgetId="7"/></PLUGIN></TOUCHFIELD></MAP>)",
          { "PLUGIN pluginId=1: duplicate widgetId 7 on <TEXT_WIDGET widgetId=\"7\"> in PLUGIN pluginId=1 -- `widgets` is a map, so only the first one is built" } },
        { "groupId -1 is reserved, never a duplicate",
          R"(<MAP><TOUCHFIELD><PLUGIN pluginId="0"><GROUP groupId="-1"/><GROUP groupId="-1"/></PLUGIN></TOUCHFIELD></MAP>)",
          { "PLUGIN pluginId=0: <GROUP groupId=\"-1\"> in PLUGIN pluginId=0 uses groupId -1, which is reserved for the PLUGIN's own top-level merge node",
            "PLUGIN pluginId=0: <GROUP groupId=\"-1\"> in PLUGIN pluginId=0 uses groupId -1, which is reserved for the PLUGIN's own top-level merge node" } },
        { "duplicate and missing groupId",
          R"(<MAP><TOUCHFIELD><PLUGIN pluginId="0"><GROUP groupId="3"><GROUP groupId="3"/></GROUP><GROUP/></PLUGIN></TOUCHFIELD></MAP>)",
          { "PLUGIN pluginId=0: duplicate groupId 3 on <GROUP groupId=\"3\"> in <GROUP groupId=\"3\"> -- `groupNodes` is a map, so only the first merge node is kept and a `group:3` destination reaches just that one",
            "PLUGIN pluginId=0: <GROUP> in PLUGIN pluginId=0 has no groupId, so loadGroup never descends into it -- every pad inside is lost too" } },
        { "a touch input and a step share a pipelineId; the second in pre-order is reported",
          R"(<MAP><TOUCHFIELD><PLUGIN pluginId="0"><PAD widgetId="1"><TOUCH pipelineId="5" note="40"><STEPS><STEP pipelineId="5"/></STEPS></TOUCH></PAD></PLUGIN></TOUCHFIELD></MAP>)",
          { "PLUGIN pluginId=0: duplicate pipelineId 5 on <STEP pipelineId=\"5\"> in <PAD widgetId=\"1\"> -- pad, group and step pipelines share one namespace, and addPipeline keeps the first" } },
        { "an input directly under a group still needs its pipelineId",
          R"(<MAP><TOUCHFIELD><PLUGIN pluginId="0"><GROUP groupId="2"><LEFT note="38"/></GROUP></PLUGIN></TOUCHFIELD></MAP>)",
          { "PLUGIN pluginId=0: <LEFT note=\"38\"> in <GROUP groupId=\"2\"> has no pipelineId, so it is never built and nothing can address its nodes" } },
        { "sound sources: declared in another group is fine, only in another plugin is not, another plugin's prefix is not examined",
          R"(<MAP><TOUCHFIELD>
               <PLUGIN pluginId="2"><GROUP groupId="1"><SOUND_SOURCE id="kick"/></GROUP>
                 <GROUP groupId="2"><PIPELINE pipelineId="1"><NOTE>
                   <SEND destination="sound-source:kick"/><SEND destination="sound-source:snare"/>
                   <SEND destination="plugin:4:sound-source:hat"/><SEND destination="plugin:2:sound-source:tom"/>
                   <SEND destination="pipeline:1"/><SEND destination="rubbish"/></NOTE></PIPELINE></GROUP></PLUGIN>
               <PLUGIN pluginId="4"><SOUND_SOURCE id="snare"/><SOUND_SOURCE id="hat"/></PLUGIN></TOUCHFIELD></MAP>)",
          { "PLUGIN pluginId=2: SEND destination \"sound-source:snare\" names a sound source id no SOUND_SOURCE node in this plugin declares",
            "PLUGIN pluginId=2: SEND destination \"plugin:2:sound-source:tom\" names a sound source id no SOUND_SOURCE node in this plugin declares" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto map = mapFrom (c.map);
        // Ends the whole test, not just this row, because an invalid tree would pass as free of
        // problems and make the comparison below meaningless.
        ASSERT_TRUE (map.isValid());

        juce::StringArray expected;

        for (const auto* sentence : c.expected)
            expected.add (sentence);

        // Joining both lists compares number, order and wording at once, and a failure prints them
        // in full, one problem per line.
        EXPECT_EQ (validateSessionMap (map).joinIntoString ("\n"), expected.joinIntoString ("\n"));
    }
}

TEST (SessionMapValidation, refusesValuesThatWouldCrashOrFloodLater)
{
    struct Case
    {
        const char* name;
        const char* map;
        // One sentence is enough here, since each of these maps breaks exactly one rule.
        const char* expected;
    };

    // The pluginId 16 is the first value past the range 0..15. In the last row the XML parser
    // turns the character reference into a real line break inside the message, while the expected
    // sentence holds a backslash followed by the letter n. A message taken from a map thus stays
    // within one line of the report.
    const std::vector<Case> cases {
        { "pluginId without a MIDI channel",
          R"(<MAP><TOUCHFIELD><PLUGIN pluginId="16"/></TOUCHFIELD></MAP>)",
          "PLUGIN pluginId=16 (#0) is outside 0..15 -- there is no MIDI channel for it" },
        { "SEND message with a blank",
          R"(<MAP><TOUCHFIELD><PLUGIN pluginId="0"><PIPELINE pipelineId="1"><ACTION><SEND on="note-on" message="make note" destination="pipeline:1"/></ACTION></PIPELINE></PLUGIN></TOUCHFIELD></MAP>)",
          "PLUGIN pluginId=0: SEND message \"make note\" in PLUGIN pluginId=0 makes no valid address, so the SEND can never be built" },
        { "sound source id that cannot travel",
          R"(<MAP><TOUCHFIELD><PLUGIN pluginId="0"><SOUND_SOURCE id="my kit"/></PLUGIN></TOUCHFIELD></MAP>)",
          "PLUGIN pluginId=0: SOUND_SOURCE id \"my kit\" in PLUGIN pluginId=0 cannot be written into an action address, so no other peer could reach it" },
        { "pad geometry that is no finite number",
          R"(<MAP><TOUCHFIELD><PLUGIN pluginId="0"><PAD widgetId="1" width="inf"/></PLUGIN></TOUCHFIELD></MAP>)",
          "PLUGIN pluginId=0: <PAD widgetId=\"1\"> in PLUGIN pluginId=0 has width \"inf\", which is no finite number -- it cannot be placed or drawn" },
        { "a peer's text that would start a log line of its own",
          R"(<MAP><TOUCHFIELD><PLUGIN pluginId="0"><PIPELINE pipelineId="1"><ACTION><SEND on="note-on" message="x&#10;12:00:00.000 Peer: forged" destination="pipeline:1"/></ACTION></PIPELINE></PLUGIN></TOUCHFIELD></MAP>)",
          "PLUGIN pluginId=0: SEND message \"x\\n12:00:00.000 Peer: forged\" in PLUGIN pluginId=0 makes no valid address, so the SEND can never be built" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto map = mapFrom (c.map);
        ASSERT_TRUE (map.isValid());
        // The whole report is compared, so a second problem found in the same map fails the row as
        // surely as a wrong wording does.
        EXPECT_EQ (validateSessionMap (map).joinIntoString ("\n"), juce::String (c.expected));
    }

}

TEST (SessionMapValidation, neverRefusesAMapForItsClock)
{
    // The clock brings its values into range itself; one odd CLOCK from a peer must not stop every instance
    // from loading the map
    for (const auto* clock : { R"(<CLOCK bpm="120" durationMs="50" note="60" velocity="100"/>)",
                               R"(<CLOCK bpm="0"/>)", R"(<CLOCK bpm="100000"/>)", R"(<CLOCK bpm="fast"/>)",
                               R"(<CLOCK durationMs="-5"/>)", R"(<CLOCK durationMs="1e12"/>)",
                               R"(<CLOCK note="300" velocity="200"/>)", R"(<CLOCK note="-1" velocity="-5"/>)" })
    {
        SCOPED_TRACE (clock);
        // The CLOCK stands beside TOUCHFIELD, as a child of MAP. The pointer from toRawUTF8
        // belongs to a temporary string that lives until the end of this statement, which is long
        // enough because mapFrom parses the text before it returns; keeping the pointer in a
        // variable would leave it dangling.
        const auto map = mapFrom ((juce::String ("<MAP><TOUCHFIELD><PLUGIN pluginId=\"0\"/></TOUCHFIELD>") + clock + "</MAP>").toRawUTF8());
        ASSERT_TRUE (map.isValid());
        EXPECT_TRUE (validateSessionMap (map).isEmpty()) << validateSessionMap (map).joinIntoString ("\n");
    }
}

// Within each map the pipelineIds differ, such as 1 for the TOUCH and 2 for its STEP, or 1, 5 and
// 6 around the SHAKE_X. A repeated one would be reported as a duplicate and hide what is tested
// here, namely that the node types themselves raise no problem.
TEST (SessionMapValidation, acceptsEveryPipelineNodeTypeWhereverItStands)
{
    // Steps, slide-scales, quantizers and shakes are built like every other node, so maps holding them load
    const std::vector<const char*> maps {
        R"(<MAP><TOUCHFIELD><PLUGIN pluginId="0"><PAD widgetId="1"><TOUCH pipelineId="1" note="36"><STEPS><STEP pipelineId="2"><NOTE/></STEP></STEPS><NOTE/></TOUCH></PAD></PLUGIN></TOUCHFIELD></MAP>)",
        R"(<MAP><TOUCHFIELD><PLUGIN pluginId="2"><GROUP groupId="4"><PIPELINE pipelineId="3"><QUANTIZER grid="16"/></PIPELINE></GROUP></PLUGIN></TOUCHFIELD></MAP>)",
        R"(<MAP><TOUCHFIELD><PLUGIN pluginId="0"><PAD widgetId="7"><LEFT pipelineId="2" note="40" ccx="3"><SLIDE_SCALE_X scaleUp="60 62"/></LEFT></PAD></PLUGIN></TOUCHFIELD></MAP>)",
        R"(<MAP><TOUCHFIELD><PLUGIN pluginId="0"><PIPELINE pipelineId="2"><NOTE/><SLIDE_SCALE_Y/></PIPELINE></PLUGIN></TOUCHFIELD></MAP>)",
        R"(<MAP><TOUCHFIELD><PLUGIN pluginId="0"><PAD widgetId="1"><TOP pipelineId="1" note="36" ccx="2"><SHAKE_X threshold="4"><UP pipelineId="5"/><DOWN pipelineId="6"/></SHAKE_X></TOP></PAD></PLUGIN></TOUCHFIELD></MAP>)",
        R"(<MAP><TOUCHFIELD><PLUGIN pluginId="0"><PAD widgetId="1"><BOTTOM pipelineId="1"><SHAKE_Y/></BOTTOM></PAD></PLUGIN></TOUCHFIELD></MAP>)",
    };

    for (const auto* xml : maps)
    {
        SCOPED_TRACE (xml);
        const auto map = mapFrom (xml);
        ASSERT_TRUE (map.isValid());
        EXPECT_TRUE (validateSessionMap (map).isEmpty()) << validateSessionMap (map).joinIntoString ("\n");
    }
}

// Compares three answers for each type: whether buildPipeline makes a node of it, what
// isBuiltPipelineNodeType says, and whether a map holding it validates. The list names no expected
// result, so a type that the loader starts or stops building needs a matching change in the
// checker, not in this test.
TEST (SessionMapValidation, refusesExactlyThePipelineNodeTypesTheLoaderSkips)
{
    // Every type that may stand in a pipeline: the map check and the loader must agree on which of them play
    session_test::RecordingProcessor processor;

    for (const auto* type : { "NOTE", "CCX", "CCY", "ACTION", "STEPS", "SLIDE_SCALE_X", "SLIDE_SCALE_Y", "QUANTIZER",
                              "MIDI_MONITOR", "SHAKE_X", "SHAKE_Y", "SOUND_SOURCE" })
    {
        SCOPED_TRACE (type);
        juce::ValueTree node (type);
        // Set on each type alike, so that a node which needs an id does not drop out for lack of
        // one.
        node.setProperty (ids::id, "kit", nullptr);

        // Made anew for each type, since a tree node can have only one parent and this one is
        // appended to a plugin further down.
        juce::ValueTree pipelineNode (ids::PIPELINE);
        pipelineNode.setProperty (ids::pipelineId, 1, nullptr);
        pipelineNode.appendChild (node, nullptr);

        // A pad input with a note and both axes, so that no node's condition fails: its input node comes first
        const auto pipeline = buildPipeline (processor, pipelineNode, 36, 1, 2, true, std::nullopt);
        // The input node counts as one, so 2 means that the node under test was built and 1 that
        // it was skipped.
        const auto built = pipeline->getNumNodes() == 2;
        EXPECT_EQ (isBuiltPipelineNodeType (type), built);

        juce::ValueTree map (ids::MAP), touchField (ids::TOUCHFIELD), plugin (ids::PLUGIN);
        plugin.setProperty (ids::pluginId, 0, nullptr);
        // Declares the id that the node under test carries as well. setProperty returns the tree
        // it was called on, which lets the new node be filled and appended in one expression.
        plugin.appendChild (juce::ValueTree (ids::SOUND_SOURCE).setProperty (ids::id, "kit", nullptr), nullptr);
        // The very node the loader has just been given, not a copy, so both judge the same input.
        plugin.appendChild (pipelineNode, nullptr);
        touchField.appendChild (plugin, nullptr);
        map.appendChild (touchField, nullptr);

        // Holds in both directions: a type that is built must leave the report empty, and a type
        // that is skipped must bring at least one problem, whatever its wording.
        EXPECT_EQ (validateSessionMap (map).isEmpty(), built) << validateSessionMap (map).joinIntoString ("\n");
    }
}

TEST (SessionMapValidation, refusesDestinationIdsThatCannotTravelAndOverlongArguments)
{
    // The SOUND_SOURCE does declare the id that the SEND names, so the destination can be refused
    // only for the character in the id, not for pointing at an undeclared source.
    auto map = mapFrom (R"(<MAP><TOUCHFIELD><PLUGIN pluginId="0"><SOUND_SOURCE id="a#b"/><PIPELINE pipelineId="1"><NOTE>
                             <SEND on="note-on" message="make-note" destination="sound-source:a#b"><ARG type="i" value="1"/></SEND>
                           </NOTE></PIPELINE></PLUGIN></TOUCHFIELD></MAP>)");
    // Follows TOUCHFIELD, PLUGIN, PIPELINE, NOTE, SEND; the PIPELINE is child 1 because the
    // SOUND_SOURCE comes first. The handle shares its data with the map, so what is appended to it
    // below becomes part of the map.
    auto send = map.getChild (0).getChild (0).getChild (1).getChild (0).getChild (0);
    // getChild gives an invalid tree for an index out of range, so a change to the XML above that
    // shifts the path is caught here rather than in the sentences below.
    ASSERT_TRUE (send.hasType (ids::SEND));

    juce::ValueTree longArgument (ids::ARG);
    longArgument.setProperty (ids::type, "i", nullptr);
    // One @ and 300 brackets make the 301 characters named in the third sentence, above the limit
    // of 256.
    longArgument.setProperty (ids::value, "@" + juce::String::repeatedString ("(", 300), nullptr);
    send.appendChild (longArgument, nullptr);

    const auto problems = validateSessionMap (map);
    // Exactly three: the first ARG, with the value 1, must not add a sentence of its own.
    ASSERT_EQ (problems.size(), 3) << problems.joinIntoString ("\n");
    EXPECT_EQ (problems[0], "PLUGIN pluginId=0: SOUND_SOURCE id \"a#b\" in PLUGIN pluginId=0 cannot be written into an action address, so no other peer could reach it");
    EXPECT_EQ (problems[1], "PLUGIN pluginId=0: SEND destination \"sound-source:a#b\" in PLUGIN pluginId=0 names a sound source id that cannot be written into an action address");
    EXPECT_EQ (problems[2], "PLUGIN pluginId=0: ARG of a SEND in PLUGIN pluginId=0 has a value of 301 characters, more than 256 -- too long to compile safely");
}

// The order of the properties is fixed by describeNode, not by the node: the PAD is written with x
// first, yet widgetId leads. Properties it does not count as key ones, such as colour, are left
// out, so the exact sentences elsewhere do not depend on how a map was written.
TEST (SessionMapValidation, describesNodesWithTheirKeyProperties)
{
    EXPECT_EQ (describeNode (mapFrom (R"(<PAD x="0.5" widgetId="3"/>)")), "<PAD widgetId=\"3\" x=\"0.5\">");
    EXPECT_EQ (describeNode (mapFrom (R"(<TOUCH y="1" note="36" pipelineId="4" colour="ff"/>)")), "<TOUCH pipelineId=\"4\" note=\"36\" y=\"1\">");
    EXPECT_EQ (describeNode (juce::ValueTree (ids::GROUP)), "<GROUP>");
}

TEST (SessionMapValidation, writesAPeersNumbersThatAreNoNumbersAsText)
{
    // A peer's map carries doubles as they are, "not a number" among them: checking and describing such a
    // node names the value and goes on
    juce::ValueTree map (ids::MAP), touchField (ids::TOUCHFIELD), plugin (ids::PLUGIN), pad (ids::PAD), note (ids::NOTE);
    plugin.setProperty (ids::pluginId, 0, nullptr);
    pad.setProperty (ids::widgetId, 1, nullptr);
    // Set directly as a double, so that the check meets a real "not a number" value and not a text
    // that has to be converted first.
    pad.setProperty (ids::width, std::nan (""), nullptr);
    note.setProperty (ids::note, std::nan (""), nullptr);
    pad.appendChild (note, nullptr);
    plugin.appendChild (pad, nullptr);
    touchField.appendChild (plugin, nullptr);
    map.appendChild (touchField, nullptr);

    // Only the width is reported. The note inside the pad holds the same kind of value, but the
    // map check has no sentence for it, so that one is covered through describeNode below.
    EXPECT_EQ (validateSessionMap (map).joinIntoString ("\n"),
               "PLUGIN pluginId=0: <PAD widgetId=\"1\"> in PLUGIN pluginId=0 has width \"nan\", which is no finite number -- it cannot be placed or drawn");
    EXPECT_EQ (describeNode (note), "<NOTE note=\"nan\">");
}

TEST (SessionMapValidation, walksSoundSourcesAndSendsInTreeOrder)
{
    // The root is a SOUND_SOURCE itself, to show that the walk begins with the node it is given.
    // One SOUND_SOURCE has no id and one SEND no destination; both must be passed over, as an
    // entry for either would show up as an extra comma in the joined text.
    const auto plugin = mapFrom (R"(<SOUND_SOURCE id="self"><GROUP><SOUND_SOURCE id="a"/><SOUND_SOURCE/></GROUP>
                                      <PIPELINE><NOTE><SEND destination="d1"/><SEND/></NOTE><SOUND_SOURCE id="b"/></PIPELINE>
                                      <SEND destination="d2"/></SOUND_SOURCE>)");
    juce::StringArray soundSources;
    collectSoundSourceIds (plugin, soundSources);
    EXPECT_EQ (soundSources.joinIntoString (","), "self,a,b");

    juce::StringArray destinations;
    forEachSendDestination (plugin, [&] (const juce::String& d) { destinations.add (d); });
    // d1 lies deep inside the PIPELINE and d2 directly under the root, yet d1 comes first: the
    // walk finishes a child with its whole subtree before it moves on to the next.
    EXPECT_EQ (destinations.joinIntoString (","), "d1,d2");
}

TEST (Destination, parsesTheFourKindsWithAnOptionalPluginPrefix)
{
    struct Case
    {
        const char* text;
        bool parses;
        Destination::Kind kind;
        // Is -1 when the text has no plugin prefix.
        int pluginId;
        // The pipelineId, groupId or widgetId, depending on the kind; not compared for sound
        // sources.
        int first;
        // The nodeIndex, compared for pipelines only.
        int second;
        const char* soundSourceId;
    };

    using K = Destination::Kind;

    // In "plugin:3:pipeline:40:1" the parts are plugin 3, pipeline 40 and node 1; "pipeline:40"
    // alone means node 0. Numbers are read leniently: x as a plugin becomes 0, and 99999999999999
    // stops at the largest int instead of wrapping round. A sound source id stays text, so 12 is
    // not turned into a number, and a quoted id keeps its quotes and the colon between them.
    // Refused are a kind without an id, a plugin prefix with nothing after it, and an unknown kind
    // such as speaker.
    const std::vector<Case> cases {
        { "sound-source:12", true, K::soundSource, -1, 0, 0, "12" },
        { "plugin:3:pipeline:40:1", true, K::pipeline, 3, 40, 1, "" },
        { "pipeline:40", true, K::pipeline, -1, 40, 0, "" },
        { "widget:5", true, K::widget, -1, 5, 0, "" },
        { "group:-2", true, K::group, -1, -2, 0, "" },
        { "plugin:x:group:7", true, K::group, 0, 7, 0, "" },
        { "sound-source:\"a:b\"", true, K::soundSource, -1, 0, 0, "\"a:b\"" },
        { "pipeline:99999999999999:3", true, K::pipeline, -1, std::numeric_limits<int>::max(), 3, "" },
        { "sound-source:", false, K::soundSource, 0, 0, 0, "" },
        { "plugin:3", false, K::soundSource, 0, 0, 0, "" },
        { "plugin:", false, K::soundSource, 0, 0, 0, "" },
        { "speaker:1", false, K::soundSource, 0, 0, 0, "" },
        { "", false, K::soundSource, 0, 0, 0, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto parsed = parseDestination (c.text);
        ASSERT_EQ (parsed.has_value(), c.parses);

        // A refused text leaves the optional empty, and reading through it would be undefined
        // behaviour. The remaining fields of such a row are fillers and are not compared.
        if (! c.parses)
            continue;

        EXPECT_EQ (parsed->kind, c.kind);
        EXPECT_EQ (parsed->pluginId, c.pluginId);
        EXPECT_EQ (parsed->soundSourceId, c.soundSourceId);

        // Only the ids that belong to the kind are compared; the test makes no demand on what the
        // others hold.
        if (c.kind == K::pipeline)
        {
            EXPECT_EQ (parsed->pipelineId, c.first);
            EXPECT_EQ (parsed->nodeIndex, c.second);
        }
        else if (c.kind == K::group)
            EXPECT_EQ (parsed->groupId, c.first);
        else if (c.kind == K::widget)
            EXPECT_EQ (parsed->widgetId, c.first);
    }
}
