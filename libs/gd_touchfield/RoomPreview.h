#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace gd_touchfield
{

/** A picture of a session map for room tiles and preset thumbnails: a PADS node whose PAD children carry only
    the room-preview pad properties, for every visible pad of every PLUGIN in stacking order (pluginId, then
    the group's zOrder, the pad's zOrder and widgetId). No ids, gestures or sounds travel with it.
*/
juce::ValueTree makeRoomPreviewTree (const juce::ValueTree& map);

} // namespace gd_touchfield
