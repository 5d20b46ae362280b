/*
 * Gives the children of certain map nodes one fixed order, so that trees with the same content
 * list them alike. compareCanonical ranks two siblings by type, then by identifying properties,
 * and at last by their whole XML text. canonicalise sorts a tree from the leaves up, while
 * addChildInCanonicalOrder and moveToCanonicalPlace place one node among siblings that are already
 * sorted. Types outside the sorted list keep their children's order.
 */
#include "CanonicalOrder.h"

#include "TouchFieldIds.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace gd_touchfield
{

namespace ids = TouchFieldIds;

namespace
{
    // String comparison promises only the sign of its result, so it is reduced to -1, 0 or 1.
    int sign (int value) noexcept
    {
        return (value > 0) - (value < 0);
    }

    // Parsing and printing again makes spellings that differ only in case or dashes compare equal.
    juce::String canonicalUuidText (const juce::var& value)
    {
        return juce::Uuid (value.toString()).toString();
    }

    /** The number of a numeric text; saturates beyond the 64-bit range instead of overflowing. */
    juce::int64 numberOf (const juce::var& value)
    {
        if (value.isInt() || value.isInt64())
            return (juce::int64) value;

        const auto text = value.toString();
        const auto negative = text.startsWithChar ('-');
        constexpr auto largest = std::numeric_limits<juce::int64>::max();
        juce::int64 number = 0;

        for (auto p = text.getCharPointer() + (negative ? 1 : 0); ! p.isEmpty(); ++p)
        {
            const auto digit = (juce::int64) (*p - '0');

            // Tests before multiplying. At 922337203685477580 a further 7 still fits and gives the
            // largest value, while an 8 saturates. The text must have passed isNumericText, as
            // other characters would be taken for digits.
            if (number > (largest - digit) / 10)
                return negative ? std::numeric_limits<juce::int64>::min() : largest;

            number = number * 10 + digit;
        }

        return negative ? -number : number;
    }

    int compareXmlTexts (const juce::ValueTree& a, const juce::ValueTree& b)
    {
        return sign (a.toXmlString().compare (b.toXmlString()));
    }
}

// The sorted types are tested first, so a type in both lists would count as sorted.
ChildOrderKind getChildOrderKind (const juce::Identifier& type)
{
    if (isCanonicallyOrderedType (type))
        return ChildOrderKind::sorted;

    for (const auto& orderedType : { ids::TOUCH, ids::TOP, ids::BOTTOM, ids::LEFT, ids::RIGHT, ids::UP, ids::DOWN,
                                     ids::PIPELINE, ids::STEPS, ids::STEP, ids::ACTION, ids::SEND })
        if (type == orderedType)
            return ChildOrderKind::ordered;

    return ChildOrderKind::unordered;
}

bool isCanonicallyOrderedType (const juce::Identifier& type)
{
    for (const auto& sortedType : { ids::MAP, ids::TOUCHFIELD, ids::PLUGIN, ids::GROUP, ids::PAD, ids::KIT,
                                    ids::SOUND_SOURCE, ids::SHAKE_X, ids::SHAKE_Y, ids::VIEWPORTS })
        if (type == sortedType)
            return true;

    return false;
}

bool isNumericText (const juce::var& value)
{
    if (value.isInt() || value.isInt64())
        return true;

    auto text = value.toString();

    if (text.startsWithChar ('-'))
        text = text.substring (1);

    // Rejects an empty text, a lone minus sign and decimals such as 1.5, which are then compared
    // as text.
    return text.isNotEmpty() && text.containsOnly ("0123456789");
}

int compareByProperty (const juce::ValueTree& a, const juce::ValueTree& b, const juce::Identifier& property)
{
    const auto aHas = a.hasProperty (property);
    const auto bHas = b.hasProperty (property);

    // A node without the property goes before one that has it.
    if (aHas != bHas)
        return aHas ? 1 : -1;

    if (! aHas)
        return 0;

    const auto& left = a[property];
    const auto& right = b[property];

    // Comes before the numeric test, since a UUID made of digits alone would otherwise be compared
    // as a number.
    if (property == ids::peerUuid)
        return sign (canonicalUuidText (left).compare (canonicalUuidText (right)));

    const auto leftNumeric = isNumericText (left);
    const auto rightNumeric = isNumericText (right);

    // Numbers go before other texts. Among numbers the value counts, so 9 precedes 10, which text
    // order would reverse.
    if (leftNumeric != rightNumeric)
        return leftNumeric ? -1 : 1;

    if (leftNumeric)
    {
        const auto l = numberOf (left);
        const auto r = numberOf (right);
        // Subtracting the two could overflow near the limits of 64 bits; comparing cannot.
        return (l > r) - (l < r);
    }

    return sign (left.toString().compare (right.toString()));
}

bool compareSounds (const juce::ValueTree& a, const juce::ValueTree& b)
{
    for (const auto& property : { ids::minNote, ids::samplePath, ids::soundId })
        if (const auto result = compareByProperty (a, b, property); result != 0)
            return result < 0;

    // Nodes with equal text give false both ways, as the strict ordering that sorting requires
    // demands.
    return compareXmlTexts (a, b) < 0;
}

bool compareCanonical (const juce::ValueTree& a, const juce::ValueTree& b)
{
    if (const auto byType = a.getType().toString().compare (b.getType().toString()); byType != 0)
        return byType < 0;

    if (a.hasType (ids::SOUND))
        return compareSounds (a, b);

    // The first property that differs decides, so the order of this list is part of the canonical
    // order.
    for (const auto& property : { ids::pluginId, ids::widgetId, ids::groupId, ids::pipelineId, ids::id, ids::peerUuid, ids::name })
        if (const auto result = compareByProperty (a, b, property); result != 0)
            return result < 0;

    return compareXmlTexts (a, b) < 0;
}

bool isCanonicallySorted (const juce::ValueTree& node)
{
    if (! isCanonicallyOrderedType (node.getType()))
        return true;

    // Checking neighbours is enough for a consistent ordering, and equal neighbours count as
    // sorted.
    for (int i = 1; i < node.getNumChildren(); ++i)
        if (compareCanonical (node.getChild (i), node.getChild (i - 1)))
            return false;

    return true;
}

bool isCanonicalDeep (const juce::ValueTree& node)
{
    if (! isCanonicallySorted (node))
        return false;

    for (const auto& child : node)
        if (! isCanonicalDeep (child))
            return false;

    return true;
}

void canonicalise (juce::ValueTree node, juce::UndoManager* undoManager)
{
    // Children come first because the comparison may fall back on XML text, which contains the
    // descendants in their current order.
    for (auto child : node)
        canonicalise (child, undoManager);

    // Leaves a sorted node untouched, so no moves reach its listeners or the undo manager.
    if (isCanonicallySorted (node))
        return;

    // The vector holds references to the same nodes, and its order stays fixed while the tree is
    // being rearranged.
    std::vector<juce::ValueTree> children (node.begin(), node.end());
    std::stable_sort (children.begin(), children.end(), compareCanonical);

    for (int i = 0; i < (int) children.size(); ++i)
    {
        // Places before i are already final. From C, A, B the first step moves A to 0, giving A,
        // C, B; the second moves B to 1, and C is then in place.
        const auto current = node.indexOf (children[(size_t) i]);

        if (current != i)
            node.moveChild (current, i, undoManager);
    }
}

int findCanonicalIndex (const juce::ValueTree& parent, const juce::ValueTree& child)
{
    if (! isCanonicallyOrderedType (parent.getType()))
        return parent.getNumChildren();

    // Stops at the first sibling that must come after the child, so the child lands behind its
    // equals. This relies on the siblings being sorted.
    for (int i = 0; i < parent.getNumChildren(); ++i)
        if (compareCanonical (child, parent.getChild (i)))
            return i;

    return parent.getNumChildren();
}

void addChildInCanonicalOrder (juce::ValueTree parent, juce::ValueTree child, juce::UndoManager* undoManager)
{
    // Settled before the search, since the child's own inner order can affect where it belongs.
    canonicalise (child, undoManager);
    parent.addChild (child, findCanonicalIndex (parent, child), undoManager);
}

void moveToCanonicalPlace (juce::ValueTree node)
{
    auto parent = node.getParent();

    if (! parent.isValid() || ! isCanonicallyOrderedType (parent.getType()))
        return;

    const auto from = parent.indexOf (node);
    int to = 0;

    // Counts the siblings that stay in front, which is the node's index once it has been taken
    // out. In 5, 2, 9 the 5 has only the 2 before it, so it moves from 0 to 1.
    for (const auto& sibling : parent)
        if (sibling != node && ! compareCanonical (node, sibling))
            ++to;

    // Passing no undo manager keeps this move out of the undo history.
    if (to != from)
        parent.moveChild (from, to, nullptr);
}

} // namespace gd_touchfield
