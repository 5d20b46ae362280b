#pragma once

#include <gd_touchfield/RoomPicker.h>

/** The bridge's room picker: the 16 rooms in two rows of eight, drawn in the bridge window's own colours. The
    grid, hover and clicks, the room-chosen callback and the preview refresh are the picker's.
*/
class RoomTiles final : public gd_touchfield::RoomPicker
{
public:
    explicit RoomTiles (gd_networking::Peer& peer);

    /** The picker's style for the bridge; the last field is the tiles' aspect (height / width). */
    static Style bridgeStyle();

    /** The height the 16 tiles take at a given width. */
    static int heightForWidth (int width);

    void paintTile (juce::Graphics& g, const gd_touchfield::RoomTile& tile, juce::Rectangle<float> area, bool hovered) override;

    // ARGB
    static constexpr juce::uint32 emptyColour = 0xff0f0f10;
    static constexpr juce::uint32 filledColour = 0xff212124;
    static constexpr juce::uint32 hoveredColour = 0xff2a2a2e;
    static constexpr juce::uint32 brightTextColour = 0xfff3f3f5;
    static constexpr juce::uint32 dimTextColour = 0xffcdcdd3;
    static constexpr juce::uint32 labelColour = 0xffe2e2e6;
};
