#pragma once

#include <juce_core/juce_core.h>

namespace tavoui::ids
{
    // Component properties that drive the layout engine and the look; one identifier per name for the process
    extern const juce::Identifier frame;
    extern const juce::Identifier isRow;
    extern const juce::Identifier wrap;
    extern const juce::Identifier stack;
    extern const juce::Identifier gapSlot;
    extern const juce::Identifier flush;
    extern const juce::Identifier flushEdges;
    extern const juce::Identifier alignAlong;
    extern const juce::Identifier alignAcross;
    extern const juce::Identifier nextOrder;
    extern const juce::Identifier placed;
    extern const juce::Identifier order;
    extern const juce::Identifier widthKind;
    extern const juce::Identifier widthPx;
    extern const juce::Identifier heightKind;
    extern const juce::Identifier heightPx;
    extern const juce::Identifier minWidth;
    extern const juce::Identifier maxWidth;
    extern const juce::Identifier minHeight;
    extern const juce::Identifier maxHeight;
    extern const juce::Identifier bleedEdges;
    extern const juce::Identifier role;
    extern const juce::Identifier textSize;
    extern const juce::Identifier skin;
    extern const juce::Identifier chevron;

    // Where an instrument group was put on the map; kept by the playground model, never read by the layout
    extern const juce::Identifier slotBox;
    extern const juce::Identifier slotPlaced;   // "placed"
    extern const juce::Identifier slot;
    extern const juce::Identifier slotSquare;
}
