/*
 * Measures pads, finds room for new ones and remembers the slot an instrument was fitted into.
 * Rectangles come in two forms: pad bounds hold the top left corner in x and y, while slot boxes
 * hold the centre there, and toCentreForm converts the first into the second. markPlaced writes
 * the slot and the pad bounds as text on the GROUP; getSlotBox later compares those bounds with
 * the present ones to decide whether the slot still applies. fitIntoSlot takes bounds in corner
 * form and a slot in centre form, and returns a transform without applying it.
 */
#include "PlaygroundLayout.h"

#include <core/Identifiers.h>
#include <core/MapLookups.h>
#include <gd_touchfield/TouchFieldIds.h>

#include <algorithm>
#include <cmath>

namespace PlaygroundModel
{
namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    constexpr float unitScaleTolerance = 0.0001f;
    constexpr float placedDriftTolerance = 0.003f;   // pads moved less than this still own their slot
    // Keeps the fifth number of the placed record above zero even for pads of no size, since
    // getSlotBox rejects a record where it is not positive.
    constexpr float smallestPlacedSide = 0.001f;
    constexpr float maxAxisStretch = 2.5f;            // one axis is never stretched more than this over the other
    constexpr float smallestSlotScale = 0.02f;
    constexpr float largestSlotScale = 50.0f;

    juce::String formatFiveDecimals (float value)
    {
        const auto rounded = std::round ((double) value * 100000.0) / 100000.0;
        // A tiny negative such as -0.000001 rounds to minus zero; the comparison swaps in a plain
        // 0.0 so that no "-0.00000" is written.
        return juce::String (rounded == 0.0 ? 0.0 : rounded, 5);
    }

    juce::String joinFiveDecimals (std::initializer_list<float> values)
    {
        juce::StringArray parts;

        for (const auto value : values)
            parts.add (formatFiveDecimals (value));

        return parts.joinIntoString (" ");
    }

    // The result keeps its centre in x and y, so getCentreX() or getRight() on it would give wrong
    // places. A pad area at 0.2, 0.4 sized 0.2 by 0.1 becomes 0.3, 0.45, 0.2, 0.1.
    juce::Rectangle<float> toCentreForm (juce::Rectangle<float> r)
    {
        return { r.getCentreX(), r.getCentreY(), r.getWidth(), r.getHeight() };
    }

    /** The integer pairs of ring i in the order a search tries them: nearest first, then upper before lower, then
        right before left */
    std::vector<juce::Point<int>> makeRing (int ring)
    {
        std::vector<juce::Point<int>> cells;

        for (int cy = -ring; cy <= ring; ++cy)
            for (int cx = -ring; cx <= ring; ++cx)
                if (std::max (std::abs (cx), std::abs (cy)) == ring)
                    cells.push_back ({ cx, cy });

        // Ring 1 comes out as (0,-1), (1,0), (-1,0), (0,1), then the corners (1,-1), (-1,-1),
        // (1,1), (-1,1). Distance is counted in cells, not in playground units.
        std::stable_sort (cells.begin(), cells.end(), [] (juce::Point<int> a, juce::Point<int> b)
        {
            const auto da = a.x * a.x + a.y * a.y, db = b.x * b.x + b.y * b.y;

            if (da != db)
                return da < db;

            if (a.y != b.y)
                return a.y < b.y;

            return a.x > b.x;
        });

        return cells;
    }
}

// Looks one level into each GROUP and no deeper, so a GROUP inside a GROUP adds nothing.
std::vector<juce::Rectangle<float>> getPadRects (const juce::ValueTree& node)
{
    std::vector<juce::Rectangle<float>> rects;

    for (const auto& child : node)
    {
        if (child.hasType (ids::PAD))
            rects.push_back (readPadRect (child));
        else if (child.hasType (ids::GROUP))
            for (const auto& rect : getChildPadRects (child))
                rects.push_back (rect);
    }

    return rects;
}

juce::Rectangle<float> getPadBounds (const juce::ValueTree& node, float fallbackSize)
{
    if (const auto bounds = getGroupPadBounds (node))
        return *bounds;

    return { -fallbackSize * 0.5f, -fallbackSize * 0.5f, fallbackSize, fallbackSize };
}

std::optional<juce::Rectangle<float>> getGroupPadBounds (const juce::ValueTree& group)
{
    const auto rects = getChildPadRects (group);

    if (rects.empty())
        return {};

    auto bounds = rects.front();

    for (const auto& rect : rects)
        bounds = bounds.getUnion (rect);

    return bounds;
}

juce::Point<float> findFreeSpot (const std::vector<juce::Rectangle<float>>& taken, juce::Point<float> start,
                                 juce::Rectangle<float> r)
{
    if (isFreeSpot (taken, r + start))
        return start;

    // The step gap of 0.03 is larger than the 2 x 0.014 = 0.028 that isFreeSpot demands between
    // two rectangles, so r always clears a copy of itself one cell away. A width of 0.15 gives
    // steps of 0.18.
    const auto stepX = r.getWidth() + freeSpotStepGap;
    const auto stepY = r.getHeight() + freeSpotStepGap;

    for (int ring = 1; ring <= freeSpotRings; ++ring)
    {
        for (const auto& cell : makeRing (ring))
        {
            const juce::Point<float> offset { start.x + (float) cell.x * stepX, start.y + (float) cell.y * stepY };

            if (isFreeSpot (taken, r + offset))
                return offset;
        }
    }

    // Getting start back therefore does not prove that the spot is free.
    return start;
}

void scalePads (juce::ValueTree node, float sx, float sy)
{
    // Has to come before the test for unit factors: sx = 1 with sy = 0 becomes 1 by 1 and returns
    // early.
    if (sy <= 0.0f)
        sy = sx;

    if (std::abs (sx - 1.0f) <= unitScaleTolerance && std::abs (sy - 1.0f) <= unitScaleTolerance)
        return;

    for (auto pad : node)
    {
        if (! pad.hasType (ids::PAD))
            continue;

        // Positions scale along with sizes, so the pads spread from or shrink towards the origin
        // and keep their arrangement. A property the pad lacks is not created.
        for (const auto& [property, factor] : { std::pair { ids::x, sx }, std::pair { ids::width, sx },
                                                 std::pair { ids::y, sy }, std::pair { ids::height, sy } })
            if (pad.hasProperty (property))
                pad.setProperty (property, (double) pad.getProperty (property) * factor, nullptr);
    }
}

// Call this after the pads have reached their final place, because the bounds saved here are what
// getSlotBox later compares against.
void markPlaced (juce::ValueTree group, std::optional<juce::Rectangle<float>> slotBox, juce::UndoManager* undoManager)
{
    const auto bounds = getGroupPadBounds (group);

    if (! bounds)
        return;

    group.setProperty (LayoutIds::placed,
                       formatPlaced (bounds->getX(), bounds->getY(), bounds->getWidth(), bounds->getHeight(),
                                     std::max ({ bounds->getWidth(), bounds->getHeight(), smallestPlacedSide })),
                       undoManager);

    const auto box = slotBox.value_or (toCentreForm (*bounds));
    group.setProperty (LayoutIds::slotBox, formatRect (box.getX(), box.getY(), box.getWidth(), box.getHeight()), undoManager);
}

std::optional<juce::Rectangle<float>> getSlotBox (const juce::ValueTree& group)
{
    const auto bounds = getGroupPadBounds (group);

    if (! bounds)
        return {};

    const auto box = parseNumberList (group.getProperty (LayoutIds::slotBox).toString());
    const auto placed = parseNumberList (group.getProperty (LayoutIds::placed).toString());

    // The number reader takes "nan" and "inf" too: a box of them is no place on the playground, and an instrument
    // fitted into it went where no pad can be seen or touched
    const auto boxValid = box.size() == 4 && std::all_of (box.begin(), box.end(), [] (float v) { return std::isfinite (v); })
                           && box[2] > 0.0f && box[3] > 0.0f;
    // Needs no test for finite positions and sizes: a difference with nan or inf fails the
    // comparisons below, which leads to the pads' own bounds. A GROUP never marked has empty lists
    // and goes the same way.
    const auto placedValid = placed.size() == 5 && placed[4] > 0.0f;

    // With a stored x of 0.2, pads now at 0.202 keep their slot, while pads at 0.204 have left it.
    // Resizing counts as leaving too.
    if (boxValid && placedValid
        && std::abs (bounds->getX() - placed[0]) < placedDriftTolerance
        && std::abs (bounds->getY() - placed[1]) < placedDriftTolerance
        && std::abs (bounds->getWidth() - placed[2]) < placedDriftTolerance
        && std::abs (bounds->getHeight() - placed[3]) < placedDriftTolerance)
        return juce::Rectangle<float> { box[0], box[1], box[2], box[3] };

    return toCentreForm (*bounds);
}

SlotTransform fitIntoSlot (juce::Rectangle<float> bounds, juce::Rectangle<float> slot, float maxSize)
{
    SlotTransform transform;

    // A side of zero would divide by zero below, so such bounds get the identity transform and
    // stay where they are.
    if (bounds.getWidth() <= 0.0f || bounds.getHeight() <= 0.0f)
        return transform;

    const auto ex = slot.getWidth() / bounds.getWidth();
    const auto ey = slot.getHeight() / bounds.getHeight();
    // The smaller ratio limits the larger. Bounds of 0.2 by 0.2 in a slot of 0.8 by 0.2 give
    // ratios 4 and 1, so m is 2.5 and the result is 0.5 by 0.2, leaving the slot's width partly
    // unused.
    const auto m = std::min (ex, ey) * maxAxisStretch;

    transform.scaleX = juce::jlimit (smallestSlotScale, largestSlotScale, std::min (ex, m));
    transform.scaleY = juce::jlimit (smallestSlotScale, largestSlotScale, std::min (ey, m));

    // The size cap comes after the scale limits, so it has the last word on each axis.
    if (bounds.getWidth() * transform.scaleX > maxSize)
        transform.scaleX = maxSize / bounds.getWidth();

    if (bounds.getHeight() * transform.scaleY > maxSize)
        transform.scaleY = maxSize / bounds.getHeight();

    // slot holds its centre in x and y
    transform.offsetX = slot.getX() - bounds.getCentreX() * transform.scaleX;
    // Scaling moves the centre as well, so the offset makes up the rest: centre 0.3 at scale 2
    // lands on 0.6, and a slot centre of 0.5 needs an offset of -0.1.
    transform.offsetY = slot.getY() - bounds.getCentreY() * transform.scaleY;
    return transform;
}

juce::String formatRect (float a, float b, float c, float d)
{
    return joinFiveDecimals ({ a, b, c, d });
}

juce::String formatPlaced (float x, float y, float width, float height, float largerSide)
{
    return joinFiveDecimals ({ x, y, width, height, largerSide });
}

std::vector<float> parseNumberList (const juce::String& text)
{
    std::vector<float> numbers;

    // Repeated blanks produce empty tokens; skipping them keeps them from counting as zeros and
    // upsetting the size checks in getSlotBox.
    for (const auto& token : juce::StringArray::fromTokens (text, " ", {}))
        if (token.trim().isNotEmpty())
            numbers.push_back (token.getFloatValue());

    return numbers;
}

std::vector<juce::Rectangle<float>> getChildPadRects (const juce::ValueTree& node)
{
    std::vector<juce::Rectangle<float>> rects;

    for (const auto& child : node)
        if (child.hasType (ids::PAD))
            rects.push_back (readPadRect (child));

    return rects;
}

bool isFreeSpot (const std::vector<juce::Rectangle<float>>& taken, juce::Rectangle<float> candidate)
{
    // Both rectangles grow by the margin, so neighbours end up at least twice the margin apart.
    const auto grown = candidate.expanded (freeSpotMargin);

    for (const auto& rect : taken)
        if (grown.intersects (rect.expanded (freeSpotMargin)))
            return false;

    return true;
}

bool hasPads (const juce::ValueTree& node)
{
    for (const auto& child : node)
        if (child.hasType (ids::PAD))
            return true;

    return false;
}

juce::ValueTree findEnclosingGroup (const juce::ValueTree& node)
{
    auto candidate = node;

    // The parent of a root is an invalid tree, which ends the climb when no GROUP is found.
    while (candidate.isValid() && ! candidate.hasType (ids::GROUP))
        candidate = candidate.getParent();

    return candidate;
}
}
