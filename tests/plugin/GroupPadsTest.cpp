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
    struct GroupPadsTest : public ::testing::Test
    {
        void SetUp() override
        {
            TAVO_REQUIRE_PRIVATE_NETWORK();
            processor = std::make_unique<PluginProcessor>();
        }

        juce::ValueTree add (const std::vector<juce::ValueTree>& children)
        {
            auto plugin = addPlugin (*processor, children);
            processor->getUndoManager().clearUndoHistory();
            return plugin;
        }

        juce::UndoManager& undo()    { return processor->getUndoManager(); }

        ProcessorWorld world;
        std::unique_ptr<PluginProcessor> processor;
    };

    /** (soundId, minNote, maxNote, root) each */
    juce::ValueTree groupingKit (const std::vector<std::tuple<int, int, int, int>>& sounds)
    {
        juce::ValueTree kit (SoundIds::KIT);

        for (const auto& [soundId, low, high, root] : sounds)
            kit.appendChild (node (SoundIds::SOUND, { { SoundIds::soundId, soundId }, { SoundIds::minNote, low },
                                                      { SoundIds::maxNote, high }, { SoundIds::playbackRootNote, root },
                                                      { SoundIds::samplePath, "/s/" + juce::String (soundId) + ".wav" } }), nullptr);

        return kit;
    }

    std::vector<std::tuple<int, int, int, int>> groupingSoundsOf (const juce::ValueTree& plugin, const juce::String& id)
    {
        std::vector<std::tuple<int, int, int, int>> sounds;

        for (const auto& s : findSoundSource (plugin, id).getChildWithName (SoundIds::KIT))
            sounds.emplace_back ((int) s[SoundIds::soundId], (int) s[SoundIds::minNote], (int) s[SoundIds::maxNote],
                                 (int) s[SoundIds::playbackRootNote]);

        return sounds;
    }

    int groupingSoundNoteOf (const juce::ValueTree& pad)
    {
        return (int) pad.getChildWithName (ids::TOUCH).getChildWithName (ids::NOTE)[ids::note];
    }

    juce::String groupingInstrumentOf (const juce::ValueTree& pad)
    {
        return ::findSoundSource (pad.getParent())[ids::id].toString();
    }
}

TEST_F (GroupPadsTest, aPadMovesInWithACopyOfItsSoundItsSendsAndTheReceiversColourAndItsEmptiedInstrumentGoes)
{
    auto b = makeInstrument ("inst_B", groupingKit ({ { 1, 40, 42, 41 } }), { { 9, 9, { 42 }, 0.5f, 0.5f } });
    findPad (b, 9).getChildWithName (ids::TOUCH).appendChild (
        node (ids::SEND, { { ids::message, "note-on" }, { ids::destination, "sound-source:inst_B" } }), nullptr);

    auto plugin = add ({ makeInstrument ("inst_A", groupingKit ({ { 1, 0, 10, 0 } }), { { 5, 5, { 0 } } },
                                         { { LayoutIds::color, "ff00ff00" } }),
                         b });

    EXPECT_EQ (processor->groupPads ({ 5, 9 }), "inst_A");

    const auto moved = findPad (plugin, 9);
    EXPECT_EQ (groupingInstrumentOf (moved), "inst_A");
    EXPECT_NEAR ((float) moved[ids::x], 0.5f, 1.0e-6f);
    EXPECT_EQ (moved[ids::colour].toString(), "ff00ff00");

    // 40..42 with root 41 lands on 11..13 with root 12; the NOTE on 42 plays 13
    const std::vector<std::tuple<int, int, int, int>> expected { { 1, 0, 10, 0 }, { 2, 11, 13, 12 } };
    EXPECT_EQ (groupingSoundsOf (plugin, "inst_A"), expected);
    EXPECT_EQ (groupingSoundNoteOf (moved), 13);

    EXPECT_EQ (moved.getChildWithName (ids::TOUCH).getChildWithName (ids::SEND)[ids::destination].toString(), "sound-source:inst_A");
    EXPECT_FALSE (findSoundSource (plugin, "inst_B").isValid());

    // One undo: everything back where it was
    ASSERT_TRUE (undo().undo());
    EXPECT_EQ (groupingInstrumentOf (findPad (plugin, 9)), "inst_B");
    EXPECT_EQ (groupingSoundNoteOf (findPad (plugin, 9)), 42);
    EXPECT_EQ (groupingSoundsOf (plugin, "inst_A").size(), 1u);
    EXPECT_FALSE (undo().canUndo());
}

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
    EXPECT_EQ (groupingSoundsOf (plugin, "inst_B").size(), 2u);
}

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

    EXPECT_EQ (processor->groupPads ({ 77, 9 }), "");
    EXPECT_EQ (processor->groupPads ({ 5 }), "");
    EXPECT_FALSE (undo().canUndo());
    EXPECT_EQ (groupingInstrumentOf (findPad (plugin, 9)), "inst_B");

    // Pads of one instrument only: nothing moves and no sound is copied
    EXPECT_EQ (processor->groupPads ({ 5, 6 }), "inst_A");
    EXPECT_EQ (groupingSoundsOf (plugin, "inst_A").size(), 1u);
    EXPECT_EQ (groupingInstrumentOf (findPad (plugin, 9)), "inst_B");
}
