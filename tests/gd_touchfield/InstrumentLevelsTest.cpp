/*
 * Checks how instrument levels are parsed from OSC, stored in shared cells and accepted from
 * peers. A message goes through fromOSCMessage into entries, and handleInstrumentLevels writes
 * those entries into the cells of InstrumentLevels. A cell belongs to whoever holds the pointer
 * that getCell returns, and a level for a cell that nobody holds is dropped, so the tests take
 * their cells before they send levels. The fixture at the end adds a processor with a map of
 * PLUGIN owners and a list of met peers, which together decide whose levels count.
 */
#include "SessionTestDoubles.h"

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

        // Values travel as double, which holds every 32-bit int exactly; for a string the number
        // becomes a suffix, so { 's', 1 } gives "inst_1".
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

    // The accepted rows show the layout: an int pluginId, then per instrument a string, a float
    // and an int note count, followed by an int and two floats per note. A bare pluginId is a
    // valid message with no entries. The count 0x7fffffff, multiplied by three arguments per note,
    // no longer fits in 32 bits, so a parser that compares the wrapped product with what is left
    // could be misled.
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
        // A mismatch here ends the whole test, because reading an empty optional below would be
        // undefined.
        ASSERT_EQ (got.has_value(), c.accepted);

        if (! got.has_value())
            continue;

        EXPECT_EQ (got->getPluginId(), 3);
        ASSERT_EQ (got->getEntries().size(), c.entries);

        if (c.entries > 0)
            EXPECT_EQ (got->getEntries()[0].notes.size(), c.notesOfFirst);
    }

    // The arguments are valid on their own, so the refusal is due to the address alone, which is
    // one letter short.
    EXPECT_FALSE (InstrumentLevelsMessage::fromOSCMessage (levelsMessage ({ { 'i', 3 } }, "/instrumentLevel")));
}

TEST (InstrumentLevels, messageSurvivesTheWire)
{
    const std::vector<InstrumentLevelEntry> entries {
        { "inst_1", 0.75f, { { 36, 0.5f, 0.1f }, { 38, 0.25f, 0.0f } } },
        { "inst_2", 0.0f, {} },
    };

    const InstrumentLevelsMessage sent (5, entries);
    // The pluginId takes 1 argument, each instrument header 3 and each note 3: 1 + 3 + 2 * 3 + 3 =
    // 13.
    EXPECT_EQ (sent.size(), 1 + 3 + 6 + 3);

    const auto bytes = sent.toBytes();
    const auto parsed = OSCMessage::tryFromBytes (bytes.getData(), bytes.getSize());
    ASSERT_TRUE (parsed.has_value());

    const auto got = InstrumentLevelsMessage::fromOSCMessage (*parsed);
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (got->getPluginId(), 5);
    EXPECT_EQ (got->getEntries(), entries);
    // Encoding the parsed message again must give the same bytes, which also covers anything the
    // comparison of entries would not notice.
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

    // This drops the last owner. The store does not keep the cell alive, so the next request for
    // the same key starts again from zero and from the initial time of -1.0e9.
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

    // The returned pointer is discarded at once, so the cell dies while its entry stays and is
    // still counted. The level that follows must neither revive it nor show up in the cell made
    // afterwards.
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

    // The earlier cell for note 5 has expired, so this call counts as the sixty-fourth creation
    // and triggers the sweep. The other 62 entries go, and the one just handed out must survive.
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
    // Notes come in the order they are first met, at any depth: 40 from TOUCH, then 38 from the
    // nested STEP. The second 40, the out-of-range 200 and -1, and the NOTE without a number add
    // nothing.
    EXPECT_EQ (notes, juce::Array<int> ({ 40, 38 }));

    // Numbers beyond the int range are no note of the pad: they never wrap onto one it does not play
    for (const auto& beyond : { juce::var ((juce::int64) 0x100000000LL + 50), juce::var (1.0e300), juce::var ("4294967346") })
    {
        auto wide = pad.createCopy();
        juce::ValueTree note ("NOTE");
        note.setProperty ("note", beyond, nullptr);
        wide.getChildWithName ("TOP").appendChild (note, nullptr);

        juce::Array<int> found;
        collectPadNotes (wide, found);
        EXPECT_EQ (found, juce::Array<int> ({ 40, 38 })) << beyond.toString();
    }

    juce::ValueTree lone ("NOTE");
    lone.setProperty ("note", 50, nullptr);
    juce::Array<int> none;
    collectPadNotes (lone, none);
    // The tree passed in is searched for notes below it; a NOTE that is itself the root does not
    // count, although 50 is in range.
    EXPECT_TRUE (none.isEmpty());
}

TEST (InstrumentLevels, holdsAtMostMaxCellsAndHandsOutLooseOnesBeyond)
{
    InstrumentLevels levels;
    std::vector<std::shared_ptr<InstrumentLevels::Cell>> held;

    // The index is split into plugin, instrument and note so that no key repeats and each call
    // makes a new cell. Index 2050, for example, gives plugin 2, "inst_1" and note 0. Holding
    // every pointer keeps the entries from expiring.
    for (size_t i = 0; i < InstrumentLevels::maxCells; ++i)
        held.push_back (levels.getCell ((int) (i % 16), "inst_" + juce::String ((int) (i / 16 / 128)), (int) ((i / 16) % 128)));

    EXPECT_EQ (levels.getNumEntries(), InstrumentLevels::maxCells);

    // A pad beyond the bound still gets a cell to draw, which no level ever reaches
    auto loose = levels.getCell (0, "beyond", 1);
    ASSERT_NE (loose, nullptr);
    levels.setLevel (0, "beyond", 1, 1.0f, 0.0f);
    EXPECT_EQ (loose->level.load(), 0.0f);
    EXPECT_EQ (levels.getNumEntries(), InstrumentLevels::maxCells);
    // A loose cell is not stored, so asking again for the same key gives another one, even while
    // the first is held.
    EXPECT_NE (levels.getCell (0, "beyond", 1), loose);

    // Cells still held keep their place: the bound never takes a pad's cell away
    EXPECT_EQ (levels.getCell (0, "inst_0", 0), held.front());

    // Once pads go, their room is given to new ones
    held.resize (held.size() - 10);
    auto admitted = levels.getCell (0, "beyond", 1);
    levels.setLevel (0, "beyond", 1, 1.0f, 0.0f);
    EXPECT_EQ (admitted->level.load(), 1.0f);
    EXPECT_LE (levels.getNumEntries(), InstrumentLevels::maxCells);
}

namespace
{
    struct LevelsFixture : public ::testing::Test
    {
        void SetUp() override
        {
            processor.setPluginId (0);
            processor.metPeers = { { owner, "TAVO", true }, { neighbour, "TAVO", true } };

            // The loader learns from the map which peer owns which PLUGIN
            const auto map = juce::ValueTree::fromXml ("<MAP><TOUCHFIELD>"
                                                       "<PLUGIN pluginId=\"0\" peerUuid=\"" + processor.getOwnUuid().toString() + "\"/>"
                                                       "<PLUGIN pluginId=\"3\" peerUuid=\"" + owner.toString() + "\"/>"
                                                       "<PLUGIN pluginId=\"4\" peerUuid=\"" + neighbour.toString() + "\"/>"
                                                       "<PLUGIN pluginId=\"5\" peerUuid=\"" + stranger.toString() + "\"/>"
                                                       "</TOUCHFIELD></MAP>");
            ASSERT_TRUE (map.isValid());
            processor.getMap().copyPropertiesAndChildrenFrom (map, nullptr);
            // Stops the test early if the processor has not picked up the ownership from the map,
            // since the refusals tested below would then pass for the wrong reason.
            ASSERT_EQ (processor.findPeerOfPlugin (3), std::optional<juce::Uuid> (owner));
        }

        static InstrumentLevelEntry kit (float level, std::vector<NoteLevelEntry> notes = {})
        {
            return { "kit", level, std::move (notes) };
        }

        session_test::RecordingProcessor processor;
        // Default-constructed Uuids are random, so the three peers differ from one another;
        // stranger is left out of metPeers but does own PLUGIN 5 in the map.
        const juce::Uuid owner, neighbour, stranger;
    };
}

TEST_F (LevelsFixture, levelsAreTakenOnlyFromThePeerThatOwnsThePlugin)
{
    struct Case
    {
        const char* name;
        int pluginId;
        juce::Uuid sender;
        bool taken;
    };

    // Being met and owning the PLUGIN are both required: owner is met but does not own 4, and
    // stranger owns 5 but was never met. Our own id is refused even for PLUGIN 0, which the map
    // gives to us.
    const std::vector<Case> cases {
        { "the owner of the PLUGIN", 3, owner, true },
        { "a met peer for another peer's PLUGIN", 4, owner, false },
        { "a met peer for a pluginId no PLUGIN has", 9, owner, false },
        { "a stranger for the PLUGIN that names it", 5, stranger, false },
        { "a stranger for a met peer's PLUGIN", 3, stranger, false },
        { "nobody known", 3, juce::Uuid::null(), false },
        { "ourselves, for our own PLUGIN", 0, processor.getOwnUuid(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Both cells must be held before the message arrives, or there would be nothing to write
        // to. They are released at the end of each round, so the later cases for PLUGIN 3 start
        // from 0 again and not from the 0.5 that the first case wrote.
        auto whole = processor.getInstrumentLevels().getCell (c.pluginId, "kit", InstrumentLevels::wholeInstrument);
        auto note = processor.getInstrumentLevels().getCell (c.pluginId, "kit", 60);

        processor.handleInstrumentLevels (InstrumentLevelsMessage (c.pluginId, { kit (0.5f, { { 60, 0.25f, 0.75f } }) }), c.sender);

        EXPECT_EQ (whole->level.load(), c.taken ? 0.5f : 0.0f);
        EXPECT_EQ (note->level.load(), c.taken ? 0.25f : 0.0f);
        EXPECT_EQ (note->aux.load(), c.taken ? 0.75f : 0.0f);
    }
}

TEST_F (LevelsFixture, oneMessageWritesAtMostItsBoundOfEntriesAndNotes)
{
    std::vector<InstrumentLevelEntry> entries;

    // The <= makes one entry more than the bound, so the last index taken is maxEntriesTaken - 1
    // and index maxEntriesTaken must be ignored.
    for (size_t i = 0; i <= InstrumentLevelsMessage::maxEntriesTaken; ++i)
        entries.push_back ({ "inst_" + juce::String ((int) i), 0.5f, {} });

    auto lastTaken = processor.getInstrumentLevels().getCell (3, "inst_" + juce::String ((int) InstrumentLevelsMessage::maxEntriesTaken - 1), -1);
    auto firstBeyond = processor.getInstrumentLevels().getCell (3, "inst_" + juce::String ((int) InstrumentLevelsMessage::maxEntriesTaken), -1);

    // One level per MIDI note; a further one for a note already given is past the bound
    std::vector<NoteLevelEntry> notes;

    for (int n = 0; n < (int) InstrumentLevelsMessage::maxNotesTaken; ++n)
        notes.push_back ({ n, 0.25f, 0.0f });

    // If this extra note were read, it would overwrite the 0.25 already given for note 60 with
    // 0.9.
    notes.push_back ({ 60, 0.9f, 0.0f });
    entries.front().notes = notes;
    auto note = processor.getInstrumentLevels().getCell (3, "inst_0", 60);

    processor.handleInstrumentLevels (InstrumentLevelsMessage (3, entries), owner);

    EXPECT_EQ (lastTaken->level.load(), 0.5f);
    EXPECT_EQ (firstBeyond->level.load(), 0.0f);
    EXPECT_EQ (note->level.load(), 0.25f);
}
