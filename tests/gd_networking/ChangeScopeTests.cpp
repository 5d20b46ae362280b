/*
 * Checks how a change blob is reduced to scopes, the places in the tree it touches, and how those
 * scopes are compared with local changes. parseChangeScopes gets recorded edits and hand-written
 * bytes; overlapsConcurrentChange and shiftsConcurrentIndices get scopes built by the helpers, so
 * they are tested without the parser. The first asks whether two changes meet in the same place,
 * the second whether a local change may have moved a child index the incoming change relies on.
 * Both take a history whose entries carry a vector clock, and only entries concurrent with the
 * incoming clock count.
 */
#include <gd_networking/ChangeScope.h>

#include "ChangeBlobRecorder.h"

#include <gtest/gtest.h>

using namespace gd_networking;
using ScopeKind = ChangeScope::Kind;

namespace
{
    // Both ids have to stay above incomingClock, which is built from peerA: objects at namespace
    // scope in one file are initialised in the order they are declared.
    const juce::Uuid peerA ("00000000000000000000000000000001");
    const juce::Uuid peerB ("00000000000000000000000000000002");

    std::vector<ChangeScope> scopesOf (const juce::MemoryBlock& blob)
    {
        return parseChangeScopes (blob.getData(), blob.getSize());
    }

    // The path holds child indices from the root down to the node that owns the property, so { 1,
    // 3 } is B3 in the nested test tree and {} is the root.
    ChangeScope propertyScope (std::vector<int> path, const char* name)
    {
        ChangeScope s;
        s.path = std::move (path);
        s.kind = ScopeKind::property;
        s.property = juce::String (name);
        return s;
    }

    // The path leads to the parent, and index is the place in its child list. index2 is set only
    // for a move, where it is the second position.
    ChangeScope childScope (std::vector<int> path, int index, std::optional<int> index2 = std::nullopt)
    {
        ChangeScope s;
        s.path = std::move (path);
        s.kind = ScopeKind::child;
        s.index = index;
        s.index2 = index2;
        return s;
    }

    ChangeScope wholeTreeScope()
    {
        // The path stays empty, so kind is what tells this scope from a change at the root.
        ChangeScope s;
        s.kind = ScopeKind::wholeTree;
        return s;
    }

    // A local change that is concurrent with an incoming change stamped {A: 1}
    ChangeHistory concurrentHistory (ChangeScope local)
    {
        // The entry knows only B's change and the incoming clock only A's, so neither clock
        // includes the other. That makes the two concurrent, and the clocks never decide a case
        // that uses this history.
        return { { { std::move (local) }, VectorClock { { peerB, 1 } } } };
    }

    const VectorClock incomingClock { { peerA, 1 } };
}

TEST (ChangeScope, propertyChangeAtTheRootHasAnEmptyPath)
{
    juce::ValueTree tree ("ROOT");
    sync_test::ChangeBlobRecorder recorder (tree);
    tree.setProperty ("tempo", 120, nullptr);

    const auto scopes = scopesOf (recorder.last());
    ASSERT_EQ (scopes.size(), 1u);
    EXPECT_EQ (scopes[0], propertyScope ({}, "tempo"));
}

// Makes one edit of each kind and compares the scope of the newest blob. The edits build on each
// other, so their order fixes the indices: B has five children, six after the insertion and five
// again after the removal.
TEST (ChangeScope, eachChangeTypeParsesToItsScope)
{
    auto tree = sync_test::makeNestedTree();
    sync_test::ChangeBlobRecorder recorder (tree);
    auto b = tree.getChild (1);

    b.getChild (3).setProperty ("gain", 0.5, nullptr);
    EXPECT_EQ (scopesOf (recorder.last()), std::vector<ChangeScope> { propertyScope ({ 1, 3 }, "gain") });

    // Removing a property gives the same scope as setting it, since both touch the same name on
    // the same node.
    b.getChild (3).removeProperty ("gain", nullptr);
    EXPECT_EQ (scopesOf (recorder.last()), std::vector<ChangeScope> { propertyScope ({ 1, 3 }, "gain") });

    b.addChild (juce::ValueTree ("NEW"), 2, nullptr);
    EXPECT_EQ (scopesOf (recorder.last()), std::vector<ChangeScope> { childScope ({ 1 }, 2) });

    b.removeChild (4, nullptr);
    EXPECT_EQ (scopesOf (recorder.last()), std::vector<ChangeScope> { childScope ({ 1 }, 4) });

    b.moveChild (0, 3, nullptr);
    EXPECT_EQ (scopesOf (recorder.last()), std::vector<ChangeScope> { childScope ({ 1 }, 0, 3) });

    recorder.sendFullSyncCallback();
    EXPECT_EQ (scopesOf (recorder.last()), std::vector<ChangeScope> { wholeTreeScope() });
}

TEST (ChangeScope, malformedBlobsParseToNoScope)
{
    // Writes a property change whose path has the given number of zeros, then the name but no
    // value.
    auto withPathLength = [] (int length)
    {
        juce::MemoryOutputStream out;
        out.writeByte (1);
        out.writeCompressedInt (length);

        for (int i = 0; i < length; ++i)
            out.writeCompressedInt (0);

        out.writeString ("p");
        return out.getMemoryBlock();
    };

    // All 70000 elements are really in the blob, so it is the length that gets refused and not a
    // missing rest. The length of 3 below comes from the same builder and parses, which also shows
    // that the parser does not need the property's value.
    EXPECT_TRUE (scopesOf (withPathLength (70000)).empty());
    EXPECT_TRUE (scopesOf (withPathLength (-1)).empty());
    EXPECT_EQ (scopesOf (withPathLength (3)).size(), 1u);

    // C++ has no arrays of size zero, so the array holds one byte and the call passes a size of 0.
    const juce::uint8 empty[] = { 0 };
    EXPECT_TRUE (parseChangeScopes (empty, 0).empty());

    const juce::uint8 unknownType[] = { 7, 0, 0 };
    EXPECT_TRUE (parseChangeScopes (unknownType, sizeof (unknownType)).empty());

    const juce::uint8 negativeElement[] = { 3, 1, 0x81, 1, 0 };
    EXPECT_TRUE (parseChangeScopes (negativeElement, sizeof (negativeElement)).empty());

    // a path that says two levels but holds one, then nothing: cut short
    const juce::uint8 cutShort[] = { 4, 2, 1, 3 };
    EXPECT_TRUE (parseChangeScopes (cutShort, sizeof (cutShort)).empty());

    // a property name without its terminator
    const juce::uint8 unterminated[] = { 1, 0, 'a', 'b' };
    EXPECT_TRUE (parseChangeScopes (unterminated, sizeof (unterminated)).empty());
}

TEST (ChangeScope, overlapCases)
{
    struct Case
    {
        const char* what;
        ChangeScope incoming;
        ChangeScope local;
        bool overlaps;
    };

    // On the same node, two property changes overlap only if the names match, while a child list
    // overlaps with a property or another child list there. A change on an ancestor overlaps with
    // what lies below it, whatever its index: the insertion at { 0 }, 5 counts against { 0, 2 }
    // although it comes after child 2. Siblings and separate branches do not overlap.
    const std::vector<Case> cases {
        { "other property of the same node",  propertyScope ({ 0, 2 }, "a"), propertyScope ({ 0, 2 }, "b"), false },
        { "same property of the same node",   propertyScope ({ 0, 2 }, "a"), propertyScope ({ 0, 2 }, "a"), true },
        { "child inserted above",             propertyScope ({ 0, 2 }, "a"), childScope ({ 0 }, 5), true },
        { "property of an ancestor",          propertyScope ({ 0, 2 }, "a"), propertyScope ({ 0 }, "a"), true },
        { "property of a sibling",            propertyScope ({ 0, 2 }, "a"), propertyScope ({ 0, 3 }, "a"), false },
        { "child lists of the same node",     childScope ({ 1 }, 0),         childScope ({ 1 }, 4), true },
        { "child list beside a property",     childScope ({ 1 }, 0),         propertyScope ({ 1 }, "a"), true },
        { "incoming whole tree",              wholeTreeScope(),              propertyScope ({ 3 }, "a"), true },
        { "local whole tree",                 propertyScope ({ 3 }, "a"),    wholeTreeScope(), true },
        { "unrelated branches",               childScope ({ 1, 0 }, 0),      childScope ({ 2 }, 0), false },
    };

    for (auto& c : cases)
        EXPECT_EQ (overlapsConcurrentChange ({ c.incoming }, incomingClock, concurrentHistory (c.local)), c.overlaps)
            << c.what;
}

TEST (ChangeScope, onlyConcurrentHistoryEntriesTakePart)
{
    // Both scopes are the same property, so they would overlap in all three histories and only the
    // clocks can make the results differ.
    const auto incoming = propertyScope ({ 0 }, "a");
    const auto local = propertyScope ({ 0 }, "a");

    ChangeHistory older { { { local }, VectorClock { { peerA, 1 } } } };           // equal
    ChangeHistory newer { { { local }, VectorClock { { peerA, 2 } } } };           // after
    ChangeHistory concurrent { { { local }, VectorClock { { peerB, 1 } } } };

    EXPECT_FALSE (overlapsConcurrentChange ({ incoming }, incomingClock, older));
    EXPECT_FALSE (overlapsConcurrentChange ({ incoming }, incomingClock, newer));
    EXPECT_TRUE (overlapsConcurrentChange ({ incoming }, incomingClock, concurrent));

    // A concurrent whole tree change shifts indices, as the next line shows, so the false here
    // comes from the equal clock alone.
    EXPECT_FALSE (shiftsConcurrentIndices ({ incoming }, incomingClock, { { { wholeTreeScope() }, VectorClock { { peerA, 1 } } } }));
    EXPECT_TRUE (shiftsConcurrentIndices ({ incoming }, incomingClock, { { { wholeTreeScope() }, VectorClock { { peerB, 1 } } } }));
}

TEST (ChangeScope, shiftCases)
{
    struct Case
    {
        const char* what;
        ChangeScope incoming;
        ChangeScope local;
        bool shifts;
    };

    // A local child change shifts the incoming one if its lowest index is not above the child
    // index the incoming change uses in that same list. For the path { 1, 3 } that index is 3: an
    // insertion at 2 or 3 shifts it and one at 4 does not; a move between 6 and 1 counts as 1 and
    // shifts it, one between 5 and 7 counts as 5 and does not. For an incoming move the higher end
    // counts, so 0 to 3 is reached by a change at 2. A property on { 1 } itself uses no index from
    // that node's own list.
    const std::vector<Case> cases {
        { "insertion before the addressed child",  propertyScope ({ 1, 3 }, "a"), childScope ({ 1 }, 2), true },
        { "insertion after the addressed child",   propertyScope ({ 1, 3 }, "a"), childScope ({ 1 }, 4), false },
        { "insertion at the addressed child",      propertyScope ({ 1, 3 }, "a"), childScope ({ 1 }, 3), true },
        { "move whose low end is before",          propertyScope ({ 1, 3 }, "a"), childScope ({ 1 }, 6, 1), true },
        { "move entirely after",                   propertyScope ({ 1, 3 }, "a"), childScope ({ 1 }, 5, 7), false },
        { "local property change",                 propertyScope ({ 1, 3 }, "a"), propertyScope ({ 1 }, "a"), false },
        { "local whole tree",                      propertyScope ({ 1, 3 }, "a"), wholeTreeScope(), true },
        { "other branch",                          propertyScope ({ 1, 3 }, "a"), childScope ({ 2 }, 0), false },
        { "child lists, incoming above",           childScope ({ 1 }, 4),         childScope ({ 1 }, 2), true },
        { "child lists, incoming below",           childScope ({ 1 }, 1),         childScope ({ 1 }, 2), false },
        { "incoming move reaching the local one",  childScope ({ 1 }, 0, 3),      childScope ({ 1 }, 2), true },
        { "property beside a child list",          propertyScope ({ 1 }, "a"),    childScope ({ 1 }, 0), false },
        { "incoming whole tree is skipped",        wholeTreeScope(),              childScope ({}, 0), false },
    };

    // Each case is wrapped as a single scope against a single history entry, so a failure points
    // at one pair, named by what.
    for (auto& c : cases)
        EXPECT_EQ (shiftsConcurrentIndices ({ c.incoming }, incomingClock, concurrentHistory (c.local)), c.shifts)
            << c.what;
}
