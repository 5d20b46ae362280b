/*
 * Checks how parseDestination reads the text that names a destination: an optional plugin prefix,
 * a kind, and the id that goes with it. A table pairs each text with the expected fields, and one
 * test walks through it, comparing only the fields that belong to the kind. A second test covers
 * numbers too large for an int.
 */
#include <gd_touchfield/Destination.h>

#include <gtest/gtest.h>

using gd_touchfield::Destination;
using gd_touchfield::parseDestination;

namespace
{
    // One row of the table. When parses is false, the fields after it are fillers that the test
    // does not read.
    struct DestinationCase
    {
        const char* text;
        bool parses;
        Destination::Kind kind;
        // -1 stands for a text without a plugin prefix.
        int pluginId;
        int first;              // pipelineId, groupId or widgetId
        int nodeIndex;
        const char* soundSourceId;
    };

    constexpr auto pipeline = Destination::Kind::pipeline;
    constexpr auto group = Destination::Kind::group;
    constexpr auto widget = Destination::Kind::widget;
    constexpr auto soundSource = Destination::Kind::soundSource;

    // "plugin:3:pipeline:40:1" gives plugin 3, pipeline 40 and node 1. Numbers are read leniently:
    // "12abc" gives 12, "x" or nothing gives 0. A sound source needs a non-empty id, which is kept
    // as text with its quotes and colons, and kinds are matched by letter case.
    const DestinationCase destinationCases[] = {
        { "sound-source:12",              true,  soundSource, -1,  0,  0, "12" },
        { "plugin:3:pipeline:40:1",       true,  pipeline,     3, 40,  1, "" },
        { "widget:5",                     true,  widget,      -1,  5,  0, "" },
        { "pipeline:40",                  true,  pipeline,    -1, 40,  0, "" },
        { "group:-1",                     true,  group,       -1, -1,  0, "" },
        { "plugin:2:group:7",             true,  group,        2,  7,  0, "" },
        { "plugin:x:widget:9",            true,  widget,       0,  9,  0, "" },
        { "pipeline:12abc:3x",            true,  pipeline,    -1, 12,  3, "" },
        { "pipeline::2",                  true,  pipeline,    -1,  0,  2, "" },
        { "pipeline",                     true,  pipeline,    -1,  0,  0, "" },
        { "sound-source:\"a:b\"",         true,  soundSource, -1,  0,  0, "\"a:b\"" },
        { "plugin:1:sound-source:kit",    true,  soundSource,  1,  0,  0, "kit" },
        { "sound-source:",                false, pipeline,    -1,  0,  0, "" },
        { "sound-source",                 false, pipeline,    -1,  0,  0, "" },
        { "plugin:3",                     false, pipeline,    -1,  0,  0, "" },
        { "plugin:3:",                    false, pipeline,    -1,  0,  0, "" },
        { "speaker:1",                    false, pipeline,    -1,  0,  0, "" },
        { "",                             false, pipeline,    -1,  0,  0, "" },
        { "Pipeline:1",                   false, pipeline,    -1,  0,  0, "" },
    };
}

TEST (SendDestinationTest, readsEveryKindWithAndWithoutPluginPrefix)
{
    for (const auto& c : destinationCases)
    {
        SCOPED_TRACE (c.text);
        const auto parsed = parseDestination (c.text);

        // This has to stop the test on a mismatch, since parsed is dereferenced below.
        ASSERT_EQ (parsed.has_value(), c.parses);

        if (! c.parses)
            continue;

        EXPECT_EQ (parsed->kind, c.kind);
        EXPECT_EQ (parsed->pluginId, c.pluginId);

        switch (c.kind)
        {
            case pipeline:
                EXPECT_EQ (parsed->pipelineId, c.first);
                EXPECT_EQ (parsed->nodeIndex, c.nodeIndex);
                break;
            case group:         EXPECT_EQ (parsed->groupId, c.first); break;
            case widget:        EXPECT_EQ (parsed->widgetId, c.first); break;
            case soundSource:   EXPECT_EQ (parsed->soundSourceId, juce::String (c.soundSourceId)); break;
        }
    }
}

TEST (SendDestinationTest, hugeNumbersSaturateInsteadOfOverflowing)
{
    // Both numbers have twenty digits, far outside an int, and each must stop at the limit on its
    // own side.
    const auto parsed = parseDestination ("pipeline:99999999999999999999:-99999999999999999999");

    ASSERT_TRUE (parsed.has_value());
    EXPECT_EQ (parsed->pipelineId, std::numeric_limits<int>::max());
    EXPECT_EQ (parsed->nodeIndex, std::numeric_limits<int>::min());
}
