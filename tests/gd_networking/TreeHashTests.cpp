/*
 * Pins down the byte layout that digestOfValueTree feeds into its 64-bit FNV-1a hash. The layout
 * tests write out the expected bytes by hand, hash them with a separate local implementation and
 * compare the digests, so a change to tags, lengths or order fails here. The remaining tests check
 * what follows from the layout: which differences between trees alter the hash and which do not.
 */
#include <gd_networking/TreeHash.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace gd_networking;

namespace
{
    // An independent FNV-1a over a byte sequence written out by hand, to check the mixing layout
    juce::uint64 fnv1a (const std::vector<juce::uint8>& bytes)
    {
        // The standard 64-bit FNV offset basis, with the matching prime in the loop. The product
        // wraps modulo 2^64, which unsigned arithmetic guarantees.
        juce::uint64 h = 0xcbf29ce484222325ULL;

        for (auto b : bytes)
            h = (h ^ b) * 0x100000001b3ULL;

        return h;
    }

    // Appends the low byte first whatever the host's byte order, so 5 becomes 05 followed by seven
    // zero bytes.
    void appendU64 (std::vector<juce::uint8>& out, juce::uint64 v)
    {
        for (int i = 0; i < 8; ++i)
            out.push_back ((juce::uint8) (v >> (8 * i)));
    }

    // Writes the length before the characters, without the terminating zero. The prefix keeps
    // neighbouring texts apart: "ab" then "c" differs from "a" then "bc".
    void appendText (std::vector<juce::uint8>& out, const char* text)
    {
        const auto length = std::strlen (text);
        appendU64 (out, length);
        out.insert (out.end(), text, text + length);
    }
}

TEST (TreeHash, emptyMapHashesToTheWorkedExample)
{
    // A fixed literal, so a mistake shared by the hash and the local helpers would still be
    // caught.
    EXPECT_EQ (digestOfValueTree (juce::ValueTree ("MAP")), 0xe5bdcec3efc91460ULL);
}

TEST (TreeHash, nullTreeLeavesTheOffsetBasis)
{
    auto state = treeHashOffsetBasis;
    // A null tree mixes in no bytes at all, unlike an empty tree, which still contributes its type
    // and two zero counts.
    hashValueTree (state, {});
    EXPECT_EQ (state, 0xcbf29ce484222325ULL);
    EXPECT_EQ (digestOfValueTree ({}), treeHashOffsetBasis);
}

TEST (TreeHash, mixesTypeSortedPropertiesTaggedValuesAndChildrenInThatLayout)
{
    juce::ValueTree tree ("N");
    // Set in the order b, a, while the expected bytes list a first: properties are hashed sorted
    // by name.
    tree.setProperty ("b", 5, nullptr);
    tree.setProperty ("a", "xy", nullptr);
    tree.appendChild (juce::ValueTree ("C"), nullptr);

    std::vector<juce::uint8> bytes;
    appendText (bytes, "N");
    appendU64 (bytes, 2);
    appendText (bytes, "a");
    // The tag for text, followed by its length and characters. The int below has tag 2 and is
    // widened to eight bytes.
    bytes.push_back (6);
    appendText (bytes, "xy");
    appendText (bytes, "b");
    bytes.push_back (2);
    appendU64 (bytes, 5);
    // One child, written out in full by the same layout: type C, no properties, no children.
    appendU64 (bytes, 1);
    appendText (bytes, "C");
    appendU64 (bytes, 0);
    appendU64 (bytes, 0);

    EXPECT_EQ (digestOfValueTree (tree), fnv1a (bytes));
}

TEST (TreeHash, valuePayloadsFollowTheirTags)
{
    struct Case
    {
        juce::var value;
        std::vector<juce::uint8> payload;   // tag and payload
    };

    // A negative int is sign-extended before mixing, so -1 gives eight 0xff bytes.
    std::vector<juce::uint8> minusOne { 2 };
    appendU64 (minusOne, ~0ULL);

    std::vector<juce::uint8> bigInt { 3 };
    appendU64 (bigInt, 0x0102030405060708ULL);

    // The IEEE 754 bit pattern of 1.5, written as an integer.
    std::vector<juce::uint8> oneAndAHalf { 5 };
    appendU64 (oneAndAHalf, 0x3ff8000000000000ULL);

    std::vector<juce::uint8> block { 7 };
    appendU64 (block, 3);
    block.insert (block.end(), { 9, 8, 7 });

    // An array mixes its element count, then each element with its own tag: true gives 4, 1 and
    // the void value gives just 1.
    juce::Array<juce::var> elements { juce::var (true), juce::var() };
    std::vector<juce::uint8> array { 8 };
    appendU64 (array, 2);
    array.insert (array.end(), { 4, 1, 1 });

    const juce::uint8 raw[] = { 9, 8, 7 };

    const std::vector<Case> cases {
        { juce::var(), { 1 } },
        { juce::var (-1), minusOne },
        { juce::var ((juce::int64) 0x0102030405060708LL), bigInt },
        { juce::var (true), { 4, 1 } },
        { juce::var (false), { 4, 0 } },
        { juce::var (1.5), oneAndAHalf },
        { juce::var (juce::MemoryBlock (raw, sizeof (raw))), block },
        { juce::var (elements), array },
        { juce::var (new juce::DynamicObject()), { 9 } },
    };

    for (auto& c : cases)
    {
        juce::ValueTree tree ("T");
        tree.setProperty ("p", c.value, nullptr);

        // Wraps the payload in the smallest tree that can carry it: type T, one property p, no
        // children.
        std::vector<juce::uint8> bytes;
        appendText (bytes, "T");
        appendU64 (bytes, 1);
        appendText (bytes, "p");
        bytes.insert (bytes.end(), c.payload.begin(), c.payload.end());
        appendU64 (bytes, 0);

        EXPECT_EQ (digestOfValueTree (tree), fnv1a (bytes)) << c.value.toString();
    }
}

TEST (TreeHash, propertyOrderDoesNotChangeTheHash)
{
    juce::ValueTree a ("PAD"), b ("PAD");
    a.setProperty ("x", 1, nullptr);
    a.setProperty ("Y", "two", nullptr);
    a.setProperty ("name", "kick", nullptr);
    b.setProperty ("name", "kick", nullptr);
    b.setProperty ("Y", "two", nullptr);
    b.setProperty ("x", 1, nullptr);

    EXPECT_EQ (digestOfValueTree (a), digestOfValueTree (b));
}

TEST (TreeHash, swappingTwoChildrenChangesTheHash)
{
    juce::ValueTree a ("MAP");
    a.appendChild (juce::ValueTree ("ONE"), nullptr);
    a.appendChild (juce::ValueTree ("TWO"), nullptr);

    // A deep copy, so moving a child in b leaves a as it was.
    auto b = a.createCopy();
    b.moveChild (0, 1, nullptr);

    EXPECT_NE (digestOfValueTree (a), digestOfValueTree (b));
}

TEST (TreeHash, intInt64AndTextOfFiveAllHashApart)
{
    auto withValue = [] (const juce::var& v)
    {
        juce::ValueTree t ("T");
        t.setProperty ("v", v, nullptr);
        return digestOfValueTree (t);
    };

    // Int and int64 share the payload bytes for 5, so only their tags, 2 and 3, separate them.
    const auto asInt = withValue (5);
    const auto asInt64 = withValue ((juce::int64) 5);
    const auto asText = withValue ("5");

    EXPECT_NE (asInt, asInt64);
    EXPECT_NE (asInt, asText);
    EXPECT_NE (asInt64, asText);
}

TEST (TreeHash, sameContentIsStricterThanEquivalence)
{
    juce::ValueTree a ("T"), b ("T");
    a.setProperty ("v", 5, nullptr);
    b.setProperty ("v", "5", nullptr);

    // Equivalence compares loosely and accepts 5 and "5" as equal, whereas the type tags keep them
    // apart here.
    EXPECT_TRUE (a.isEquivalentTo (b));
    EXPECT_FALSE (haveSameContent (a, b));

    // Replaces the text with an int, so the type was the only difference.
    b.setProperty ("v", 5, nullptr);
    EXPECT_TRUE (haveSameContent (a, b));
}
