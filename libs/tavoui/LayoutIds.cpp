/*
 * Creates the property keys under which layout settings are stored on components and read back;
 * the include comes first because its extern declarations give these const objects external
 * linkage, so that all files share them.
 */
#include "LayoutIds.h"

namespace tavoui::ids
{
    const juce::Identifier frame       { "tavoui.frame" };
    const juce::Identifier isRow       { "tavoui.isRow" };
    const juce::Identifier wrap        { "tavoui.wrap" };
    const juce::Identifier stack       { "tavoui.stack" };
    const juce::Identifier gapSlot     { "tavoui.gapSlot" };
    const juce::Identifier flush       { "tavoui.flush" };
    const juce::Identifier flushEdges  { "tavoui.flushEdges" };
    const juce::Identifier alignAlong  { "tavoui.alignAlong" };
    const juce::Identifier alignAcross { "tavoui.alignAcross" };
    // Kept on the parent as a counter, while placed and order below are written to the child.
    const juce::Identifier nextOrder   { "tavoui.nextOrder" };
    const juce::Identifier placed      { "tavoui.placed" };
    const juce::Identifier order       { "tavoui.order" };
    // Each kind belongs with the pixel key after it; setExtent writes the two together.
    const juce::Identifier widthKind   { "tavoui.widthKind" };
    const juce::Identifier widthPx     { "tavoui.widthPx" };
    const juce::Identifier heightKind  { "tavoui.heightKind" };
    const juce::Identifier heightPx    { "tavoui.heightPx" };
    const juce::Identifier minWidth    { "tavoui.minWidth" };
    const juce::Identifier maxWidth    { "tavoui.maxWidth" };
    const juce::Identifier minHeight   { "tavoui.minHeight" };
    const juce::Identifier maxHeight   { "tavoui.maxHeight" };
    const juce::Identifier bleedEdges  { "tavoui.bleedEdges" };
    const juce::Identifier role        { "tavoui.role" };
    const juce::Identifier textSize    { "tavoui.textSize" };
    const juce::Identifier skin        { "tavoui.skin" };
    const juce::Identifier chevron     { "tavoui.chevron" };

    const juce::Identifier slotBox     { "slotBox" };
    // The text differs from that of ids::placed above, so both can be set on one component without
    // clashing.
    const juce::Identifier slotPlaced  { "placed" };
    const juce::Identifier slot        { "slot" };
    const juce::Identifier slotSquare  { "slotSquare" };
}
