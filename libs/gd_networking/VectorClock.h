#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <map>
#include <optional>
#include <vector>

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

/** The most entries a clock may hold: the 16 peers of a room, and a margin for the peers that left it while its
    session lasted. A clock from another peer with more is refused; our own clock is trimmed to it
    (trimVectorClock).
*/
constexpr size_t maxVectorClockEntries = 64;

/** The largest counter a clock may carry. A peer ticks its own counter once per edit, so no session comes near
    it; what lies above is refused from other peers, and our own counter stops here rather than wrap to a
    negative value.
*/
constexpr juce::int32 maxVectorClockCounter = 0x7fff0000;

/** True when the clock holds at most maxVectorClockEntries entries and every counter is 0 to
    maxVectorClockCounter.
*/
bool isVectorClockInRange (const VectorClock& clock);

/** Brings a clock back to maxVectorClockEntries entries when it holds more. The uuids to keep (our own and the
    peers met) stay; of the others, the peers that left, the ones with the smallest counters go first (then the
    smaller uuids), so that peers holding the same clock trim it alike. Only when the uuids to keep are more
    than the limit do their smallest counters go too, the first uuid to keep (our own) last of all.
*/
void trimVectorClock (VectorClock& clock, const std::vector<juce::Uuid>& keep);

/** The counter of a uuid, 0 when it is missing. */
juce::int32 getClockEntry (const VectorClock& clock, const juce::Uuid& uuid);

/** The key under which one life of a peer's synchroniser counts its edits. A synchroniser that forgets its clock
    starts a life of its own: the peers that stayed remember its counters of the life before, and would take edits
    counted from 0 again under the same key for ones they hold. The first life (0) counts under the peer's uuid; a
    later one under the uuid whose bytes 4 to 7 carry the life's number (big-endian, XORed into them), so that every
    peer can tell whose life a key is and which of a peer's lives is its latest, and a report that shows a key's
    first bytes names the peer.
*/
juce::Uuid clockKeyOfLife (const juce::Uuid& peer, juce::uint32 life);

/** The number of the life of peer that counts under key, or nothing when the key is none of peer's. */
std::optional<juce::uint32> lifeOfClockKey (const juce::Uuid& key, const juce::Uuid& peer);

/** The key of peer's latest life that either clock counts; the peer's uuid when neither counts any. The edits a peer
    makes now go under this key (or one of a later life, not seen yet). */
juce::Uuid findLatestClockKey (const juce::Uuid& peer, const VectorClock& a, const VectorClock& b = {});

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

/** The number of entries decodeVectorClock would read: the count, or the whole entries present when fewer. */
size_t countVectorClockEntries (const void* data, size_t numBytes);

/** decodeVectorClock for clocks from other peers: nothing when the block holds more than
    maxVectorClockEntries entries (counted first, so that a block of 200,000 costs nothing) or when any counter
    read is negative or above maxVectorClockCounter. Like decodeVectorClock, a count of 0 or below reads as an
    empty clock and a count beyond the entries present reads the entries present.
*/
std::optional<VectorClock> decodeVectorClockInRange (const void* data, size_t numBytes);
std::optional<VectorClock> decodeVectorClockInRange (const juce::MemoryBlock& block);

/** decodeVectorClock, but an empty clock when the block holds more than maxVectorClockEntries entries, which
    are not read: the clock of a received message as it was sent, for reading whether or not it is in range.
*/
VectorClock decodeVectorClockUpToLimit (const juce::MemoryBlock& block);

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
