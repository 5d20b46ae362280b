// Where new pads and instruments go: pad bounds, the ring search for a free spot, the slot an instrument was
// placed into, and the fit of an instrument's pads into a slot.

#include "InstrumentTestSupport.h"

#include <model/PlaygroundLayout.h>

namespace playground_layout_test
{
using namespace instrument_test;

namespace
{
    juce::ValueTree padAt (float x, float y, float width, float height)
    {
        return node (ids::PAD, { { ids::x, x }, { ids::y, y }, { ids::width, width }, { ids::height, height } });
    }

    // The tolerance 1.0e-5 absorbs float rounding. The checks are EXPECT, not ASSERT, so a failure
    // reports each side that is off.
    void expectRect (juce::Rectangle<float> actual, juce::Rectangle<float> expected)
    {
        EXPECT_NEAR (actual.getX(), expected.getX(), 1.0e-5f);
        EXPECT_NEAR (actual.getY(), expected.getY(), 1.0e-5f);
        EXPECT_NEAR (actual.getWidth(), expected.getWidth(), 1.0e-5f);
        EXPECT_NEAR (actual.getHeight(), expected.getHeight(), 1.0e-5f);
    }
}

TEST (PlaygroundLayout, aTakenStartWalksTheFirstRingNearestFirstThenUpperThenRight)
{
    const juce::Rectangle<float> instrument { 0.0f, 0.0f, 0.15f, 0.15f };
    const juce::Point<float> start { 1.0f, 1.0f };
    // Adding a point to a rectangle moves it, so the start itself is occupied by an instrument of
    // the same size.
    std::vector<juce::Rectangle<float>> taken { instrument + start };

    // Each spot found is taken in turn, so the next search shows the next candidate of the order
    const std::vector<juce::Point<int>> order { { 0, -1 }, { 1, 0 }, { -1, 0 }, { 0, 1 }, { 1, -1 }, { -1, -1 }, { 1, 1 }, { -1, 1 }, { 0, -2 } };

    // Cells are 0.18 apart, leaving 0.03 between neighbours 0.15 wide. Negative y is up: cell (1,
    // -1) is expected at (1.18, 0.82). The eight cells around the start come first, the four at
    // distance 1 before the corners, and (0, -2) opens the second ring.
    for (const auto& cell : order)
    {
        const auto found = PlaygroundModel::findFreeSpot (taken, start, instrument);
        EXPECT_NEAR (found.x, start.x + (float) cell.x * 0.18f, 1.0e-5f) << cell.x << ", " << cell.y;
        EXPECT_NEAR (found.y, start.y + (float) cell.y * 0.18f, 1.0e-5f) << cell.x << ", " << cell.y;
        taken.push_back (instrument + found);
    }

    EXPECT_EQ (PlaygroundModel::findFreeSpot ({}, start, instrument), start);
    // This rectangle reaches from -100 to 100 on both axes, so no candidate is free. The search
    // must still end, and callers can get back a spot that overlaps.
    EXPECT_EQ (PlaygroundModel::findFreeSpot ({ { -100.0f, -100.0f, 200.0f, 200.0f } }, start, instrument), start)
        << "with every ring taken the start is the answer";
}

TEST (PlaygroundLayout, padBoundsReadMissingSizesAsTheDefaultPadAndFallBackToASquareOnTheOrigin)
{
    auto group = node (ids::GROUP);
    // Without pads the bounds are a square with the given side centred on the origin, so x and y
    // are -0.15 / 2 = -0.075. getGroupPadBounds returns no value instead, for callers that must
    // tell an empty group apart.
    expectRect (PlaygroundModel::getPadBounds (group, 0.15f), { -0.075f, -0.075f, 0.15f, 0.15f });
    EXPECT_FALSE (PlaygroundModel::getGroupPadBounds (group).has_value());

    // The pad without a size counts as 0.15 by 0.15, so it ends at 0.65 on both axes. Together
    // with the pad at (0.1, 0.2) that gives a width of 0.65 - 0.1 = 0.55 and a height of 0.65 -
    // 0.2 = 0.45.
    group.appendChild (node (ids::PAD, { { ids::x, 0.5 }, { ids::y, 0.5 } }), nullptr);
    group.appendChild (padAt (0.1f, 0.2f, 0.1f, 0.1f), nullptr);
    expectRect (PlaygroundModel::getPadBounds (group, 0.15f), { 0.1f, 0.2f, 0.55f, 0.45f });

    // From a PLUGIN: its own pads and those of its instruments, not deeper
    auto plugin = node (ids::PLUGIN);
    plugin.appendChild (padAt (2.0f, 2.0f, 0.1f, 0.1f), nullptr);
    plugin.appendChild (group, nullptr);
    auto nested = node (ids::GROUP);
    nested.appendChild (padAt (9.0f, 9.0f, 0.1f, 0.1f), nullptr);
    // group is a handle to the node already inside plugin, so the nested GROUP shows up there too.
    // The count stays at 3: one pad directly under the PLUGIN and two in the instrument.
    group.appendChild (nested, nullptr);
    EXPECT_EQ (PlaygroundModel::getPadRects (plugin).size(), 3u);
}

TEST (PlaygroundLayout, aPlacedInstrumentOwnsItsSlotUntilItsPadsMove)
{
    auto group = node (ids::GROUP);
    PlaygroundModel::markPlaced (group, std::nullopt, nullptr);
    EXPECT_EQ (group.getNumProperties(), 0) << "a GROUP without pads records nothing";
    EXPECT_FALSE (PlaygroundModel::getSlotBox (group).has_value());

    group.appendChild (padAt (0.2f, 0.3f, 0.4f, 0.1f), nullptr);
    juce::UndoManager undo;
    PlaygroundModel::markPlaced (group, std::nullopt, &undo);
    EXPECT_EQ (group[LayoutIds::placed].toString(), "0.20000 0.30000 0.40000 0.10000 0.40000");
    // The slot box holds centre and size, not the top left corner: 0.2 + 0.4 / 2 = 0.4 and 0.3 +
    // 0.1 / 2 = 0.35. Without a given slot it is taken from the pads' own bounds.
    EXPECT_EQ (group[LayoutIds::slotBox].toString(), "0.40000 0.35000 0.40000 0.10000");

    // A given slot is stored unchanged, so x and y of this Rectangle are a centre as well.
    PlaygroundModel::markPlaced (group, juce::Rectangle<float> { 0.5f, -0.25f, 1.0f, 0.5f }, &undo);
    EXPECT_EQ (group[LayoutIds::slotBox].toString(), "0.50000 -0.25000 1.00000 0.50000");
    expectRect (*PlaygroundModel::getSlotBox (group), { 0.5f, -0.25f, 1.0f, 0.5f });

    auto pad = group.getChild (0);
    // A shift of 0.002 still counts as the recorded place and the slot is kept. A shift of 0.01
    // does not, and the box then follows the pads: centre 0.21 + 0.2 = 0.41.
    pad.setProperty (ids::x, 0.202, nullptr);
    expectRect (*PlaygroundModel::getSlotBox (group), { 0.5f, -0.25f, 1.0f, 0.5f });
    pad.setProperty (ids::x, 0.21, nullptr);
    expectRect (*PlaygroundModel::getSlotBox (group), { 0.41f, 0.35f, 0.4f, 0.1f });

    // Moving the pad back makes the record match again, so what follows depends on the slot text
    // alone. A width of 0 or three numbers instead of four make it unusable, and the pads' own box
    // answers.
    pad.setProperty (ids::x, 0.2, nullptr);
    for (const auto& broken : { "0.5 0.5 0 1", "0.5 0.5 1", "" })
    {
        group.setProperty (LayoutIds::slotBox, broken, nullptr);
        expectRect (*PlaygroundModel::getSlotBox (group), { 0.4f, 0.35f, 0.4f, 0.1f });
    }

    // No new transaction was begun between the two markPlaced calls, so one undo removes both
    // records.
    undo.undo();
    EXPECT_FALSE (group.hasProperty (LayoutIds::placed)) << "the record went through the undo manager";
}

TEST (PlaygroundLayout, fittingIntoASlotNeverStretchesOneAxisMoreThanTwoAndAHalfTimesTheOther)
{
    struct Case
    {
        // slot is given as centre and size like the slot box, while bounds is an ordinary
        // rectangle with its top left corner.
        juce::Rectangle<float> bounds, slot;
        float maxSize;
        PlaygroundModel::SlotTransform expected;
    };

    // First row: the plain factors are 1.0 / 0.2 = 5 and 0.2 / 0.2 = 1, and x is held to 2.5 times
    // y. The scaled centre is 0.1 * 2.5 = 0.25, so offsetX is 0.5 - 0.25 = 0.25. Third row: a
    // factor of 500 is held to 50. Fourth row: maxSize 1.6 limits the result. Last row: bounds
    // without width give the default transform, as there is nothing to divide by.
    const Case cases[] {
        { { 0.0f, 0.0f, 0.2f, 0.2f }, { 0.5f, 0.5f, 1.0f, 0.2f }, 10.0f, { 2.5f, 1.0f, 0.25f, 0.4f } },
        { { -0.1f, -0.1f, 0.2f, 0.2f }, { 0.0f, 0.0f, 0.4f, 0.4f }, 10.0f, { 2.0f, 2.0f, 0.0f, 0.0f } },
        { { 0.0f, 0.0f, 0.2f, 0.2f }, { 0.0f, 0.0f, 100.0f, 100.0f }, 1000.0f, { 50.0f, 50.0f, -5.0f, -5.0f } },
        { { 0.0f, 0.0f, 1.0f, 1.0f }, { 0.0f, 0.0f, 4.0f, 4.0f }, 1.6f, { 1.6f, 1.6f, -0.8f, -0.8f } },
        { { 0.0f, 0.0f, 0.0f, 1.0f }, { 3.0f, 3.0f, 4.0f, 4.0f }, 1.6f, {} },
    };

    for (const auto& c : cases)
    {
        const auto t = PlaygroundModel::fitIntoSlot (c.bounds, c.slot, c.maxSize);
        EXPECT_NEAR (t.scaleX, c.expected.scaleX, 1.0e-5f) << c.bounds.toString() << " into " << c.slot.toString();
        EXPECT_NEAR (t.scaleY, c.expected.scaleY, 1.0e-5f) << c.bounds.toString() << " into " << c.slot.toString();
        EXPECT_NEAR (t.offsetX, c.expected.offsetX, 1.0e-5f) << c.bounds.toString() << " into " << c.slot.toString();
        EXPECT_NEAR (t.offsetY, c.expected.offsetY, 1.0e-5f) << c.bounds.toString() << " into " << c.slot.toString();
    }
}

TEST (PlaygroundLayout, scalingLeavesMissingGeometryMissingAndIgnoresFactorsNextToOne)
{
    auto group = node (ids::GROUP);
    group.appendChild (padAt (0.1f, 0.2f, 0.3f, 0.4f), nullptr);
    group.appendChild (node (ids::PAD, { { ids::x, 1.0 } }), nullptr);
    // createCopy is needed because a plain assignment would share the node, and the comparison
    // would then always succeed.
    const auto before = group.createCopy();

    PlaygroundModel::scalePads (group, 1.00005f, 0.0f);
    EXPECT_TRUE (group.isEquivalentTo (before));

    // A second factor of 0 means that both axes use the first one: the height goes from 0.4 to
    // 0.8. The second pad has only x and must not gain sizes or a y.
    PlaygroundModel::scalePads (group, 2.0f, 0.0f);
    EXPECT_NEAR ((double) group.getChild (0)[ids::height], 0.8, 1.0e-6);
    EXPECT_NEAR ((double) group.getChild (0)[ids::x], 0.2, 1.0e-6);
    EXPECT_EQ (group.getChild (1).getNumProperties(), 1);

    // Here y has a factor of its own: 0.2 became 0.4 in the step before and is halved to 0.2,
    // while x stays at 0.2.
    PlaygroundModel::scalePads (group, 1.0f, 0.5f);
    EXPECT_NEAR ((double) group.getChild (0)[ids::y], 0.2, 1.0e-6);
    EXPECT_NEAR ((double) group.getChild (0)[ids::x], 0.2, 1.0e-6);
}

TEST (PlaygroundLayout, slotTextsHoldFiveDecimalsAndReadBackTheirNumbers)
{
    // The tiny negative number must come out as 0.00000 without a minus sign, and 0.123456 is
    // rounded up to 0.12346.
    EXPECT_EQ (PlaygroundModel::formatRect (0.5f, -0.000001f, 2.0f, 0.123456f), "0.50000 0.00000 2.00000 0.12346");
    // A word that is no number reads as 0 instead of being dropped, so the numbers after it keep
    // their positions. Repeated spaces add no entries.
    EXPECT_EQ (PlaygroundModel::parseNumberList ("  1  x 2.5 -3 "), (std::vector<float> { 1.0f, 0.0f, 2.5f, -3.0f }));
}
} // namespace playground_layout_test
