// The processor's quantize commands on our PLUGIN: the grids that reach the pads' QUANTIZER nodes, each command
// one named undo step, and a command with nothing to act on changing nothing.

#include "ProcessorTestSupport.h"

#include <core/Identifiers.h>

using namespace processor_test;

namespace playground_quantize_test
{
    // TOUCH and LEFT start without a QUANTIZER, so one found there later was put in by the
    // processor. The pipeline ids 500, 600 and 700 plus a small number keep the nodes of the test
    // PLUGIN apart.
    juce::ValueTree makeQuantizedPad (int widgetId)
    {
        auto pad = node (ids::PAD, { { ids::widgetId, widgetId } });
        pad.appendChild (node (ids::TOUCH, { { ids::pipelineId, 500 + widgetId }, { ids::note, widgetId } }), nullptr);
        pad.appendChild (node (ids::LEFT, { { ids::pipelineId, 600 + widgetId } }), nullptr);
        return pad;
    }

    juce::ValueTree makeQuantizedInstrument (const juce::String& id, int groupId, std::vector<int> widgetIds)
    {
        auto group = node (ids::GROUP, { { ids::groupId, groupId } });

        for (const auto widgetId : widgetIds)
            group.appendChild (makeQuantizedPad (widgetId), nullptr);

        auto pipeline = node (ids::PIPELINE, { { ids::pipelineId, 700 + groupId } });
        // This QUANTIZER belongs to the instrument's own PIPELINE. grids() looks below the pads
        // and does not read it.
        pipeline.appendChild (node (ids::QUANTIZER, { { ids::grid, 16 } }), nullptr);
        pipeline.appendChild (node (ids::SOUND_SOURCE, { { ids::id, id } }), nullptr);
        group.appendChild (pipeline, nullptr);
        return group;
    }

    /** A command as the editor gives it */
    using Command = std::function<void (PluginProcessor&)>;

    struct PlaygroundQuantizeTest : public ::testing::Test
    {
        // The table tests call this again for each case, so it must build everything from scratch.
        // Nothing set by an earlier case can then reach the next one.
        void SetUp() override
        {
            TAVO_REQUIRE_PRIVATE_NETWORK();
            // On a repeated call the new processor is constructed before the assignment destroys
            // the old one, so for a moment both exist.
            processor = std::make_unique<PluginProcessor>();

            // Instrument a: pads 1 and 2; instrument b: pad 3; pad 9 lies directly under the PLUGIN
            auto plugin = node (ids::PLUGIN, { { ids::pluginId, 0 } });
            plugin.appendChild (makeQuantizedInstrument ("inst_a", 1, { 1, 2 }), nullptr);
            plugin.appendChild (makeQuantizedInstrument ("inst_b", 2, { 3 }), nullptr);
            plugin.appendChild (makeQuantizedPad (9), nullptr);
            processor->addOwnPlugin (plugin);
            // Adding the PLUGIN must not count as a step in the tests that check for one command
            // or none.
            processor->getUndoManager().clearUndoHistory();
        }

        /** The TOUCH grid of pads 1, 2, 3 and 9; -99 where there is no QUANTIZER */
        std::vector<int> grids() const
        {
            std::vector<int> found;

            for (const auto widgetId : { 1, 2, 3, 9 })
            {
                // If no pad is found, the invalid tree passes through the lookups below and both
                // reads give -99, so a missing pad shows as a wrong grid and not as a crash.
                const auto pad = findPad (processor->getOwnPlugin(), widgetId);
                const auto touch = pad.getChildWithName (ids::TOUCH);
                const auto left = pad.getChildWithName (ids::LEFT);
                const auto grid = (int) touch.getChildWithName (ids::QUANTIZER).getProperty (ids::grid, -99);
                // Both gestures of a pad must have the same grid. Checking it here means each test
                // that calls grids() covers LEFT too, though only the TOUCH value is returned.
                EXPECT_EQ (grid, (int) left.getChildWithName (ids::QUANTIZER).getProperty (ids::grid, -99)) << widgetId;
                found.push_back (grid);
            }

            return found;
        }

        // Searches depth first in child order and returns the first match, or an invalid tree. The
        // recursion is needed because pads 1 to 3 lie inside a GROUP, while pad 9 is a direct
        // child of the PLUGIN.
        static juce::ValueTree findPad (const juce::ValueTree& tree, int widgetId)
        {
            for (const auto& child : tree)
            {
                if (child.hasType (ids::PAD) && (int) child[ids::widgetId] == widgetId)
                    return child;

                if (auto found = findPad (child, widgetId); found.isValid())
                    return found;
            }

            return {};
        }

        // Asks the current processor each time. A reference kept across SetUp() would point into
        // the destroyed one.
        juce::UndoManager& undo()    { return processor->getUndoManager(); }

        // Declared before the processor so that it is constructed earlier and destroyed later.
        ProcessorWorld world;
        std::unique_ptr<PluginProcessor> processor;
    };
}

using namespace playground_quantize_test;

TEST_F (PlaygroundQuantizeTest, aFreshPlaygroundReadsItsDefaults)
{
    EXPECT_EQ (processor->getPlaygroundQuantizeGrid(), 16);
    EXPECT_EQ (processor->getQuantizeSpeed(), 0);
    EXPECT_FALSE (processor->isQuantizeForcedOff());
    // -1 means the instrument or pad has no grid of its own and follows the level above it, which
    // is why all four pads end up with the playground's 16.
    EXPECT_EQ (processor->getInstrumentQuantizeGrid ("inst_a"), -1);
    EXPECT_EQ (processor->getPadQuantizeGrid ("inst_a", 1), -1);

    processor->applyAllQuantizers();
    EXPECT_EQ (grids(), (std::vector<int> { 16, 16, 16, 16 }));
}

TEST_F (PlaygroundQuantizeTest, commandsGiveThePadsTheirEffectiveGrids)
{
    // expected lists pads 1, 2, 3 and 9 in the order of grids().
    struct Case { const char* what; std::vector<Command> commands; std::vector<int> expected; };

    // Speed +1 doubles a grid and -1 halves it: 16 gives 32 or 8. The result stops at 96, so 64
    // gives 96 and not 128, and 3 gives 2. A pad's own grid wins over its instrument's, which wins
    // over the playground's, so pad 9, outside both instruments, follows the playground alone.
    // Forcing off with -2 gives 0 everywhere whatever was set below, until a new playground grid
    // ends it. An instrument set to -2 passes -2 on to its pads.
    const std::vector<Case> cases {
        { "speed +1", { [] (auto& p) { p.setQuantizeSpeed (1); } }, { 32, 32, 32, 32 } },
        { "48 at +1", { [] (auto& p) { p.setPlaygroundQuantize (48); }, [] (auto& p) { p.setQuantizeSpeed (1); } }, { 96, 96, 96, 96 } },
        { "64 at +1", { [] (auto& p) { p.setQuantizeSpeed (1); }, [] (auto& p) { p.setPlaygroundQuantize (64); } }, { 96, 96, 96, 96 } },
        { "speed -1", { [] (auto& p) { p.setQuantizeSpeed (-1); } }, { 8, 8, 8, 8 } },
        { "1/4T at -1", { [] (auto& p) { p.setQuantizeSpeed (-1); }, [] (auto& p) { p.setPlaygroundQuantize (6); } }, { 3, 3, 3, 3 } },
        { "3 at -1", { [] (auto& p) { p.setQuantizeSpeed (-1); }, [] (auto& p) { p.setPlaygroundQuantize (3); } }, { 2, 2, 2, 2 } },
        { "force off", { [] (auto& p) { p.setInstrumentQuantize ("inst_a", 12); }, [] (auto& p) { p.setPadQuantize ("inst_b", 3, 24); },
                         [] (auto& p) { p.setPlaygroundQuantize (-2); } }, { 0, 0, 0, 0 } },
        { "grid after force off", { [] (auto& p) { p.setPlaygroundQuantize (-2); }, [] (auto& p) { p.setPlaygroundQuantize (12); } }, { 12, 12, 12, 12 } },
        { "instrument 12", { [] (auto& p) { p.setInstrumentQuantize ("inst_a", 12); } }, { 12, 12, 16, 16 } },
        { "pad 24", { [] (auto& p) { p.setInstrumentQuantize ("inst_a", 12); }, [] (auto& p) { p.setPadQuantize ("inst_a", 2, 24); } }, { 12, 24, 16, 16 } },
        { "pad follows again", { [] (auto& p) { p.setInstrumentQuantize ("inst_a", 12); }, [] (auto& p) { p.setPadQuantize ("inst_a", 2, 24); },
                                 [] (auto& p) { p.setPadQuantize ("inst_a", 2, -1); } }, { 12, 12, 16, 16 } },
        { "instrument off", { [] (auto& p) { p.setInstrumentQuantize ("inst_a", 0); }, [] (auto& p) { p.setPadQuantize ("inst_a", 1, 16); } }, { 16, 0, 16, 16 } },
        { "instrument -2", { [] (auto& p) { p.setInstrumentQuantize ("inst_b", -2); } }, { 16, 16, -2, 16 } },
        { "speed 5", { [] (auto& p) { p.setQuantizeSpeed (5); } }, { 32, 32, 32, 32 } },
    };

    for (const auto& c : cases)
    {
        // A fresh PLUGIN for each row, as the settings of one case would otherwise add up with
        // those of the next.
        SetUp();
        processor->applyAllQuantizers();

        // The order matters: "grid after force off" holds 12 only because the grid comes second.
        for (const auto& command : c.commands)
            command (*processor);

        EXPECT_EQ (grids(), c.expected) << c.what;
    }
}

TEST_F (PlaygroundQuantizeTest, settingsAreStoredAsTheCommandsSay)
{
    // -2 is a command and not a grid. It sets the force-off flag and leaves the stored 16 in
    // place.
    processor->setPlaygroundQuantize (-2);
    EXPECT_TRUE (processor->isQuantizeForcedOff());
    EXPECT_EQ (processor->getPlaygroundQuantizeGrid(), 16) << "force-off leaves the grid for later";

    processor->setPlaygroundQuantize (20);
    // Leaving force-off removes the property instead of storing false, so the tree looks as it did
    // before the flag was set.
    EXPECT_FALSE (processor->getOwnPlugin().hasProperty (KitPadIds::quantizeForceOff));
    EXPECT_EQ (processor->getPlaygroundQuantizeGrid(), 20);

    processor->setQuantizeSpeed (5);
    // The value is clamped before it is stored, so 5 is written as 1. The default 0 is again
    // stored by removing the property.
    EXPECT_EQ (processor->getOwnPlugin()[KitPadIds::quantizeSpeed], juce::var (1));
    processor->setQuantizeSpeed (0);
    EXPECT_FALSE (processor->getOwnPlugin().hasProperty (KitPadIds::quantizeSpeed));

    // At this level -2 is kept as the instrument's own value, unlike the playground's -2, which
    // becomes a flag. -1 puts the instrument back to following.
    processor->setInstrumentQuantize ("inst_a", -2);
    EXPECT_EQ (processor->getInstrumentQuantizeGrid ("inst_a"), -2);
    processor->setInstrumentQuantize ("inst_a", -1);
    EXPECT_EQ (processor->getInstrumentQuantizeGrid ("inst_a"), -1);

    // A second pad of the same widgetId: the first in child order answers and is set
    auto group = processor->getOwnPlugin().getChild (0);
    auto twin = makeQuantizedPad (1);
    twin.setProperty (KitPadIds::quantizeGrid, 40, nullptr);
    // The twin is appended last, so the original pad 1 comes first in child order. twin remains a
    // handle to the node in the tree, so the check below reads its live value.
    group.appendChild (twin, nullptr);
    processor->setPadQuantize ("inst_a", 1, 10);
    EXPECT_EQ (processor->getPadQuantizeGrid ("inst_a", 1), 10);
    EXPECT_EQ (twin[KitPadIds::quantizeGrid], juce::var (40));
}

TEST_F (PlaygroundQuantizeTest, eachCommandIsOneUndoStepThatTakesBackSettingAndNodes)
{
    struct Case { const char* name; Command command; };

    // Setting a playground grid and forcing it off are the same command with different arguments
    // and share one undo name.
    const std::vector<Case> cases {
        { "Playground quantize", [] (auto& p) { p.setPlaygroundQuantize (8); } },
        { "Playground quantize", [] (auto& p) { p.setPlaygroundQuantize (-2); } },
        { "Quantize speed", [] (auto& p) { p.setQuantizeSpeed (-1); } },
        { "Instrument quantize", [] (auto& p) { p.setInstrumentQuantize ("inst_b", 12); } },
        { "Pad quantize", [] (auto& p) { p.setPadQuantize ("inst_a", 2, 32); } },
    };

    for (const auto& c : cases)
    {
        SetUp();
        // Writes the QUANTIZER nodes first and then clears the history, so that the command under
        // test rewrites nodes that already exist and its step is the only one listed.
        processor->applyAllQuantizers();
        undo().clearUndoHistory();
        // Taken after the quantizers were applied. Taken earlier, the text would lack their nodes
        // and the undo could not match it.
        const auto before = processor->getOwnPlugin().createXml()->toString();
        const auto loadsBefore = processor->getNumLoads();

        c.command (*processor);
        EXPECT_EQ (undo().getUndoDescriptions(), juce::StringArray (c.name));

        // The session takes the rewritten QUANTIZER nodes: one load per command
        EXPECT_EQ (processor->getNumLoads(), loadsBefore + 1) << c.name;
        // Proves that the command did change the tree. Without this the comparison after the undo
        // would also pass for a command that does nothing.
        EXPECT_NE (processor->getOwnPlugin().createXml()->toString(), before) << c.name;

        // One undo has to restore both the stored setting and the QUANTIZER nodes derived from it,
        // as the text contains both.
        undo().undo();
        EXPECT_EQ (processor->getOwnPlugin().createXml()->toString(), before) << c.name;
    }
}

TEST_F (PlaygroundQuantizeTest, aCommandWithNothingToActOnChangesNothing)
{
    // prelude brings the processor into the state in which the command repeats what is already
    // set.
    struct Case { const char* what; Command prelude; Command command; };

    const Command nothing = [] (auto&) {};
    // "inst" is only the beginning of "inst_a", so ids must be compared as a whole. Pad 3 belongs
    // to inst_b and must not be found through inst_a. Speed -7 is stored as -1, so a following -1
    // is no change: the comparison has to use the clamped value.
    const std::vector<Case> cases {
        { "unknown instrument", nothing, [] (auto& p) { p.setInstrumentQuantize ("inst_x", 12); } },
        { "prefix of an instrument id", nothing, [] (auto& p) { p.setInstrumentQuantize ("inst", 12); } },
        { "pad of another instrument", nothing, [] (auto& p) { p.setPadQuantize ("inst_a", 3, 12); } },
        { "the same speed", nothing, [] (auto& p) { p.setQuantizeSpeed (0); } },
        { "the same speed, clamped", [] (auto& p) { p.setQuantizeSpeed (-7); }, [] (auto& p) { p.setQuantizeSpeed (-1); } },
        { "the same grid again", [] (auto& p) { p.setPlaygroundQuantize (12); }, [] (auto& p) { p.setPlaygroundQuantize (12); } },
        { "force off again", [] (auto& p) { p.setPlaygroundQuantize (-2); }, [] (auto& p) { p.setPlaygroundQuantize (-2); } },
    };

    for (const auto& c : cases)
    {
        SetUp();
        processor->applyAllQuantizers();
        // The prelude runs before the history is cleared and the load count and text are taken, so
        // its own step and load are not blamed on the command.
        c.prelude (*processor);
        undo().clearUndoHistory();
        const auto loadsBefore = processor->getNumLoads();
        const auto before = processor->getOwnPlugin().createXml()->toString();

        c.command (*processor);

        EXPECT_EQ (processor->getOwnPlugin().createXml()->toString(), before) << c.what;
        EXPECT_FALSE (undo().canUndo()) << c.what;
        // A command without effect must not load the session again either.
        EXPECT_EQ (processor->getNumLoads(), loadsBefore) << c.what;
    }
}

TEST_F (PlaygroundQuantizeTest, withoutOurPluginTheGettersAnswerDefaultsAndCommandsDoNothing)
{
    // Replaces the processor from SetUp() with one that was never given a PLUGIN.
    processor = std::make_unique<PluginProcessor>();

    // Each command has to cope with the missing PLUGIN and must not create one or record a step.
    processor->setPlaygroundQuantize (8);
    processor->setQuantizeSpeed (1);
    processor->setInstrumentQuantize ("inst_a", 8);
    processor->setPadQuantize ("inst_a", 1, 8);
    processor->applyAllQuantizers();

    EXPECT_FALSE (undo().canUndo());
    // The answers equal those of a fresh PLUGIN, so a caller can read the settings without first
    // checking that there is one.
    EXPECT_EQ (processor->getPlaygroundQuantizeGrid(), 16);
    EXPECT_EQ (processor->getQuantizeSpeed(), 0);
    EXPECT_FALSE (processor->isQuantizeForcedOff());
    EXPECT_EQ (processor->getPadQuantizeGrid ("inst_a", 1), -1);
}
