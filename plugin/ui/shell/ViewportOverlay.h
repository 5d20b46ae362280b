#pragma once

#include <core/PluginProcessor.h>
#include <gd_touchfield/TouchField.h>

#include <functional>
#include <optional>
#include <vector>

/** The companion devices' frames over the play surface: each device shows one part of the playground map, its
    VIEWPORT in the session map. The user picks a device by clicking its frame and moves or resizes the picked
    frame with the mouse; the room sees the new frame through the session map's own synchronisation.
    Message thread only.
*/
class ViewportOverlay final : public juce::Component,
                              private juce::ValueTree::Listener,
                              private juce::Timer
{
public:
    using DeviceInfo = PluginProcessor::DeviceInfo;

    ViewportOverlay (PluginProcessor& processor, gd_touchfield::TouchField& touchField);
    ~ViewportOverlay() override;

    /** True when the point belongs to another layer (the editing layer's pads and handles) */
    std::function<bool (juce::Point<int>)> passThrough;
    /** Areas the frames must not be drawn over: the floating widgets over the play surface */
    std::function<juce::RectangleList<int>()> excludedAreas;
    std::function<void (const juce::Uuid&)> onDeviceClicked;
    /** Whether frames are shown at all: while the play surface is unlocked for editing */
    std::function<bool()> isActive;

    /** Written by the devices panel (followed by a repaint) */
    std::vector<DeviceInfo> devices;
    juce::Uuid selected { juce::Uuid::null() };
    /** Written by the main layer while its devices mode is on */
    bool devicesMode = false;

    /** The device's VIEWPORT; invalid when there is none or the uuid is null */
    juce::ValueTree findViewport (const juce::Uuid& device) const;

    /** Stores the device's default frame, marked automatic, when it has no VIEWPORT yet */
    void ensureFrame (const juce::Uuid& device);

    /** The device's frame in map units: its VIEWPORT, else its default frame */
    juce::Rectangle<float> deviceRect (const DeviceInfo& device) const;

    /** Overlay pixels of a map rectangle, through the touch field's visible map area */
    juce::Rectangle<float> mapToOverlay (juce::Rectangle<float> mapArea) const;

    /** The device whose frame is under an overlay point, the later one in the list first; null for none */
    juce::Uuid deviceAt (juce::Point<float> p) const;

    /** 2 top-left, 3 top-right, 4 bottom-left, 5 bottom-right: the 9 x 9 handle under p; 0 for none */
    static int handleAt (juce::Rectangle<float> frame, juce::Point<float> p);

    /** The frame of a device of that aspect (width / height) around the area, grown by two grid steps and
        rounded up to whole steps on its deciding side, centred on the area. A grid of 0 or less counts as 0.1. */
    static juce::Rectangle<float> fitFrameAround (juce::Rectangle<float> area, float aspect, float grid);

    /** The rectangle with one corner (kind 2 to 5) moved to (px, py), the opposite corner fixed; a drag past the
        fixed corner flips it to the other side. Sides stay at 0.02 map units or more. */
    static juce::Rectangle<float> resizeRectByCorner (juce::Rectangle<float> r, int kind, float px, float py, bool keepAspect);

    /** Centres the rectangle on the grid cells its edges round to; its size stays */
    static juce::Rectangle<float> snapRectToGrid (juce::Rectangle<float> r, float grid);

    bool isDragging() const noexcept        { return dragging; }
    int getDragMode() const noexcept        { return dragMode; }

    /** Map writes made by dragging, for watching the throttle */
    int getFrameWriteCount() const noexcept { return frameWrites; }

    // Between two writes of a dragged frame to the shared map: the room syncs every write
    static constexpr int dragWriteIntervalMs = 33;

    //==============================================================================
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    /** The hand glyph of the selected frame, in a square box */
    static void paintHand (juce::Graphics& g, juce::Rectangle<float> box, juce::Colour colour);

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void timerCallback() override;

    bool active() const;
    const DeviceInfo* findDevice (const juce::Uuid& device) const;
    juce::Point<float> mapToOverlay (juce::Point<float> mapPoint) const;
    juce::Rectangle<float> dragRect (const juce::MouseEvent& e) const;
    void commitFrame (juce::Rectangle<float> r, bool final);
    void writeFrame (juce::Rectangle<float> r);
    bool dragOutlivedItsMode();

    PluginProcessor& processor;
    gd_touchfield::TouchField& touchField;

    bool dragging = false;
    int dragMode = 0;
    juce::Rectangle<float> dragStart;
    juce::Uuid draggedDevice { juce::Uuid::null() };        // whose frame the drag moves
    juce::Point<float> grabPoint;

    std::optional<juce::Rectangle<float>> pendingFrame;   // a drag step held back by the write interval
    std::optional<juce::Rectangle<float>> lastDragFrame;  // the frame the drag last showed
    double lastWriteMs = 0.0;
    int frameWrites = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ViewportOverlay)
};
