#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <map>

namespace gd_networking
{

/** One counter per peer uuid, ordered by the uuid's bytes (first byte first, unsigned). A missing uuid
    counts as 0.
*/
using VectorClock = std::map<juce::Uuid, juce::int32>;

/** How clock A stands against clock B. */
enum class ClockOrder
{
    before,       // A is older: no counter larger, at least one smaller
    after,        // A is newer: no counter smaller, at least one larger
    concurrent,   // some larger and some smaller
    equal         // all counters the same (two empty clocks included)
};

/** A against B over the union of both clocks' uuids. */
ClockOrder compareVectorClocks (const VectorClock& a, const VectorClock& b);

/** The counter of a uuid, 0 when it is missing. */
juce::int32 getClockEntry (const VectorClock& clock, const juce::Uuid& uuid);

/** Every counter of a becomes the larger of a's and b's; uuids only in b are added. */
void mergeVectorClocks (VectorClock& a, const VectorClock& b);

/** The entry count, then per entry in uuid order the 16 uuid bytes and the counter; numbers are int32,
    least significant byte first. 4 + 20 n bytes.
*/
juce::MemoryBlock encodeVectorClock (const VectorClock& clock);

/** Reads at most the announced number of whole entries; a block shorter than 4 bytes, a count of 0 or
    below, or a short tail reads as fewer (or no) entries. A later duplicate uuid replaces the earlier one.
*/
VectorClock decodeVectorClock (const juce::MemoryBlock& block);
VectorClock decodeVectorClock (const void* data, size_t numBytes);

/** VECTOR_CLOCK with one PEER child per entry ("uuid": 32 lower-case hex digits, "value": the counter in
    decimal, both strings), for saved state.
*/
juce::ValueTree vectorClockToTree (const VectorClock& clock);

/** The reverse of vectorClockToTree, for restoring saved state: PEER children with a well-formed "uuid"
    and a "value" are read; others are skipped.
*/
VectorClock vectorClockFromTree (const juce::ValueTree& tree);

/** "{0a1b2c3d:4, 99aa00ff:1}" (the first 8 hex digits of each uuid), "{}" when empty. */
juce::String vectorClockToString (const VectorClock& clock);

} // namespace gd_networking
