#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

namespace gd_touchfield
{

/** A picture of a session map for room tiles and preset thumbnails: a PADS node whose PAD children carry only
    the room-preview pad properties, for every visible pad of every PLUGIN in stacking order (pluginId, then
    the group's zOrder, the pad's zOrder and widgetId). No ids, gestures or sounds travel with it.
*/
juce::ValueTree makeRoomPreviewTree (const juce::ValueTree& map);

/** Previews come from other peers: at most this many PADs of one are drawn, those of a full room (16 plug-ins of
    64 pads), and only they count for its bounds.
*/
constexpr int maximumPreviewPads = 16 * 64;

/** Draws a preview's pads fitted and centred into area: each pad filled with its bgColour (or its colour at a
    quarter of its alpha) and outlined in its colour. A pad whose numbers are not all finite is left out; a
    preview without a positive bounding box, or an empty area, draws nothing.
*/
void paintMapPreview (juce::Graphics& g, const juce::ValueTree& content, juce::Rectangle<float> area);

/** A preview PAD's x, y, width and height, with the defaults 0, 0, 1, 1. */
juce::Rectangle<float> readPreviewRect (const juce::ValueTree& pad);

/** A preview PAD's colour property read as hexadecimal ARGB text, or defaultArgb when it has none. */
juce::uint32 readPreviewColour (const juce::ValueTree& pad, const juce::Identifier& property, juce::uint32 defaultArgb);

/** True when the tree has a PAD child. */
bool hasPad (const juce::ValueTree& tree);

/** The union of the drawn pads' rectangles (the first as it is, later ones when they have a positive size). */
juce::Rectangle<float> previewBounds (const juce::ValueTree& content);

} // namespace gd_touchfield
