// "Group pads" on the real processor: pads of several instruments gathered into the first pad's instrument with
// copies of the sounds they played at the receiving kit's first free notes, their sends and colour following,
// emptied instruments removed, and the whole grouping one undo step.

#include "InstrumentTestSupport.h"

#include <core/MapLookups.h>
#include <model/InstrumentBuilding.h>
#include <model/SoundSourceRouting.h>

using namespace instrument_test;

namespace
{
    // Fixture for tests that drive groupPads on a live processor. Each test builds its instruments
    // through add, calls groupPads, then reads the result back from the plugin's tree.
    struct GroupPadsTest : public ::testing::Test
    {
        void SetUp() override
        {
            // Runs before the processor is constructed, which is why the processor is built here
            // and not in a member initialiser.
            TAVO_REQUIRE_PRIVATE_NETWORK();
            processor = std::make_unique<PluginProcessor>();
        }

        // Puts the given instruments into the processor and returns the plugin tree that the
        // checks read. Adding them may itself be recorded, so the history is emptied afterwards:
        // from then on canUndo() tells whether the grouping recorded anything, and the first
        // undo() takes back the grouping.
        juce::ValueTree add (const std::vector<juce::ValueTree>& children)
        {
            auto plugin = addPlugin (*processor, children);
            processor->getUndoManager().clearUndoHistory();
            return plugin;
        }

        juce::UndoManager& undo()    { return processor->getUndoManager(); }

        // Declared before the processor, so it is destroyed after it: members go in reverse order.
        ProcessorWorld world;
        std::unique_ptr<PluginProcessor> processor;
    };

    /** (soundId, minNote, maxNote, root) each */
    juce::ValueTree groupingKit (const std::vector<std::tuple<int, int, int, int>>& sounds)
    {
        juce::ValueTree kit (SoundIds::KIT);

        // Children keep the order of the list, so getChild (0) is the first tuple's sound; the
        // cuts test relies on this.
        for (const auto& [soundId, low, high, root] : sounds)
            kit.appendChild (node (SoundIds::SOUND, { { SoundIds::soundId, soundId }, { SoundIds::minNote, low },
                                                      { SoundIds::maxNote, high }, { SoundIds::playbackRootNote, root },
                                                      { SoundIds::samplePath, "/s/" + juce::String (soundId) + ".wav" } }), nullptr);

        return kit;
    }

    // Reads the kit back as the tuples groupingKit takes, in child order, so a comparison also
    // checks where copies were inserted. An instrument that is not there gives an empty list.
    std::vector<std::tuple<int, int, int, int>> groupingSoundsOf (const juce::ValueTree& plugin, const juce::String& id)
    {
        std::vector<std::tuple<int, int, int, int>> sounds;

        for (const auto& s : findSoundSource (plugin, id).getChildWithName (SoundIds::KIT))
            sounds.emplace_back ((int) s[SoundIds::soundId], (int) s[SoundIds::minNote], (int) s[SoundIds::maxNote],
                                 (int) s[SoundIds::playbackRootNote]);

        return sounds;
    }

    // The first NOTE of the pad's first TOUCH. A pad without one reads as 0, which is also a valid
    // note, so 0 alone proves nothing.
    int groupingSoundNoteOf (const juce::ValueTree& pad)
    {
        return (int) pad.getChildWithName (ids::TOUCH).getChildWithName (ids::NOTE)[ids::note];
    }

    // Asks the tree around the pad, so the answer follows the pad's present place. Look the pad up
    // again after an undo before calling this.
    juce::String groupingInstrumentOf (const juce::ValueTree& pad)
    {
        return ::findSoundSource (pad.getParent())[ids::id].toString();
    }
}

TEST_F (GroupPadsTest, aPadMovesInWithACopyOfItsSoundItsSendsAndTheReceiversColourAndItsEmptiedInstrumentGoes)
{
    // Both kits have a sound with id 1, so the copy cannot keep its id in A and becomes sound 2.
    auto b = makeInstrument ("inst_B", groupingKit ({ { 1, 40, 42, 41 } }), { { 9, 9, { 42 }, 0.5f, 0.5f } });
    findPad (b, 9).getChildWithName (ids::TOUCH).appendChild (
        node (ids::SEND, { { ids::message, "note-on" }, { ids::destination, "sound-source:inst_B" } }), nullptr);

    auto plugin = add ({ makeInstrument ("inst_A", groupingKit ({ { 1, 0, 10, 0 } }), { { 5, 5, { 0 } } },
                                         { { LayoutIds::color, "ff00ff00" } }),
                         b });

    EXPECT_EQ (processor->groupPads ({ 5, 9 }), "inst_A");

    // Looked up after the grouping, so it is the pad in its new place.
    const auto moved = findPad (plugin, 9);
    EXPECT_EQ (groupingInstrumentOf (moved), "inst_A");
    EXPECT_NEAR ((float) moved[ids::x], 0.5f, 1.0e-6f);
    EXPECT_EQ (moved[ids::colour].toString(), "ff00ff00");

    // 40..42 with root 41 lands on 11..13 with root 12; the NOTE on 42 plays 13
    const std::vector<std::tuple<int, int, int, int>> expected { { 1, 0, 10, 0 }, { 2, 11, 13, 12 } };
    EXPECT_EQ (groupingSoundsOf (plugin, "inst_A"), expected);
    EXPECT_EQ (groupingSoundNoteOf (moved), 13);

    // The send named inst_B, which no longer exists; left as it was, it would point at nothing.
    EXPECT_EQ (moved.getChildWithName (ids::TOUCH).getChildWithName (ids::SEND)[ids::destination].toString(), "sound-source:inst_A");
    EXPECT_FALSE (findSoundSource (plugin, "inst_B").isValid());

    // One undo: everything back where it was
    ASSERT_TRUE (undo().undo());
    EXPECT_EQ (groupingInstrumentOf (findPad (plugin, 9)), "inst_B");
    EXPECT_EQ (groupingSoundNoteOf (findPad (plugin, 9)), 42);
    EXPECT_EQ (groupingSoundsOf (plugin, "inst_A").size(), 1u);
    // Nothing is left after one undo, so the copy, the move, the colour and the removal were all
    // one step.
    EXPECT_FALSE (undo().canUndo());
}

// Pads 9 and 10 both play B's sound 3. A holds note 0, so one copy lands on note 1 as sound 2 and
// both pads are set to that note. Pad 11 stays, and so does B.
TEST_F (GroupPadsTest, aSharedSoundIsCopiedOnceAndAnInstrumentWithPadsLeftKeepsItsSounds)
{
    auto plugin = add ({ makeInstrument ("inst_A", groupingKit ({ { 1, 0, 0, 0 } }), { { 5, 5, { 0 } } }),
                         makeInstrument ("inst_B", groupingKit ({ { 1, 1, 1, 1 }, { 3, 3, 3, 3 } }),
                                         { { 9, 9, { 3 } }, { 10, 10, { 3 } }, { 11, 11, { 1 } } }) });

    EXPECT_EQ (processor->groupPads ({ 5, 9, 10 }), "inst_A");

    const std::vector<std::tuple<int, int, int, int>> expected { { 1, 0, 0, 0 }, { 2, 1, 1, 1 } };
    EXPECT_EQ (groupingSoundsOf (plugin, "inst_A"), expected);
    EXPECT_EQ (groupingSoundNoteOf (findPad (plugin, 9)), 1);
    EXPECT_EQ (groupingSoundNoteOf (findPad (plugin, 10)), 1);

    EXPECT_EQ (groupingInstrumentOf (findPad (plugin, 11)), "inst_B");
    // Sounds are copied, not moved: B keeps sound 3 although no pad of B plays it any more.
    EXPECT_EQ (groupingSoundsOf (plugin, "inst_B").size(), 2u);
}

// A's one sound covers 0..127, so there is no free note for B's sound. The pad still moves, but
// keeps its note 40 and brings no copy.
TEST_F (GroupPadsTest, aFullReceivingKitTakesThePadsWithoutTheirSounds)
{
    auto plugin = add ({ makeInstrument ("inst_A", groupingKit ({ { 1, 0, 127, 0 } }), { { 5, 5, { 0 } } }),
                         makeInstrument ("inst_B", groupingKit ({ { 1, 40, 40, 40 } }), { { 9, 9, { 40 } } }) });

    EXPECT_EQ (processor->groupPads ({ 5, 9 }), "inst_A");
    EXPECT_EQ (groupingInstrumentOf (findPad (plugin, 9)), "inst_A");
    EXPECT_EQ (groupingSoundNoteOf (findPad (plugin, 9)), 40);
    EXPECT_EQ (groupingSoundsOf (plugin, "inst_A").size(), 1u);
}

TEST_F (GroupPadsTest, nothingHappensWithoutAFirstPadOrASecondId)
{
    auto plugin = add ({ makeInstrument ("inst_A", groupingKit ({ { 1, 0, 1, 0 } }), { { 5, 5, { 0 } }, { 6, 6, { 1 } } }),
                         makeInstrument ("inst_B", groupingKit ({ { 1, 0, 0, 0 } }), { { 9, 9, { 0 } } }) });

    // 77 is no pad. The first id decides the receiver, so pad 9 is not used in its place.
    EXPECT_EQ (processor->groupPads ({ 77, 9 }), "");
    EXPECT_EQ (processor->groupPads ({ 5 }), "");
    EXPECT_FALSE (undo().canUndo());
    EXPECT_EQ (groupingInstrumentOf (findPad (plugin, 9)), "inst_B");

    // Pads of one instrument only: nothing moves and no sound is copied
    EXPECT_EQ (processor->groupPads ({ 5, 6 }), "inst_A");
    EXPECT_EQ (groupingSoundsOf (plugin, "inst_A").size(), 1u);
    EXPECT_EQ (groupingInstrumentOf (findPad (plugin, 9)), "inst_B");
}

// Cuts name sound ids of their own kit, so they must be translated to the ids of the copies. With
// the closed hat first, 1 becomes 3 and 2 becomes 4: "1,2" turns into "3,4". With the open hat
// first, 2 becomes 3 and 1 becomes 4, giving "4,3". The open hat's "3" is dropped in both, as it
// would otherwise hit one of the copies, which now has that id.
TEST_F (GroupPadsTest, aMovedSoundCutsTheSoundsThatCameWithItAndNoneThatWasAlreadyThere)
{
    // B's closed hat (1) cuts itself and the open hat (2); the open hat cuts B's sound 3, which stays behind.
    // A's own sounds 1 and 2 are cut by nothing, whichever hat comes in first
    const std::vector<std::tuple<const char*, juce::Array<int>, std::map<int, juce::String>>> cases {
        { "closed hat first", { 5, 9, 10 }, { { 1, "" }, { 2, "" }, { 3, "3,4" }, { 4, "" } } },
        { "open hat first", { 5, 10, 9 }, { { 1, "" }, { 2, "" }, { 3, "" }, { 4, "4,3" } } }
    };

    for (const auto& [name, widgetIds, expected] : cases)
    {
        SCOPED_TRACE (name);
        // Destroys the old processor before the next is built; assigning alone would have both
        // alive for a moment.
        processor.reset();
        processor = std::make_unique<PluginProcessor>();

        auto kitB = groupingKit ({ { 1, 40, 40, 40 }, { 2, 41, 41, 41 }, { 3, 42, 42, 42 } });
        kitB.getChild (0).setProperty (SoundIds::cuts, "1,2", nullptr);
        kitB.getChild (1).setProperty (SoundIds::cuts, "3", nullptr);

        auto plugin = add ({ makeInstrument ("inst_A", groupingKit ({ { 1, 0, 0, 0 }, { 2, 1, 1, 1 } }), { { 5, 5, { 0 } }, { 6, 6, { 1 } } }),
                             makeInstrument ("inst_B", kitB, { { 9, 9, { 40 } }, { 10, 10, { 41 } }, { 11, 11, { 42 } } }) });

        EXPECT_EQ (processor->groupPads (widgetIds), "inst_A");

        // Keyed by id, so the order of the kit does not matter here. A sound without cuts reads as
        // an empty string.
        std::map<int, juce::String> cuts;

        for (const auto& sound : findSoundSource (plugin, "inst_A").getChildWithName (SoundIds::KIT))
            cuts[(int) sound[SoundIds::soundId]] = sound[SoundIds::cuts].toString();

        EXPECT_EQ (cuts, expected);
        EXPECT_EQ (findSoundSource (plugin, "inst_B").getChildWithName (SoundIds::KIT).getChild (0)[SoundIds::cuts].toString(), "1,2")
            << "the sounds left behind keep their cuts";

        ASSERT_TRUE (undo().undo());
        EXPECT_EQ (groupingSoundsOf (plugin, "inst_A").size(), 2u);
    }
}

// The same rule, heard: a hat that kept "1,2" would silence A's sound 2. Both samples are constant
// levels, so what rings can be read from the sum: 0.5 + 0.125 = 0.625 with both, 0.125 if the hat
// had cut A's sound.
TEST_F (GroupPadsTest, aMovedHatThatCutItsOwnKitLeavesTheReceivingKitsSoundsRinging)
{
    // Two seconds, 96000 samples, outlast the 28096 rendered below, so neither sound can end by
    // itself.
    const auto loud = sampler_test::makeSample (world.file ("loud.wav"), "-r 48000 -c 1 -b 16", "synth 2 sine 0 dcshift 0.5");
    const auto quiet = sampler_test::makeSample (world.file ("quiet.wav"), "-r 48000 -c 1 -b 16", "synth 2 sine 0 dcshift 0.125");
    constexpr int beatSamples = 24000;      // at the default 120 bpm: the moved pad plays on A's grid
    constexpr int blockSamples = 4096;

    // A's pad 6 plays its sound 2 at 0.5; B's hat (sound 1, pad 9) cuts itself and B's sound 2 at 0.125
    auto kitB = kitOf ({ { 40, quiet }, { 41, quiet } });
    kitB.getChild (0).setProperty (SoundIds::cuts, "1,2", nullptr);

    processor->prepareToPlay (sampleRate, 512);
    add ({ makeInstrument ("inst_A", kitOf ({ { 0, loud }, { 1, loud } }), { { 5, 5, { 0 } }, { 6, 6, { 1 } } }),
           makeInstrument ("inst_B", kitB, { { 9, 9, { 40 } }, { 10, 10, { 41 } } }) });

    ASSERT_EQ (processor->groupPads ({ 5, 9 }), "inst_A");
    // A's two sounds and the hat's copy must be loaded before anything is rendered.
    ASSERT_TRUE (waitForSounds (*processor, "inst_A", 3));

    // Lets the loud sound ring for a whole beat before the hat is struck.
    renderBlocks (*processor, beatSamples, 512, { juce::MidiMessage::noteOn (1, 6, 1.0f) });
    const auto withHat = renderBlocks (*processor, blockSamples, 512, { juce::MidiMessage::noteOn (1, 9, 1.0f) });

    // The first 2048 samples are skipped, leaving the hat time to start and a cut time to take
    // effect.
    for (int i = blockSamples / 2; i < blockSamples; ++i)
        ASSERT_NEAR (withHat.getSample (0, i), 0.625f, 0.001f) << "at " << i;
}
