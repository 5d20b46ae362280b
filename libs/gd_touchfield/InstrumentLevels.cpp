/*
 * Maps plugin, instrument and note to weakly held level cells, and gathers the notes a pad tree
 * plays. getCell creates a cell that its caller must keep alive; setLevel then finds it by the
 * same key and writes its atomics. The lock covers lookups and table changes, while the values are
 * written outside it.
 */
#include "InstrumentLevels.h"

#include "LeadingInteger.h"
#include "TouchFieldIds.h"

namespace gd_touchfield
{

bool InstrumentLevels::KeyOrder::operator() (const Key& a, const Key& b) const
{
    if (std::get<0> (a) != std::get<0> (b))
        return std::get<0> (a) < std::get<0> (b);

    if (const auto byId = std::get<1> (a).compare (std::get<1> (b)); byId != 0)
        return byId < 0;

    return std::get<2> (a) < std::get<2> (b);
}

std::shared_ptr<InstrumentLevels::Cell> InstrumentLevels::getCell (int pluginId, const juce::String& instrumentId, int note)
{
    const juce::ScopedLock sl (lock);
    const Key key { pluginId, instrumentId, note };
    const auto found = cells.find (key);

    if (found != cells.end())
        if (auto cell = found->second.lock())
            return cell;

    // Every 64th creation sweeps the table. The requested key is spared because found may point at
    // its expired entry and is still compared below.
    if (++createCount % sweepIntervalCreations == 0)
        sweepExpired (key);

    auto cell = std::make_shared<Cell>();

    // Only a new key can grow the table; an expired entry is reused even at the limit. If a sweep
    // frees no place, the cell is returned without being entered.
    if (found == cells.end() && cells.size() >= maxCells)
    {
        sweepExpired (key);

        if (cells.size() >= maxCells)
            return cell;
    }

    cells[key] = cell;
    return cell;
}

void InstrumentLevels::sweepExpired (const Key& keep)
{
    for (auto i = cells.begin(); i != cells.end();)
    {
        if (i->second.expired() && i->first != keep)
            i = cells.erase (i);
        else
            ++i;
    }
}

void InstrumentLevels::setLevel (int pluginId, const juce::String& instrumentId, int note, float level, float aux)
{
    // The shared pointer keeps the cell alive after the lock is released, even if its last pad
    // lets go meanwhile.
    std::shared_ptr<Cell> cell;

    {
        const juce::ScopedLock sl (lock);

        if (const auto found = cells.find ({ pluginId, instrumentId, note }); found != cells.end())
            cell = found->second.lock();
    }

    if (cell == nullptr)
        return;

    // Relaxed stores give no order between the three values, so a fresh updatedMs does not prove
    // that the level read with it is fresh.
    cell->level.store (level, std::memory_order_relaxed);
    cell->aux.store (aux, std::memory_order_relaxed);
    cell->updatedMs.store (juce::Time::getMillisecondCounterHiRes(), std::memory_order_relaxed);
}

size_t InstrumentLevels::getNumEntries() const
{
    const juce::ScopedLock sl (lock);
    return cells.size();
}

void collectPadNotes (const juce::ValueTree& tree, juce::Array<int>& notes)
{
    constexpr int highestNote = 127;

    for (const auto& child : tree)
    {
        if (child.hasType (TouchFieldIds::NOTE))
        {
            // Read as the pipeline's note node reads it, so that a number beyond the int range never wraps
            // onto a note the pad does not play
            const auto note = readMapInt (child[TouchFieldIds::note], -1);

            // The fallback of -1 fails this test, so a NOTE without a usable number adds nothing.
            if (juce::isPositiveAndNotGreaterThan (note, highestNote))
                notes.addIfNotAlreadyThere (note);
        }

        // Descends into every child, NOTE nodes included, after the child's own note; the shared
        // list keeps duplicates out across all branches.
        collectPadNotes (child, notes);
    }
}

} // namespace gd_touchfield
