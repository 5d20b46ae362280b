/*
 * Checks what can be read from a pad's tree: where each kind of input sits, how its notes are
 * layered, when an axis is in use, how many gesture numbers a plugin has taken or an instrument
 * needs, and which voice group a sound note gets. Small trees are written as XML, and the larger
 * ones for the budget are built in loops. The functions work on plain trees, so no processor or
 * undo history takes part, and the tests share no state that changes.
 */
#include <gd_touchfield/TouchFieldIds.h>
#include <model/GestureInputs.h>

#include <gtest/gtest.h>

#include <set>

using namespace PlaygroundModel;

namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    juce::ValueTree gestureTree (const char* xml)
    {
        return juce::ValueTree::fromXml (xml);
    }

    void addPad (juce::ValueTree& group, const juce::Identifier& inputType, const juce::Identifier& property, int value)
    {
        juce::ValueTree pad (ids::PAD);
        juce::ValueTree input (inputType);
        input.setProperty (property, value, nullptr);
        pad.appendChild (input, nullptr);
        group.appendChild (pad, nullptr);
    }

    /** A PLUGIN whose pads use the given gesture notes and controllers, one input each. */
    juce::ValueTree pluginUsing (int firstNote, int lastNote, int firstController, int lastController)
    {
        juce::ValueTree plugin (ids::PLUGIN);
        juce::ValueTree group (ids::GROUP);
        plugin.appendChild (group, nullptr);

        // Both ends are included, and a last number below the first uses none: 0 to -1 gives a
        // plugin without gesture notes.
        for (int n = firstNote; n <= lastNote; ++n)
            addPad (group, ids::TOUCH, ids::note, n);

        // Controllers go on edges of separate pads, so a case can set its notes and its
        // controllers independently.
        for (int c = firstController; c <= lastController; ++c)
            addPad (group, ids::LEFT, ids::ccy, c);

        return plugin;
    }

    /** An instrument whose pads need the given gesture notes and controllers. */
    juce::ValueTree instrumentNeeding (int notes, int controllers)
    {
        juce::ValueTree group (ids::GROUP);

        // A pad carries a note and a controller as long as both are needed: 12 notes and 4
        // controllers give 12 pads, the first four with a ccx.
        for (int i = 0; i < juce::jmax (notes, controllers); ++i)
        {
            juce::ValueTree pad (ids::PAD);
            juce::ValueTree touch (ids::TOUCH);

            // These numbers may already be taken in the plugin. That is no obstacle, since the
            // budget compares how many are needed with how many are left.
            if (i < notes)
                touch.setProperty (ids::note, 60 + i, nullptr);

            if (i < controllers)
                touch.setProperty (ids::ccx, 20 + i, nullptr);

            pad.appendChild (touch, nullptr);
            group.appendChild (pad, nullptr);
        }

        return group;
    }

    // Every input plays a sound note of its own, so the note read back tells which branch a kind
    // led to.
    const char* const shakingPad = R"(<PAD widgetId="2">
        <TOUCH note="1"><NOTE note="10"/><SHAKE_X><DOWN><NOTE note="50"/></DOWN><UP><NOTE note="60"/></UP></SHAKE_X>
                        <SHAKE_Y><UP><NOTE note="70"/></UP><DOWN><NOTE note="80"/></DOWN></SHAKE_Y></TOUCH>
        <LEFT><NOTE note="20"/></LEFT><RIGHT><NOTE note="30"/></RIGHT><TOP><NOTE note="40"/></TOP><BOTTOM><NOTE note="45"/></BOTTOM>
      </PAD>)";
}

TEST (GestureInputs, eachKindHasItsPlaceInThePad)
{
    const auto pad = gestureTree (shakingPad);
    // Left is DOWN on the x axis, while up is UP on the y axis, hence 50 for kind 5 and 70 for
    // kind 7. Kinds outside 0 to 8, here 42 and -1, are read as the touch.
    const std::pair<int, int> soundNoteOfKind[] { { 0, 10 }, { 1, 20 }, { 2, 30 }, { 3, 40 }, { 4, 45 },
                                                  { 5, 50 }, { 6, 60 }, { 7, 70 }, { 8, 80 }, { 42, 10 }, { -1, 10 } };

    for (const auto& [kind, soundNote] : soundNoteOfKind)
        EXPECT_EQ (getInputNotes (pad, kind), (std::vector<int> { soundNote })) << "kind " << kind;
}

TEST (GestureInputs, aMissingStepGivesNoInput)
{
    const auto pad = gestureTree (R"(<PAD><TOUCH><SHAKE_X><DOWN/></SHAKE_X></TOUCH></PAD>)");
    // The DOWN node alone makes the input valid; it needs no NOTE inside.
    EXPECT_TRUE (getGestureInput (pad, shakeLeftInput).isValid());
    EXPECT_FALSE (getGestureInput (pad, shakeRightInput).isValid());
    EXPECT_FALSE (getGestureInput (pad, shakeUpInput).isValid());
    EXPECT_FALSE (getGestureInput (pad, leftEdgeInput).isValid());
    EXPECT_TRUE (getInputNotes (pad, leftEdgeInput).empty());
}

TEST (GestureInputs, notesWithoutALayerAreLayeredByTheirPlace)
{
    // Notes 1 and 4 have no layer and get 0 and 1; note 4 does not get 3 for its place among the
    // children. Notes of equal layer keep their child order, so 4 comes before 5, and the ACTION
    // is no note and is passed over.
    const auto pad = gestureTree (R"(<PAD><TOUCH>
        <NOTE note="1"/><NOTE note="2" layer="0"/><NOTE note="3" layer="5"/><NOTE note="4"/><NOTE note="5" layer="1"/><ACTION/>
      </TOUCH></PAD>)");

    // The first layer-less NOTE has layer 0 and stays ahead of the one with layer 0 that follows it
    EXPECT_EQ (getInputNoteLayers (pad, touchInput),
               (std::vector<std::pair<int, int>> { { 0, 1 }, { 0, 2 }, { 1, 4 }, { 1, 5 }, { 5, 3 } }));

    const auto input = getGestureInput (pad, touchInput);
    EXPECT_EQ (getNoteLayer (input, gestureTree ("<NOTE/>")), 0) << "a NOTE of another input";
    EXPECT_EQ (getNoteNodes (input).size(), 5u);
}

TEST (GestureInputs, anAxisIsMappedByItsSwitchOrWhatDrivesIt)
{
    struct Case { const char* input; const char* axis; bool includeSwitch; bool expected; };

    // The axisX or axisY switch counts when includeSwitch is set. Without it something has to use
    // the axis: a shake, a CCY node, a slide scale, or a SEND in the input's own ACTION. A SEND in
    // the ACTION of a NOTE does not count.
    const Case cases[] {
        { R"(<TOUCH axisX="1"/>)", "ccx", true, true },
        { R"(<TOUCH axisX="1"/>)", "ccx", false, false },
        { R"(<TOUCH axisX="1"/>)", "ccy", true, false },
        { R"(<TOUCH axisY="1"/>)", "ccy", true, true },
        { R"(<TOUCH><SHAKE_X/></TOUCH>)", "ccx", false, true },
        { R"(<TOUCH><SHAKE_X/></TOUCH>)", "ccy", false, false },
        { R"(<TOUCH><CCY/></TOUCH>)", "ccy", false, true },
        { R"(<TOUCH><SLIDE_SCALE_Y/></TOUCH>)", "ccy", false, true },
        { R"(<TOUCH><SLIDE_SCALE_X/></TOUCH>)", "ccx", false, true },
        { R"(<TOUCH><ACTION><SEND on="ccx"/></ACTION></TOUCH>)", "ccy", false, false },
        { R"(<TOUCH><ACTION><SEND on="ccx"/></ACTION></TOUCH>)", "ccx", false, true },
        { R"(<TOUCH><NOTE><ACTION><SEND on="ccx"/></ACTION></NOTE></TOUCH>)", "ccx", false, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isAxisMapped (gestureTree (c.input), juce::Identifier (c.axis), c.includeSwitch), c.expected)
            << c.input << " " << c.axis;

    EXPECT_EQ (getAxisId (ids::ccx).toString(), "axisX");
    EXPECT_EQ (getAxisId (ids::ccy).toString(), "axisY");
    // Whatever is not ccx is taken as the y axis.
    EXPECT_EQ (getAxisId ("other").toString(), "axisY");
}

TEST (GestureInputs, onlyNumbersInsideTheBudgetCountAsUsed)
{
    // Notes count from 0 to 127 and controllers from 1 to 119, and a number used twice counts
    // once. That leaves notes 127 and 0 and controllers 119 and 1. The SHAKE is not one of a pad's
    // inputs, so its note 5 is left out.
    const auto plugin = gestureTree (R"(<PLUGIN><GROUP>
        <PAD><TOUCH note="-1" ccx="0"/><LEFT note="128" ccy="120"/><RIGHT note="127" ccx="119"/><TOP note="0" ccy="1"/></PAD>
        <PAD><BOTTOM note="0" ccx="1"/><SHAKE note="5"/></PAD></GROUP></PLUGIN>)");

    const auto used = countUsedGestureNumbers (plugin);
    EXPECT_EQ (used.notes, 2);
    EXPECT_EQ (used.controllers, 2);

    const auto full = countUsedGestureNumbers (pluginUsing (0, 127, 1, 119));
    EXPECT_EQ (full.notes, 128);
    EXPECT_EQ (full.controllers, 119);
}

TEST (GestureInputs, anInstrumentNeedsANumberForEachNoteAndAxisOfItsInputs)
{
    // The notes are those of TOUCH and LEFT, the controllers the touch's two and the one on TOP. A
    // SHAKE_X directly under the pad and a TOUCH inside a PIPELINE add nothing.
    const auto group = gestureTree (R"(<GROUP>
        <PAD><TOUCH note="1" ccx="1" ccy="2"/><LEFT note="2"/><SHAKE_X note="3" ccx="4"/></PAD>
        <PAD><TOP ccy="5"/></PAD><PIPELINE><TOUCH note="9"/></PIPELINE></GROUP>)");

    const auto needs = countGestureNeeds (group);
    EXPECT_EQ (needs.notes, 2);
    EXPECT_EQ (needs.controllers, 3);
}

TEST (GestureInputs, theBudgetRefusesWhatDoesNotFitAndNamesOnlyWhatIsShort)
{
    struct Case
    {
        juce::ValueTree plugin;
        int notesNeeded, controllersNeeded;
        bool fits;
        const char* refusal;
    };

    // Notes 0 to 124 are 125 of 128, which leaves 3, and controllers 1 to 119 leave none. Needing
    // exactly what is left still fits, one more does not, and the last case fills an empty plugin
    // to the brim.
    const Case cases[] {
        { pluginUsing (0, 124, 1, 119), 3, 0, true, "" },
        { pluginUsing (0, 124, 1, 119), 4, 0, false, "Can't add Snares: it needs 4 gesture notes (3 left) in this plugin" },
        { pluginUsing (0, 124, 1, 119), 3, 1, false, "Can't add Snares: it needs 1 controllers (0 left) in this plugin" },
        { pluginUsing (0, 124, 1, 119), 12, 4, false,
          "Can't add Snares: it needs 12 gesture notes (3 left) and 4 controllers (0 left) in this plugin" },
        { pluginUsing (0, 127, 1, 0), 1, 0, false, "Can't add Snares: it needs 1 gesture notes (0 left) in this plugin" },
        { pluginUsing (0, -1, 1, 0), 128, 119, true, "" },
    };

    for (const auto& c : cases)
    {
        const auto group = instrumentNeeding (c.notesNeeded, c.controllersNeeded);
        EXPECT_EQ (fitsGestureBudget (c.plugin, group), c.fits) << c.refusal;

        if (! c.fits)
            EXPECT_EQ (describeGestureShortage ("Snares", c.plugin, group), c.refusal);
    }
}

TEST (GestureInputs, voiceGroupsComeFromTheFirstPadInputAndLayerThatPlaysANote)
{
    const auto group = gestureTree (R"(<GROUP>
        <PAD widgetId="3" zOrder="9"><TOUCH><NOTE note="60"/><NOTE note="61" layer="9"/><NOTE note="62" layer="-4"/></TOUCH>
             <TOP><NOTE note="63" layer="2"/></TOP><TOUCH><NOTE note="99"/></TOUCH></PAD>
        <PAD widgetId="1" zOrder="0"><TOUCH><NOTE note="60"/><SHAKE_Y><DOWN><NOTE note="64" layer="1"/></DOWN></SHAKE_Y></TOUCH></PAD>
        <PAD><LEFT><NOTE/></LEFT></PAD>
      </GROUP>)");

    // A group is 65 + layer + 8 * input + 64 * widgetId, where input is 0 for the touch, 1 for an
    // edge and 2 for a shake. Note 63 gives 65 + 2 + 8 + 192 = 267. Keeping the layer within 0 to
    // 7 stops it from running into the next input's numbers. Note 99 is missing because a pad's
    // second TOUCH is not read.
    const std::map<int, int> expected {
        { 60, 65 + 0 + 0 + 64 * 3 },    // the first pad in child order decides, whatever the stacking
        { 61, 65 + 7 + 0 + 64 * 3 },    // a layer of 9 counts as 7
        { 62, 65 + 0 + 0 + 64 * 3 },    // a negative layer as 0
        { 63, 65 + 2 + 8 + 64 * 3 },    // an edge
        { 64, 65 + 1 + 16 + 64 * 1 },   // a shake
        { 0, 65 + 0 + 8 },              // no widgetId, no note: 0 and 0
    };

    EXPECT_EQ (makeNoteVoiceGroups (group), expected);
}

TEST (GestureInputs, padsWhoseWidgetIdsLieHighInTheIntRangeKeepVoiceGroupsOfTheirOwn)
{
    // 64 groups to a pad: from a 64th of the int range on, the product no longer fits an int
    const auto group = gestureTree (R"(<GROUP>
        <PAD widgetId="2147483647"><TOUCH><NOTE note="60"/><NOTE note="61" layer="1"/></TOUCH></PAD>
        <PAD widgetId="40000000"><TOUCH><NOTE note="62"/></TOUCH></PAD>
        <PAD widgetId="-2147483648"><TOUCH><NOTE note="63"/></TOUCH></PAD>
        <PAD widgetId="1"><TOUCH><NOTE note="64"/></TOUCH></PAD>
      </GROUP>)");

    // The id 40000000 is already too high: times 64 it is 2560000000, above the largest int,
    // 2147483647.
    const auto groups = makeNoteVoiceGroups (group);
    ASSERT_EQ (groups.size(), (size_t) 5);

    for (const auto& [note, voiceGroup] : groups)
        EXPECT_NE (voiceGroup, 0) << note;

    EXPECT_NE (groups.at (60), groups.at (61)) << "two layers of one pad";
    // Low ids must keep the plain formula, here with widgetId 1, the touch and layer 0.
    EXPECT_EQ (groups.at (64), 65 + 64);

    // A set drops equal values, so a size of 4 shows that no two pads ended up in the same group.
    std::set<int> pads { groups.at (60), groups.at (62), groups.at (63), groups.at (64) };
    EXPECT_EQ (pads.size(), (size_t) 4) << "one group for each pad";
}
