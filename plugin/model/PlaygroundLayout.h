#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <vector>

/** Where pads lie on the playground, in playground units, and the slot an instrument was placed into. Message
    thread; only scalePads and markPlaced change the map. */
namespace PlaygroundModel
{
    /** Every free spot keeps this gap, in playground units, to its neighbours on each side */
    constexpr float freeSpotMargin = 0.014f;

    /** The rectangles of the node's direct PAD children, in child order */
    std::vector<juce::Rectangle<float>> getChildPadRects (const juce::ValueTree& node);

    /** True when the rectangle, grown by the margin, meets none of the listed rectangles grown by the margin */
    bool isFreeSpot (const std::vector<juce::Rectangle<float>>& taken, juce::Rectangle<float> candidate);

    /** True as soon as one direct child is a PAD */
    bool hasPads (const juce::ValueTree& node);

    /** A free spot search walks this many rings of candidates around its start before it gives up */
    constexpr int freeSpotRings = 64;

    /** Candidates of a search lie one pad-bounds size plus this gap apart */
    constexpr float freeSpotStepGap = 0.03f;

    /** The pads of each direct PAD child and of each direct GROUP child's PADs, in child order */
    std::vector<juce::Rectangle<float>> getPadRects (const juce::ValueTree& node);

    /** The union of the node's direct PADs; without pads a square of the fallback size centred on the origin */
    juce::Rectangle<float> getPadBounds (const juce::ValueTree& node, float fallbackSize);

    /** The union of the GROUP's direct PADs, or nothing when it has none */
    std::optional<juce::Rectangle<float>> getGroupPadBounds (const juce::ValueTree& group);

    /** The offset that puts r on a free spot: start when that is free, else the nearest free candidate of rings
        around it, spaced by r's size plus a gap; start again when every ring is taken. */
    juce::Point<float> findFreeSpot (const std::vector<juce::Rectangle<float>>& taken, juce::Point<float> start,
                                     juce::Rectangle<float> r);

    /** Scales the x and width of each direct PAD by sx, y and height by sy (sy <= 0 takes sx), without undo: the
        callers scale instruments that are not in the map yet. Factors within 0.0001 of 1 change nothing. */
    void scalePads (juce::ValueTree node, float sx, float sy);

    /** Scale and offset that take pad points into a slot: p -> (p.x * scaleX + offsetX, p.y * scaleY + offsetY) */
    struct SlotTransform
    {
        float scaleX = 1.0f, scaleY = 1.0f, offsetX = 0.0f, offsetY = 0.0f;
    };

    /** Records the slot box the GROUP was placed into (centre x, centre y, width, height; the pads' own bounds when
        none is given) and the pad bounds at that moment. A GROUP without pads is left alone. */
    void markPlaced (juce::ValueTree group, std::optional<juce::Rectangle<float>> slotBox, juce::UndoManager* undoManager);

    /** The slot box recorded while the pads still lie where they were placed, else the pads' bounds, both in
        centre form; nothing for a GROUP without pads. */
    std::optional<juce::Rectangle<float>> getSlotBox (const juce::ValueTree& group);

    /** Fills the slot (centre form) with the bounds, neither axis stretched more than 2.5 times the other, each
        scale within 0.02..50 and the result no larger than maxSize on either side, centred on the slot. */
    SlotTransform fitIntoSlot (juce::Rectangle<float> bounds, juce::Rectangle<float> slot, float maxSize);

    /** Numbers with exactly five decimals, separated by single spaces */
    juce::String formatRect (float a, float b, float c, float d);
    juce::String formatPlaced (float x, float y, float width, float height, float largerSide);

    /** The numbers of a space-separated text; a token that is no number reads as 0 */
    std::vector<float> parseNumberList (const juce::String& text);

    /** The node itself when it is a GROUP, else its nearest GROUP ancestor; an invalid tree when there is none */
    juce::ValueTree findEnclosingGroup (const juce::ValueTree& node);
}
