// Adding and removing a pad's gesture inputs within the PLUGIN's budgets of gesture notes and controllers, their
// note layers and the gesture blocks' drag texts. Edits run on the processor's own map as one named edit; one undo
// restores the map, and a refused edit leaves the map and the undo history as they were.

#include "InstrumentTestSupport.h"

#include <model/GestureInputEdits.h>
#include <model/GestureInputs.h>

using namespace instrument_test;
using namespace PlaygroundModel;

namespace
{
    constexpr int padId = 1;

    struct GestureInputEditsTest : public ::testing::Test
    {
        void SetUp() override
        {
            TAVO_REQUIRE_PRIVATE_NETWORK();
            processor = std::make_unique<PluginProcessor>();
        }

        /** Our PLUGIN with the instrument's one pad (its touch removed when `bare`) and the other children */
        juce::ValueTree add (bool bare, std::vector<juce::ValueTree> children = {})
        {
            auto group = makeInstrument ("inst_1", {}, { { padId, 40, { 60 } } });

            // The gesture note is a property of the TOUCH, so a bare pad also gives its 40 back to
            // the free numbers.
            if (bare)
                findPad (group, padId).removeChild (findPad (group, padId).getChildWithName (ids::TOUCH), nullptr);

            children.push_back (group);
            addPlugin (*processor, children);
            // Building the plugin must not count as an edit: the tests use canUndo to tell whether
            // the edit under test left a step behind.
            undo().clearUndoHistory();
            return pad();
        }

        // Looks the pad up again on each call, so a test reads the plugin's current tree and not a
        // handle kept from before an edit or undo.
        juce::ValueTree pad()    { return findPad (processor->getOwnPlugin(), padId); }

        // Runs the change inside one named session edit and returns whether it was accepted. The
        // result leaves the lambda by reference, which relies on performSessionEdit having run it
        // before it returns.
        bool setInput (int kind, bool enabled, const std::vector<int>& layerNotes = { 60 })
        {
            bool result = false;
            processor->performSessionEdit ("Gesture input", [&]
            {
                result = setGestureInputEnabled (pad(), processor->getOwnPlugin(), kind, enabled, layerNotes, &undo());
            });
            return result;
        }

        /** A copy to compare with isEquivalentTo: an undone property removal puts the property back last */
        juce::ValueTree map() const          { return processor->getMap().createCopy(); }
        juce::UndoManager& undo()            { return processor->getUndoManager(); }

        /** Pads directly under the PLUGIN taking gesture notes from 0 up (all but the instrument pad's 40), the first
            `controllers` of them holding a ccx each */
        static std::vector<juce::ValueTree> padsUsing (int notes, int controllers)
        {
            std::vector<juce::ValueTree> pads;

            for (int i = 0; i < notes; ++i)
            {
                // Ids from 1000 up stay clear of the instrument pad's 1. From i = 40 on the note
                // is one higher, so 127 pads take 0 to 39 and 41 to 127, and together with the
                // instrument pad's 40 they use up all 128.
                auto filler = makePad ({ 1000 + i, i < 40 ? i : i + 1, {} });

                // Controllers count from 1, not 0, so 119 such pads take exactly 1 to 119.
                if (i < controllers)
                    filler.getChildWithName (ids::TOUCH).setProperty (ids::ccx, i + 1, nullptr);

                pads.push_back (filler);
            }

            return pads;
        }

        // Declared before the processor, so it is built first and destroyed last.
        ProcessorWorld world;
        std::unique_ptr<PluginProcessor> processor;
    };
}

TEST_F (GestureInputEditsTest, shakeLeftOnABarePadBuildsTheTouchItsControllerAndTheShakeAndOneUndoTakesThemAway)
{
    // The fillers take notes 0 to 2 and controllers 1 and 2, so the lowest free number is 3 for
    // both.
    add (true, padsUsing (3, 2));
    const auto before = map();

    // A shake lives under the TOUCH, which this pad lacks, so one call has to make the touch, give
    // it a controller and add the shake. The layer notes go to the new touch and to the shake
    // alike.
    ASSERT_TRUE (setInput (shakeLeftInput, true, { 61, 62 }));

    const auto touch = pad().getChildWithName (ids::TOUCH);
    EXPECT_EQ ((int) touch[ids::note], 3) << "the lowest free gesture note";
    EXPECT_EQ ((int) touch[ids::ccx], 3) << "the lowest free controller";
    EXPECT_FALSE (touch.hasProperty (ids::ccy));
    EXPECT_EQ (getInputNotes (pad(), touchInput), (std::vector<int> { 61, 62 }));

    const auto shake = touch.getChildWithName (ids::SHAKE_X);
    EXPECT_EQ ((int) shake[ids::threshold], 4);
    // Shake Left is the DOWN branch of SHAKE_X and Shake Right its UP branch, so adding the one
    // must not make the other appear.
    const auto down = shake.getChildWithName (ids::DOWN);
    ASSERT_TRUE (down.isValid());
    EXPECT_FALSE (down.hasProperty (ids::note)) << "a shake has no gesture note of its own";
    EXPECT_TRUE (down.hasProperty (ids::pipelineId));
    EXPECT_NE (down[ids::pipelineId], touch[ids::pipelineId]);
    EXPECT_EQ (getInputNotes (pad(), shakeLeftInput), (std::vector<int> { 61, 62 }));
    EXPECT_TRUE (hasGestureInput (pad(), shakeLeftInput));
    EXPECT_FALSE (hasGestureInput (pad(), shakeRightInput));

    EXPECT_EQ (undo().getNumActionsInCurrentTransaction(), 0) << "the edit closed its transaction";
    ASSERT_TRUE (undo().undo());
    EXPECT_TRUE (map().isEquivalentTo (before));
    EXPECT_FALSE (undo().canUndo()) << "one undo step";
}

TEST_F (GestureInputEditsTest, shakesShareTheirAxisAndGoBeforeTheQuantizer)
{
    add (false);
    auto touch = pad().getChildWithName (ids::TOUCH);
    // The QUANTIZER is there before the shakes, so a shake that was simply appended would end up
    // behind it and fail the order checks below.
    touch.appendChild (juce::ValueTree (ids::QUANTIZER), nullptr);
    undo().clearUndoHistory();

    ASSERT_TRUE (setInput (shakeLeftInput, true));
    ASSERT_TRUE (setInput (shakeRightInput, true));
    ASSERT_TRUE (setInput (shakeUpInput, true));

    touch = pad().getChildWithName (ids::TOUCH);
    EXPECT_EQ ((int) touch[ids::note], 40) << "the touch keeps its gesture note";
    // No other pad holds a controller here: Shake Left takes 1 for the x axis, Shake Right shares
    // it, and Shake Up takes 2 for the y axis.
    EXPECT_EQ ((int) touch[ids::ccx], 1);
    EXPECT_EQ ((int) touch[ids::ccy], 2);
    const auto shakeX = touch.getChildWithName (ids::SHAKE_X);
    EXPECT_EQ (shakeX.getNumChildren(), 2) << "Shake Right reuses the SHAKE_X of Shake Left";
    EXPECT_LT (touch.indexOf (shakeX), indexOfQuantizer (touch));
    EXPECT_LT (touch.indexOf (touch.getChildWithName (ids::SHAKE_Y)), indexOfQuantizer (touch));

    // Removing one branch keeps the shared node and axis; removing the last one takes both away
    const auto withAllThree = map();
    ASSERT_TRUE (setInput (shakeLeftInput, false));
    touch = pad().getChildWithName (ids::TOUCH);
    EXPECT_TRUE (touch.getChildWithName (ids::SHAKE_X).isValid());
    EXPECT_EQ ((int) touch[ids::ccx], 1);

    ASSERT_TRUE (setInput (shakeRightInput, false));
    EXPECT_FALSE (touch.getChildWithName (ids::SHAKE_X).isValid());
    EXPECT_FALSE (touch.hasProperty (ids::ccx));
    EXPECT_EQ ((int) touch[ids::ccy], 2) << "the other axis still drives Shake Up";

    // Each removal was an edit of its own, so it takes two undos to get back to the map with all
    // three shakes.
    ASSERT_TRUE (undo().undo());
    ASSERT_TRUE (undo().undo());
    EXPECT_TRUE (map().isEquivalentTo (withAllThree));
}

TEST_F (GestureInputEditsTest, anAxisThatStillDrivesSomethingKeepsItsController)
{
    add (false);
    ASSERT_TRUE (setInput (shakeLeftInput, true));
    auto touch = pad().getChildWithName (ids::TOUCH);
    // From here on the x axis has a second user. Without this node, removing the shake would free
    // the controller, as in the test above.
    touch.appendChild (juce::ValueTree (ids::SLIDE_SCALE_X), nullptr);

    ASSERT_TRUE (setInput (shakeLeftInput, false));
    EXPECT_EQ ((int) touch[ids::ccx], 1);
}

TEST_F (GestureInputEditsTest, edgesAndTheTouchComeAndGoWithTheirOwnNotesAndTellTheirState)
{
    add (false);
    ASSERT_TRUE (setInput (leftEdgeInput, true, { 70 }));
    const auto left = pad().getChildWithName (ids::LEFT);
    // The instrument pad's 40 is the one gesture note in use, so the edge gets the lowest number,
    // 0.
    EXPECT_EQ ((int) left[ids::note], 0);
    EXPECT_EQ (getInputNotes (pad(), leftEdgeInput), std::vector<int> { 70 });
    EXPECT_EQ ((int) left.getChild (0)[ids::velocity], 100);
    EXPECT_TRUE (isEdgeGestureActive (pad(), leftEdgeInput));
    EXPECT_FALSE (isEdgeGestureActive (pad(), rightEdgeInput));
    EXPECT_FALSE (isExclusiveEdge (pad(), leftEdgeInput));

    pad().getChildWithName (ids::LEFT).setProperty (ids::exclusive, true, nullptr);
    EXPECT_TRUE (isExclusiveEdge (pad(), leftEdgeInput));

    // Asking for an input that already exists counts as success; false is kept for a refused edit.
    EXPECT_TRUE (setInput (leftEdgeInput, true)) << "nothing to do: already there";
    ASSERT_TRUE (setInput (shakeDownInput, true));
    ASSERT_TRUE (setInput (touchInput, false));
    EXPECT_FALSE (hasGestureInput (pad(), shakeDownInput)) << "the touch takes its shakes with it";
    EXPECT_FALSE (isEdgeGestureActive (pad(), leftEdgeInput)) << "an edge without the touch is not active";
}

TEST_F (GestureInputEditsTest, withEveryGestureNoteTakenEdgesAreRefusedButAShakeOnTheTouchIsNot)
{
    // The notes run out while the controllers stay free. An edge needs a gesture note of its own;
    // a shake on an existing touch needs just a controller, so it still fits.
    add (false, padsUsing (127, 0));
    const auto before = map();

    const auto text = describeGestureAvailability (pad(), processor->getOwnPlugin(), topEdgeInput);
    EXPECT_EQ (text, "No gesture note left: all 128 of this plugin's are taken");
    EXPECT_EQ (text, noGestureNoteLeftMessage());
    EXPECT_FALSE (setInput (topEdgeInput, true));
    EXPECT_TRUE (map().isEquivalentTo (before));
    // A refused edit must not leave an empty step that the user would have to undo.
    EXPECT_FALSE (undo().canUndo());

    EXPECT_EQ (describeGestureAvailability (pad(), processor->getOwnPlugin(), shakeUpInput), "");
    EXPECT_TRUE (setInput (shakeUpInput, true));
    EXPECT_EQ (describeGestureAvailability (pad(), processor->getOwnPlugin(), shakeUpInput), "") << "it exists";
}

TEST_F (GestureInputEditsTest, withEveryControllerTakenAShakeIsRefusedAndLeavesNoTouchBehind)
{
    // The fillers use 119 notes and all 119 controllers. Nine gesture notes remain, as the bare
    // pad holds none, so the missing TOUCH could have been made; the refusal comes from the
    // controllers alone and has to come before any node is added.
    add (true, padsUsing (119, 119));
    const auto before = map();

    EXPECT_EQ (describeGestureAvailability (pad(), processor->getOwnPlugin(), shakeRightInput),
               "No controller left: all 119 of this plugin's are taken");
    EXPECT_FALSE (setInput (shakeRightInput, true));
    EXPECT_TRUE (map().isEquivalentTo (before)) << "no TOUCH was made for the refused shake";
    EXPECT_FALSE (undo().canUndo());

    // A touch that holds its axis already needs no further controller
    ASSERT_TRUE (setInput (touchInput, true));
    // One of the fillers holds 7 as well. What matters is that this touch has a ccx at all: no
    // free number is needed then, and the 7 must stay.
    pad().getChildWithName (ids::TOUCH).setProperty (ids::ccx, 7, nullptr);
    EXPECT_EQ (describeGestureAvailability (pad(), processor->getOwnPlugin(), shakeRightInput), "");
    EXPECT_TRUE (setInput (shakeRightInput, true));
    EXPECT_EQ ((int) pad().getChildWithName (ids::TOUCH)[ids::ccx], 7);
}

TEST_F (GestureInputEditsTest, anInvalidPadOrKindIsRefusedWithoutAChange)
{
    add (false);
    const auto before = map();
    juce::ValueTree nothing;

    // Called directly, because setInput would pass in the valid pad.
    EXPECT_FALSE (setGestureInputEnabled (nothing, processor->getOwnPlugin(), leftEdgeInput, true, {}, &undo()));

    // Kinds run from 0 to 8, so these are the nearest values outside either end. They count as
    // absent even though the pad has a touch.
    for (auto kind : { -1, 9 })
    {
        EXPECT_FALSE (setInput (kind, true));
        EXPECT_FALSE (hasGestureInput (pad(), kind));
        EXPECT_EQ (gestureInputName (kind), "");
    }

    EXPECT_TRUE (map().isEquivalentTo (before));
    EXPECT_FALSE (undo().canUndo());
}

TEST (GestureInputNames, nameEveryKind)
{
    // A name's place in this list is the number of its kind: 0 is the touch, 1 to 4 are the edges
    // and 5 to 8 the shakes.
    const juce::StringArray names { "Touch", "Left Edge", "Right Edge", "Top Edge", "Bottom Edge",
                                    "Shake Left", "Shake Right", "Shake Up", "Shake Down" };

    for (int kind = 0; kind < names.size(); ++kind)
        EXPECT_EQ (gestureInputName (kind), names[kind]);
}

namespace
{
    // Builds a pad whose touch has the given (layer, note) pairs as children, in that order. A
    // negative layer leaves the property off, which gives a NOTE without a layer.
    juce::ValueTree padWithTouchNotes (std::initializer_list<std::pair<int, int>> layeredNotes)
    {
        auto touch = node (ids::TOUCH, { { ids::note, 5 } });

        for (const auto& [layer, note] : layeredNotes)
        {
            auto noteNode = makeNoteNode (note);

            if (layer >= 0)
                noteNode.setProperty (KitPadIds::layer, layer, nullptr);

            touch.appendChild (noteNode, nullptr);
        }

        auto pad = node (ids::PAD);
        pad.appendChild (touch, nullptr);
        return pad;
    }
}

TEST (GestureNoteLayers, aSecondLayerTakesTheLowestFreeLayerInItsPlace)
{
    struct Case
    {
        std::initializer_list<std::pair<int, int>> before;   // (layer or -1, note)
        std::vector<std::pair<int, int>> after;             // (layer, note) in child order
    };

    // In the first case layer 0 is free, so 70 takes it and goes in front of layer 1. In the third
    // the NOTE without a layer first has 0 written to it, and 70 gets 1. In the last both layers
    // are taken and nothing is added.
    const Case cases[] {
        { { { 1, 60 } },           { { 0, 70 }, { 1, 60 } } },
        { { { 0, 60 } },           { { 0, 60 }, { 1, 70 } } },
        { { { -1, 60 } },          { { 0, 60 }, { 1, 70 } } },
        { {},                      { { 0, 70 } } },
        { { { 0, 60 }, { 1, 61 } }, { { 0, 60 }, { 1, 61 } } },
    };

    for (const auto& c : cases)
    {
        auto pad = padWithTouchNotes (c.before);
        juce::UndoManager undo;
        const auto before = pad.createCopy();
        addNoteLayer (pad, touchInput, 70, &undo);

        std::vector<std::pair<int, int>> after;

        // A NOTE without the property reads as -1, which no expected list holds, so this also
        // checks that layers were written to the notes that lacked one.
        for (const auto& child : pad.getChildWithName (ids::TOUCH))
            after.emplace_back ((int) child.getProperty (KitPadIds::layer, -1), (int) child[ids::note]);

        EXPECT_EQ (after, c.after);

        // Takes back the whole addition, including a layer written to an older NOTE, because no
        // new transaction was begun in between.
        undo.undoCurrentTransactionOnly();
        EXPECT_TRUE (pad.isEquivalentTo (before));
    }
}

TEST (GestureNoteLayers, notesAreSetAndRemovedByTheirPlaceInLayerOrder)
{
    auto pad = padWithTouchNotes ({ { 1, 60 }, { 0, 61 } });

    // The index is a place in layer order, not in child order: place 0 is the second child, whose
    // 61 becomes 65.
    setGestureNote (pad, touchInput, 0, 65, nullptr);
    EXPECT_EQ (getInputNotes (pad, touchInput), (std::vector<int> { 65, 60 }));

    // Two notes give the places 0 and 1, so these lie just outside either end, and neither call
    // may change anything.
    for (auto outOfRange : { -1, 2 })
    {
        setGestureNote (pad, touchInput, outOfRange, 1, nullptr);
        removeNoteLayer (pad, touchInput, outOfRange, nullptr);
    }

    EXPECT_EQ (getInputNotes (pad, touchInput), (std::vector<int> { 65, 60 }));

    removeNoteLayer (pad, touchInput, 0, nullptr);
    // The note that remains keeps its layer 1; it does not move down to the freed 0.
    EXPECT_EQ (getInputNoteLayers (pad, touchInput), (std::vector<std::pair<int, int>> { { 1, 60 } }));

    auto unlayered = padWithTouchNotes ({ { -1, 60 }, { -1, 61 } });
    removeNoteLayer (unlayered, touchInput, 1, nullptr);
    EXPECT_EQ (getInputNoteLayers (unlayered, touchInput), (std::vector<std::pair<int, int>> { { 0, 60 } }))
        << "the layers were written before the removal";
}

TEST (GestureBlockDrags, readTheKindsOfABlockAndTellTheAxesBlock)
{
    // Parts are read as leading integers: x and the empty part between two commas give 0, +5 gives
    // 5 and 7z gives 7. Numbers outside 0 to 8 are dropped, so 9 and -1 vanish, and so does the
    // number too long for an int. A description with another beginning, or one that is no text,
    // gives no kinds.
    const std::vector<std::pair<juce::var, std::vector<int>>> cases {
        { "gesture-block:2,9,x,-1",   { 2, 0 } },
        { "gesture-block:1,3",        { 1, 3 } },
        { "gesture-block: 8, +5,,7z", { 8, 5, 0, 7 } },
        { "gesture-block:99999999999999999999,4", { 4 } },
        { "gesture-block-axes",       {} },
        { "gesture:1",                {} },
        { juce::var (5),              {} },
        { juce::var(),                {} },
    };

    for (const auto& [description, kinds] : cases)
        EXPECT_EQ (parseGestureBlockDrag (description), kinds) << description.toString();

    // The axes block is known by how its text begins, so what follows may vary. Both drags start
    // with "gesture-block", so the comparison has to reach past that part.
    EXPECT_TRUE (isGestureBlockAxesDrag ("gesture-block-axes"));
    EXPECT_TRUE (isGestureBlockAxesDrag ("gesture-block-axes:x"));
    EXPECT_FALSE (isGestureBlockAxesDrag ("gesture-block:1"));
    EXPECT_FALSE (isGestureBlockAxesDrag (juce::var()));
}
