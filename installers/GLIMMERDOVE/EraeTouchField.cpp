/*
 * Shows a touch field on a controller and feeds the controller's fingers back into it. A zone
 * boundary reply supplies the pixel size and starts the timer; each tick creates the field if
 * needed, applies the peer's viewport, renders the field to an image and sends it. Finger and zone
 * callbacks arrive on the MIDI input thread and are posted to the message thread, where the field
 * is used. The posted calls hold weak pointers, so the object must be owned by a shared_ptr.
 */
#include "EraeTouchField.h"

#include <cmath>

namespace EraeConnect
{

namespace
{
    // A viewport comes from the room's map: kept to sizes whose pads still land near the controller's pixels
    constexpr float viewportPositionLimit = 10.0f;
    constexpr float viewportSizeMin = 0.001f;
    constexpr float viewportSizeMax = 100.0f;

    float bounded (float v, float low, float high, float fallback)
    {
        // The finite test comes first because jlimit would let NaN through. Infinity also takes
        // the fallback: a width of NaN becomes 1, while 500 is limited to 100.
        return std::isfinite (v) ? juce::jlimit (low, high, v) : fallback;
    }

    // Fingers are placed inside the surface: a finger on the controller's bottom row (y = 0) would otherwise land
    // on the field's bottom edge, one pixel past its last row
    constexpr float insideEdgePx = 0.5f;

    // The values must match the action numbers in Erae::FingerEvent.
    enum FingerAction { press = 0, slide = 1, release = 2 };
}

EraeTouchField::EraeTouchField (gd_touchfield::SystemicProcessor& p, MidiDevices& devices, const juce::Uuid& uuid,
                                const juce::String& outputName, const juce::String& outputIdentifier,
                                const EraeModel& model, std::array<juce::uint8, 2> receiverPrefix)
    : deviceUuid (uuid), erae (devices, outputName, outputIdentifier, model, receiverPrefix), peer (p)
{
    erae.addListener (this);
}

EraeTouchField::~EraeTouchField()
{
    // The timer stops first so that no frame is drawn after the zone is cleared, and clearing
    // precedes disabling because it is itself an API command.
    stopTimer();
    erae.clearZone();
    erae.disableApi();
    erae.removeListener (this);
    touchField.reset();
}

//==============================================================================
void EraeTouchField::fingerEvent (const Erae::FingerEvent& event)
{
    // Until a boundary has been stored there is no size to place a finger against, so reports are
    // dropped.
    if (! ready.load())
        return;

    const auto w = (float) width.load(), h = (float) height.load();

    if (! std::isfinite (event.x) || ! std::isfinite (event.y) || ! std::isfinite (event.z))
        return;

    // Turns the controller's upward y into the field's downward y. With h = 24, y = 0 gives 24,
    // limited to 23.5, inside the last row. The inner max keeps the upper limit from going
    // negative for an empty zone.
    const juce::Point<float> position { juce::jlimit (0.0f, std::max (w - insideEdgePx, 0.0f), event.x),
                                        juce::jlimit (0.0f, std::max (h - insideEdgePx, 0.0f), h - event.y) };
    // Keeps the low 32 bits of the id: 0x100000005 becomes finger 5.
    const auto finger = (int) (juce::uint32) (juce::uint64) event.finger;
    // The controller's pressure scale may pass the touch field's 0 to 1, where a pad makes its velocity
    const auto pressure = juce::jlimit (0.0f, 1.0f, event.z);

    juce::MessageManager::callAsync ([weak = weak_from_this(), action = event.action, finger, position, pressure]
    {
        if (auto self = weak.lock())
            self->touch (action, finger, position, pressure);
    });
}

void EraeTouchField::touch (int action, int finger, juce::Point<float> position, float pressure)
{
    // The field is first created by a timer tick, so touches that arrive earlier have no target.
    if (touchField == nullptr)
        return;

    const auto t = juce::Time::getCurrentTime();

    switch (action)
    {
        case press:   touchField->touchDown (finger, position, pressure, t); break;
        case slide:   touchField->touchMoved (finger, position, pressure, t); break;
        case release: touchField->touchUp (finger, position, t); break;
        default: break;
    }
}

void EraeTouchField::zoneBoundary (juce::uint8 z, juce::uint8 w, juce::uint8 h)
{
    juce::MessageManager::callAsync ([weak = weak_from_this(), z, w, h]
    {
        if (auto self = weak.lock())
            self->storeZone (z, w, h);
    });
}

void EraeTouchField::storeZone (juce::uint8 z, juce::uint8 w, juce::uint8 h)
{
    // Lowered while the values change and raised last, so the first finger report let through
    // finds zone, width and height all set.
    ready = false;
    zone = z;
    width = w;
    height = h;
    ready = true;

    // An existing field follows a new size at once; a first field gets its size in timerCallback.
    if (touchField != nullptr)
        touchField->setSize (w, h);

    startTimer (frameIntervalMs);

    if (onChange)
        onChange();
}

//==============================================================================
void EraeTouchField::applyViewport()
{
    const auto v = peer.findPeerViewport (deviceUuid);
    std::optional<juce::Rectangle<float>> area;

    if (v.found)
        area = juce::Rectangle<float> { bounded (v.x, -viewportPositionLimit, viewportPositionLimit, 0.0f),
                                         bounded (v.y, -viewportPositionLimit, viewportPositionLimit, 0.0f),
                                         bounded (v.width, viewportSizeMin, viewportSizeMax, 1.0f),
                                         bounded (v.height, viewportSizeMin, viewportSizeMax, 1.0f) };

    // Runs on every tick, so the widgets are rebuilt only on a change. The flag is needed for the
    // first pass: without a viewport, area is empty and would already equal the initial
    // lastViewport.
    if (viewportApplied && area == lastViewport)
        return;

    viewportApplied = true;
    lastViewport = area;
    auto& field = *touchField;

    if (area.has_value())
    {
        field.cropRect = *area;
        field.mapBounds = *area;
        field.fitMode = gd_touchfield::TouchField::stretch;
        field.rebuildWidgetComponents();
    }
    else
    {
        // With no viewport the crop is lifted and the map returns to the unit square. The layout
        // is refreshed last, after bounds and fit mode are set.
        field.cropRect.reset();
        field.rebuildWidgetComponents();
        field.mapBounds = { 0.0f, 0.0f, 1.0f, 1.0f };
        field.fitMode = gd_touchfield::TouchField::fill;
        field.refreshLayout();
    }
}

void EraeTouchField::timerCallback()
{
    if (! ready.load())
        return;

    const auto w = (int) width.load(), h = (int) height.load();

    if (touchField == nullptr)
    {
        touchField = std::make_unique<gd_touchfield::TouchField> (peer);

        if (! touchField->gridMode)
        {
            touchField->gridMode = true;
            touchField->repaint();
        }

        // Only the size changes; the position is kept.
        touchField->setBounds (touchField->getX(), touchField->getY(), w, h);
    }

    applyViewport();

    // An empty zone has nothing to draw, though the viewport above is still kept current.
    if (w <= 0 || h <= 0)
        return;

    // A software image keeps its pixels in memory, where makeDrawImage reads them; it starts out
    // cleared.
    juce::Image image (juce::Image::RGB, w, h, true, juce::SoftwareImageType());

    {
        // The inner scope ends the Graphics object before the image is read.
        juce::Graphics g (image);
        touchField->paintEntireComponent (g, true);
    }

    erae.drawImage (zone.load(), 0, 0, image);
}

} // namespace EraeConnect
