#include <gd_networking/VectorClock.h>

#include <WireBytes.h>

#include <gtest/gtest.h>

#include <vector>

using namespace gd_networking;

namespace
{
    const juce::Uuid clockA ("0a000000000000000000000000000001");
    const juce::Uuid clockB ("b0000000000000000000000000000002");
    const juce::Uuid clockC ("f0000000000000000000000000000003");

    using tavo_test::Bytes;
    using tavo_test::bytesOf;
    using tavo_test::operator+;

    std::vector<uint8_t> entry (const juce::Uuid& uuid, int32_t counter)
    {
        std::vector<uint8_t> bytes (uuid.getRawData(), uuid.getRawData() + 16);

        for (int i = 0; i < 4; ++i)
            bytes.push_back ((uint8_t) ((uint32_t) counter >> (8 * i)));

        return bytes;
    }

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
    EXPECT_EQ (getClockEntry (clock, juce::Uuid::null()), 0);
}

TEST (VectorClock, encodesCountThenEntriesInUuidOrder)
{
    const VectorClock clock { { clockC, 1 }, { clockA, -2 }, { clockB, 300 } };
    const auto expected = count (3) + entry (clockA, -2) + entry (clockB, 300) + entry (clockC, 1);

    EXPECT_EQ (bytesOf (encodeVectorClock (clock)), expected);
    EXPECT_EQ (bytesOf (encodeVectorClock ({})), count (0));
    EXPECT_EQ (decode (expected), clock);
}

TEST (VectorClock, decodesOnlyWholeEntriesUpToTheCount)
{
    EXPECT_EQ (decode (count (3) + entry (clockA, 7)), (VectorClock { { clockA, 7 } }));
    EXPECT_EQ (decode (count (1) + entry (clockA, 7) + entry (clockB, 8)), (VectorClock { { clockA, 7 } }));
    EXPECT_EQ (decode (count (2) + entry (clockA, 7) + std::vector<uint8_t> (19, 1)), (VectorClock { { clockA, 7 } }));
    EXPECT_EQ (decode (count (2) + entry (clockA, 7) + entry (clockA, 9)), (VectorClock { { clockA, 9 } }));
    EXPECT_TRUE (decode (count (0) + entry (clockA, 7)).empty());
    EXPECT_TRUE (decode (count (-1) + entry (clockA, 7)).empty());
    EXPECT_TRUE (decode ({ 1, 0, 0 }).empty());
    EXPECT_TRUE (decode ({}).empty());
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
    EXPECT_TRUE (tree.getChild (0)["value"].isString());
    EXPECT_EQ (tree.getChild (0)["value"].toString(), "3");
    EXPECT_EQ (tree.getChild (1)["value"].toString(), "12");

    EXPECT_EQ (vectorClockFromTree (tree), clock);

    EXPECT_EQ (vectorClockToString (clock), "{0a000000:3, b0000000:12}");
    EXPECT_EQ (vectorClockToString ({}), "{}");
}

TEST (VectorClock, skipsMalformedPeersWhenRestoringSavedState)
{
    auto tree = vectorClockToTree ({ { clockA, 3 } });

    juce::ValueTree shortUuid ("PEER");
    shortUuid.setProperty ("uuid", "abc", nullptr);
    shortUuid.setProperty ("value", "9", nullptr);
    tree.appendChild (shortUuid, nullptr);

    juce::ValueTree noValue ("PEER");
    noValue.setProperty ("uuid", "b0000000000000000000000000000002", nullptr);
    tree.appendChild (noValue, nullptr);

    EXPECT_EQ (vectorClockFromTree (tree), (VectorClock { { clockA, 3 } }));
}
