// The pad commands on our PLUGIN: where a new pad or a copy goes and which numbers it takes, its colour, the
// sounds of its own that it gets from the kit and its quantizers, restacking, the instrument that goes with its
// last pad, and refusals that change neither the map nor the undo history.

#include "InstrumentTestSupport.h"

#include <core/MapLookups.h>
#include <core/Macros.h>
#include <gd_touchfield/LeadingInteger.h>
#include <model/InstrumentColours.h>
#include <model/KitSounds.h>
#include <model/PadOrder.h>
#include <model/SoundCuts.h>

#include <limits>
#include <map>

using namespace instrument_test;

namespace
{
    struct PadCommandsTest : public ::testing::Test
    {
        void SetUp() override
        {
            TAVO_REQUIRE_PRIVATE_NETWORK();
            processor = std::make_unique<PluginProcessor>();
            // Collects the texts meant for the user, so tests can check both that a refusal speaks
            // and that it speaks once. A test that replaces the processor gets one without this
            // callback.
            processor->onUserMessage = [this] (const juce::String& text) { messages.add (text); };
        }

        juce::ValueTree add (const std::vector<juce::ValueTree>& children)
        {
            auto plugin = addPlugin (*processor, children);
            // Setting up the map is not part of the history under test: after this, the undo
            // descriptions start with the command that the test runs.
            undo().clearUndoHistory();
            return plugin;
        }

        /** 128 pads directly under the PLUGIN holding every gesture note */
        static std::vector<juce::ValueTree> everyGestureNote()
        {
            // Widget ids run from 1000 to 1127, clear of the small ids the tests use, and gesture
            // notes from 0 to 127, so none is left for a new pad.
            std::vector<juce::ValueTree> pads;

            for (int note = 0; note < 128; ++note)
                pads.push_back (makePad ({ 1000 + note, note, {} }));

            return pads;
        }

        static juce::Point<float> cornerOf (const juce::ValueTree& pad)
        {
            return { (float) pad[ids::x], (float) pad[ids::y] };
        }

        // Asks the current processor each time, because some tests replace it between cases and a
        // stored reference would then dangle.
        juce::UndoManager& undo()    { return processor->getUndoManager(); }

        ProcessorWorld world;
        std::unique_ptr<PluginProcessor> processor;
        juce::StringArray messages;
    };

    // Lists (soundId, minNote, maxNote) in the kit's child order, so a comparison also checks
    // where a copied sound was inserted.
    std::vector<std::tuple<int, int, int>> soundsOf (const juce::ValueTree& plugin, const juce::String& instrumentId)
    {
        std::vector<std::tuple<int, int, int>> sounds;

        for (const auto& sound : findSoundSource (plugin, instrumentId).getChildWithName (SoundIds::KIT))
            sounds.emplace_back ((int) sound[SoundIds::soundId], (int) sound[SoundIds::minNote], (int) sound[SoundIds::maxNote]);

        return sounds;
    }

    /** The sound notes of a pad's NOTEs, in the order of its inputs' layers */
    std::vector<int> soundNotesOf (const juce::ValueTree& pad)
    {
        std::vector<int> notes;

        // Other children of the TOUCH, such as its QUANTIZER, are passed over.
        for (const auto& noteNode : pad.getChildWithName (ids::TOUCH))
            if (noteNode.hasType (ids::NOTE))
                notes.push_back ((int) noteNode[ids::note]);

        return notes;
    }

    /** The grid of the QUANTIZER of the pad's TOUCH; -99 when it has none */
    int touchGridOf (const juce::ValueTree& pad)
    {
        // A missing TOUCH or QUANTIZER gives an invalid tree, whose getProperty returns the
        // default, so the absence shows as -99 instead of being mistaken for a grid.
        return (int) pad.getChildWithName (ids::TOUCH).getChildWithName (ids::QUANTIZER).getProperty (ids::grid, -99);
    }

    void expectNear (juce::Point<float> actual, juce::Point<float> expected)
    {
        // The corners come from float sums such as 0.35 + 0.15 + 0.03, which need not equal the
        // literal exactly.
        EXPECT_NEAR (actual.x, expected.x, 1.0e-5f);
        EXPECT_NEAR (actual.y, expected.y, 1.0e-5f);
    }
}

TEST_F (PadCommandsTest, aNewPadGoesRightOfTheRightMostPadOrWhereItIsAsked)
{
    struct Case
    {
        std::vector<PadSpec> pads;
        std::optional<juce::Point<float>> centre;
        juce::Point<float> corner;
    };

    // In the first case pad 2 reaches furthest right, to 0.35 + 0.15 = 0.5; a gap of 0.03 gives x
    // = 0.53, and y is taken from that pad. Without pads or a wish the corner is 0.4, 0.4. A
    // wished centre of 1.0 puts the corner half a width back, at 1.0 - 0.075 = 0.925, even though
    // the pad then reaches past 1.
    const std::vector<Case> cases {
        { { { 1, 1, { 60 }, 0.0f, 0.0f, 0.3f }, { 2, 2, { 60 }, 0.35f, 0.2f, 0.15f } }, {}, { 0.53f, 0.2f } },
        { {}, {}, { 0.4f, 0.4f } },
        { {}, juce::Point<float> (1.0f, 1.0f), { 0.925f, 0.925f } },
    };

    for (const auto& c : cases)
    {
        auto plugin = add ({ makeInstrument ("inst_1", {}, c.pads, { { LayoutIds::color, "ff112233" } }) });
        const auto widgetId = processor->addPad ("inst_1", c.centre, 64);
        const auto pad = findPad (plugin, widgetId);

        ASSERT_TRUE (pad.isValid());
        expectNear (cornerOf (pad), c.corner);
        EXPECT_EQ ((float) pad[ids::width], 0.15f);
        EXPECT_EQ (pad[ids::colour].toString(), "ff112233");
        // The new pad needs a strictly higher zOrder than its neighbours; an equal one would leave
        // the stacking to some other rule.
        for (const auto& other : PlaygroundModel::getPads (plugin.getChild (0)))
            EXPECT_TRUE (other == pad || (int) other[ids::zOrder] < (int) pad[ids::zOrder]) << "in front";

        const auto touch = pad.getChildWithName (ids::TOUCH);
        EXPECT_EQ ((int) touch[ids::note], 0) << "the lowest free gesture note";
        EXPECT_EQ ((int) touch.getChildWithName (ids::NOTE)[ids::note], 64);
        EXPECT_EQ ((int) touch.getChildWithName (ids::NOTE)[ids::velocity], 100);
        EXPECT_EQ (undo().getUndoDescriptions(), juce::StringArray ("Add pad"));

        // Empties the PLUGIN for the next case, whose add call then clears the history, so each
        // case sees a single "Add pad".
        plugin.removeAllChildren (nullptr);
    }
}

TEST_F (PadCommandsTest, aNewPadTakesAFreeWidgetIdWhenItsInstrumentsHighestIsTheLastInt)
{
    // A file's or a peer's widget id as the graph reads it: one beyond the int range is the last int
    const juce::var highest[] = { std::numeric_limits<int>::max(), "2147483647", "4294967297", 1.0e300 };

    // Reading these values by cutting them to 32 bits would go wrong: 4294967297 is 2^32 + 1 and
    // would come out as 1. Adding one to the last int would overflow, so the next id has to be
    // found some other way.
    for (const auto& id : highest)
    {
        SCOPED_TRACE (id.toString());
        auto instrument = makeInstrument ("inst_1", {}, { { 3, 1, {} }, { 4, 2, {} } });
        // Child 1 of the group is its second pad, so id 4 gives way to the extreme value while pad
        // 3 keeps its own.
        instrument.getChild (1).setProperty (ids::widgetId, id, nullptr);
        auto plugin = add ({ instrument });

        const auto widgetId = processor->addPad ("inst_1");
        // -1 is the answer of a refused command. The test rules out the taken ids without fixing
        // which free one is chosen.
        EXPECT_NE (widgetId, -1);
        EXPECT_NE (widgetId, 3);
        EXPECT_NE (widgetId, std::numeric_limits<int>::max());
        EXPECT_TRUE (findPad (plugin, widgetId).isValid());

        // A new processor starts the next case without this one's extreme id in its map.
        processor = std::make_unique<PluginProcessor>();
    }
}

TEST_F (PadCommandsTest, aNewPadGoesInFrontOfAPadWhoseStackingPlaceIsTheLastInt)
{
    // A file's or a peer's zOrder as the graph reads it: one beyond the int range is the last int, and a new pad
    // meets the frontmost there, never wrapping around behind every pad
    const juce::var frontmost[] = { std::numeric_limits<int>::max(), "2147483647", "4294967297", 1.0e300,
                                    (juce::int64) 1 << 40 };

    // The low 32 bits of 1 << 40 are all zero, so a plain cut to int would read the frontmost pad
    // as lying at 0 and put the new one far too low.
    for (const auto& zOrder : frontmost)
    {
        SCOPED_TRACE (zOrder.toString());
        auto instrument = makeInstrument ("inst_1", {}, { { 3, 1, {} }, { 4, 2, {} } });
        instrument.getChild (1).setProperty (ids::zOrder, zOrder, nullptr);
        auto plugin = add ({ instrument });

        const auto widgetId = processor->addPad ("inst_1");
        const auto pad = findPad (plugin, widgetId);
        ASSERT_TRUE (pad.isValid());
        // There is no room above the last int, so the new pad shares that place with pad 4 instead
        // of going one higher.
        EXPECT_EQ (gd_touchfield::readZOrder (pad), std::numeric_limits<int>::max());

        const auto pads = PlaygroundModel::getPads (plugin.getChild (0));
        ASSERT_EQ (pads.size(), 3u);
        // getPads lists from back to front. Two pads are level at the last int, so the test looks
        // at the back end of the list, where pad 3 must still be and where a wrapped zOrder would
        // have put the new pad.
        EXPECT_NE (pads.front(), pad) << "the new pad lies in front of the first";
        EXPECT_EQ (gd_touchfield::readWidgetId (pads.front()), 3);

        processor = std::make_unique<PluginProcessor>();
    }
}

TEST_F (PadCommandsTest, aNewPadTakesTheFirstFreeWidgetIdAfterItsInstrumentsHighest)
{
    auto plugin = add ({ makeInstrument ("inst_1", {}, { { 2, 1, {} }, { 5, 2, {} } }),
                         makeInstrument ("inst_2", {}, { { 6, 3, {} } }) });
    // The instrument's highest id is 5; the next, 6, belongs to a pad of the other instrument, so
    // the search goes on to 7.
    EXPECT_EQ (processor->nextFreeWidgetId (plugin.getChild (0)), 7);

    // Frees widget id 6 and hands the same number to a group, which must block it just as the pad
    // did.
    plugin.getChild (1).removeChild (plugin.getChild (1).getChildWithName (ids::PAD), nullptr);
    plugin.getChild (1).setProperty (ids::groupId, 6, nullptr);
    EXPECT_EQ (processor->nextFreeWidgetId (plugin.getChild (0)), 7) << "a group id is taken too";

    EXPECT_EQ (processor->addPad ("inst_1"), 7);
    // Gesture notes 1 and 2 are in use in the first instrument, and 0 lies below them.
    EXPECT_EQ ((int) findPad (plugin, 7).getChildWithName (ids::TOUCH)[ids::note], 0);
    EXPECT_EQ ((int) findPad (plugin, 7).getChildWithName (ids::TOUCH).getChild (0)[ids::note], 0)
        << "without a sound note the pad plays its gesture note";
}

TEST_F (PadCommandsTest, aCopyTakesTheLowestFreeNumbersAndGoesOneStepRightOfItsRow)
{
    // Three pads in one row at y = 0.3, 0.18 apart: a width of 0.15 plus a gap of 0.03. The copy
    // of pad 1 cannot go directly beside it, because pads 2 and 3 are there.
    auto plugin = add ({ makeInstrument ("inst_1", {}, { { 1, 36, { 60 }, 0.0f, 0.3f }, { 2, 37, { 60 }, 0.18f, 0.3f },
                                                          { 3, 38, { 60 }, 0.36f, 0.3f } }) });
    auto source = findPad (plugin, 1);
    // Takes controller number 1, so that the copy has to find another one for ccx and gets 2.
    source.getChildWithName (ids::TOUCH).setProperty (ids::ccx, 1, nullptr);

    const auto copyId = processor->duplicatePad (1);
    const auto copy = findPad (plugin, copyId);

    ASSERT_TRUE (copy.isValid());
    EXPECT_NE (copyId, 1);
    const auto touch = copy.getChildWithName (ids::TOUCH);
    EXPECT_EQ ((int) touch[ids::note], 0) << "the lowest free gesture note, not 37";
    EXPECT_EQ ((int) touch[ids::ccx], 2);
    // With a shared pipelineId, a SEND addressed to that pipeline could not tell the copy from its
    // original.
    EXPECT_NE (touch[ids::pipelineId], source.getChildWithName (ids::TOUCH)[ids::pipelineId]);
    // The row ends with pad 3, whose right edge is 0.36 + 0.15 = 0.51; the gap of 0.03 makes 0.54.
    expectNear (cornerOf (copy), { 0.54f, 0.3f });

    // Just in front of its original
    std::vector<int> order;

    for (const auto& pad : PlaygroundModel::getPads (plugin.getChild (0)))
        order.push_back ((int) pad[ids::widgetId]);

    EXPECT_EQ (order, std::vector<int> ({ 1, copyId, 2, 3 }));
    EXPECT_EQ (undo().getUndoDescriptions(), juce::StringArray ("Duplicate pad"));

    // One undo takes the copy and its restacking back
    undo().undo();
    EXPECT_FALSE (findPad (plugin, copyId).isValid());
    // Pad 2 lies in front of the copy, so it is a pad whose place the insertion may have moved; it
    // must be back at 0 after the same single undo.
    EXPECT_EQ ((int) findPad (plugin, 2)[ids::zOrder], 0);
}

TEST_F (PadCommandsTest, aCommandThatFindsNoGestureNoteIsRefusedAndChangesNothing)
{
    auto children = everyGestureNote();
    // Gesture note -1 leaves this pad without a number of its own; the 128 pads beside it already
    // hold the whole range.
    children.push_back (makeInstrument ("inst_1", {}, { { 1, -1, { 60 } } }));
    auto plugin = add (children);
    undo().beginNewTransaction ("Earlier edit");
    // Goes through the undo manager on purpose: it gives the history one known step, which a
    // refused command must neither bury nor replace.
    plugin.setProperty (ids::name, "mine", &undo());
    const auto mapBefore = processor->getMap().toXmlString();
    const auto historyBefore = undo().getUndoDescriptions();

    // The single pad of the instrument has a touch without a gesture note of its own to copy: give it one
    EXPECT_EQ (processor->addPad ("inst_1"), -1);
    // Written without the undo manager, so the history stays comparable. The map does change,
    // which is why a second snapshot is taken before duplicatePad.
    findPad (plugin, 1).getChildWithName (ids::TOUCH).setProperty (ids::note, 5, nullptr);
    const auto mapWithNote = processor->getMap().toXmlString();
    EXPECT_EQ (processor->duplicatePad (1), -1);

    EXPECT_EQ (messages, juce::StringArray ({ "Can't add a pad: all 128 gesture notes of this plugin are taken",
                                              "Can't duplicate the pad: all 128 gesture notes of this plugin are taken" }));
    EXPECT_EQ (mapWithNote, processor->getMap().toXmlString());
    // Confirms that the XML text does reveal a change as small as one note, so the equality above
    // means something.
    EXPECT_NE (mapBefore, mapWithNote);
    EXPECT_EQ (undo().getUndoDescriptions(), historyBefore);

    undo().undo();
    // Had a refused command opened a step of its own, this undo would have taken that back and
    // left the name in place.
    EXPECT_FALSE (plugin.hasProperty (ids::name)) << "the last step in the history is still the earlier edit";
}

TEST_F (PadCommandsTest, commandsOnPadsThatAreNotOursChangeNothing)
{
    // Pad 9 is a direct child of the PLUGIN, outside any instrument, whereas pad 1 has a group
    // around it.
    auto plugin = add ({ makePad ({ 9, 1, {} }), makeInstrument ("inst_1", {}, { { 1, 2, {} } }) });

    EXPECT_EQ (processor->addPad ("inst_404"), -1);
    EXPECT_EQ (processor->duplicatePad (404), -1);
    EXPECT_FALSE (processor->deletePad (404));
    EXPECT_FALSE (processor->movePad (404, 0));
    EXPECT_FALSE (processor->movePad (9, 0)) << "a pad directly under the PLUGIN has no instrument to restack in";
    EXPECT_FALSE (undo().canUndo());
    // Unknown ids are refused silently, unlike the lack of gesture notes, which the user is told
    // about.
    EXPECT_TRUE (messages.isEmpty());
}

TEST_F (PadCommandsTest, movingAPadClampsItsPlaceInItsInstrument)
{
    auto plugin = add ({ makeInstrument ("inst_1", {}, { { 1, 1, {} }, { 2, 2, {} }, { 3, 3, {} } }) });
    const auto group = plugin.getChild (0);
    int zOrder = 0;

    // Gives the pads the distinct places 0, 1 and 2, so the starting order is certain. The loop
    // copies the ValueTree handles, but the properties land in the shared nodes.
    for (auto pad : PlaygroundModel::getPads (group))
        pad.setProperty (ids::zOrder, zOrder++, nullptr);

    // Moves the pad and then reads the whole stacking from back to front, so a neighbour that lost
    // its place shows as well.
    const auto orderAfter = [&] (int widgetId, int target)
    {
        EXPECT_TRUE (processor->movePad (widgetId, target));
        std::vector<int> order;

        for (const auto& pad : PlaygroundModel::getPads (group))
            order.push_back ((int) pad[ids::widgetId]);

        return order;
    };

    // The target is an index in the stacking, and the moves build on one another. -3 is held at 0
    // and gives 3, 1, 2; 99 is held at 2 and gives 1, 2, 3; the plain index 1 then puts pad 1 in
    // the middle.
    EXPECT_EQ (orderAfter (3, -3), std::vector<int> ({ 3, 1, 2 })) << "to the back";
    EXPECT_EQ (orderAfter (3, 99), std::vector<int> ({ 1, 2, 3 })) << "to the front";
    EXPECT_EQ (orderAfter (1, 1), std::vector<int> ({ 2, 1, 3 }));
    EXPECT_EQ (undo().getUndoDescriptions(), juce::StringArray ({ "Move pad", "Move pad", "Move pad" }));
}

TEST_F (PadCommandsTest, deletingTheLastPadOfAnInstrumentRemovesTheInstrumentAndWhatPointsAtIt)
{
    const auto tone = sampler_test::makeSample (world.file ("tone.wav"), "-r 48000 -c 1 -b 16", "synth 0.1 sine 440");
    auto other = makeInstrument ("inst_2", {}, { { 5, 5, {} } });
    auto choke = node (ids::ACTION);
    // A SEND in another instrument that is addressed to inst_1: it has to go when inst_1 goes, or
    // it would point at nothing.
    choke.appendChild (node (ids::SEND, { { ids::destination, "sound-source:inst_1" }, { ids::message, "choke" } }), nullptr);
    // Child 0 of the group is pad 5 and child 0 of that pad is its TOUCH, the same node that the
    // checks below reach through findPad.
    other.getChild (0).getChild (0).appendChild (choke, nullptr);

    auto plugin = add ({ makeInstrument ("inst_1", kitOf ({ { 60, tone } }), { { 1, 1, { 60 } }, { 2, 2, { 60 } } }), other });
    // The engine appears some time after the map holds the instrument. Without this wait, its
    // absence after the delete would prove nothing.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor->findInstrumentEngine ("inst_1") != nullptr; }, engineWaitMs));

    undo().beginNewTransaction ("Delete pad");
    EXPECT_TRUE (processor->deletePad (1));
    EXPECT_EQ (plugin.getNumChildren(), 2) << "the instrument keeps its other pad";

    // Starting a new transaction here keeps the two deletions apart, so the one undo below brings
    // back the instrument with pad 2 and leaves pad 1 deleted.
    undo().beginNewTransaction ("Delete pad");
    EXPECT_TRUE (processor->deletePad (2));
    EXPECT_EQ (plugin.getNumChildren(), 1);
    EXPECT_FALSE (findPad (plugin, 5).getChild (0).getChildWithName (ids::ACTION).isValid()) << "the choke went with it";
    // Checked without running the message loop: the engine must be gone as soon as deletePad
    // returns, whereas its return after the undo is waited for.
    EXPECT_EQ (processor->findInstrumentEngine ("inst_1"), nullptr);

    undo().undo();
    EXPECT_EQ (plugin.getNumChildren(), 2);
    EXPECT_TRUE (findPad (plugin, 5).getChild (0).getChildWithName (ids::ACTION).isValid());
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor->findInstrumentEngine ("inst_1") != nullptr; }, engineWaitMs))
        << "an undone removal brings the engine back";
}

TEST_F (PadCommandsTest, aNewPadTakesTheColourOfItsInstrument)
{
    struct Case
    {
        std::vector<std::pair<juce::Identifier, juce::var>> soundSource;
        juce::String colour;
    };

    // The order of precedence: the sound source's own colour wins over its type, the type over the
    // colour worked out from the instrument's id. An own colour is written in lower case, so
    // "FF112233" becomes "ff112233".
    const std::vector<Case> cases {
        { { { LayoutIds::color, "FF112233" }, { ids::type, "kick" } }, "ff112233" },
        { { { ids::type, "kick" } }, "fffd004b" },
        { {}, PlaygroundModel::makeColourText (PlaygroundModel::colourForId ("inst_1")) },
    };

    for (const auto& c : cases)
    {
        // The instrument has no pads, so the colour cannot have been taken from a neighbouring
        // pad.
        auto instrument = makeInstrument ("inst_1", {}, {});

        for (const auto& [name, value] : c.soundSource)
            findSoundSource (instrument, "inst_1").setProperty (name, value, nullptr);

        auto plugin = add ({ instrument });
        EXPECT_EQ (findPad (plugin, processor->addPad ("inst_1"))[ids::colour].toString(), c.colour);
        plugin.removeAllChildren (nullptr);
    }
}

TEST_F (PadCommandsTest, aNewPadOnASoundThatIsPlayedAlreadyGetsACopyOfItAndQuantizers)
{
    auto plugin = add ({ makeInstrument ("inst_1", kitOfRanges ({ { 1, 60, 60 }, { 2, 61, 61 } }), { { 1, 36, { 60 } } }) });
    // Sets a grid on the PLUGIN that differs from the 16 found in the tests that set none, so the
    // 12 below must have come from here.
    plugin.setProperty (KitPadIds::quantizeGrid, 12, nullptr);
    const auto before = plugin.createXml()->toString();

    // Asks for note 60, which pad 1 already plays, so the command has to make a second sound
    // instead of letting the pads share one.
    const auto widgetId = processor->addPad ("inst_1", {}, 60);
    const auto pad = findPad (plugin, widgetId);

    ASSERT_TRUE (pad.isValid());
    // The copy takes id 3, the first free one, and note 61, just after the original. Sound 2 had
    // that note and moves up to 62; its id stays the same, so references by id still hold.
    EXPECT_EQ (soundsOf (plugin, "inst_1"), (std::vector<std::tuple<int, int, int>> { { 1, 60, 60 }, { 3, 61, 61 }, { 2, 62, 62 } }))
        << "the copy lies right after its original";
    EXPECT_EQ (soundNotesOf (pad), std::vector<int> { 61 });
    EXPECT_EQ (soundNotesOf (findPad (plugin, 1)), std::vector<int> { 60 });

    // The map holds the quantizers; whether the session can build them is the session's matter
    EXPECT_EQ (touchGridOf (pad), 12);
    // The pad that was there before gets a quantizer too, although the command was asked for a new
    // pad.
    EXPECT_EQ (touchGridOf (findPad (plugin, 1)), 12);
    EXPECT_EQ (undo().getUndoDescriptions(), juce::StringArray ("Add pad"));

    undo().undo();
    EXPECT_EQ (plugin.createXml()->toString(), before) << "one undo takes the pad, the sound and the quantizers back";
}

TEST_F (PadCommandsTest, aCopyPlaysSoundsOfItsOwnThatTheOriginalsMacrosDrive)
{
    // The source pad plays sound 1 twice and sound 2 once
    auto plugin = add ({ makeInstrument ("inst_1", kitOfRanges ({ { 1, 60, 60 }, { 2, 61, 61 } }), { { 1, 36, { 60, 60, 61 } } }) });
    auto soundSource = findSoundSource (plugin, "inst_1");
    // Macro 2 drives sound 1 and macro 3 drives sound 2, with different parameters and amounts, so
    // a mapping copied to the wrong sound would be noticed.
    setMacroMapping (soundSource, 2, { 1, "filterCutoff" }, 0.5f, nullptr);
    setMacroMapping (soundSource, 3, { 2, "gainDb" }, -0.25f, nullptr);
    undo().clearUndoHistory();
    // Taken after the mappings are set, so the undo has to restore the map with them in it.
    const auto before = plugin.createXml()->toString();

    const auto copy = findPad (plugin, processor->duplicatePad (1));

    ASSERT_TRUE (copy.isValid());
    // Copy 3 of sound 1 takes note 61 and pushes sound 2 from 61 to 62; copy 4 of sound 2 then
    // follows at 63. The pads' NOTEs have to move along, or pad 1 would now trigger the copy on
    // 61.
    EXPECT_EQ (soundsOf (plugin, "inst_1"),
               (std::vector<std::tuple<int, int, int>> { { 1, 60, 60 }, { 3, 61, 61 }, { 2, 62, 62 }, { 4, 63, 63 } }))
        << "one copy per sound, each right after its original";
    EXPECT_EQ (soundNotesOf (copy), (std::vector<int> { 61, 61, 63 })) << "both NOTEs of sound 1 play its one copy";
    EXPECT_EQ (soundNotesOf (findPad (plugin, 1)), (std::vector<int> { 60, 60, 62 })) << "the original follows the kit's new notes";

    EXPECT_EQ (getMacrosOfParameter (soundSource, { 3, "filterCutoff" }), std::vector<int> { 2 });
    // The copy's mapping is the last in the macro's list, behind the original's, and carries the
    // same amount.
    EXPECT_FLOAT_EQ (getMappingAmount (getMacroMappings (soundSource, 2).back()), 0.5f);
    EXPECT_EQ (getMacrosOfParameter (soundSource, { 4, "gainDb" }), std::vector<int> { 3 });
    // A copy inherits the mappings of its own original and none from the other sound of the pad.
    EXPECT_TRUE (getMacrosOfParameter (soundSource, { 4, "filterCutoff" }).empty());

    EXPECT_EQ (touchGridOf (copy), 16) << "the copy's inputs are quantized with the playground's grid";
    EXPECT_TRUE (messages.isEmpty());
    EXPECT_EQ (undo().getUndoDescriptions(), juce::StringArray ("Duplicate pad"));

    undo().undo();
    EXPECT_EQ (plugin.createXml()->toString(), before) << "one undo takes the copy, its sounds and mappings back";
}

TEST_F (PadCommandsTest, aCopyInAFullKitSharesTheSoundAndSaysSo)
{
    // Sound 2 already reaches 127, the last MIDI note, so later sounds cannot move up to make
    // room. That counts as a full kit even though it has just two sounds.
    auto plugin = add ({ makeInstrument ("inst_1", kitOfRanges ({ { 1, 60, 60 }, { 2, 61, 127 } }), { { 1, 36, { 60, 70 } } }) });

    const auto copy = findPad (plugin, processor->duplicatePad (1));

    ASSERT_TRUE (copy.isValid()) << "the copy is made all the same";
    // With no sounds to call its own, the copy keeps the original's notes, so it still plays the
    // same thing.
    EXPECT_EQ (soundNotesOf (copy), (std::vector<int> { 60, 70 }));
    EXPECT_EQ (soundsOf (plugin, "inst_1").size(), 2u);
    EXPECT_EQ (messages, juce::StringArray ("The pad's copy shares a sound with the original: the instrument's kit is full (128 sounds)"))
        << "once for the copy, not once per shared sound";
    EXPECT_EQ (touchGridOf (copy), 16);
}

TEST_F (PadCommandsTest, theCutsBetweenAPadsOwnSoundsStayWithinItsCopy)
{
    // Pad 1 plays sounds 1 and 2 (notes 60, 61), pad 2 plays sound 3 (note 62). After the copy of pad 1, its
    // sounds are 4 (copy of 1, note 61) and 5 (copy of 2, note 63); sound 3 moves to note 64.
    struct Case
    {
        const char* what;
        std::map<int, juce::String> cuts;              // by soundId, before
        std::map<int, std::vector<int>> expected;      // by soundId, after
    };

    // A cut between two sounds of the copied pad is redirected to their copies; a cut on another
    // pad's sound is taken over as it is. So in the second case sound 1 cuts 2 and 3, and its copy
    // 4 cuts 5, the copy of 2, and 3 itself. Cuts are listed by soundId, which does not change
    // when notes move. In the third case sound 3 goes on cutting 1 alone and does not gain 4.
    const std::vector<Case> cases {
        { "a pad that chokes itself gives a copy that chokes itself, not the original",
          { { 1, "1,2" }, { 2, "1,2" } },
          { { 1, { 1, 2 } }, { 2, { 1, 2 } }, { 3, {} }, { 4, { 4, 5 } }, { 5, { 4, 5 } } } },
        { "the first sound cuts the second and the other pad's sound",
          { { 1, "2,3" } },
          { { 1, { 2, 3 } }, { 2, {} }, { 3, {} }, { 4, { 5, 3 } }, { 5, {} } } },
        { "the other pad's sound that cuts the original does not cut the copy",
          { { 2, "1" }, { 3, "1" } },
          { { 1, {} }, { 2, { 1 } }, { 3, { 1 } }, { 4, {} }, { 5, { 4 } } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto kit = kitOfRanges ({ { 1, 60, 60 }, { 2, 61, 61 }, { 3, 62, 62 } });

        for (const auto& [soundId, cuts] : c.cuts)
            for (auto sound : kit)
                if ((int) sound[SoundIds::soundId] == soundId)
                    sound.setProperty (SoundIds::cuts, cuts, nullptr);

        auto plugin = add ({ makeInstrument ("inst_1", kit, { { 1, 36, { 60, 61 } }, { 2, 37, { 62 } } }) });
        const auto before = plugin.createXml()->toString();

        const auto copy = findPad (plugin, processor->duplicatePad (1));

        ASSERT_TRUE (copy.isValid());
        // Copy 4 goes in at 61 and moves sound 2 to 62 and sound 3 to 63; copy 5 goes in at 63,
        // behind sound 2, and moves sound 3 on to 64.
        EXPECT_EQ (soundNotesOf (copy), (std::vector<int> { 61, 63 }));
        EXPECT_EQ (soundNotesOf (findPad (plugin, 1)), (std::vector<int> { 60, 62 }));

        const auto soundSource = findSoundSource (plugin, "inst_1");

        // Checks the untouched sounds as well as the copies, so a cut wrongly added to an original
        // would fail too.
        for (const auto& [soundId, expected] : c.expected)
            EXPECT_EQ (PlaygroundModel::getSoundCuts (findSound (soundSource, soundId)), expected) << "sound " << soundId;

        EXPECT_EQ (undo().getUndoDescriptions(), juce::StringArray ("Duplicate pad"));
        undo().undo();
        EXPECT_EQ (plugin.createXml()->toString(), before) << "one undo takes the copy and its cuts back";

        plugin.removeAllChildren (nullptr);
    }
}

TEST_F (PadCommandsTest, aCopyOfAPadThatPlaysInsideASoundsRangeKeepsItsPitches)
{
    // Sound 1 answers 48 to 72 from its root 48, sound 2 answers 73; the sampler plays a note at note - root
    // semitones from the sample's own pitch
    struct Case
    {
        const char* what;
        std::vector<int> soundNotes;
        // The kit starts with two sounds and gains one per distinct pitch played: 48, 52, 55, 52
        // has three, so five sounds remain.
        size_t soundsAfter;
    };

    const std::vector<Case> cases {
        { "the low note", { 48 }, 3 },
        { "a note up the range", { 52 }, 3 },
        { "a chord of the range, one copy per pitch", { 48, 52, 55, 52 }, 5 },
        { "the range and the next sound", { 55, 73 }, 4 },
    };

    // Reduces a pad to what is heard: which original sound plays and how far from its root. Notes
    // and soundIds may differ between a pad and its copy while this stays equal; for instance,
    // note 52 on sound 1 with root 48 gives (1, 4).
    const auto pitchesOf = [] (const juce::ValueTree& kit, const juce::ValueTree& pad)
    {
        std::vector<std::pair<int, int>> pitches;      // (soundId of the original, semitones from its root)

        for (const auto note : soundNotesOf (pad))
        {
            const auto sound = PlaygroundModel::findSoundForNote (kit, note).first;
            // A copied sound keeps its original's name, so the number at the end of "Sound 1"
            // tells where it came from, which the soundId no longer does.
            pitches.emplace_back ((int) sound[SoundIds::name].toString().getTrailingIntValue(),
                                  note - (int) sound[SoundIds::playbackRootNote]);
        }

        return pitches;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto kit = kitOfRanges ({ { 1, 48, 72 }, { 2, 73, 73 } });

        for (auto sound : kit)
            sound.setProperty (SoundIds::name, "Sound " + sound[SoundIds::soundId].toString(), nullptr);

        // Sound 1 chokes itself, as a bass line does
        kit.getChild (0).setProperty (SoundIds::cuts, "1", nullptr);

        auto plugin = add ({ makeInstrument ("inst_1", kit, { { 1, 36, c.soundNotes } }) });
        const auto before = plugin.createXml()->toString();
        // A ValueTree is a handle to the shared node, so this also shows the kit as it is after
        // the copy and after the undo.
        const auto playgroundKit = findSoundSource (plugin, "inst_1").getChildWithName (SoundIds::KIT);
        // Must be read before the command: afterwards the notes of pad 1 may have moved with the
        // kit.
        const auto originalPitches = pitchesOf (playgroundKit, findPad (plugin, 1));

        const auto copy = findPad (plugin, processor->duplicatePad (1));

        ASSERT_TRUE (copy.isValid());
        EXPECT_EQ (pitchesOf (playgroundKit, copy), originalPitches) << "the copy sounds as the original did";
        EXPECT_EQ (pitchesOf (playgroundKit, findPad (plugin, 1)), originalPitches);
        EXPECT_EQ (soundsOf (plugin, "inst_1").size(), c.soundsAfter);

        // Finds the copies of sound 1 by the name they share with it and an id other than 1; their
        // number depends on how many pitches the pad plays.
        std::set<int> copiesOfFirst;

        for (const auto& sound : playgroundKit)
            if (sound[SoundIds::name].toString() == "Sound 1" && (int) sound[SoundIds::soundId] != 1)
                copiesOfFirst.insert ((int) sound[SoundIds::soundId]);

        for (const auto& sound : playgroundKit)
        {
            const auto cuts = PlaygroundModel::getSoundCuts (sound);
            const auto id = (int) sound[SoundIds::soundId];

            // Compared as sets, because the order in which the cuts are written does not matter
            // here. With three copies, each has to cut all three, itself included, and leave sound
            // 1 alone.
            if (copiesOfFirst.count (id) > 0)
                EXPECT_EQ (std::set<int> (cuts.begin(), cuts.end()), copiesOfFirst) << "the copies choke one another, as their original chokes itself";
            else if (id == 1)
                EXPECT_EQ (cuts, std::vector<int> { 1 });
        }

        std::set<int> copyNotes;

        for (const auto note : soundNotesOf (copy))
            copyNotes.insert (note);

        // Having no note in common is the sign of separate sounds: changing the sound behind one
        // pad would otherwise change the other.
        for (const auto note : soundNotesOf (findPad (plugin, 1)))
            EXPECT_EQ (copyNotes.count (note), 0u) << "the copy plays sounds of its own";

        undo().undo();
        EXPECT_EQ (plugin.createXml()->toString(), before) << "one undo takes the copy and its sounds back";
        plugin.removeAllChildren (nullptr);
    }
}

TEST_F (PadCommandsTest, aNewPadInsideARangeThatAnotherPadPlaysKeepsThePitchOfItsNote)
{
    // Sound 1 answers 48 to 72 from its root 50; pad 1 plays it on 48, the sampler plays note - root semitones up
    for (const auto newNote : { 48, 55, 72 })
    {
        SCOPED_TRACE (newNote);
        auto kit = kitOfRanges ({ { 1, 48, 72 }, { 2, 73, 73 } });
        // Moves the root away from the low end of the range, so a copy that took its lowest or its
        // new note as the root would sound at another pitch and fail.
        kit.getChild (0).setProperty (SoundIds::playbackRootNote, 50, nullptr);
        auto plugin = add ({ makeInstrument ("inst_1", kit, { { 1, 36, { 48 } } }) });
        const auto playgroundKit = findSoundSource (plugin, "inst_1").getChildWithName (SoundIds::KIT);
        const auto before = plugin.createXml()->toString();

        const auto pad = findPad (plugin, processor->addPad ("inst_1", {}, newNote));

        ASSERT_TRUE (pad.isValid());
        ASSERT_EQ (soundNotesOf (pad).size(), 1u);
        const auto note = soundNotesOf (pad).front();
        const auto sound = PlaygroundModel::findSoundForNote (playgroundKit, note).first;

        EXPECT_NE ((int) sound[SoundIds::soundId], 1) << "the new pad plays a copy";
        // The notes 48, 55 and 72 must sound at -2, 5 and 22 semitones from the root. The copy may
        // lie on any note as long as its own root moved by the same distance.
        EXPECT_EQ (note - (int) sound[SoundIds::playbackRootNote], newNote - 50) << "at the pitch of the note it was given";
        EXPECT_EQ (soundNotesOf (findPad (plugin, 1)), std::vector<int> { 48 });
        // Note 48 must still find a sound with root 50, so making the copy has not retuned what
        // pad 1 plays.
        EXPECT_EQ (PlaygroundModel::findSoundForNote (playgroundKit, 48).first[SoundIds::playbackRootNote], juce::var (50));

        undo().undo();
        EXPECT_EQ (plugin.createXml()->toString(), before);
        plugin.removeAllChildren (nullptr);
    }
}
