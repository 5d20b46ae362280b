/*
 * Checks the canonical order of child nodes in value trees: how two nodes compare, how a subtree
 * is sorted, and where a node goes when it is added or its key changes. The trees are built with
 * node, with their children out of order where sorting is under test, and then handed to one
 * ordering function. childValues reads one property back from the children as a comma-joined text,
 * so a failing test shows the resulting order at a glance. The comparison has to be a strict
 * order, because sorting, insertion and the check by isCanonicalDeep must agree on one result.
 */
#include <gd_touchfield/CanonicalOrder.h>
#include <gd_touchfield/TouchFieldIds.h>

#include <gtest/gtest.h>

#include <set>
#include <vector>

using namespace gd_touchfield;
namespace ids = TouchFieldIds;

namespace
{
    // Properties are set one after the other without an undo manager, so if the same identifier is
    // given twice the later value wins.
    juce::ValueTree node (const juce::Identifier& type, std::initializer_list<std::pair<juce::Identifier, juce::var>> properties = {})
    {
        juce::ValueTree tree (type);

        for (const auto& [name, value] : properties)
            tree.setProperty (name, value, nullptr);

        return tree;
    }

    /** The children's values of one property, in child order, as text. */
    juce::StringArray childValues (const juce::ValueTree& parent, const juce::Identifier& property)
    {
        juce::StringArray values;

        // A child without the property adds "-", which keeps its position visible and tells a
        // missing value from an empty one or from 0.
        for (const auto& child : parent)
            values.add (child.hasProperty (property) ? child[property].toString() : juce::String ("-"));

        return values;
    }

    // A listener on a tree also hears of changes in its descendants, so one counter on the root
    // covers the whole subtree.
    struct ChangeCounter : juce::ValueTree::Listener
    {
        int orderChanges = 0;
        void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override    { ++orderChanges; }
    };
}

TEST (TouchFieldIds, holdsTheWholeSetInItsOrderOfDefinition)
{
    const auto& all = ids::all();
    EXPECT_EQ (all.size(), 111u);
    // Both ends and one entry in between are pinned, so an identifier added or moved ahead of
    // index 15 shows up even if the total still matches.
    EXPECT_EQ (all.front().toString(), "SYSTEMIC_PROCESSOR");
    EXPECT_EQ (all[15].toString(), "pipelineId");
    EXPECT_EQ (all.back().toString(), "TEXT_WIDGET");

    std::set<juce::String> names;

    for (const auto& identifier : all)
        names.insert (identifier.toString());

    // A set drops duplicates, so 111 names here mean that no two identifiers share a text.
    EXPECT_EQ (names.size(), 111u);

    juce::StringArray preview;

    for (const auto& property : ids::roomPreviewPadProperties())
        preview.add (property.toString());

    EXPECT_EQ (preview.joinIntoString (","), "x,y,width,height,colour,bgColour,corner,border");
}

TEST (CanonicalOrder, sortsSiblingsByTypeThenKeys)
{
    struct Case
    {
        const char* name;
        juce::ValueTree parent;
        juce::Identifier property;
        const char* expected;
    };

    // A node can have just one parent, so every case makes its own children. Copying a ValueTree
    // copies the handle, and the node appended is the one the case created.
    auto group = [] (std::initializer_list<juce::ValueTree> children)
    {
        auto parent = node (ids::GROUP);

        for (auto child : children)
            parent.appendChild (child, nullptr);

        return parent;
    };

    // Each case is written out of order, so that leaving the children alone would fail. Ids 2, 10,
    // 9 and none become "-,2,9,10", where a comparison as text would put 10 before 2. "12a" is no
    // number and so follows 100. "B" comes before "a" because its code point is 66 against 97, and
    // "a" comes before "ab" because it is a prefix of it.
    const std::vector<Case> cases {
        { "widget ids as numbers, a pad without one first",
          group ({ node (ids::PAD, { { ids::widgetId, 2 } }), node (ids::PAD, { { ids::widgetId, 10 } }),
                   node (ids::PAD, { { ids::widgetId, 9 } }), node (ids::PAD) }),
          ids::widgetId, "-,2,9,10" },
        { "a numeric text reads as its number, other texts after every number",
          group ({ node (ids::PAD, { { ids::widgetId, "12a" } }), node (ids::PAD, { { ids::widgetId, 0 } }),
                   node (ids::PAD, { { ids::widgetId, "-3" } }), node (ids::PAD, { { ids::widgetId, "100" } }) }),
          ids::widgetId, "-3,0,100,12a" },
        { "texts compare code point by code point",
          group ({ node (ids::PAD, { { ids::widgetId, "b" } }), node (ids::PAD, { { ids::widgetId, "B" } }),
                   node (ids::PAD, { { ids::widgetId, "ab" } }), node (ids::PAD, { { ids::widgetId, "a" } }) }),
          ids::widgetId, "B,a,ab,b" },
        { "blocks by type name",
          group ({ node (ids::TEXT_WIDGET, { { ids::name, "TEXT_WIDGET" } }), node (ids::PAD, { { ids::name, "PAD" } }),
                   node (ids::KIT, { { ids::name, "KIT" } }), node (ids::GROUP, { { ids::name, "GROUP" } }),
                   node (ids::PIPELINE, { { ids::name, "PIPELINE" } }) }),
          ids::name, "GROUP,KIT,PAD,PIPELINE,TEXT_WIDGET" },
        { "pluginId before widgetId",
          group ({ node (ids::PAD, { { ids::pluginId, 1 }, { ids::widgetId, 0 } }), node (ids::PAD, { { ids::pluginId, 0 }, { ids::widgetId, 5 } }) }),
          ids::widgetId, "5,0" },
        { "sounds by minNote first, whatever their soundId",
          [] {
              // Sorted by minNote, 36, 38 and 40 bring the sound ids 9, 5 and 1. Sorting by
              // soundId would give 1, 5, 9, so the two keys cannot be mistaken for each other.
              auto kit = node (ids::KIT);
              kit.appendChild (node (ids::SOUND, { { ids::minNote, 40 }, { ids::soundId, 1 } }), nullptr);
              kit.appendChild (node (ids::SOUND, { { ids::minNote, 36 }, { ids::soundId, 9 } }), nullptr);
              kit.appendChild (node (ids::SOUND, { { ids::minNote, 38 }, { ids::soundId, 5 } }), nullptr);
              return kit;
          }(),
          ids::soundId, "9,5,1" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // This is a second handle to the same node, not a deep copy: sorting through it sorts the
        // tree of the case.
        auto parent = c.parent;
        canonicalise (parent, nullptr);
        EXPECT_EQ (childValues (parent, c.property).joinIntoString (","), c.expected);
        // The check must accept what the sort produced, or a sorted tree would be reported as out
        // of order.
        EXPECT_TRUE (isCanonicalDeep (parent));
    }
}

TEST (CanonicalOrder, comparesPeerUuidsIgnoringCaseAndHyphens)
{
    const auto lower = node (ids::PLUGIN, { { ids::pluginId, 1 }, { ids::peerUuid, "0a1b2c3d4e5f60718293a4b5c6d7e8f9" } });
    const auto upperDashed = node (ids::PLUGIN, { { ids::pluginId, 1 }, { ids::peerUuid, "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9" } });
    // Both texts hold the same 32 hex digits; they differ in letter case and in four hyphens.
    EXPECT_EQ (compareByProperty (lower, upperDashed, ids::peerUuid), 0);

    const auto named = node (ids::PLUGIN, { { ids::pluginId, 1 }, { ids::peerUuid, "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9" }, { ids::name, "a" } });
    // Plugin id and uuid tie here although the uuids are spelled alike or not, so what is left
    // decides: the node without a name goes before the one named "a".
    EXPECT_TRUE (compareCanonical (upperDashed, named));

    const auto smallerUuid = node (ids::PLUGIN, { { ids::pluginId, 1 }, { ids::peerUuid, "00000000000000000000000000000001" } });
    // The plugin ids are equal, so the uuid decides. Asking in both directions shows that exactly
    // one of the two nodes comes first.
    EXPECT_TRUE (compareCanonical (smallerUuid, lower));
    EXPECT_FALSE (compareCanonical (lower, smallerUuid));
}

TEST (CanonicalOrder, testsNumericTexts)
{
    EXPECT_TRUE (isNumericText (5));
    // The cast comes before the shift, since shifting a 32-bit int by 40 would be undefined. The
    // value, 1099511627776, shows that whole numbers wider than an int count as well.
    EXPECT_TRUE (isNumericText ((juce::int64) 1 << 40));
    EXPECT_TRUE (isNumericText ("-3"));
    EXPECT_TRUE (isNumericText ("007"));
    // A numeric text is at most one minus followed by at least one digit and nothing else. Leading
    // zeros are fine, while a lone minus, an empty text and a floating-point value are not
    // numeric.
    EXPECT_FALSE (isNumericText ("-"));
    EXPECT_FALSE (isNumericText (""));
    EXPECT_FALSE (isNumericText (3.5));
    EXPECT_FALSE (isNumericText ("--3"));
    EXPECT_FALSE (isNumericText ("3a"));
}

TEST (CanonicalOrder, addsAnEqualNodeAfterItsTwin)
{
    auto group = node (ids::GROUP);
    auto first = node (ids::PAD, { { ids::widgetId, 4 } });
    auto later = node (ids::PAD, { { ids::widgetId, 7 } });
    // The greater id goes in first, so the second call has to insert in front of it and cannot
    // simply append.
    addChildInCanonicalOrder (group, later, nullptr);
    addChildInCanonicalOrder (group, first, nullptr);

    auto twin = node (ids::PAD, { { ids::widgetId, 4 } });
    addChildInCanonicalOrder (group, twin, nullptr);

    ASSERT_EQ (group.getNumChildren(), 3);
    // ValueTree compares by node identity, not by content, so these lines tell first from twin
    // although both hold widgetId 4.
    EXPECT_EQ (group.getChild (0), first);
    EXPECT_EQ (group.getChild (1), twin);
    EXPECT_EQ (group.getChild (2), later);
}

TEST (CanonicalOrder, insertsNewSubtreesCanonicalisedAndThroughUndo)
{
    juce::UndoManager undo;
    auto plugin = node (ids::PLUGIN, { { ids::pluginId, 0 } });
    auto group = node (ids::GROUP, { { ids::groupId, 3 } });
    // The pads go in as 9, 1, and the group is sorted by nobody before it is added, so the order
    // found later is the work of the insertion.
    group.appendChild (node (ids::PAD, { { ids::widgetId, 9 } }), nullptr);
    group.appendChild (node (ids::PAD, { { ids::widgetId, 1 } }), nullptr);

    undo.beginNewTransaction ("Add instrument");
    addChildInCanonicalOrder (plugin, group, &undo);

    EXPECT_EQ (childValues (plugin.getChild (0), ids::widgetId).joinIntoString (","), "1,9");
    // A single undo has to take the whole group out again, which works only if the insertion went
    // through the manager.
    EXPECT_TRUE (undo.undo());
    EXPECT_EQ (plugin.getNumChildren(), 0);
}

TEST (CanonicalOrder, neverReordersOrderedTypes)
{
    for (const auto& type : { ids::TOUCH, ids::PIPELINE, ids::SEND, ids::STEPS })
    {
        SCOPED_TRACE (type.toString());
        auto parent = node (type, { { ids::pipelineId, 1 } });
        // The ids z, a, m are unsorted and so are the type names, so a sort by either one would
        // show.
        parent.appendChild (node (ids::QUANTIZER, { { ids::id, "z" } }), nullptr);
        parent.appendChild (node (ids::NOTE, { { ids::id, "a" } }), nullptr);
        parent.appendChild (node (ids::ARG, { { ids::id, "m" } }), nullptr);

        canonicalise (parent, nullptr);
        EXPECT_EQ (childValues (parent, ids::id).joinIntoString (","), "z,a,m");
        // With three children, index 3 is the end: a new child of an ordered parent is appended.
        EXPECT_EQ (findCanonicalIndex (parent, node (ids::ARG)), 3);
        EXPECT_EQ (getChildOrderKind (type), ChildOrderKind::ordered);
    }

    EXPECT_EQ (getChildOrderKind (ids::GROUP), ChildOrderKind::sorted);
    EXPECT_EQ (getChildOrderKind (ids::CLOCK), ChildOrderKind::unordered);
    EXPECT_EQ (getChildOrderKind (ids::KIT), ChildOrderKind::sorted);
}

TEST (CanonicalOrder, leavesASortedSubtreeAloneWithoutNotifications)
{
    auto map = node (ids::MAP);
    auto touchField = node (ids::TOUCHFIELD);
    map.appendChild (touchField, nullptr);
    map.appendChild (node (ids::CLOCK), nullptr);

    for (int i = 0; i < 3; ++i)
        touchField.appendChild (node (ids::PLUGIN, { { ids::pluginId, 2 - i } }), nullptr);

    // The first pass has work at two levels: CLOCK moves ahead of TOUCHFIELD, and the plugins
    // added as 2, 1, 0 become 0, 1, 2.
    canonicalise (map, nullptr);
    EXPECT_EQ (map.getChild (0).getType(), ids::CLOCK);
    EXPECT_EQ (childValues (touchField, ids::pluginId).joinIntoString (","), "0,1,2");

    ChangeCounter counter;
    // The listener joins after the first pass, so it counts just the moves of the second, which
    // must be none.
    map.addListener (&counter);
    canonicalise (map, nullptr);
    EXPECT_EQ (counter.orderChanges, 0);
    // The tree keeps a plain pointer to its listener, so the counter is taken off before it goes
    // out of scope.
    map.removeListener (&counter);
}

TEST (CanonicalOrder, movesOneNodeWhenItsKeyChanges)
{
    auto group = node (ids::GROUP);

    for (int id : { 1, 2, 3, 4 })
        group.appendChild (node (ids::PAD, { { ids::widgetId, id } }), nullptr);

    auto pad = group.getChild (0);
    // Changing the key leaves the pad at index 0; the explicit call below carries it to the end.
    // The handle follows the node, so the same pad can be sent back to the front afterwards.
    pad.setProperty (ids::widgetId, 10, nullptr);
    moveToCanonicalPlace (pad);
    EXPECT_EQ (childValues (group, ids::widgetId).joinIntoString (","), "2,3,4,10");

    pad.setProperty (ids::widgetId, 0, nullptr);
    moveToCanonicalPlace (pad);
    EXPECT_EQ (childValues (group, ids::widgetId).joinIntoString (","), "0,2,3,4");

    auto loose = node (ids::PAD, { { ids::widgetId, 5 } });
    // A node without a parent has no siblings to be placed among, so the call must leave it as it
    // is.
    moveToCanonicalPlace (loose);
    EXPECT_FALSE (loose.getParent().isValid());
}

TEST (CanonicalOrder, breaksFullTiesByXmlText)
{
    // The two nodes differ in x alone, and "0.25" comes before "0.5" at the third character.
    const auto a = node (ids::VIEWPORT, { { ids::x, 0.25 } });
    const auto b = node (ids::VIEWPORT, { { ids::x, 0.5 } });
    EXPECT_TRUE (compareCanonical (a, b));
    EXPECT_FALSE (compareCanonical (b, a));
    // A copy with equal content does not come before its original, as a strict order demands of
    // equal elements.
    EXPECT_FALSE (compareCanonical (a, a.createCopy()));
}

TEST (CanonicalOrder, ordersNumbersBeyondSixtyFourBitsWithoutOverflow)
{
    auto group = node (ids::GROUP);

    // The ids are texts because two of them fit no 64-bit integer, and a third is the greatest one
    // that does. Reading them into an int64 would overflow and misplace the outer two.
    for (const auto* id : { "99999999999999999999999", "9223372036854775807", "-99999999999999999999999", "12" })
        group.appendChild (node (ids::PAD, { { ids::widgetId, id } }), nullptr);

    canonicalise (group, nullptr);
    EXPECT_EQ (childValues (group, ids::widgetId).joinIntoString (","),
               "-99999999999999999999999,12,9223372036854775807,99999999999999999999999");
    EXPECT_TRUE (isCanonicalDeep (group));
}
