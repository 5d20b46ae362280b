/*
 * Runs isChangeBlobSafeToApply and isTreeBlobSafeToRead on serialised trees and tree edits, and
 * checks which bytes they accept and which they refuse. Well-formed input comes from real edits
 * captured by a ChangeBlobRecorder, or from fullStateOf, which puts a type byte before a written
 * tree; damaged input is written by hand, cut, padded or mutated. A recorder has to exist before
 * the edit it is to capture, and last() gives the blob of the newest one. The depth and nesting
 * limits are tested at the limit and one above it.
 */
#include <gd_networking/ChangeBlobCheck.h>

#include "ChangeBlobRecorder.h"

#include <gtest/gtest.h>

#include <random>

using namespace gd_networking;

namespace
{
    bool isSafe (const juce::MemoryBlock& blob)
    {
        return isChangeBlobSafeToApply (blob.getData(), blob.getSize());
    }

    // The root counts as level one, so the loop adds depth - 1 nodes: a depth of 3 gives N > N >
    // N, and a depth of 1 or less gives the bare root.
    juce::ValueTree chainOfDepth (int depth)
    {
        juce::ValueTree root ("N");
        auto deepest = root;

        for (int i = 1; i < depth; ++i)
        {
            juce::ValueTree child ("N");
            deepest.appendChild (child, nullptr);
            // A ValueTree is a handle to shared data, so this only moves the handle down a level;
            // root still holds the whole chain.
            deepest = child;
        }

        return root;
    }

    // Writes the layout of the synchroniser's full sync, the type byte 2 and then the tree,
    // without needing a recorder.
    juce::MemoryBlock fullStateOf (const juce::ValueTree& tree)
    {
        juce::MemoryOutputStream out;
        out.writeByte (2);
        tree.writeToStream (out);
        return out.getMemoryBlock();
    }

    // A full state whose root claims the given child count and then ends
    juce::MemoryBlock rootClaimingChildren (int count)
    {
        juce::MemoryOutputStream out;
        out.writeByte (2);
        out.writeString ("MAP");
        // No properties follow the type name, so the child count ends the blob and zero bytes are
        // left for the children.
        out.writeCompressedInt (0);
        out.writeCompressedInt (count);
        return out.getMemoryBlock();
    }
}

TEST (ChangeBlobCheck, acceptsEveryKindOfChangeTheFrameworkWrites)
{
    auto tree = sync_test::makeNestedTree();
    sync_test::ChangeBlobRecorder recorder (tree);

    juce::Array<juce::var> list { 1, "two", juce::var (3.0) };
    const juce::uint8 raw[] = { 1, 2, 3, 0, 255 };

    // The values cover different encodings, among them a number beyond 32 bits, text with two-byte
    // UTF-8 characters, and binary data that contains 0 and 255.
    tree.setProperty ("int", 1, nullptr);
    tree.setProperty ("int64", (juce::int64) 1 << 40, nullptr);
    tree.setProperty ("double", 0.25, nullptr);
    tree.setProperty ("bools", true, nullptr);
    tree.setProperty ("text", juce::String (juce::CharPointer_UTF8 ("gr\xc3\xbc\xc3\x9f")), nullptr);
    tree.setProperty ("binary", juce::var (juce::MemoryBlock (raw, sizeof (raw))), nullptr);
    tree.setProperty ("array", list, nullptr);
    tree.removeProperty ("int", nullptr);
    tree.getChild (1).addChild (sync_test::makeNestedTree(), 1, nullptr);
    tree.getChild (0).removeChild (2, nullptr);
    tree.getChild (1).moveChild (0, 4, nullptr);
    recorder.sendFullSyncCallback();

    // Seven properties set, one removed, a child added, removed and moved, and the full sync make
    // 12 blobs. An edit that changed nothing would write none, and the loop below would then miss
    // a kind unnoticed.
    ASSERT_EQ (recorder.blobs.size(), 12u);

    for (auto& blob : recorder.blobs)
        EXPECT_TRUE (isSafe (blob)) << "change type " << (int) (juce::uint8) blob[0];
}

TEST (ChangeBlobCheck, refusesEveryCutShortFullState)
{
    auto tree = sync_test::makeNestedTree();
    // The two properties make the cuts below fall inside names and values as well as inside node
    // types and counts.
    tree.getChild (0).setProperty ("name", "kick", nullptr);
    tree.getChild (1).setProperty ("gain", 0.5, nullptr);
    const auto blob = fullStateOf (tree);

    // The whole blob has to pass first, or the refusals below would prove nothing about the cut.
    ASSERT_TRUE (isSafe (blob));

    for (size_t size = 0; size < blob.getSize(); ++size)
        EXPECT_FALSE (isChangeBlobSafeToApply (blob.getData(), size)) << size << " of " << blob.getSize();
}

TEST (ChangeBlobCheck, refusesTrailingBytes)
{
    auto blob = fullStateOf (juce::ValueTree ("MAP"));
    blob.append ("x", 1);
    EXPECT_FALSE (isSafe (blob));
}

TEST (ChangeBlobCheck, refusesCountsLargerThanTheBytesLeft)
{
    // A count has to fit the bytes that remain, not just stay below some huge number: even two
    // children cannot come out of zero bytes.
    EXPECT_FALSE (isSafe (rootClaimingChildren (2000000000)));
    EXPECT_FALSE (isSafe (rootClaimingChildren (2)));

    // a binary value that claims two gigabytes
    juce::MemoryOutputStream out;
    out.writeByte (1);
    out.writeCompressedInt (0);
    out.writeString ("blob");
    out.writeCompressedInt (0x7fffffff);
    out.writeByte (8);
    out.write ("abc", 3);
    EXPECT_FALSE (isSafe (out.getMemoryBlock()));
}

TEST (ChangeBlobCheck, refusesTreesDeeperThanTheLimit)
{
    EXPECT_TRUE (isSafe (fullStateOf (chainOfDepth (maxSyncTreeDepth))));
    EXPECT_FALSE (isSafe (fullStateOf (chainOfDepth (maxSyncTreeDepth + 1))));
}

TEST (ChangeBlobCheck, countsTheNodePathTowardsTheDepth)
{
    // The deepest node sits on level 10. A chain of maxSyncTreeDepth - 10 under it ends exactly on
    // the limit; one of maxSyncTreeDepth - 9 ends one level past it, although that chain alone is
    // within the limit.
    auto tree = chainOfDepth (10);
    sync_test::ChangeBlobRecorder recorder (tree);

    auto deepest = tree;

    while (deepest.getNumChildren() > 0)
        deepest = deepest.getChild (0);

    // a subtree that fits alone but not ten levels down
    deepest.appendChild (chainOfDepth (maxSyncTreeDepth - 10), nullptr);
    EXPECT_TRUE (isSafe (recorder.last()));

    deepest.removeAllChildren (nullptr);
    deepest.appendChild (chainOfDepth (maxSyncTreeDepth - 9), nullptr);
    EXPECT_FALSE (isSafe (recorder.last()));
}

TEST (ChangeBlobCheck, refusesArraysNestedBeyondTheLimit)
{
    // Wraps the number 1 in one array per level, so 2 levels give [[1]], and returns the blob
    // written when that value is set as a property.
    auto nested = [] (int levels)
    {
        juce::var v (1);

        for (int i = 0; i < levels; ++i)
        {
            juce::Array<juce::var> wrapper { v };
            v = wrapper;
        }

        juce::ValueTree t ("N");
        sync_test::ChangeBlobRecorder recorder (t);
        t.setProperty ("v", v, nullptr);
        return recorder.last();
    };

    EXPECT_TRUE (isSafe (nested (maxSyncValueNesting)));
    EXPECT_FALSE (isSafe (nested (maxSyncValueNesting + 1)));
}

TEST (ChangeBlobCheck, refusesMalformedHeadersAndNames)
{
    struct Case
    {
        const char* what;
        std::vector<juce::uint8> bytes;
    };

    // Except in a full state (type 2), the type byte is followed by the path length as a
    // compressed int. JUCE writes such an int as a byte count with the sign in its top bit, then
    // the value's bytes: 0x81, 1 is -1, and a lone 0 is zero. Four value bytes are the most an int
    // can need, hence the row with 5. The cast holds the depth limit only while that is below 256.
    const std::vector<Case> cases {
        { "no bytes",                   {} },
        { "unknown change type",        { 9, 0 } },
        { "type zero",                  { 0, 0 } },
        { "negative path length",       { 4, 0x81, 1, 0 } },
        { "negative path element",      { 4, 1, 0x81, 1, 0 } },
        { "path deeper than the limit", { 4, 1, (juce::uint8) maxSyncTreeDepth } },
        { "empty property name",        { 6, 0, 0 } },
        { "empty type in a full state", { 2, 0, 0, 0 } },
        { "compressed int of 5 bytes",  { 4, 0, 5, 1, 1, 1, 1, 1 } },
        { "property without its value", { 1, 0, 'a', 0 } },
    };

    for (auto& c : cases)
        EXPECT_FALSE (isChangeBlobSafeToApply (c.bytes.data(), c.bytes.size())) << c.what;
}

TEST (ChangeBlobCheck, refusesBlobsAboveTheSizeLimit)
{
    juce::ValueTree tree ("N");
    sync_test::ChangeBlobRecorder recorder (tree);
    // The text alone fills the limit and the type, path and name come on top, so the blob is well
    // formed and only its size speaks against it.
    tree.setProperty ("big", juce::String::repeatedString ("x", (int) maxChangeBlobBytes), nullptr);

    EXPECT_GT (recorder.last().getSize(), maxChangeBlobBytes);
    EXPECT_FALSE (isSafe (recorder.last()));
}

// Damages one recorded blob per round and applies whatever the check lets through. Nothing is
// expected of the resulting tree; the point is that applying it runs to the end.
TEST (ChangeBlobCheck, mutatedBlobsAreRefusedOrReadSafely)
{
    auto tree = sync_test::makeNestedTree();
    sync_test::ChangeBlobRecorder recorder (tree);

    juce::Array<juce::var> list { 1, "two" };
    tree.setProperty ("list", list, nullptr);
    tree.getChild (1).getChild (2).setProperty ("name", "snare", nullptr);
    tree.getChild (0).addChild (sync_test::makeNestedTree(), 1, nullptr);
    tree.getChild (1).moveChild (1, 3, nullptr);
    tree.getChild (0).removeChild (0, nullptr);
    recorder.sendFullSyncCallback();

    // The fixed seed gives the same number sequence on every run, so a failing round can be
    // repeated.
    std::mt19937 rng (20261217);
    int accepted = 0;

    for (int round = 0; round < 20000; ++round)
    {
        // A copy, so that damage does not pile up in the recorder. Each recorded blob has at least
        // its type byte, which keeps the modulo by getSize() valid.
        auto blob = recorder.blobs[(size_t) (rng() % recorder.blobs.size())];
        auto* bytes = static_cast<juce::uint8*> (blob.getData());

        // Overwrites a byte, flips a bit, cuts the blob shorter, or inserts one to four bytes.
        // Only the first two use the bytes pointer, because resizing the blob may move its data.
        switch (rng() % 4)
        {
            case 0:  bytes[rng() % blob.getSize()] = (juce::uint8) rng(); break;
            case 1:  bytes[rng() % blob.getSize()] ^= (juce::uint8) (1u << (rng() % 8)); break;
            case 2:  blob.setSize (rng() % blob.getSize()); break;
            default: blob.insert ("\xff\x7f\x84\x00", 1 + rng() % 4, rng() % blob.getSize()); break;
        }

        if (! isChangeBlobSafeToApply (blob.getData(), blob.getSize()))
            continue;

        ++accepted;

        // what passes must be readable by the framework without reading past the end
        auto target = sync_test::makeNestedTree();
        // The target is built anew each round because applying alters it. The result is ignored,
        // since a well-formed change may still address a node this tree does not have.
        juce::ValueTreeSynchroniser::applyChange (target, blob.getData(), blob.getSize(), nullptr);
    }

    // Without this, a check that refused everything would pass the test.
    EXPECT_GT (accepted, 0) << "some mutations (a changed value byte) stay well formed";
}

// Repeats the cut, padding and depth checks for a bare tree, which has no change type byte in
// front.
TEST (ChangeBlobCheck, aTreeAsWrittenIsReadableAndCutOrPaddedOrTooDeepIsNot)
{
    const auto bytesOfTree = [] (const juce::ValueTree& tree)
    {
        juce::MemoryBlock data;
        juce::MemoryOutputStream out (data, false);
        tree.writeToStream (out);
        return data;
    };

    juce::ValueTree preview ("ROOM_PREVIEW", { { "room", 3 } });
    preview.appendChild (juce::ValueTree ("PEERS", {}, { juce::ValueTree ("PEER", { { "name", "TAVO" }, { "isSessionHolder", true } }) }), nullptr);
    preview.appendChild (juce::ValueTree ("CONTENT"), nullptr);
    const auto whole = bytesOfTree (preview);

    EXPECT_TRUE (isTreeBlobSafeToRead (whole.getData(), whole.getSize()));

    for (size_t size = 0; size < whole.getSize(); ++size)
        EXPECT_FALSE (isTreeBlobSafeToRead (whole.getData(), size)) << size;

    auto padded = whole;
    padded.append ("x", 1);
    EXPECT_FALSE (isTreeBlobSafeToRead (padded.getData(), padded.getSize()));

    const auto deepest = bytesOfTree (chainOfDepth (maxSyncTreeDepth));
    const auto tooDeep = bytesOfTree (chainOfDepth (maxSyncTreeDepth + 1));
    EXPECT_TRUE (isTreeBlobSafeToRead (deepest.getData(), deepest.getSize()));
    EXPECT_FALSE (isTreeBlobSafeToRead (tooDeep.getData(), tooDeep.getSize()));

    // No bytes, no tree.
    EXPECT_FALSE (isTreeBlobSafeToRead (nullptr, 0));
}
