/*
 * Tests merging a remote property tree into a local one. Each test builds both trees with small
 * helpers, fills a MergeContext whose callbacks answer what the merge can't decide alone (which
 * value wins, which peers are live, who saw more of an owner's edits, how children are ordered)
 * and then examines the local tree. A test that also passes a scopes vector checks what is
 * recorded there: replaced or moved children are, while plainly appended ones are not.
 */
#include <gd_networking/TreeHash.h>
#include <gd_networking/ValueTreeMerge.h>

#include <gtest/gtest.h>

using namespace gd_networking;

namespace
{
    // Two different peers in the plain 32-digit form. Tests compare them as juce::Uuid rather than
    // as text.
    const juce::String uuidTextA ("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    const juce::String uuidTextB ("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");

    // Builds a detached node, setting the properties in the order given. The null argument means
    // no undo manager is involved.
    juce::ValueTree node (const char* type, std::initializer_list<std::pair<const char*, juce::var>> properties = {})
    {
        juce::ValueTree t (type);

        for (auto& [name, value] : properties)
            t.setProperty (name, value, nullptr);

        return t;
    }

    // A ValueTree is a handle to shared data, so passing the parent by value still adds the
    // children to the same tree. The children must be new nodes, as a node can have one parent
    // only.
    juce::ValueTree withChildren (juce::ValueTree parent, std::initializer_list<juce::ValueTree> children)
    {
        for (auto& c : children)
            parent.appendChild (c, nullptr);

        return parent;
    }

    // One flag answers both questions, whose property value wins and whether a differing ordered
    // list is replaced. The peer callbacks and the child order keep their defaults, and a test
    // sets them afterwards when it needs them.
    MergeContext contextPreferring (bool remote, std::vector<ChangeScope>* scopes = nullptr)
    {
        MergeContext context;
        // Ignores the path and the property name, so each conflict in a test is settled the same
        // way.
        context.preferRemoteValue = [remote] (const std::vector<int>&, const juce::Identifier&) { return remote; };
        context.replaceOrderedChildren = remote;
        context.scopes = scopes;
        return context;
    }

    void merge (juce::ValueTree& local, const juce::ValueTree& remote, const MergeContext& context)
    {
        // The merge uses this to keep track of where it is in the tree. It must be empty again at
        // the end, or later scopes would be recorded under a wrong path.
        std::vector<int> path;
        mergeTreeInto (local, remote, context, path);
        EXPECT_TRUE (path.empty());
    }

    ChildOrder orderOf (ChildOrder::Mode mode)
    {
        ChildOrder order;
        order.mode = mode;

        // A comparison is needed for the sorted mode alone; the other modes leave it unset.
        if (mode == ChildOrder::sorted)
            order.compare = [] (const juce::ValueTree& a, const juce::ValueTree& b)
            {
                // Compares as text, so numeric ids would sort "10" before "2". The sorted tests
                // use single letters.
                return a["id"].toString() < b["id"].toString();
            };

        return order;
    }
}

// The preference matters only where both sides have the property with different values. a is 1 or
// 2 depending on it, while b, which only the remote has, arrives as 3 either way.
TEST (ValueTreeMerge, differingPropertiesFollowThePreference)
{
    struct Case
    {
        bool preferRemote;
        int expectedA;
    };

    for (auto c : { Case { false, 1 }, Case { true, 2 } })
    {
        auto local = node ("N", { { "a", 1 }, { "mine", "kept" } });
        const auto remote = node ("N", { { "a", 2 }, { "b", 3 } });

        merge (local, remote, contextPreferring (c.preferRemote));

        EXPECT_EQ ((int) local["a"], c.expectedA);
        EXPECT_EQ ((int) local["b"], 3);
        EXPECT_EQ (local["mine"].toString(), "kept") << "a property only the local side has stays";
    }
}

// A loose comparison of juce::var could take the number 5 and the text "5" as equal and leave the
// local one in place, and the two sides would then keep differing in content.
TEST (ValueTreeMerge, valuesOfDifferentTypesAreDifferentValues)
{
    auto local = node ("N", { { "a", 5 } });
    const auto remote = node ("N", { { "a", "5" } });

    merge (local, remote, contextPreferring (true));

    EXPECT_TRUE (haveSameContent (local, remote));
}

TEST (ValueTreeMerge, pluginsOfTwoLivePeersWithOnePluginIdStayTwo)
{
    // The same trees are merged twice, and the sole difference is whether the second plugin's peer
    // is live.
    for (bool bothLive : { true, false })
    {
        auto local = withChildren (node ("MAP"), { node ("PLUGIN", { { "pluginId", 0 }, { "peerUuid", uuidTextA } }) });
        const auto remote = withChildren (node ("MAP"), { node ("PLUGIN", { { "pluginId", 0 }, { "peerUuid", uuidTextB } }) });

        auto context = contextPreferring (false);
        // A is live in both rounds, B only in the first. With B gone its plugin no longer counts
        // as a separate one, and the two nodes with pluginId 0 become one.
        context.isLivePeer = [bothLive] (const juce::Uuid& u)
        {
            return u == juce::Uuid (uuidTextA) || (bothLive && u == juce::Uuid (uuidTextB));
        };

        merge (local, remote, context);

        EXPECT_EQ (local.getNumChildren(), bothLive ? 2 : 1) << (bothLive ? "both live" : "one gone");
    }
}

TEST (ValueTreeMerge, aPresentOwnersNodeUnderAnotherIdIsItsOneNodeAndTheSideThatSawMoreOfTheOwnersEditsGivesTheId)
{
    // A moved its PLUGIN from 3 to 5 (or the other way): one side still holds it where it was
    struct Case
    {
        const char* what;
        bool ownerLive;
        int ownerEdits;           // compareOwnerEdits: remote saw more (1), local did (-1), as many (0)
        bool preferRemote;
        int plugins;
        int pluginId;
    };

    // In the first two rows the preference points against the expected id, which shows that the
    // owner's edits outrank it. The preference decides only when the edits are equal. For an owner
    // that left, the edits do not help: the nodes stay apart, the local 3 first and the remote 5
    // after it.
    const Case cases[] {
        { "the remote saw the move",                true,   1, false, 1, 5 },
        { "the local side saw the move",            true,  -1, true,  1, 3 },
        { "as many edits: the preference decides",  true,   0, true,  1, 5 },
        { "as many edits, the local side preferred", true,  0, false, 1, 3 },
        { "an owner that left: two nodes, as ever", false,  1, false, 2, 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The pads carry different widgetIds on purpose. Neither replaces the other, so a merged
        // plugin ends up with two children.
        auto local = withChildren (node ("MAP"), { withChildren (node ("PLUGIN", { { "pluginId", 3 }, { "peerUuid", uuidTextA } }),
                                                                 { node ("PAD", { { "widgetId", 1 } }) }) });
        const auto remote = withChildren (node ("MAP"), { withChildren (node ("PLUGIN", { { "pluginId", 5 }, { "peerUuid", uuidTextA } }),
                                                                        { node ("PAD", { { "widgetId", 2 } }) }) });

        auto context = contextPreferring (c.preferRemote);
        context.isLivePeer = [live = c.ownerLive] (const juce::Uuid& u) { return live && u == juce::Uuid (uuidTextA); };
        // Returns the row's fixed answer for whichever peer is asked about; the trees here contain
        // A's nodes alone.
        context.compareOwnerEdits = [edits = c.ownerEdits] (const juce::Uuid&) { return edits; };

        merge (local, remote, context);

        ASSERT_EQ (local.getNumChildren(), c.plugins);
        EXPECT_EQ ((int) local.getChild (0)["pluginId"], c.pluginId);

        if (c.plugins == 1)
            EXPECT_EQ (local.getChild (0).getNumChildren(), 2) << "the two sides' pads merge into the one node";
    }
}

TEST (ValueTreeMerge, anOwnersNodeWithTheSameIdsPairsBeforeItsCopyUnderOthers)
{
    // The local side holds A's PLUGIN at 5 and a stale copy at 3; the remote's 5 pairs with the 5
    auto local = withChildren (node ("MAP"), { node ("PLUGIN", { { "pluginId", 3 }, { "peerUuid", uuidTextA }, { "name", "stale" } }),
                                               node ("PLUGIN", { { "pluginId", 5 }, { "peerUuid", uuidTextA }, { "name", "now" } }) });
    const auto remote = withChildren (node ("MAP"), { node ("PLUGIN", { { "pluginId", 5 }, { "peerUuid", uuidTextA }, { "name", "remote" } }) });

    // Everything favours the remote here: the preference, the live owner and the edits. The stale
    // copy must still be left alone, since the exact match at 5 has already taken the remote node.
    auto context = contextPreferring (true);
    context.isLivePeer = [] (const juce::Uuid& u) { return u == juce::Uuid (uuidTextA); };
    context.compareOwnerEdits = [] (const juce::Uuid&) { return 1; };

    merge (local, remote, context);

    ASSERT_EQ (local.getNumChildren(), 2);
    EXPECT_EQ ((int) local.getChild (0)["pluginId"], 3);
    EXPECT_EQ (local.getChild (0)["name"].toString(), "stale");
    EXPECT_EQ (local.getChild (1)["name"].toString(), "remote");
}

// Both widgets have the same type and position, but 8 and 7 are different identities. Pairing them
// by position would overwrite the local text with the remote one.
TEST (ValueTreeMerge, aNewIdentityIsAppendedNotPairedByPosition)
{
    auto local = withChildren (node ("GROUP"), { node ("TEXT_WIDGET", { { "widgetId", 8 }, { "text", "local" } }) });
    const auto remote = withChildren (node ("GROUP"), { node ("TEXT_WIDGET", { { "widgetId", 7 }, { "text", "remote" } }) });

    merge (local, remote, contextPreferring (true));

    ASSERT_EQ (local.getNumChildren(), 2);
    EXPECT_EQ (local.getChild (0)["text"].toString(), "local");
    EXPECT_EQ ((int) local.getChild (1)["widgetId"], 7);
}

TEST (ValueTreeMerge, childrenWithoutIdentityPairByPositionAmongTheirType)
{
    // n is no identity key, so the steps pair by counting nodes of the same type. The remote's
    // second STEP, at index 1, goes with the local one at index 2, and OTHER is neither counted
    // nor moved.
    auto local = withChildren (node ("STEPS"), { node ("STEP", { { "n", 1 } }), node ("OTHER"), node ("STEP", { { "n", 2 } }) });
    const auto remote = withChildren (node ("STEPS"), { node ("STEP", { { "n", 10 } }), node ("STEP", { { "n", 20 } }) });

    merge (local, remote, contextPreferring (true));

    ASSERT_EQ (local.getNumChildren(), 3);
    EXPECT_EQ ((int) local.getChild (0)["n"], 10);
    EXPECT_EQ (local.getChild (1).getType().toString(), "OTHER");
    EXPECT_EQ ((int) local.getChild (2)["n"], 20);
}

TEST (ValueTreeMerge, uuidIdentitiesMatchInDashedAndPlainForm)
{
    const juce::Uuid uuid (uuidTextA);
    // Both texts are the same uuid. Compared as strings they would differ, and the peer would
    // appear twice instead of gaining x.
    auto local = withChildren (node ("PEERS"), { node ("PEER", { { "uuid", uuid.toDashedString() } }) });
    const auto remote = withChildren (node ("PEERS"), { node ("PEER", { { "uuid", uuid.toString() }, { "x", 1 } }) });

    merge (local, remote, contextPreferring (false));

    ASSERT_EQ (local.getNumChildren(), 1);
    EXPECT_EQ ((int) local.getChild (0)["x"], 1);
}

// In an ordered list the sequence has a meaning, so [A1, B2] and [B2, C3] are not united into
// three nodes even though they share B2. One whole list wins.
TEST (ValueTreeMerge, orderedListsThatDifferAreKeptOrReplacedWhole)
{
    for (bool remoteWins : { false, true })
    {
        auto local = withChildren (node ("ROOT"), { withChildren (node ("PIPELINE"), { node ("A", { { "id", 1 } }), node ("B", { { "id", 2 } }) }) });
        const auto remote = withChildren (node ("ROOT"), { withChildren (node ("PIPELINE"), { node ("B", { { "id", 2 } }), node ("C", { { "id", 3 } }) }) });

        std::vector<ChangeScope> scopes;
        auto context = contextPreferring (remoteWins, &scopes);
        context.childOrder = [] (const juce::ValueTree& t)
        {
            return orderOf (t.hasType ("PIPELINE") ? ChildOrder::ordered : ChildOrder::unordered);
        };

        merge (local, remote, context);

        const auto pipeline = local.getChild (0);

        if (remoteWins)
        {
            EXPECT_TRUE (haveSameContent (pipeline, remote.getChild (0)));
            ASSERT_EQ (scopes.size(), 1u);
            // The scope gives the parent by its child indices from the root, so {0} is the
            // PIPELINE node, together with position 0, where the two lists start to differ.
            EXPECT_EQ (scopes[0].path, std::vector<int> { 0 });
            EXPECT_EQ (scopes[0].kind, ChangeScope::Kind::child);
            EXPECT_EQ (scopes[0].index, std::optional<int> (0));
        }
        else
        {
            EXPECT_EQ (pipeline.getChild (0).getType().toString(), "A");
            EXPECT_EQ (pipeline.getChild (1).getType().toString(), "B");
            // Keeping the local list touches none of its nodes, so there is nothing to record.
            EXPECT_TRUE (scopes.empty());
        }
    }
}

TEST (ValueTreeMerge, anOrderedListInsideAPresentOwnersNodeFollowsTheSideThatSawMoreOfTheOwnersEdits)
{
    // A put a quantizer before its pad's note and two sends in the note, or emptied its pad's pipeline; one side had
    // not seen that yet
    enum class Lists
    {
        bothFull,           // local: the quantizer, and the note with its sends; remote: the note alone
        localEmpty,         // local: no node; remote: the quantizer and the note
        remoteEmpty         // the other way round
    };

    struct Case
    {
        const char* what;
        Lists lists;
        bool ownerLive;
        int ownerEdits;           // compareOwnerEdits: remote saw more (1), local did (-1), as many (0)
        bool preferRemote;
        bool keepsLocalList;
    };

    // For a live owner the side that saw more of its edits wins, even with an empty list, because
    // emptying is an edit too. With equal edits, or an owner that left, an empty list never
    // removes nodes, whichever side is preferred. Where both lists have nodes, the preference
    // decides those cases.
    const Case cases[] {
        { "the local side saw the owner's edit",                  Lists::bothFull,    true,  -1, true,  true },
        { "the remote saw more of the owner's edits",             Lists::bothFull,    true,   1, false, false },
        { "as many edits: the preference decides",                Lists::bothFull,    true,   0, true,  false },
        { "as many edits, the local side preferred",              Lists::bothFull,    true,   0, false, true },
        { "an owner that left: the preference decides",           Lists::bothFull,    false, -1, true,  false },
        { "the owner emptied it here",                            Lists::localEmpty,  true,  -1, true,  true },
        { "the owner emptied it there",                           Lists::remoteEmpty, true,   1, false, false },
        { "the owner filled it there",                            Lists::localEmpty,  true,   1, false, false },
        { "the owner filled it here",                             Lists::remoteEmpty, true,  -1, true,  true },
        { "as many edits: an empty list takes the nodes",         Lists::localEmpty,  true,   0, false, false },
        { "as many edits: the nodes stay beside an empty list",   Lists::remoteEmpty, true,   0, true,  true },
        { "an owner that left: an empty list takes the nodes",    Lists::localEmpty,  false, -1, false, false },
    };

    // Wraps the nodes in MAP, PLUGIN, PAD and TOUCH, so the ordered list lies several levels below
    // the node that names its owner. The merge has to remember the owner on its way down.
    const auto pluginWith = [] (std::initializer_list<juce::ValueTree> nodes)
    {
        auto touch = withChildren (node ("TOUCH", { { "pipelineId", 10 } }), nodes);
        return withChildren (node ("MAP"), { withChildren (node ("PLUGIN", { { "pluginId", 1 }, { "peerUuid", uuidTextA } }),
                                                           { withChildren (node ("PAD", { { "widgetId", 1 } }), { touch }) }) });
    };

    // Builds new nodes at each call, so the local and the remote tree never share any.
    const auto quantizerAndNoteWithSends = [&]
    {
        return pluginWith ({ node ("QUANTIZER", { { "grid", 4 } }),
                             withChildren (node ("NOTE", { { "note", 60 } }),
                                           { node ("SEND", { { "on", "note-on" } }), node ("SEND", { { "on", "note-off" } }) }) });
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto local = c.lists == Lists::localEmpty ? pluginWith ({}) : quantizerAndNoteWithSends();
        const auto remote = c.lists == Lists::remoteEmpty ? pluginWith ({})
                          : c.lists == Lists::localEmpty  ? quantizerAndNoteWithSends()
                                                          : pluginWith ({ node ("NOTE", { { "note", 60 } }) });
        // A deep copy, because a plain ValueTree copy would refer to the same data and change
        // along with the merge.
        const auto localBefore = local.createCopy();

        std::vector<ChangeScope> scopes;
        auto context = contextPreferring (c.preferRemote, &scopes);
        context.isLivePeer = [live = c.ownerLive] (const juce::Uuid& u) { return live && u == juce::Uuid (uuidTextA); };
        context.compareOwnerEdits = [edits = c.ownerEdits] (const juce::Uuid&) { return edits; };
        // Only TOUCH is ordered. The nodes above it pair by identity, and the sends in a note
        // follow along with whichever list wins.
        context.childOrder = [] (const juce::ValueTree& t)
        {
            return orderOf (t.hasType ("TOUCH") ? ChildOrder::ordered : ChildOrder::unordered);
        };

        merge (local, remote, context);

        // The result has to equal one side completely. A mixture, such as the remote's note with
        // the local sends, would fail in either case.
        EXPECT_TRUE (haveSameContent (local, c.keepsLocalList ? localBefore : remote)) << local.toXmlString();

        // a list whose nodes went is recorded as replaced, so that changes made against its nodes are not applied
        const auto replacedHere = c.lists != Lists::localEmpty && ! c.keepsLocalList;
        // Filling a list that was empty here records nothing, even if the remote wins, since no
        // local node was lost.
        EXPECT_EQ (scopes.size(), replacedHere ? 1u : 0u);
    }
}

// Both lists read A with id 1 and then B, so no order is in dispute. Each pair is merged like
// ordinary nodes, which gives A both x and y, and neither list is replaced.
TEST (ValueTreeMerge, orderedListsWithTheSameSequenceMergePairwise)
{
    auto local = withChildren (node ("PIPELINE"), { node ("A", { { "id", 1 }, { "x", 1 } }), node ("B") });
    const auto remote = withChildren (node ("PIPELINE"), { node ("A", { { "id", 1 }, { "y", 2 } }), node ("B", { { "z", 3 } }) });

    std::vector<ChangeScope> scopes;
    auto context = contextPreferring (false, &scopes);
    context.childOrder = [] (const juce::ValueTree&) { return orderOf (ChildOrder::ordered); };

    merge (local, remote, context);

    ASSERT_EQ (local.getNumChildren(), 2);
    EXPECT_EQ ((int) local.getChild (0)["x"], 1);
    EXPECT_EQ ((int) local.getChild (0)["y"], 2);
    EXPECT_EQ ((int) local.getChild (1)["z"], 3);
    EXPECT_TRUE (scopes.empty());
}

// The context prefers the local side, yet the nodes arrive: an empty list holds no order that
// would have to be defended.
TEST (ValueTreeMerge, replacingAnEmptyOrderedListRecordsNothing)
{
    auto local = node ("PIPELINE");
    const auto remote = withChildren (node ("PIPELINE"), { node ("A"), node ("B") });

    std::vector<ChangeScope> scopes;
    auto context = contextPreferring (false, &scopes);
    context.childOrder = [] (const juce::ValueTree&) { return orderOf (ChildOrder::ordered); };

    merge (local, remote, context);

    EXPECT_EQ (local.getNumChildren(), 2);
    EXPECT_TRUE (scopes.empty());
}

// Appending alone would give b, d, a, c. Sorting turns that into a, b, c, d.
TEST (ValueTreeMerge, sortedNodesSortTheUnionAndRecordTheFirstMove)
{
    auto local = withChildren (node ("MAP"), { node ("P", { { "id", "b" } }), node ("P", { { "id", "d" } }) });
    const auto remote = withChildren (node ("MAP"), { node ("P", { { "id", "a" } }), node ("P", { { "id", "c" } }) });

    std::vector<ChangeScope> scopes;
    auto context = contextPreferring (false, &scopes);
    context.childOrder = [] (const juce::ValueTree&) { return orderOf (ChildOrder::sorted); };

    merge (local, remote, context);

    juce::StringArray ids;

    for (const auto& c : local)
        ids.add (c["id"].toString());

    EXPECT_EQ (ids.joinIntoString (","), "a,b,c,d");
    ASSERT_EQ (scopes.size(), 1u);
    // Position 0 held b before and holds a afterwards, so it is the first one affected. One scope
    // from there on covers the later moves too.
    EXPECT_EQ (scopes[0].index, std::optional<int> (0));
}

TEST (ValueTreeMerge, sortingChildrenAlreadyInOrderMovesAndRecordsNothing)
{
    auto parent = withChildren (node ("MAP"), { node ("P", { { "id", "a" } }), node ("P", { { "id", "b" } }), node ("P", { { "id", "c" } }) });
    const auto before = parent.createCopy();

    std::vector<ChangeScope> scopes;
    auto context = contextPreferring (false, &scopes);

    // Calls the sorting step directly, with an empty path standing for the root. A sort that
    // reported a move here would spoil later changes for no reason.
    sortChildren (parent, orderOf (ChildOrder::sorted).compare, context, {});

    EXPECT_TRUE (haveSameContent (parent, before));
    EXPECT_TRUE (scopes.empty());
}

TEST (ValueTreeMerge, identityKeysComeInTheirOrder)
{
    // Set in a mixed order, so the result can't simply follow the property order. valid is there
    // because it ends in the letters "id" without being an identity.
    const auto n = node ("X", { { "name", "n" }, { "zoneId", 1 }, { "uuid", "u" }, { "groupId", 2 }, { "id", 3 },
                                { "peerUuid", "p" }, { "valid", 1 } });

    juce::StringArray keys;

    for (auto& k : getIdentityKeys (n))
        keys.add (k.toString());

    // id comes first, then the names ending in Id, with groupId before zoneId although it was set
    // later, then uuid, peerUuid and finally name.
    EXPECT_EQ (keys.joinIntoString (","), "id,groupId,zoneId,uuid,peerUuid,name");
}

TEST (ValueTreeMerge, aNullTreeOnEitherSideChangesNothing)
{
    auto local = node ("N", { { "a", 1 } });
    juce::ValueTree nullTree;

    merge (local, nullTree, contextPreferring (true));
    EXPECT_EQ (local.getNumProperties(), 1);

    // Merging into a null tree must not create one: it has no type and stays invalid.
    merge (nullTree, local, contextPreferring (true));
    EXPECT_FALSE (nullTree.isValid());
}

// Both sides have x and y in opposite order and one node of their own, w or l. Without a rule for
// the order each side would append to its own sequence, and the two would never agree.
TEST (ValueTreeMerge, twoSidesOfAnUnorderedListMergeToOneOrderWhenTheLoserAdoptsTheWinners)
{
    auto winner = withChildren (node ("ROOM"), { node ("P", { { "id", "y" } }), node ("P", { { "id", "x" } }),
                                                 node ("P", { { "id", "w" } }) });
    auto loser = withChildren (node ("ROOM"), { node ("P", { { "id", "x" } }), node ("P", { { "id", "y" } }),
                                                node ("P", { { "id", "l" } }) });
    // Copied before any merging, so that the loser sees the winner's tree as it was at the start.
    const auto winnerBefore = winner.createCopy();

    std::vector<ChangeScope> loserScopes, winnerScopes;

    auto loserContext = contextPreferring (true, &loserScopes);
    // Makes the loser arrange the shared nodes as the remote has them and put its own after these:
    // x, y, l becomes y, x, w, l.
    loserContext.adoptRemoteChildOrder = true;
    merge (loser, winnerBefore, loserContext);

    // The winner does not adopt an order. It already has y, x and w in place, so the one effect is
    // that l is added at the end, which matches the loser.
    merge (winner, loser.createCopy(), contextPreferring (false, &winnerScopes));

    juce::StringArray ids;

    for (const auto& c : loser)
        ids.add (c["id"].toString());

    EXPECT_EQ (ids.joinIntoString (","), "y,x,w,l");
    EXPECT_TRUE (haveSameContent (loser, winner));
    ASSERT_EQ (loserScopes.size(), 1u);
    // The loser's first position changed from x to y, so the recorded change starts at 0.
    EXPECT_EQ (loserScopes[0].index, std::optional<int> (0));
    EXPECT_TRUE (winnerScopes.empty()) << "the winner only appended";
}
