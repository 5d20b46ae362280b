/*
 * Compares, merges, trims and converts maps of edit counters, one per key. The byte decoders share
 * readClockEntries and differ in whether they bound the number of entries and the counters; saved
 * state takes its own path through value trees. Merging does not limit the size, so a merged clock
 * may need trimVectorClock afterwards. clockKeyOfLife and lifeOfClockKey must agree on which four
 * bytes of a key carry a life's number.
 */
#include "VectorClock.h"

#include "LittleEndianBytes.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <tuple>

namespace gd_networking
{

namespace
{
    constexpr size_t clockEntryBytes = 20;
    constexpr size_t uuidBytes = 16;

    // The bytes of a clock key that hold its life's number: past the first four, which reports show of a key
    constexpr size_t lifeOffset = 4;
    constexpr size_t lifeBytes = 4;

    const juce::Identifier vectorClockType ("VECTOR_CLOCK");
    const juce::Identifier peerType ("PEER");
    const juce::Identifier uuidProperty ("uuid");
    const juce::Identifier valueProperty ("value");

    // Group size 0 puts no spaces between the bytes, so 16 bytes give the 32 digits that
    // vectorClockFromTree insists on.
    juce::String uuidHex (const juce::Uuid& uuid)
    {
        return juce::String::toHexString (uuid.getRawData(), (int) uuidBytes, 0).toLowerCase();
    }
}

ClockOrder compareVectorClocks (const VectorClock& a, const VectorClock& b)
{
    bool anySmaller = false;
    bool anyLarger = false;

    auto note = [&] (juce::int32 left, juce::int32 right)
    {
        anySmaller = anySmaller || left < right;
        anyLarger = anyLarger || left > right;
    };

    for (const auto& [uuid, counter] : a)
        note (counter, getClockEntry (b, uuid));

    // Uuids in both clocks were noted above; the rest count as 0 on a's side. For {A:2} against
    // {A:1, B:1}, A notes a larger counter and B a smaller one, so the result is concurrent. A
    // stored 0 equals a missing uuid.
    for (const auto& [uuid, counter] : b)
        if (a.find (uuid) == a.end())
            note (0, counter);

    if (anySmaller && anyLarger)
        return ClockOrder::concurrent;

    if (anySmaller)
        return ClockOrder::before;

    if (anyLarger)
        return ClockOrder::after;

    return ClockOrder::equal;
}

bool isVectorClockInRange (const VectorClock& clock)
{
    if (clock.size() > maxVectorClockEntries)
        return false;

    for (const auto& entry : clock)
        if (entry.second < 0 || entry.second > maxVectorClockCounter)
            return false;

    return true;
}

void trimVectorClock (VectorClock& clock, const std::vector<juce::Uuid>& keep)
{
    if (clock.size() <= maxVectorClockEntries)
        return;

    // The order of leaving: uuids not to keep before those to keep, our own uuid last; then the smaller counter
    auto rank = [&keep] (const juce::Uuid& uuid)
    {
        const auto found = std::find (keep.begin(), keep.end(), uuid);

        // Tested before the comparison with begin(): in an empty list begin() equals end(), and
        // every uuid would rank as our own.
        if (found == keep.end())
            return 0;

        return found == keep.begin() ? 2 : 1;
    };

    std::vector<std::tuple<int, juce::int32, juce::Uuid>> order;
    order.reserve (clock.size());

    for (const auto& [uuid, counter] : clock)
        order.emplace_back (rank (uuid), counter, uuid);

    std::sort (order.begin(), order.end());

    // Each key occurs once in order, so every pass removes one entry: with 66 entries, order[0]
    // and order[1] leave and 64 remain.
    for (size_t i = 0; clock.size() > maxVectorClockEntries; ++i)
        clock.erase (std::get<2> (order[i]));
}

juce::int32 getClockEntry (const VectorClock& clock, const juce::Uuid& uuid)
{
    const auto found = clock.find (uuid);
    return found != clock.end() ? found->second : 0;
}

juce::Uuid clockKeyOfLife (const juce::Uuid& peer, juce::uint32 life)
{
    juce::uint8 bytes[uuidBytes];
    std::memcpy (bytes, peer.getRawData(), uuidBytes);

    // Most significant byte first: life 0x0102 XORs 1 into byte 6 and 2 into byte 7. Life 0
    // changes nothing.
    for (size_t i = 0; i < lifeBytes; ++i)
        bytes[lifeOffset + i] ^= (juce::uint8) (life >> (8 * (lifeBytes - 1 - i)));

    return juce::Uuid (bytes);
}

std::optional<juce::uint32> lifeOfClockKey (const juce::Uuid& key, const juce::Uuid& peer)
{
    const auto* keyBytes = key.getRawData();
    const auto* peerBytes = peer.getRawData();

    constexpr auto lifeEnd = lifeOffset + lifeBytes;

    // The bytes on both sides of the life's number, 0 to 3 and 8 to 15, must be the peer's.
    if (std::memcmp (keyBytes, peerBytes, lifeOffset) != 0
         || std::memcmp (keyBytes + lifeEnd, peerBytes + lifeEnd, uuidBytes - lifeEnd) != 0)
        return std::nullopt;

    juce::uint32 life = 0;

    // XORing with the peer's bytes a second time undoes clockKeyOfLife. The peer's own uuid gives
    // 0, which is a life and not the same as nothing.
    for (size_t i = lifeOffset; i < lifeEnd; ++i)
        life = (life << 8) | (juce::uint32) (keyBytes[i] ^ peerBytes[i]);

    return life;
}

juce::Uuid findLatestClockKey (const juce::Uuid& peer, const VectorClock& a, const VectorClock& b)
{
    std::optional<juce::uint32> latest;

    // A key's presence is enough: its counter is not looked at, so a life stored with counter 0
    // counts too.
    for (const auto* clock : { &a, &b })
        for (const auto& entry : *clock)
            if (const auto life = lifeOfClockKey (entry.first, peer))
                latest = std::max (*life, latest.value_or (0));

    return clockKeyOfLife (peer, latest.value_or (0));
}

void mergeVectorClocks (VectorClock& a, const VectorClock& b)
{
    for (const auto& [uuid, counter] : b)
    {
        // emplace leaves an existing entry as it is and returns its position, so the larger
        // counter is written there without a second lookup. {A:3} merged with {A:1, B:2} becomes
        // {A:3, B:2}.
        const auto [position, inserted] = a.emplace (uuid, counter);

        if (! inserted)
            position->second = std::max (position->second, counter);
    }
}

juce::MemoryBlock encodeVectorClock (const VectorClock& clock)
{
    juce::MemoryBlock block;
    block.ensureSize (4 + clockEntryBytes * clock.size());
    block.setSize (0);

    LittleEndianBytes::appendUint32 (block, (uint32_t) clock.size());

    for (const auto& [uuid, counter] : clock)
    {
        block.append (uuid.getRawData(), uuidBytes);
        LittleEndianBytes::appendUint32 (block, (uint32_t) counter);
    }

    return block;
}

namespace
{
    /** The clock's entries, as many as the bytes hold; with a bound, nothing when a counter is outside [0, bound] */
    std::optional<VectorClock> readClockEntries (const void* data, size_t numBytes, std::optional<juce::int32> maxCounter)
    {
        LittleEndianBytes::Reader reader (data, numBytes);
        juce::int32 count = 0;

        if (! reader.readInt32 (count) || count <= 0)
            return VectorClock {};

        VectorClock clock;

        // The bytes left bound the loop as well as the count, so the 16 + 4 bytes read below are
        // present. A count of 5 followed by 45 bytes gives two entries and leaves 5 bytes unread.
        for (juce::int32 i = 0; i < count && reader.remaining() >= clockEntryBytes; ++i)
        {
            const juce::Uuid uuid (reader.data + reader.position);
            reader.position += uuidBytes;

            juce::int32 counter = 0;
            reader.readInt32 (counter);

            // every counter read counts, also one that a later duplicate of its uuid would replace
            if (maxCounter.has_value() && (counter < 0 || counter > *maxCounter))
                return std::nullopt;

            clock[uuid] = counter;
        }

        return clock;
    }
}

VectorClock decodeVectorClock (const void* data, size_t numBytes)
{
    // Any counter a peer sent, negative ones too: this reading judges nothing
    auto clock = readClockEntries (data, numBytes, std::nullopt);
    return clock.has_value() ? *clock : VectorClock {};
}

VectorClock decodeVectorClock (const juce::MemoryBlock& block)
{
    return decodeVectorClock (block.getData(), block.getSize());
}

size_t countVectorClockEntries (const void* data, size_t numBytes)
{
    LittleEndianBytes::Reader reader (data, numBytes);
    juce::int32 count = 0;

    if (! reader.readInt32 (count) || count <= 0)
        return 0;

    // The count is above 0 here, so the cast cannot turn a negative number into a huge one.
    // Duplicate uuids count separately, so the decoded map may hold fewer entries.
    return std::min ((size_t) count, reader.remaining() / clockEntryBytes);
}

std::optional<VectorClock> decodeVectorClockInRange (const void* data, size_t numBytes)
{
    // A block of 65 entries for one uuid is refused here, although its map would hold a single
    // entry.
    if (countVectorClockEntries (data, numBytes) > maxVectorClockEntries)
        return std::nullopt;

    return readClockEntries (data, numBytes, maxVectorClockCounter);
}

std::optional<VectorClock> decodeVectorClockInRange (const juce::MemoryBlock& block)
{
    return decodeVectorClockInRange (block.getData(), block.getSize());
}

VectorClock decodeVectorClockUpToLimit (const juce::MemoryBlock& block)
{
    // The caller cannot tell this empty clock from one that was sent empty.
    if (countVectorClockEntries (block.getData(), block.getSize()) > maxVectorClockEntries)
        return {};

    return decodeVectorClock (block);
}

juce::ValueTree vectorClockToTree (const VectorClock& clock)
{
    juce::ValueTree tree (vectorClockType);

    for (const auto& [uuid, counter] : clock)
    {
        juce::ValueTree peer (peerType);
        peer.setProperty (uuidProperty, uuidHex (uuid), nullptr);
        peer.setProperty (valueProperty, juce::String (counter), nullptr);
        tree.appendChild (peer, nullptr);
    }

    return tree;
}

VectorClock vectorClockFromTree (const juce::ValueTree& tree)
{
    VectorClock clock;

    for (const auto& peer : tree)
    {
        if (! peer.hasType (peerType) || ! peer.hasProperty (valueProperty))
            continue;

        const auto hex = peer[uuidProperty].toString();

        // Checked first because juce::Uuid also takes strings of other lengths, and a damaged id
        // would become a key of its own.
        if (hex.length() != 32 || ! hex.containsOnly ("0123456789abcdefABCDEF"))
            continue;

        // Text that is no number reads as 0, and the counter's range is not checked here. Of two
        // children with the same uuid the later one stays.
        clock[juce::Uuid (hex)] = peer[valueProperty].toString().getIntValue();
    }

    return clock;
}

juce::String vectorClockToString (const VectorClock& clock)
{
    juce::StringArray entries;

    // Two lives of one peer show the same eight digits, because the life's number starts at the
    // fifth byte.
    for (const auto& [uuid, counter] : clock)
        entries.add (uuidHex (uuid).substring (0, 8) + ":" + juce::String (counter));

    return "{" + entries.joinIntoString (", ") + "}";
}

} // namespace gd_networking
