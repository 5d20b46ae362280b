#pragma once

#include "FrameRef.h"
#include "Measurable.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>
#include <vector>

namespace tavoui
{
    // Gap table, pixels by slot; the slots are in this order, not sorted. A negative slot means no gap.
    int gapForSlot (int slot) noexcept;

    // What a frame's properties say, read before each layout or measurement
    struct FrameStyle
    {
        bool isRow = false;
        bool wrap = false;
        bool stack = false;
        int gap = 0;
        int top = 0, left = 0, bottom = 0, right = 0;
        int alignAlong = Align::start;
        int alignAcross = Align::start;
    };

    // Makes the component a layout container (a column, unless it already was a frame)
    FrameRef frame (juce::Component& component);

    // Adds the child to the parent, visible, as the parent's next placed child
    FrameRef place (juce::Component& parent, juce::Component& child);

    void setExtent (juce::Component& component, const juce::Identifier& kindId, const juce::Identifier& pxId, SizeSpec spec);
    int intProperty (const juce::Component& component, const juce::Identifier& id, int defaultValue);
    bool isFrame (const juce::Component& component);
    std::pair<int, int> sizeLimits (const juce::Component& component, bool horizontal);
    FrameStyle frameStyle (const juce::Component& component);
    std::vector<juce::Component*> placedChildren (const juce::Component& component);

    // Natural size of any component for the space offered
    juce::Point<int> measure (juce::Component& component, SizeHint hint);

    // Natural size of a frame from its placed children; only the hint's width is used
    juce::Point<int> contentSize (juce::Component& frameComponent, SizeHint hint);

    // Positions the placed children of a frame, then lays out each of them in turn
    void layoutChildren (juce::Component& component);

    // Lays out every frame in the tree below and including the component, placed or not
    void layoutTree (juce::Component& component);

    // Washes laid over hovered and pressed items
    constexpr juce::uint32 hoverWash = 0x14FFFFFF;
    constexpr juce::uint32 pressWash = 0x29FFFFFF;
}
