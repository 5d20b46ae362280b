/*
 * Checks the vector clock functions end to end: comparing, merging, the byte format, the saved
 * tree, the printed text, the range-checked decoder, trimming and the keys for a peer's successive
 * lives. Byte input and expected output are assembled by small helpers rather than by the encoder,
 * so a mistake made alike in encoding and decoding still shows. Most tests run tables of cases or
 * literal clocks through a function and compare whole clocks, which also catches surplus entries.
 * The tests share only constant uuids and pure helpers, so they can run in any order.
 */
#include <gd_networking/VectorClock.h>

#include <WireBytes.h>

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <vector>

using namespace gd_networking;

namespace
{
    // The first bytes 0a, b0 and f0 fix the order A, B, C. Since b0 and f0 are above 7f, comparing
    // bytes as signed values would put B and C before A and break the order tests.
    const juce::Uuid clockA ("0a000000000000000000000000000001");
    const juce::Uuid clockB ("b0000000000000000000000000000002");
    const juce::Uuid clockC ("f0000000000000000000000000000003");

    using tavo_test::Bytes;
    using tavo_test::bytesOf;
    using tavo_test::operator+;

    // Builds one 20-byte wire entry: the uuid's 16 raw bytes, then the counter in four bytes.
    std::vector<uint8_t> entry (const juce::Uuid& uuid, int32_t counter)
    {
        std::vector<uint8_t> bytes (uuid.getRawData(), uuid.getRawData() + 16);

        // Low byte first: 300 becomes 2c 01 00 00. The cast to unsigned keeps the bit pattern of
        // negative counters, so -2 becomes fe ff ff ff.
        for (int i = 0; i < 4; ++i)
            bytes.push_back ((uint8_t) ((uint32_t) counter >> (8 * i)));

        return bytes;
    }

    // The four-byte header in front of the entries, also low byte first. It is separate from the
    // entries so that tests can claim a number that doesn't match what follows.
    std::vector<uint8_t> count (int32_t n)
    {
        return { (uint8_t) n, (uint8_t) (n >> 8), (uint8_t) (n >> 16), (uint8_t) ((uint32_t) n >> 24) };
    }

    VectorClock decode (const std::vector<uint8_t>& bytes)
    {
        return decodeVectorClock (bytes.data(), bytes.size());
    }
}

TEST (VectorClock, comparesOverTheUnionOfBothClocks)
{
    struct Case
    {
        VectorClock left, right;
        ClockOrder expected;
    };

    // A peer missing on one side counts as 0, so an explicit 0 equals an absent entry and -1
    // against an empty clock is before. In the last case A is 3 against 4 but C is 1 against 0, so
    // each side leads somewhere and the result is concurrent.
    const std::vector<Case> cases {
        { { { clockA, 1 } }, { { clockA, 1 }, { clockB, 0 } }, ClockOrder::equal },
        { {}, {}, ClockOrder::equal },
        { { { clockA, 2 } }, { { clockB, 1 } }, ClockOrder::concurrent },
        { {}, { { clockA, 1 } }, ClockOrder::before },
        { { { clockA, 1 } }, {}, ClockOrder::after },
        { { { clockA, 1 }, { clockB, 2 } }, { { clockA, 1 }, { clockB, 3 } }, ClockOrder::before },
        { { { clockA, 5 }, { clockB, 2 } }, { { clockA, 1 }, { clockB, 2 } }, ClockOrder::after },
        { { { clockA, -1 } }, {}, ClockOrder::before },
        { { { clockA, 3 }, { clockC, 1 } }, { { clockA, 4 }, { clockB, 9 } }, ClockOrder::concurrent },
    };

    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (compareVectorClocks (cases[i].left, cases[i].right), cases[i].expected);
    }
}

TEST (VectorClock, mergeTakesTheLargerCounterAndAddsMissingPeers)
{
    VectorClock clock { { clockA, 5 }, { clockB, 1 } };
    mergeVectorClocks (clock, { { clockB, 4 }, { clockC, 2 }, { clockA, 3 } });

    const VectorClock expected { { clockA, 5 }, { clockB, 4 }, { clockC, 2 } };
    EXPECT_EQ (clock, expected);
    EXPECT_EQ (getClockEntry (clock, clockB), 4);
    // Looking up a peer the clock doesn't hold gives 0, the same value comparison assumes.
    EXPECT_EQ (getClockEntry (clock, juce::Uuid::null()), 0);
}

TEST (VectorClock, encodesCountThenEntriesInUuidOrder)
{
    const VectorClock clock { { clockC, 1 }, { clockA, -2 }, { clockB, 300 } };
    // The entries come out as A, B, C although the clock was written as C, A, B; equal clocks
    // therefore give equal bytes.
    const auto expected = count (3) + entry (clockA, -2) + entry (clockB, 300) + entry (clockC, 1);

    EXPECT_EQ (bytesOf (encodeVectorClock (clock)), expected);
    EXPECT_EQ (bytesOf (encodeVectorClock ({})), count (0));
    // The plain decoder accepts the negative counter, which decodeVectorClockInRange refuses.
    EXPECT_EQ (decode (expected), clock);
}

TEST (VectorClock, decodesOnlyWholeEntriesUpToTheCount)
{
    EXPECT_EQ (decode (count (3) + entry (clockA, 7)), (VectorClock { { clockA, 7 } }));
    EXPECT_EQ (decode (count (1) + entry (clockA, 7) + entry (clockB, 8)), (VectorClock { { clockA, 7 } }));
    // The 19 trailing bytes are one short of an entry, so they are dropped and the entry before
    // them is kept.
    EXPECT_EQ (decode (count (2) + entry (clockA, 7) + std::vector<uint8_t> (19, 1)), (VectorClock { { clockA, 7 } }));
    // When a uuid occurs twice, the later entry wins.
    EXPECT_EQ (decode (count (2) + entry (clockA, 7) + entry (clockA, 9)), (VectorClock { { clockA, 9 } }));
    EXPECT_TRUE (decode (count (0) + entry (clockA, 7)).empty());
    EXPECT_TRUE (decode (count (-1) + entry (clockA, 7)).empty());
    EXPECT_TRUE (decode ({ 1, 0, 0 }).empty());
    EXPECT_TRUE (decode ({}).empty());
    // The largest positive count with no entries behind it has to end at the end of the data, not
    // at the count.
    EXPECT_TRUE (decode (count (0x7fffffff)).empty());
}

TEST (VectorClock, writesTreeAndTextForSavedStateAndReports)
{
    const VectorClock clock { { clockB, 12 }, { clockA, 3 } };
    const auto tree = vectorClockToTree (clock);

    EXPECT_EQ (tree.getType().toString(), "VECTOR_CLOCK");
    ASSERT_EQ (tree.getNumChildren(), 2);
    EXPECT_EQ (tree.getChild (0).getType().toString(), "PEER");
    EXPECT_EQ (tree.getChild (0)["uuid"].toString(), "0a000000000000000000000000000001");
    // The counter is stored as text, so reading it back includes a conversion from string to
    // number.
    EXPECT_TRUE (tree.getChild (0)["value"].isString());
    EXPECT_EQ (tree.getChild (0)["value"].toString(), "3");
    EXPECT_EQ (tree.getChild (1)["value"].toString(), "12");

    EXPECT_EQ (vectorClockFromTree (tree), clock);

    // The text shows just the first eight hex digits of each uuid, so it can't be turned back into
    // a clock.
    EXPECT_EQ (vectorClockToString (clock), "{0a000000:3, b0000000:12}");
    EXPECT_EQ (vectorClockToString ({}), "{}");
}

TEST (VectorClock, skipsMalformedPeersWhenRestoringSavedState)
{
    auto tree = vectorClockToTree ({ { clockA, 3 } });

    // The value is well formed here, so the uuid alone is the reason to skip this child.
    juce::ValueTree shortUuid ("PEER");
    shortUuid.setProperty ("uuid", "abc", nullptr);
    shortUuid.setProperty ("value", "9", nullptr);
    tree.appendChild (shortUuid, nullptr);

    // A valid uuid without a value is left out altogether; restoring it as 0 would add an entry
    // and fail the comparison.
    juce::ValueTree noValue ("PEER");
    noValue.setProperty ("uuid", "b0000000000000000000000000000002", nullptr);
    tree.appendChild (noValue, nullptr);

    EXPECT_EQ (vectorClockFromTree (tree), (VectorClock { { clockA, 3 } }));
}

namespace
{
    // Gives a distinct uuid for each n. The number sits high byte first at the end, so uuid order
    // follows n, and the leading 0x40 keeps n = 0 from being the null uuid.
    juce::Uuid numberedUuid (int n)
    {
        juce::uint8 raw[16] {};
        raw[0] = 0x40;
        raw[12] = (juce::uint8) (n >> 24);
        raw[13] = (juce::uint8) (n >> 16);
        raw[14] = (juce::uint8) (n >> 8);
        raw[15] = (juce::uint8) n;
        return juce::Uuid (raw);
    }

    // The count matches the entries and no uuid repeats, so the decoded size would be exactly n.
    std::vector<uint8_t> entries (int n, int32_t counter)
    {
        auto bytes = count (n);

        for (int i = 0; i < n; ++i)
        {
            const auto e = entry (numberedUuid (i), counter);
            bytes.insert (bytes.end(), e.begin(), e.end());
        }

        return bytes;
    }
}

TEST (VectorClock, aClockFromAnotherPeerIsReadOnlyWhenItsEntriesAndCountersAreInRange)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        std::optional<size_t> expectedEntries;    // nothing: refused
    };

    const auto limit = (int) maxVectorClockEntries;

    // The entry limit applies to what is present, not to what is claimed: 200,000 claimed with one
    // present is accepted as one. Counters are judged before duplicates merge, so -5 followed by 5
    // for the same uuid is refused although the final clock would hold 5. Zero entries is an
    // accepted empty clock, unlike nullopt.
    const std::vector<Case> cases {
        { "as many entries as a clock may hold", entries (limit, 7), (size_t) limit },
        { "one entry more", entries (limit + 1, 7), std::nullopt },
        { "200,000 entries", entries (200000, 1), std::nullopt },
        { "200,000 claimed, one present", count (200000) + entry (clockA, 1), 1u },
        { "a counter at the limit", count (1) + entry (clockA, maxVectorClockCounter), 1u },
        { "a counter above the limit", count (1) + entry (clockA, maxVectorClockCounter + 1), std::nullopt },
        { "a counter at INT32_MAX", count (2) + entry (clockA, 1) + entry (clockB, INT32_MAX), std::nullopt },
        { "a negative counter", count (2) + entry (clockA, 1) + entry (clockB, -1), std::nullopt },
        { "a negative counter that a duplicate replaces", count (2) + entry (clockA, -5) + entry (clockA, 5), std::nullopt },
        { "a count of 0", count (0) + entry (clockA, 1), 0u },
        { "a negative count", count (-1) + entry (clockA, 1), 0u },
        { "shorter than a count", { 1, 0 }, 0u },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto clock = decodeVectorClockInRange (c.bytes.data(), c.bytes.size());

        // ASSERT leaves the test on a mismatch, which makes both dereferences below valid.
        ASSERT_EQ (clock.has_value(), c.expectedEntries.has_value());

        if (clock.has_value())
        {
            EXPECT_EQ (clock->size(), *c.expectedEntries);
            EXPECT_TRUE (isVectorClockInRange (*clock));
        }
    }
}

TEST (VectorClock, aClockOverTheLimitIsTrimmedOfThePeersThatLeftSmallestCountersFirst)
{
    // These numbers must stay above those the loops below use, or the loops would overwrite the
    // entries to be kept.
    const auto own = numberedUuid (1000);
    const auto met = numberedUuid (1001);

    VectorClock clock { { own, 1 }, { met, 1 } };

    // peers that left: counters 1 and up, the first ones the smallest
    for (int i = 0; i < (int) maxVectorClockEntries; ++i)
        clock[numberedUuid (i)] = i + 1;

    // The clock is two over the limit, so numbers 0 and 1, with counters 1 and 2, go. The kept
    // peers also have counter 1 and survive only because they are listed.
    auto trimmed = clock;
    trimVectorClock (trimmed, { own, met });

    EXPECT_EQ (trimmed.size(), maxVectorClockEntries);
    EXPECT_EQ (getClockEntry (trimmed, own), 1);
    EXPECT_EQ (getClockEntry (trimmed, met), 1);
    EXPECT_EQ (trimmed.count (numberedUuid (0)), 0u);
    EXPECT_EQ (trimmed.count (numberedUuid (1)), 0u);
    EXPECT_EQ (getClockEntry (trimmed, numberedUuid (2)), 3);

    // a clock within the limit stays as it is
    auto small = VectorClock { { clockA, 1 }, { clockB, 2 } };
    trimVectorClock (small, {});
    EXPECT_EQ (small, (VectorClock { { clockA, 1 }, { clockB, 2 } }));

    // when even the uuids to keep are too many, our own (the first) stays
    VectorClock crowded;
    std::vector<juce::Uuid> keep { own };

    for (int i = 0; i < (int) maxVectorClockEntries + 5; ++i)
    {
        crowded[numberedUuid (i)] = 100;
        keep.push_back (numberedUuid (i));
    }

    // With 1 against 100 everywhere else, our own entry would go first by counter; its place at
    // the front of the list is what saves it.
    crowded[own] = 1;
    trimVectorClock (crowded, keep);
    EXPECT_EQ (crowded.size(), maxVectorClockEntries);
    EXPECT_EQ (getClockEntry (crowded, own), 1);
}

TEST (VectorClock, eachLifeOfAPeerCountsUnderAKeyThatTellsWhoseLifeItIsAndWhichOne)
{
    struct Case
    {
        juce::uint32 life;
        const char* key;
    };

    // The life's number XORed into the uuid's bytes 4 to 7, big-endian
    const Case cases[] = {
        { 0, "b0000000000000000000000000000002" },
        { 1, "b0000000000000010000000000000002" },
        { 0x01020304, "b0000000010203040000000000000002" },
        { 0xffffffff, "b0000000ffffffff0000000000000002" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        const auto key = clockKeyOfLife (clockB, c.life);
        EXPECT_EQ (key, juce::Uuid (c.key));
        // Life 0 leaves the uuid unchanged and must read back as 0, not as nullopt, which means
        // the key belongs to another peer.
        EXPECT_EQ (lifeOfClockKey (key, clockB), std::optional<juce::uint32> (c.life));
        EXPECT_EQ (lifeOfClockKey (key, clockA), std::nullopt);
        EXPECT_EQ (lifeOfClockKey (key, clockC), std::nullopt);
    }

    // The latest life either clock counts; the uuid itself when neither counts one
    const VectorClock stayed { { clockA, 4 }, { clockB, 5 } };
    // Life 2 has counter 1 and the original uuid has 5, so picking by counter instead of by life
    // would choose the wrong key.
    const VectorClock cameBack { { clockA, 4 }, { clockB, 5 }, { clockKeyOfLife (clockB, 2), 1 } };
    EXPECT_EQ (findLatestClockKey (clockB, stayed), clockB);
    EXPECT_EQ (findLatestClockKey (clockB, stayed, cameBack), clockKeyOfLife (clockB, 2));
    EXPECT_EQ (findLatestClockKey (clockB, cameBack, stayed), clockKeyOfLife (clockB, 2));
    EXPECT_EQ (findLatestClockKey (clockC, stayed, cameBack), clockC);
}
