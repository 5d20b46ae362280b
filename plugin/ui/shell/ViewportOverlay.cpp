/*
 * Draws the frame of each listed device over a touch field and turns mouse presses, drags and
 * releases into new frames in the session map. Painting, hit finding and dragging start from
 * deviceRect, which reads the stored VIEWPORT or computes a default frame, and go through
 * mapToOverlay to get pixels. A press on the selected frame starts a drag; dragRect derives the
 * new frame from the state saved at the press, commitFrame paces the writes and writeFrame hands
 * them to the processor. Changes in the map come back through the ValueTree callbacks as repaints,
 * so the overlay keeps no second copy of the stored frames.
 */
#include "ViewportOverlay.h"

#include <gd_touchfield/TouchFieldIds.h>
#include <model/EditingGeometry.h>
#include <tavoui/Fonts.h>
#include <tavoui/Theme.h>

#include <cmath>

namespace
{
    namespace vids = gd_touchfield::TouchFieldIds;

    // Goes into the map in place of an empty device name when a VIEWPORT is first written.
    const juce::String unnamedDevice { "Device" };

    constexpr float handlePx = 9.0f;
    constexpr float outlineTolerancePx = 5.0f;    // a default frame is only grabbed near its outline
    constexpr float dimOpacity = 0.35f;
    constexpr float unsnappedFitStep = 0.1f;
    constexpr float smallestFitAspect = 0.1f;
    // Counted in steps, not map units: a side that rounding errors leave at 10.00005 steps stays
    // at 10 instead of growing to 11.
    constexpr double fitStepSlack = 0.0001;
    constexpr float labelHeight = 13.2f;
    constexpr float farPx = 1.0e5f;             // frames the map puts further away are not drawn

    // The text has to be 32 or 36 characters of hex digits and dashes before it is parsed, so a
    // malformed entry names no device. Comparing parsed ids rather than texts lets the dashed and
    // the plain form, in either letter case, match the same device.
    bool viewportNamesDevice (const juce::ValueTree& viewport, const juce::Uuid& device)
    {
        const auto text = viewport.getProperty (vids::peerUuid).toString();

        if (text.length() != 32 && text.length() != 36)
            return false;

        if (! text.removeCharacters ("-").containsOnly ("0123456789abcdefABCDEF"))
            return false;

        return juce::Uuid (text) == device;
    }

    // Used for the last write of a drag: 1.23456 is stored as 1.235. The steps written before it
    // keep their full precision.
    float roundTo3Decimals (float v)
    {
        return (float) (std::round ((double) v * 1000.0) / 1000.0);
    }

    /** Frames the map puts further away stay out of the renderer's integer pixel maths: not drawn, and so not
        grabbed either */
    bool isWithinReach (juce::Rectangle<float> frame)
    {
        const auto x = frame.getX(), y = frame.getY(), w = frame.getWidth(), h = frame.getHeight();
        // A NaN or an infinity in one term makes the whole sum non-finite, so a single test covers
        // all four values.
        return std::isfinite (x + y + w + h) && std::abs (x) <= farPx && std::abs (y) <= farPx && std::abs (w) <= farPx
               && std::abs (h) <= farPx;
    }

    // A side shorter than 2 * d ends at 0 instead of turning negative: 8 px inset by 5 would give
    // -2. A rectangle without width or height contains no point, so deviceAt lets a tiny default
    // frame be grabbed anywhere on it.
    juce::Rectangle<float> insetNotBelowZero (juce::Rectangle<float> r, float d)
    {
        return { r.getX() + d, r.getY() + d, juce::jmax (0.0f, r.getWidth() - 2.0f * d), juce::jmax (0.0f, r.getHeight() - 2.0f * d) };
    }
}

//==============================================================================
ViewportOverlay::ViewportOverlay (PluginProcessor& p, gd_touchfield::TouchField& field)
    : processor (p), touchField (field)
{
    // Lets grabKeyboardFocus in mouseDown give the focus to the overlay itself.
    setWantsKeyboardFocus (true);

    // On the processor's own handle: a map loaded or restored later replaces what it refers to, and the listener
    // follows it there
    processor.getMap().addListener (this);
}

ViewportOverlay::~ViewportOverlay()
{
    // Listeners belong to one ValueTree handle, so this has to be the handle the constructor used.
    // The processor must therefore outlive the overlay.
    processor.getMap().removeListener (this);
}

//==============================================================================
juce::Rectangle<float> ViewportOverlay::fitFrameAround (juce::Rectangle<float> area, float aspect, float grid)
{
    // Written as a test for greater than zero, so that a NaN grid also falls back to the default
    // step.
    const auto step = (double) (grid > 0.0f ? grid : unsnappedFitStep);
    const auto ratio = (double) (aspect > smallestFitAspect ? aspect : smallestFitAspect);
    const auto margin = 2.0 * step;
    const auto w0 = (double) area.getWidth() + margin;
    const auto h0 = (double) area.getHeight() + margin;
    double w, h;

    // The side that needs the larger frame decides and is rounded up; the other follows from the
    // aspect and may end between grid lines. An area of 9.5 x 3 with aspect 2 and grid 1 grows to
    // 11.5 x 5; 11.5 / 2 = 5.75 is at least 5, so the width rounds to 12 and the height becomes 6.
    // An area of 4 x 4 grows to 6 x 6, where the height decides: 6 high and 12 wide.
    if (w0 / ratio >= h0)
    {
        w = std::ceil (w0 / step - fitStepSlack) * step;
        h = w / ratio;
    }
    else
    {
        h = std::ceil (h0 / step - fitStepSlack) * step;
        w = h * ratio;
    }

    return { (float) ((double) area.getCentreX() - w / 2.0), (float) ((double) area.getCentreY() - h / 2.0), (float) w, (float) h };
}

juce::Rectangle<float> ViewportOverlay::resizeRectByCorner (juce::Rectangle<float> r, int kind, float px, float py, bool keepAspect)
{
    return EditingGeometry::resizeRectByCorner (r, kind, px, py, keepAspect);
}

juce::Rectangle<float> ViewportOverlay::snapRectToGrid (juce::Rectangle<float> r, float g)
{
    // This form turns away NaN as well as 0 and negative steps, all of which would spoil the
    // divisions below.
    if (! (g > 0.0f))
        return r;

    // The edges are rounded separately and the frame is centred between them. With grid 1, a frame
    // from 0.375 to 1.875 rounds to 0 and 2, so its centre goes to 1 and its left edge to 0.25,
    // with the width still 1.5.
    const auto L = std::round (r.getX() / g) * g;
    const auto R = std::round (r.getRight() / g) * g;
    const auto T = std::round (r.getY() / g) * g;
    const auto B = std::round (r.getBottom() / g) * g;
    // When both edges round to the same line, the cell after that line is used: 0.125 to 0.375
    // with grid 1 rounds to 0 and 0, is centred in the cell from 0 to 1 and starts at 0.375.
    const auto x = ((L >= R ? L + g : R) + L) / 2.0f - r.getWidth() / 2.0f;
    const auto y = ((T >= B ? T + g : B) + T) / 2.0f - r.getHeight() / 2.0f;
    return { x, y, r.getWidth(), r.getHeight() };
}

//==============================================================================
juce::ValueTree ViewportOverlay::findViewport (const juce::Uuid& device) const
{
    // A null uuid means no device and must not reach the comparison with stored ids.
    if (device.isNull())
        return {};

    // A map without a VIEWPORTS child gives an invalid tree here, which has no children to loop
    // over. If two entries name the same device, the first one counts.
    for (const auto& child : processor.getMap().getChildWithName (vids::VIEWPORTS))
        if (child.hasType (vids::VIEWPORT) && viewportNamesDevice (child, device))
            return child;

    return {};
}

// The pointer leads into the devices vector and is good only until that vector changes, so callers
// use it at once and do not keep it.
const ViewportOverlay::DeviceInfo* ViewportOverlay::findDevice (const juce::Uuid& device) const
{
    for (const auto& d : devices)
        if (d.peerUuid == device)
            return &d;

    return nullptr;
}

juce::Rectangle<float> ViewportOverlay::deviceRect (const DeviceInfo& device) const
{
    const auto viewport = findViewport (device.peerUuid);

    if (viewport.isValid())
    {
        // A frame a peer stored with a side below zero is drawn between its two corners, and is moved and resized
        // as drawn: the drag's fixed corner and the grid's edges are the ones the user sees
        const auto x = (float) viewport.getProperty (vids::x, 0.0), y = (float) viewport.getProperty (vids::y, 0.0);
        const auto w = (float) viewport.getProperty (vids::width, 1.0), h = (float) viewport.getProperty (vids::height, 1.0);
        // A stored x of 5 with a width of -2 becomes a frame that starts at 3 and is 2 wide.
        return { w < 0.0f ? x + w : x, h < 0.0f ? y + h : y, std::abs (w), std::abs (h) };
    }

    float aspect = 0.0f;

    // The aspect is taken from the processor's connected devices, not from the argument, which
    // lets ensureFrame pass an info that holds just a uuid. A device that is not connected, or
    // reports no positive aspect, gets a square frame.
    for (const auto& connected : processor.getConnectedDevices())
        if (connected.peerUuid == device.peerUuid && connected.aspect > 0.0f)
            aspect = connected.aspect;

    if (aspect <= 0.0f)
        aspect = 1.0f;

    // Worked out afresh on each call and not stored, so a default frame follows the touch field's
    // bounds and the grid step until ensureFrame or a drag writes a VIEWPORT.
    return fitFrameAround (processor.getTouchFieldBounds(), aspect, PluginProcessor::snapGridStep.load());
}

void ViewportOverlay::ensureFrame (const juce::Uuid& device)
{
    if (device.isNull() || findViewport (device).isValid())
        return;

    // A device that is not in the list still gets a frame: its info then holds the uuid alone and
    // the name falls back to unnamedDevice.
    DeviceInfo info;
    info.peerUuid = device;

    if (const auto* known = findDevice (device))
        info = *known;

    processor.setDeviceViewport (device, deviceRect (info), info.name.isNotEmpty() ? info.name : unnamedDevice, true);
    repaint();
}

juce::Point<float> ViewportOverlay::mapToOverlay (juce::Point<float> m) const
{
    // A degenerate visible area maps to 0 in that axis rather than dividing by zero
    const auto v = touchField.getVisibleMapArea();
    // Linear in each axis: with map x 10 to 20 visible on a field 500 px wide, map x 12 lands at
    // 500 * 2 / 10 = 100 px. That is still in the field's coordinates, so the last step converts
    // it to the overlay's own.
    const auto w = (float) touchField.getWidth(), h = (float) touchField.getHeight();
    const juce::Point<float> onField { v.getWidth() > 0.0f ? w * (m.x - v.getX()) / v.getWidth() : 0.0f,
                                       v.getHeight() > 0.0f ? h * (m.y - v.getY()) / v.getHeight() : 0.0f };
    return getLocalPoint (&touchField, onField);
}

juce::Rectangle<float> ViewportOverlay::mapToOverlay (juce::Rectangle<float> r) const
{
    return juce::Rectangle<float> (mapToOverlay (r.getTopLeft()), mapToOverlay (r.getBottomRight()));
}

juce::Uuid ViewportOverlay::deviceAt (juce::Point<float> p) const
{
    // Walks the list backwards because paint draws it forwards: where frames overlap, the one
    // drawn last is found first.
    for (auto it = devices.rbegin(); it != devices.rend(); ++it)
    {
        const auto frame = mapToOverlay (deviceRect (*it));

        if (! isWithinReach (frame))
            continue;

        // A stored frame can be picked anywhere inside it. A default frame answers only in a band
        // of 5 px on either side of its outline, so a point in its middle goes on to the devices
        // earlier in the list.
        if (findViewport (it->peerUuid).isValid())
        {
            if (frame.contains (p))
                return it->peerUuid;
        }
        else if (frame.expanded (outlineTolerancePx).contains (p) && ! insetNotBelowZero (frame, outlineTolerancePx).contains (p))
        {
            return it->peerUuid;
        }
    }

    return juce::Uuid::null();
}

int ViewportOverlay::handleAt (juce::Rectangle<float> frame, juce::Point<float> p)
{
    // The order matters on a frame so small that its handles overlap: the first corner listed
    // wins. Each handle is centred on its corner and so reaches 4.5 px outside the frame.
    const std::pair<juce::Point<float>, int> corners[] { { frame.getTopLeft(), 2 }, { frame.getTopRight(), 3 },
                                                         { frame.getBottomLeft(), 4 }, { frame.getBottomRight(), 5 } };

    for (const auto& [corner, kind] : corners)
        if (juce::Rectangle<float> (handlePx, handlePx).withCentre (corner).contains (p))
            return kind;

    return 0;
}

bool ViewportOverlay::active() const
{
    // With no callback set the overlay counts as inactive: it paints nothing and takes no mouse
    // events.
    return isActive != nullptr && isActive();
}

//==============================================================================
bool ViewportOverlay::hitTest (int x, int y)
{
    // JUCE looks for a drop target under the pointer by hit testing, so the overlay steps aside
    // while something is being dragged, or it would cover the targets beneath it.
    if (auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this))
        if (container->isDragAndDropActive())
            return false;

    if (! devicesMode || ! active())
        return false;

    // Space or the middle button drag the map underneath
    if (juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::spaceKey) || juce::ModifierKeys::currentModifiers.isMiddleButtonDown())
        return false;

    if (passThrough == nullptr)
        return true;

    return ! passThrough ({ x, y });
}

void ViewportOverlay::paint (juce::Graphics& g)
{
    if (! active())
        return;

    if (excludedAreas != nullptr)
    {
        // Subtracting the widgets' areas from the clip once keeps all the drawing below off them.
        // reduceClipRegion returns false when nothing is left to draw in.
        juce::RectangleList<int> clip (getLocalBounds());
        clip.subtract (excludedAreas());

        if (! g.reduceClipRegion (clip))
            return;
    }

    // Everything is dimmed until a device is selected in devices mode; then the connected ones
    // show at full strength and the offline ones stay dim, except for the selected one.
    const auto base = devicesMode && ! selected.isNull() ? 1.0f : dimOpacity;
    const auto& palette = tavoui::palette;

    for (const auto& device : devices)
    {
        const auto sel = devicesMode && device.peerUuid == selected;
        const auto opacity = ! device.connected && ! sel ? dimOpacity : base;
        const auto frame = mapToOverlay (deviceRect (device));
        const auto x = frame.getX(), y = frame.getY(), w = frame.getWidth(), h = frame.getHeight();

        if (! isWithinReach (frame))
            continue;

        // The fill marks the frames that deviceAt accepts over their whole face; a default frame
        // stays an outline.
        if (findViewport (device.peerUuid).isValid())
        {
            g.setColour (juce::Colours::white.withAlpha ((sel ? 0.07f : 0.03f) * opacity));
            g.fillRect (frame);
        }

        const auto outline = (sel ? palette[6] : palette[8]);
        // The palette colour's own alpha is scaled rather than replaced, so a translucent colour
        // stays translucent at full opacity.
        g.setColour (outline.withAlpha (juce::jmin (1.0f, outline.getFloatAlpha() * opacity)));

        if (sel)
        {
            g.drawRect (frame, 1.5f);
            g.setColour (palette[6]);

            for (const auto corner : { frame.getTopLeft(), frame.getTopRight(), frame.getBottomLeft(), frame.getBottomRight() })
                g.fillRect (juce::Rectangle<float> (handlePx, handlePx).withCentre (corner));

            paintHand (g, { x + 4.0f, y - 17.0f, 14.0f, 14.0f }, palette[6]);
        }
        else
        {
            const float dashes[] { 6.0f, 4.0f };

            for (const auto& edge : { juce::Line<float> (x, y, x + w, y), juce::Line<float> (x + w, y, x + w, y + h),
                                      juce::Line<float> (x + w, y + h, x, y + h), juce::Line<float> (x, y + h, x, y) })
                g.drawDashedLine (edge, dashes, 2, 1.5f);
        }

        const auto label = device.connected ? device.name : device.name + " (offline)";
        const auto labelColour = sel ? palette[6] : palette[7];
        g.setColour (labelColour.withAlpha (juce::jmin (1.0f, labelColour.getFloatAlpha() * opacity)));
        g.setFont (tavoui::font (3, false).withHeight (labelHeight));
        // The selected frame's text starts 20 px further right, clear of the hand, which covers x
        // + 4 to x + 18. The text may run to twice the frame's width and gets at least 40 px, so a
        // tiny frame still shows some of its name.
        g.drawText (label, juce::Rectangle<float> (x + 4.0f + (sel ? 20.0f : 0.0f), y - 18.0f, juce::jmax (2.0f * w, 40.0f), 16.0f),
                    juce::Justification::bottomLeft, true);
    }
}

void ViewportOverlay::paintHand (juce::Graphics& g, juce::Rectangle<float> box, juce::Colour colour)
{
    juce::Path hand;
    hand.addRoundedRectangle (3.5f, 7.0f, 9.5f, 7.5f, 3.0f);

    // Left edge, top and height of each finger; all are 2 wide. The hand is laid out in a square
    // of 16 units that the scale below fits to the box, so a box 14 px wide scales it by 0.875.
    const float fingers[][3] { { 3.6f, 4.8f, 6.5f }, { 6.1f, 2.4f, 8.8f }, { 8.6f, 1.8f, 9.4f }, { 11.1f, 3.6f, 7.4f } };

    for (const auto& f : fingers)
        hand.addRoundedRectangle (f[0], f[1], 2.0f, f[2], 1.0f);

    juce::Path thumb;
    thumb.addRoundedRectangle (0.0f, 0.0f, 2.1f, 6.0f, 1.0f);
    // The thumb turns about the origin, its own top-left corner, before it moves to the palm; in
    // the other order the rotation would swing it away from there.
    thumb.applyTransform (juce::AffineTransform::rotation (-0.75f).translated (3.4f, 11.2f));
    hand.addPath (thumb);

    const auto scale = box.getWidth() / 16.0f;
    g.setColour (colour);
    g.fillPath (hand, juce::AffineTransform::scale (scale).translated (box.getX(), box.getY()));
}

//==============================================================================
void ViewportOverlay::mouseMove (const juce::MouseEvent& e)
{
    auto cursor = juce::MouseCursor::NormalCursor;

    if (devicesMode && ! selected.isNull())
    {
        if (const auto* device = findDevice (selected))
        {
            const auto frame = mapToOverlay (deviceRect (*device));

            // The hand cursor shows over the part that moves the frame; over a resize handle the
            // normal cursor stays.
            if (isWithinReach (frame) && frame.contains (e.position) && handleAt (frame, e.position) == 0)
                cursor = juce::MouseCursor::DraggingHandCursor;
        }
    }

    setMouseCursor (cursor);
}

void ViewportOverlay::mouseDown (const juce::MouseEvent& e)
{
    grabKeyboardFocus();

    // The selected frame is tried first, even where another one lies on top of it. A press on an
    // unselected frame only selects it and leaves dragging false, so moving that frame takes a
    // second press.
    if (! selected.isNull())
    {
        if (const auto* device = findDevice (selected))
        {
            const auto frame = mapToOverlay (deviceRect (*device));
            const auto reachable = isWithinReach (frame);
            // Modes 2 to 5 are the corners and 1 moves the whole frame. The handles come first
            // because their inner part also lies inside the frame.
            dragMode = reachable ? handleAt (frame, e.position) : 0;

            if (dragMode == 0 && reachable && frame.contains (e.position))
                dragMode = 1;

            if (dragMode != 0)
            {
                // The start frame and the grab point are both kept in map units. Each step is
                // worked out from them and not from the step before, so snapping and rounding do
                // not add up over a drag.
                dragStart = deviceRect (*device);
                draggedDevice = selected;
                grabPoint = touchField.componentPointToMap (touchField.getLocalPoint (this, e.position));
                dragging = true;
                pendingFrame.reset();
                lastDragFrame.reset();
                // Zero lets the first step of the drag be written without waiting for the
                // interval.
                lastWriteMs = 0.0;
                return;
            }
        }
    }

    const auto uuid = deviceAt (e.position);

    // A press beside all frames leaves the selection as it is.
    if (uuid.isNull())
        return;

    // Set before the callback, so that the callback already finds the new selection here.
    selected = uuid;

    if (onDeviceClicked != nullptr)
        onDeviceClicked (uuid);

    repaint();
}

juce::Rectangle<float> ViewportOverlay::dragRect (const juce::MouseEvent& e) const
{
    const auto m = touchField.componentPointToMap (touchField.getLocalPoint (this, e.position));
    const auto grid = PluginProcessor::snapGridStep.load();
    // Holding Alt switches snapping off for as long as it is held; it is read again at each step.
    const auto snapping = grid > 0.0f && ! e.mods.isAltDown();

    if (dragMode == 1)
    {
        // The frame moves by the pointer's distance from the grab point: grabbed at map x 3 with
        // its left edge at 1, it has that edge at 3 once the pointer is at 5.
        const juce::Rectangle<float> moved { m.x - grabPoint.x + dragStart.getX(), m.y - grabPoint.y + dragStart.getY(),
                                             dragStart.getWidth(), dragStart.getHeight() };
        return snapping ? snapRectToGrid (moved, grid) : moved;
    }

    auto corner = m;

    // A resize snaps the pointer, not the frame: with grid 0.5, a pointer at 1.3 puts the corner
    // at 1.5.
    if (snapping)
        corner = { std::round (m.x / grid) * grid, std::round (m.y / grid) * grid };

    return resizeRectByCorner (dragStart, dragMode, corner.x, corner.y, true);
}

/** A drag goes on reaching the overlay after devices mode ended or the surface locked (Escape, the mode switch),
    where the frames are no longer there to see: the drag ends with the frame it last showed, and the pointer moves
    no frame from then on. */
bool ViewportOverlay::dragOutlivedItsMode()
{
    if (devicesMode && active())
        return false;

    // Empty when the pointer has not moved since the press; then there is nothing to store.
    if (lastDragFrame.has_value())
        commitFrame (*lastDragFrame, true);

    dragging = false;
    dragMode = 0;
    lastDragFrame.reset();
    repaint();
    return true;
}

void ViewportOverlay::mouseDrag (const juce::MouseEvent& e)
{
    // The order counts: dragOutlivedItsMode ends the drag as a side effect, so it may be asked
    // only while one is running.
    if (! dragging || dragOutlivedItsMode())
        return;

    lastDragFrame = dragRect (e);
    commitFrame (*lastDragFrame, false);
    repaint();
}

void ViewportOverlay::mouseUp (const juce::MouseEvent& e)
{
    if (! dragging || dragOutlivedItsMode())
        return;

    auto r = dragRect (e);
    const auto grid = PluginProcessor::snapGridStep.load();

    // dragRect has already snapped a move. A resize has snapped just the dragged corner, so the
    // finished frame is now centred on its grid cells, with its size unchanged.
    if (dragMode >= 2 && grid > 0.0f && ! e.mods.isAltDown())
        r = snapRectToGrid (r, grid);

    commitFrame (r, true);
    dragging = false;
    dragMode = 0;
    lastDragFrame.reset();
    repaint();
}

void ViewportOverlay::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! active())
        return;

    if (auto* parent = getParentComponent())
        parent->mouseWheelMove (e.getEventRelativeTo (parent), wheel);
}

//==============================================================================
void ViewportOverlay::commitFrame (juce::Rectangle<float> r, bool final)
{
    if (final)
    {
        // The timer and the held step go first; otherwise an older step could still be written
        // over the final frame.
        stopTimer();
        pendingFrame.reset();
        writeFrame ({ roundTo3Decimals (r.getX()), roundTo3Decimals (r.getY()), roundTo3Decimals (r.getWidth()), roundTo3Decimals (r.getHeight()) });
        return;
    }

    // Every write is synchronised to the whole room: a drag writes at the interval's pace, the step that arrives
    // too early waits for the interval's end (or is replaced by a later one, or by the release)
    const auto now = juce::Time::getMillisecondCounterHiRes();

    if (now - lastWriteMs >= dragWriteIntervalMs)
    {
        pendingFrame.reset();
        writeFrame (r);
        return;
    }

    // Only the newest step is held. A timer that is already running is not restarted, so a steady
    // movement cannot keep pushing the write back. With the last write at 1000 ms and a step at
    // 1010, the timer is set to 33 - 10 = 23 ms.
    pendingFrame = r;

    if (! isTimerRunning())
        startTimer (juce::jmax (1, (int) std::ceil (dragWriteIntervalMs - (now - lastWriteMs))));
}

void ViewportOverlay::timerCallback()
{
    // JUCE timers repeat until stopped; this one should fire once for each held step.
    stopTimer();

    if (dragging && pendingFrame.has_value())
    {
        const auto r = *pendingFrame;
        pendingFrame.reset();
        writeFrame (r);
    }
}

void ViewportOverlay::writeFrame (juce::Rectangle<float> r)
{
    // The frame grabbed, even when the panel picked another device since the drag began
    if (draggedDevice.isNull())
        return;

    juce::String name;

    // A name is passed only while the device has no VIEWPORT, which is when this write creates
    // one; otherwise the name handed over is empty.
    if (! findViewport (draggedDevice).isValid())
    {
        const auto* device = findDevice (draggedDevice);
        name = device != nullptr && device->name.isNotEmpty() ? device->name : unnamedDevice;
    }

    lastWriteMs = juce::Time::getMillisecondCounterHiRes();
    ++frameWrites;
    // The closing false sets a frame placed by the user apart from ensureFrame's automatic one.
    processor.setDeviceViewport (draggedDevice, r, name, false);
}

//==============================================================================
void ViewportOverlay::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&)
{
    // During a drag the mouse steps ask for their own repaint after they have written the frame.
    if (isVisible() && ! dragging)
        repaint();
}

void ViewportOverlay::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&)
{
    // Not held back during a drag: a new VIEWPORT turns a default frame, drawn as an outline, into
    // a filled one.
    if (isVisible())
        repaint();
}

void ViewportOverlay::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int)
{
    if (isVisible())
        repaint();
}
