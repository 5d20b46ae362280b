#pragma once

#include "Erae.h"

#include <gd_touchfield/SystemicProcessor.h>
#include <gd_touchfield/TouchField.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace EraeConnect
{

/** One connected controller as a playing surface of the room: a touch field on the bridge's session, painted
    into an image of the controller's zone about 30 times a second and sent to it; the controller's fingers touch
    it. When the session map gives the controller a viewport, it shows that part of the map.

    Message thread, except the listener callbacks (MIDI input thread), which only read atomics and post.
*/
class EraeTouchField final : public Erae::Listener,
                             public std::enable_shared_from_this<EraeTouchField>,
                             private juce::Timer
{
public:
    static constexpr int frameIntervalMs = 33;

    EraeTouchField (gd_touchfield::SystemicProcessor& peer, MidiDevices& devices, const juce::Uuid& deviceUuid,
                    const juce::String& outputName, const juce::String& outputIdentifier, const EraeModel& model,
                    std::array<juce::uint8, 2> receiverPrefix);
    ~EraeTouchField() override;

    /** Set by the owner; called when the controller told its zone size. */
    std::function<void()> onChange;

    Erae& getErae() noexcept                                { return erae; }
    const Erae& getErae() const noexcept                    { return erae; }
    const juce::Uuid& getDeviceUuid() const noexcept        { return deviceUuid; }
    bool isReady() const noexcept                           { return ready.load(); }
    juce::uint8 getZone() const noexcept                    { return zone.load(); }
    juce::uint8 getZoneWidth() const noexcept               { return width.load(); }
    juce::uint8 getZoneHeight() const noexcept              { return height.load(); }
    gd_touchfield::TouchField* getTouchField() noexcept     { return touchField.get(); }
    bool isSendingFrames() const                            { return isTimerRunning(); }

    /** The controller went away: no more frames, whoever still holds this object. */
    void stopFrames()                                       { stopTimer(); }

    /** What a tick does: lays the touch field out for the viewport, paints it and sends the image. */
    void timerCallback() override;

    // Erae::Listener, MIDI input thread
    void fingerEvent (const Erae::FingerEvent&) override;
    void zoneBoundary (juce::uint8 zone, juce::uint8 width, juce::uint8 height) override;

private:
    void applyViewport();
    void touch (int action, int finger, juce::Point<float> position, float pressure);
    void storeZone (juce::uint8 zone, juce::uint8 width, juce::uint8 height);

    juce::Uuid deviceUuid;
    Erae erae;
    // Written on the message thread, read by the input thread
    std::atomic<juce::uint8> zone { 0 }, width { 0 }, height { 0 };
    std::atomic<bool> ready { false };
    gd_touchfield::SystemicProcessor& peer;
    std::unique_ptr<gd_touchfield::TouchField> touchField;
    std::optional<juce::Rectangle<float>> lastViewport;    // as applied: kept near the map
    bool viewportApplied = false;

    JUCE_DECLARE_NON_COPYABLE (EraeTouchField)
};

} // namespace EraeConnect
