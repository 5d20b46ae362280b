// The QUANTIZER nodes of the pads' inputs, written from the pad's, the instrument's and the given grid, the
// speed and the force-off.

#include <core/Identifiers.h>
#include <gd_touchfield/TouchFieldIds.h>
#include <model/Quantizers.h>

#include <gtest/gtest.h>

using namespace PlaygroundModel;

namespace quantizers_test
{
    namespace ids = gd_touchfield::TouchFieldIds;

    // Builds a pad with two direct inputs, TOUCH and LEFT, an input nested two deep under TOUCH
    // (SHAKE_X, then UP), and a NOTE child that is no input. The tests use this shape to tell
    // which nodes receive a QUANTIZER.
    juce::ValueTree makePad (int widgetId, std::optional<int> grid = std::nullopt)
    {
        juce::ValueTree pad (ids::PAD);
        pad.setProperty (ids::widgetId, widgetId, nullptr);

        // Without a grid the property stays absent, which is a different state from a stored -1 or
        // 0; the table of cases below covers all three.
        if (grid.has_value())
            pad.setProperty (KitPadIds::quantizeGrid, *grid, nullptr);

        juce::ValueTree touch (ids::TOUCH);
        juce::ValueTree shake (ids::SHAKE_X);
        shake.appendChild (juce::ValueTree (ids::UP), nullptr);
        touch.appendChild (shake, nullptr);
        pad.appendChild (touch, nullptr);
        pad.appendChild (juce::ValueTree (ids::LEFT), nullptr);
        pad.appendChild (juce::ValueTree (ids::NOTE), nullptr);
        return pad;
    }

    /** A new instrument: its pipeline holds the instrument-wide QUANTIZER it is built with. */
    juce::ValueTree makeGroup (const juce::String& id, std::optional<int> grid, std::vector<juce::ValueTree> pads)
    {
        juce::ValueTree group (ids::GROUP);

        // Pads go in before the pipeline, because the tests fetch the first pad with getChild (0).
        for (auto& pad : pads)
            group.appendChild (pad, nullptr);

        juce::ValueTree pipeline (ids::PIPELINE);
        juce::ValueTree quantizer (ids::QUANTIZER);
        quantizer.setProperty (ids::grid, 16, nullptr);
        pipeline.appendChild (quantizer, nullptr);
        juce::ValueTree soundSource (ids::SOUND_SOURCE);
        soundSource.setProperty (ids::id, id, nullptr);

        if (grid.has_value())
            soundSource.setProperty (KitPadIds::quantizeGrid, *grid, nullptr);

        pipeline.appendChild (soundSource, nullptr);
        group.appendChild (pipeline, nullptr);
        return group;
    }

    // An input without a QUANTIZER gives a void var, which does not equal juce::var (0), so a node
    // that was never written cannot pass for a grid of 0.
    juce::var gridOf (const juce::ValueTree& input)
    {
        return input.getChildWithName (ids::QUANTIZER).getProperty (ids::grid);
    }
}

using namespace quantizers_test;

TEST (Quantizers, theEffectiveGridFollowsPadInstrumentAndPlaygroundThenSpeedAndForceOff)
{
    // An empty optional leaves the property off the tree, so the value comes from the next level:
    // pad, then instrument, then playground.
    struct Case { std::optional<int> instrumentGrid; std::optional<int> padGrid; int playgroundGrid; QuantizeMode mode; int expected; };

    // A pad's -1 defers to the instrument, while 0 is a value of its own that stops the search and
    // that speed leaves alone, as it does -2. Speed 1 doubles the grid and -1 halves it: 16
    // becomes 32 and 12 becomes 6. The ends are limited: 64 would double to 128 but gives 96, and
    // 3 gives 2. Force-off yields 0 whatever the other values are.
    const Case cases[] {
        { {}, {}, 16, { 1, false }, 32 },
        { {}, {}, 16, { 0, false }, 16 },
        { 12, -1, 16, { 0, false }, 12 },
        { 12, -1, 16, { -1, false }, 6 },
        { 12, 24, 16, { 0, false }, 24 },
        { {}, 0, 16, { 1, false }, 0 },
        { 0, {}, 16, { 0, false }, 0 },
        { 0, 16, 16, { 0, false }, 16 },
        { -2, {}, 16, { 1, false }, -2 },
        { 12, 24, 16, { 1, true }, 0 },
        { {}, {}, 48, { 1, false }, 96 },
        { {}, {}, 64, { 1, false }, 96 },
        { {}, {}, 6, { -1, false }, 3 },
        { {}, {}, 3, { -1, false }, 2 },
    };

    for (const auto& c : cases)
    {
        // Each case gets a fresh tree, so no QUANTIZER from an earlier case can be reused. The
        // const handle still refers to shared data, which is why the call can change it.
        const auto group = makeGroup ("inst_1", c.instrumentGrid, { makePad (1, c.padGrid) });
        applyGroupQuantizers (group, c.playgroundGrid, c.mode, nullptr);

        const auto pad = group.getChild (0);
        EXPECT_EQ (gridOf (pad.getChildWithName (ids::TOUCH)), juce::var (c.expected));
        EXPECT_EQ (gridOf (pad.getChildWithName (ids::LEFT)), juce::var (c.expected));
    }
}

TEST (Quantizers, onlyThePadsDirectInputsGetAQuantizerAndThePipelineLosesItsOwn)
{
    const auto group = makeGroup ("inst_1", {}, { makePad (1) });
    // No new transaction is begun after this, so the added quantizers and the removed pipeline one
    // form a single undo step.
    juce::UndoManager undo;
    applyGroupQuantizers (group, 16, {}, &undo);

    const auto pad = group.getChild (0);
    const auto touch = pad.getChildWithName (ids::TOUCH);
    const auto quantizer = touch.getChildWithName (ids::QUANTIZER);

    EXPECT_EQ (quantizer[ids::quantizeCc], juce::var (false));
    EXPECT_EQ (quantizer[ids::quantizeNoteOff], juce::var (false));
    // Neither the nested SHAKE_X nor the UP inside it gets one; only TOUCH itself, the pad's
    // direct child, does.
    EXPECT_FALSE (touch.getChildWithName (ids::SHAKE_X).getChildWithName (ids::QUANTIZER).isValid());
    EXPECT_FALSE (touch.getChildWithName (ids::SHAKE_X).getChild (0).getChildWithName (ids::QUANTIZER).isValid());
    EXPECT_FALSE (pad.getChildWithName (ids::QUANTIZER).isValid());
    EXPECT_EQ (pad.getChildWithName (ids::NOTE).getNumChildren(), 0);
    EXPECT_FALSE (group.getChildWithName (ids::PIPELINE).getChildWithName (ids::QUANTIZER).isValid());

    // One undo must restore both sides: the pipeline has its QUANTIZER again and the input has
    // lost the new one.
    undo.undo();
    EXPECT_TRUE (group.getChildWithName (ids::PIPELINE).getChildWithName (ids::QUANTIZER).isValid());
    EXPECT_FALSE (touch.getChildWithName (ids::QUANTIZER).isValid());
}

TEST (Quantizers, anExistingQuantizerKeepsItsSwitchesAndOnlyItsGridChanges)
{
    auto pad = makePad (1);
    auto touch = pad.getChildWithName (ids::TOUCH);
    juce::ValueTree quantizer (ids::QUANTIZER);
    quantizer.setProperty (ids::grid, 8, nullptr);
    quantizer.setProperty (ids::quantizeNoteOff, true, nullptr);
    // The local handle and the tree share the same node, so the checks below read through it what
    // was written in place.
    touch.appendChild (quantizer, nullptr);

    applyPadQuantizer (pad, 20, { 0, true }, nullptr);

    // SHAKE_X and the one QUANTIZER make two; a second QUANTIZER added beside the first would make
    // three.
    EXPECT_EQ (touch.getNumChildren(), 2);
    // Force-off turns the given 20 into 0 and keeps the node, so its switches survive.
    EXPECT_EQ (quantizer[ids::grid], juce::var (0));
    EXPECT_EQ (quantizer[ids::quantizeNoteOff], juce::var (true));
    // A switch that the existing node lacks is not filled in, unlike on a newly made QUANTIZER,
    // where both are set to false.
    EXPECT_FALSE (quantizer.hasProperty (ids::quantizeCc));
}

TEST (Quantizers, modeAndGroupAreReadFromThePluginGiven)
{
    juce::ValueTree plugin (ids::PLUGIN);
    // A plugin without these properties reads as speed 0, no force-off and a playground grid of
    // 16.
    EXPECT_EQ (readQuantizeMode (plugin).speed, 0);
    EXPECT_FALSE (readQuantizeMode (plugin).forceOff);
    EXPECT_EQ (readPlaygroundGrid (plugin), 16);

    // Speed is limited to -1 to 1 when read: the stored 5 comes back as 1, and -3 further down as
    // -1.
    plugin.setProperty (KitPadIds::quantizeSpeed, 5, nullptr);
    plugin.setProperty (KitPadIds::quantizeForceOff, true, nullptr);
    EXPECT_EQ (readQuantizeMode (plugin).speed, 1);
    EXPECT_TRUE (readQuantizeMode (plugin).forceOff);
    plugin.setProperty (KitPadIds::quantizeSpeed, -3, nullptr);
    EXPECT_EQ (readQuantizeMode (plugin).speed, -1);

    const auto inst = makeGroup ("inst_1", {}, {});
    // "inst_10" comes first on purpose: a search by prefix would return it for "inst_1". The
    // lookup of "inst" below checks the same rule with no exact match present.
    plugin.appendChild (makeGroup ("inst_10", {}, {}), nullptr);
    plugin.appendChild (inst, nullptr);

    juce::ValueTree otherPlugin (ids::PLUGIN);
    otherPlugin.appendChild (makeGroup ("inst_7", {}, {}), nullptr);

    // ValueTree equality compares the underlying node, not its contents, so this must be the very
    // group that was appended.
    EXPECT_EQ (findInstrumentGroup (plugin, "inst_1"), inst);
    EXPECT_FALSE (findInstrumentGroup (plugin, "inst_7").isValid());
    EXPECT_FALSE (findInstrumentGroup (plugin, "inst").isValid());
}
