#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <map>
#include <memory>
#include <tuple>

namespace gd_touchfield
{

/** The current levels of the instruments of the room and of their sounding notes, for the pads to light up
    with. Pads hold the cells; the table never keeps one alive, and a cell whose pads are gone expires.
*/
class InstrumentLevels
{
public:
    /** One level. Written by the publisher and the network threads, read by the renderer; each value is
        whole on its own, but a reader may see the three from different writes.
    */
    struct Cell
    {
        std::atomic<float> level { 0.0f };
        std::atomic<float> aux { 0.0f };
        std::atomic<double> updatedMs { -1.0e9 };   // a time long past: a new cell reads as silent
    };

    /** Note -1 is the whole instrument. */
    static constexpr int wholeInstrument = -1;

    /** The table holds at most this many keys: the pads of a room (16 instances, each pad one cell for its
        instrument and one per note it plays) stay far below it, a map made to grow the table does not.
    */
    static constexpr size_t maxCells = 16384;

    /** The live cell for the key, made when missing or expired. Message thread (pads are built there). With
        the table full of live cells, a new key gets a cell of its own that no level ever reaches.
    */
    std::shared_ptr<Cell> getCell (int pluginId, const juce::String& instrumentId, int note);

    /** Writes the cell of the key when one is alive; makes none. */
    void setLevel (int pluginId, const juce::String& instrumentId, int note, float level, float aux);

    /** Entries in the table, expired ones included until a sweep removes them. */
    size_t getNumEntries() const;

private:
    /** Every this many creations the table drops the entries of expired cells. */
    static constexpr int sweepIntervalCreations = 64;

    using Key = std::tuple<int, juce::String, int>;

    /** Under the lock: drops the entries of expired cells, all but the one of keep. */
    void sweepExpired (const Key& keep);

    struct KeyOrder
    {
        bool operator() (const Key& a, const Key& b) const;
    };

    mutable juce::CriticalSection lock;   // guards the table and the creation count, never the cell values
    int createCount = 0;
    std::map<Key, std::weak_ptr<Cell>, KeyOrder> cells;
};

/** Appends, in tree order, the "note" of every NOTE node below the tree (not the tree itself) whose note is
    0..127 and not in the list yet.
*/
void collectPadNotes (const juce::ValueTree& tree, juce::Array<int>& notes);

} // namespace gd_touchfield
