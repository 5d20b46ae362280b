#include <gd_touchfield/InstrumentLevels.h>
#include <gd_touchfield/InstrumentLevelsMessage.h>

#include <gtest/gtest.h>

#include <vector>

using namespace gd_touchfield;
using gd_networking::OSCMessage;

namespace
{
    /** A message from a compact argument list: 'i' int, 'f' float, 's' string. */
    OSCMessage levelsMessage (const std::vector<std::pair<char, double>>& arguments, const juce::String& address = "/instrumentLevels")
    {
        OSCMessage message { juce::OSCAddressPattern (address) };

        for (const auto& [kind, value] : arguments)
        {
            if (kind == 'i')
                message.addInt32 ((int) value);
            else if (kind == 'f')
                message.addFloat32 ((float) value);
            else
                message.addString ("inst_" + juce::String ((int) value));
        }

        return message;
    }
}

TEST (InstrumentLevels, readsOnlyTheExactLayout)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<char, double>> arguments;
        bool accepted;
        size_t entries;
        size_t notesOfFirst;
    };

    const std::vector<Case> cases {
        { "(3)", { { 'i', 3 } }, true, 0, 0 },
        { "(3, K)", { { 'i', 3 }, { 's', 1 } }, false, 0, 0 },
        { "(3, K, 0.5)", { { 'i', 3 }, { 's', 1 }, { 'f', 0.5 } }, false, 0, 0 },
        { "(3, K, 0.5, 0)", { { 'i', 3 }, { 's', 1 }, { 'f', 0.5 }, { 'i', 0 } }, true, 1, 0 },
        { "a triple short", { { 'i', 3 }, { 's', 1 }, { 'f', 0.5 }, { 'i', 1 }, { 'i', 36 }, { 'f', 0.8 } }, false, 0, 0 },
        { "one argument left over", { { 'i', 3 }, { 's', 1 }, { 'f', 0.5 }, { 'i', 1 }, { 'i', 36 }, { 'f', 0.8 }, { 'f', 0.1 }, { 'i', 7 } }, false, 0, 0 },
        { "one note", { { 'i', 3 }, { 's', 1 }, { 'f', 0.5 }, { 'i', 1 }, { 'i', 36 }, { 'f', 0.8 }, { 'f', 0.1 } }, true, 1, 1 },
        { "a note whose number is a float", { { 'i', 3 }, { 's', 1 }, { 'f', 0.5 }, { 'i', 1 }, { 'f', 36 }, { 'f', 0.8 }, { 'f', 0.1 } }, false, 0, 0 },
        { "two instruments", { { 'i', 3 }, { 's', 1 }, { 'f', 0.5 }, { 'i', 0 }, { 's', 2 }, { 'f', 0.25 }, { 'i', 1 }, { 'i', 40 }, { 'f', 1 }, { 'f', 0 } }, true, 2, 0 },
        { "negative note count", { { 'i', 3 }, { 's', 1 }, { 'f', 0.5 }, { 'i', -1 } }, false, 0, 0 },
        { "note count that would wrap", { { 'i', 3 }, { 's', 1 }, { 'f', 0.5 }, { 'i', 0x7fffffff } }, false, 0, 0 },
        { "pluginId a float", { { 'f', 3 } }, false, 0, 0 },
        { "no arguments", {}, false, 0, 0 },
        { "header types swapped", { { 'i', 3 }, { 'f', 0.5 }, { 's', 1 }, { 'i', 0 } }, false, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto got = InstrumentLevelsMessage::fromOSCMessage (levelsMessage (c.arguments));
        ASSERT_EQ (got.has_value(), c.accepted);

        if (! got.has_value())
            continue;

        EXPECT_EQ (got->getPluginId(), 3);
        ASSERT_EQ (got->getEntries().size(), c.entries);

        if (c.entries > 0)
            EXPECT_EQ (got->getEntries()[0].notes.size(), c.notesOfFirst);
    }

    EXPECT_FALSE (InstrumentLevelsMessage::fromOSCMessage (levelsMessage ({ { 'i', 3 } }, "/instrumentLevel")));
}

TEST (InstrumentLevels, messageSurvivesTheWire)
{
    const std::vector<InstrumentLevelEntry> entries {
        { "inst_1", 0.75f, { { 36, 0.5f, 0.1f }, { 38, 0.25f, 0.0f } } },
        { "inst_2", 0.0f, {} },
    };

    const InstrumentLevelsMessage sent (5, entries);
    EXPECT_EQ (sent.size(), 1 + 3 + 6 + 3);

    const auto bytes = sent.toBytes();
    const auto parsed = OSCMessage::tryFromBytes (bytes.getData(), bytes.getSize());
    ASSERT_TRUE (parsed.has_value());

    const auto got = InstrumentLevelsMessage::fromOSCMessage (*parsed);
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (got->getPluginId(), 5);
    EXPECT_EQ (got->getEntries(), entries);
    EXPECT_EQ (got->toBytes(), bytes);
}

TEST (InstrumentLevels, cellsLiveAsLongAsTheirPads)
{
    InstrumentLevels levels;
    auto cell = levels.getCell (0, "inst_1", InstrumentLevels::wholeInstrument);
    EXPECT_EQ (levels.getCell (0, "inst_1", InstrumentLevels::wholeInstrument), cell);
    EXPECT_EQ (cell->updatedMs.load(), -1.0e9);

    levels.setLevel (0, "inst_1", InstrumentLevels::wholeInstrument, 0.5f, 0.25f);
    EXPECT_EQ (cell->level.load(), 0.5f);
    EXPECT_EQ (cell->aux.load(), 0.25f);
    EXPECT_GT (cell->updatedMs.load(), 0.0);

    cell.reset();
    const auto fresh = levels.getCell (0, "inst_1", InstrumentLevels::wholeInstrument);
    EXPECT_EQ (fresh->level.load(), 0.0f);
    EXPECT_EQ (fresh->updatedMs.load(), -1.0e9);
}

TEST (InstrumentLevels, settingALevelNobodyHoldsChangesNothing)
{
    InstrumentLevels levels;
    levels.setLevel (1, "inst_9", 40, 1.0f, 0.0f);
    EXPECT_EQ (levels.getNumEntries(), 0u);

    levels.getCell (1, "inst_9", 40);
    levels.setLevel (1, "inst_9", 40, 1.0f, 0.0f);
    EXPECT_EQ (levels.getNumEntries(), 1u);
    EXPECT_EQ (levels.getCell (1, "inst_9", 40)->level.load(), 0.0f);
}

TEST (InstrumentLevels, sweepsExpiredEntriesOnEverySixtyFourthCreation)
{
    InstrumentLevels levels;

    for (int note = 0; note < 63; ++note)
        levels.getCell (0, "inst_1", note);

    EXPECT_EQ (levels.getNumEntries(), 63u);

    const auto held = levels.getCell (0, "inst_1", 5);
    EXPECT_EQ (levels.getNumEntries(), 1u);
    EXPECT_EQ (levels.getCell (0, "inst_1", 5), held);
}

TEST (InstrumentLevels, collectsEachPadNoteOnce)
{
    const auto pad = juce::ValueTree::fromXml (R"(<PAD><TOUCH><NOTE note="40"/><STEPS><STEP><NOTE note="38"/></STEP></STEPS></TOUCH>
                                                  <TOP><NOTE note="40"/><NOTE note="200"/><NOTE note="-1"/><NOTE/></TOP></PAD>)");
    ASSERT_TRUE (pad.isValid());

    juce::Array<int> notes;
    collectPadNotes (pad, notes);
    EXPECT_EQ (notes, juce::Array<int> ({ 40, 38 }));

    juce::ValueTree lone ("NOTE");
    lone.setProperty ("note", 50, nullptr);
    juce::Array<int> none;
    collectPadNotes (lone, none);
    EXPECT_TRUE (none.isEmpty());
}
