#pragma once

#include <gd_touchfield/RoomPicker.h>
#include <gd_touchfield/SystemicProcessor.h>
#include <tavoui/Frame.h>

#include <functional>

namespace tavo::ui
{
    /** The room picker with this plug-in's own tiles: number, who is there and a miniature of the room's play
        surface, in the editor's palette. */
    class RoomPickerTiles final : public gd_touchfield::RoomPicker
    {
    public:
        explicit RoomPickerTiles (gd_networking::Peer& peer);

        static Style panelStyle();

        void paintTile (juce::Graphics& g, const gd_touchfield::RoomTile& tile, juce::Rectangle<float> area, bool hovered) override;
    };

    /** The ROOMS view: a titled box with one tile per room 1 to 16, and CLOSE. A click on a tile hands its room to
        the owner, which moves this instance there and closes the panel. Message thread only.
    */
    class RoomsPanel final : public tavoui::Frame
    {
    public:
        explicit RoomsPanel (gd_touchfield::SystemicProcessor& processor);

        std::function<void (int room)> onRoomPicked;
        std::function<void()> onClose;

        /** The tiles' fixed height for a panel of that width */
        static int tilesHeightFor (int panelWidth);
        /** A tile's width for a panel of that width */
        static float tileWidthFor (int panelWidth);

        void paint (juce::Graphics&) override;
        void resized() override;

        static void paintTitle (juce::Graphics& g, juce::Rectangle<int> area);

        RoomPickerTiles& getTiles() noexcept            { return tiles; }
        juce::TextButton& getCloseButton() noexcept     { return closeButton; }

    private:
        tavoui::Frame box, innerColumn, title;
        juce::TextButton closeButton { "CLOSE" };
        RoomPickerTiles tiles;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RoomsPanel)
    };
}
