#include <model/MidiNoteTracker.h>
#include <TestSupport.h>

#include <vector>

namespace
{
    struct Event
    {
        int position;
        juce::uint8 status, data1, data2;
    };

    struct Block
    {
        int numSamples;
        std::vector<Event> events;
    };

    struct TrackerCase
    {
        const char* name;
        std::vector<Block> blocks;
        std::optional<MidiNoteTracker::CompletedNote> expected;
        bool activeAtEnd;
    };

    juce::MidiBuffer makeBuffer (const Block& block)
    {
        juce::MidiBuffer buffer;

        for (const auto& e : block.events)
        {
            const juce::uint8 bytes[] = { e.status, e.data1, e.data2 };
            buffer.addEvent (bytes, 3, e.position);
        }

        return buffer;
    }
}

TEST (MidiNoteTracker, measuresTheLastCompletedNoteInSamples)
{
    using Note = MidiNoteTracker::CompletedNote;

    const TrackerCase cases[] = {
        { "nothing played",               { { 32, {} } },                                          std::nullopt, false },
        { "held note is not completed",   { { 32, { { 3, 0x90, 60, 100 } } }, { 32, {} } },        std::nullopt, true },
        { "on and off in one block",      { { 32, { { 4, 0x90, 60, 100 }, { 20, 0x80, 60, 0 } } } }, Note { 60, 100, 16 }, false },
        { "across blocks",                { { 32, { { 10, 0x90, 62, 90 } } }, { 32, { { 5, 0x80, 62, 0 } } } },
                                          Note { 62, 90, 27 }, false },
        { "blocks without events count",  { { 32, { { 0, 0x90, 36, 127 } } }, { 32, {} }, { 16, {} }, { 32, { { 2, 0x80, 36, 0 } } } },
                                          Note { 36, 127, 82 }, false },
        { "velocity zero ends the note",  { { 32, { { 1, 0x91, 40, 50 }, { 9, 0x91, 40, 0 } } } },    Note { 40, 50, 8 }, false },
        { "any note-off ends the note",   { { 32, { { 0, 0x90, 60, 100 }, { 7, 0x83, 61, 0 } } } },   Note { 60, 100, 7 }, false },
        { "new note ends the held one",   { { 32, { { 0, 0x90, 60, 100 }, { 12, 0x90, 64, 80 } } } }, Note { 60, 100, 12 }, true },
        { "controllers are ignored",      { { 32, { { 0, 0x90, 60, 100 }, { 5, 0xb0, 1, 64 }, { 6, 0xe0, 0, 64 }, { 30, 0x80, 60, 0 } } } },
                                          Note { 60, 100, 30 }, false },
        { "a lone note-off ends nothing", { { 32, { { 3, 0x80, 60, 0 } } } },                       std::nullopt, false },
    };

    for (const auto& c : cases)
    {
        MidiNoteTracker tracker;

        for (const auto& block : c.blocks)
            tracker.update (makeBuffer (block), block.numSamples);

        const auto last = tracker.getLastCompletedNote();
        ASSERT_EQ (last.has_value(), c.expected.has_value()) << c.name;

        if (c.expected.has_value())
        {
            EXPECT_EQ (last->note, c.expected->note) << c.name;
            EXPECT_EQ (last->velocity, c.expected->velocity) << c.name;
            EXPECT_EQ (last->lengthSamples, c.expected->lengthSamples) << c.name;
        }

        EXPECT_EQ (tracker.isNoteActive(), c.activeAtEnd) << c.name;
    }
}

TEST (MidiNoteTracker, countsTheHeldNoteFromItsOwnPosition)
{
    MidiNoteTracker tracker;
    tracker.update (makeBuffer ({ 32, { { 10, 0x90, 60, 100 } } }), 32);
    EXPECT_EQ (tracker.getCurrentNote(), 60);
    EXPECT_EQ (tracker.getCurrentVelocity(), 100);
    EXPECT_EQ (tracker.getCurrentCounter(), 22);

    tracker.update ({}, 32);
    EXPECT_EQ (tracker.getCurrentCounter(), 54);
}
