#include <gd_networking/VectorClock.h>

#include <gtest/gtest.h>

#include <vector>

using namespace gd_networking;

namespace
{
    const juce::Uuid a ("0a000000000000000000000000000001");
    const juce::Uuid b ("b0000000000000000000000000000002");
    const juce::Uuid c ("f0000000000000000000000000000003");

    std::vector<uint8_t> bytesOf (const juce::MemoryBlock& block)
    {
        const auto* data = static_cast<const uint8_t*> (block.getData());
        return { data, data + block.getSize() };
    }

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

    std::vector<uint8_t> operator+ (std::vector<uint8_t> x, const std::vector<uint8_t>& y)
    {
        x.insert (x.end(), y.begin(), y.end());
        return x;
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
        { { { a, 1 } }, { { a, 1 }, { b, 0 } }, ClockOrder::equal },
        { {}, {}, ClockOrder::equal },
        { { { a, 2 } }, { { b, 1 } }, ClockOrder::concurrent },
        { {}, { { a, 1 } }, ClockOrder::before },
        { { { a, 1 } }, {}, ClockOrder::after },
        { { { a, 1 }, { b, 2 } }, { { a, 1 }, { b, 3 } }, ClockOrder::before },
        { { { a, 5 }, { b, 2 } }, { { a, 1 }, { b, 2 } }, ClockOrder::after },
        { { { a, -1 } }, {}, ClockOrder::before },
        { { { a, 3 }, { c, 1 } }, { { a, 4 }, { b, 9 } }, ClockOrder::concurrent },
    };

    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (compareVectorClocks (cases[i].left, cases[i].right), cases[i].expected);
    }
}

TEST (VectorClock, mergeTakesTheLargerCounterAndAddsMissingPeers)
{
    VectorClock clock { { a, 5 }, { b, 1 } };
    mergeVectorClocks (clock, { { b, 4 }, { c, 2 }, { a, 3 } });

    const VectorClock expected { { a, 5 }, { b, 4 }, { c, 2 } };
    EXPECT_EQ (clock, expected);
    EXPECT_EQ (getClockEntry (clock, b), 4);
    EXPECT_EQ (getClockEntry (clock, juce::Uuid::null()), 0);
}

TEST (VectorClock, encodesCountThenEntriesInUuidOrder)
{
    const VectorClock clock { { c, 1 }, { a, -2 }, { b, 300 } };
    const auto expected = count (3) + entry (a, -2) + entry (b, 300) + entry (c, 1);

    EXPECT_EQ (bytesOf (encodeVectorClock (clock)), expected);
    EXPECT_EQ (bytesOf (encodeVectorClock ({})), count (0));
    EXPECT_EQ (decode (expected), clock);
}

TEST (VectorClock, decodesOnlyWholeEntriesUpToTheCount)
{
    EXPECT_EQ (decode (count (3) + entry (a, 7)), (VectorClock { { a, 7 } }));
    EXPECT_EQ (decode (count (1) + entry (a, 7) + entry (b, 8)), (VectorClock { { a, 7 } }));
    EXPECT_EQ (decode (count (2) + entry (a, 7) + std::vector<uint8_t> (19, 1)), (VectorClock { { a, 7 } }));
    EXPECT_EQ (decode (count (2) + entry (a, 7) + entry (a, 9)), (VectorClock { { a, 9 } }));
    EXPECT_TRUE (decode (count (0) + entry (a, 7)).empty());
    EXPECT_TRUE (decode (count (-1) + entry (a, 7)).empty());
    EXPECT_TRUE (decode ({ 1, 0, 0 }).empty());
    EXPECT_TRUE (decode ({}).empty());
    EXPECT_TRUE (decode (count (0x7fffffff)).empty());
}

TEST (VectorClock, writesTreeAndTextForSavedStateAndReports)
{
    const VectorClock clock { { b, 12 }, { a, 3 } };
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
    auto tree = vectorClockToTree ({ { a, 3 } });

    juce::ValueTree shortUuid ("PEER");
    shortUuid.setProperty ("uuid", "abc", nullptr);
    shortUuid.setProperty ("value", "9", nullptr);
    tree.appendChild (shortUuid, nullptr);

    juce::ValueTree noValue ("PEER");
    noValue.setProperty ("uuid", "b0000000000000000000000000000002", nullptr);
    tree.appendChild (noValue, nullptr);

    EXPECT_EQ (vectorClockFromTree (tree), (VectorClock { { a, 3 } }));
}
