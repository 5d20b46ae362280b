#pragma once

#include <gd_touchfield/SunClock.h>
#include <gd_touchfield/SystemicProcessor.h>
#include <gd_touchfield/TouchField.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The small clock on the play surface that moves the room's sun clock by hand, freezes it, sends it back to the
    real time, sets how far the light reaches and switches between the lit and the classic look. At rest a 26 px
    clock face; under the pointer it opens to the left into a panel with a light-falloff slider and a classic-look
    button. The time of day is not kept here: the shift, the lock and the falloff are properties of the session
    map's MAP, so every instance of the room shows the same time; the touch field copies them into its lighting
    parameters and the dial reads them back from there. Message thread only.
*/
class TimeOfDayDial final : public juce::Component,
                            public juce::SettableTooltipClient,
                            private juce::Timer
{
public:
    static constexpr int clockSizePx = 26;
    static constexpr int panelWidthPx = 140;
    static constexpr int idleIntervalMs = 10000;
    static constexpr int animationIntervalMs = 16;
    static constexpr float maximumShiftHours = gd_touchfield::maximumSunClockShiftHours;
    static constexpr float wheelStepHours = 0.25f;
    static constexpr float fastWheelStepHours = 3.0f;

    /** Where the time comes from: the real clocks, or a test's */
    struct Clock
    {
        std::function<double()> utcMs;      // milliseconds since 1970 UTC
        std::function<double()> hiResMs;    // a steady millisecond counter
    };

    static Clock realClock();

    TimeOfDayDial (gd_touchfield::TouchField& touchField, gd_touchfield::SystemicProcessor& session,
                   Clock clock = realClock());

    /** The kind of day (0 to 5) of the sun clock's day for a shift and a lock; set by the owner from the touch
        field's weather. Unset, no kind is named. */
    std::function<int (float shiftHours, juce::int64 lockedMinute)> dayKindOf;

    struct Words
    {
        juce::String time, status, day;
        bool resumable = false;

        bool operator== (const Words& o) const
        {
            return time == o.time && status == o.status && day == o.day && resumable == o.resumable;
        }
    };

    Words makeWords() const;
    void updateTooltip();
    juce::String getTooltip() override;

    /** The right edge and the top, in the parent's coordinates */
    juce::Point<int> anchor { clockSizePx, 0 };
    void applyHoverWidth();

    float getHoverLevel() const noexcept        { return hoverLevel; }
    bool isGoingBackToNow() const noexcept      { return backToNow; }
    float getBackToNowSeconds() const noexcept  { return backToNowSeconds; }

    // The sun clock as the touch field holds it
    float getShiftHours() const;
    juce::int64 getLockedMinute() const;
    bool isHeld() const;
    double sunClockTimeMs() const;

    void setShiftHours (float hours);
    void setShiftKeepingLock (float hours);
    void unlockKeepingTime();
    void setFalloffFromX (float x);
    void stopBackToNow();

    static float backToNowSecondsFor (float shiftHours);
    static juce::String dayKindWords (int kind);

    /** "tomorrow", "in 3 days", "yesterday", "3 days ago" or empty, for a day offset */
    static juce::String relativeDayWords (int days);

    bool isOverClock (juce::Point<float> p) const;
    bool isOverFalloffSlider (juce::Point<float> p) const;
    int zoneAt (juce::Point<float> p) const;

    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

private:
    void timerCallback() override;
    void choosePeriod();
    bool isAnimating() const noexcept   { return backToNow || hoverLevel != hoverTarget; }
    int clockWidth() const noexcept     { return std::min (getWidth(), clockSizePx); }
    void ensureSunFromClock();
    void writeSunClock (float shiftHours, juce::int64 lockedMinute);
    int dayOffset() const;
    bool isLitLook() const;
    void paintClock (juce::Graphics& g);
    void paintHoverPanel (juce::Graphics& g);
    void paintFalloffSlider (juce::Graphics& g);
    void drawClockHand (juce::Graphics& g, juce::Point<float> centre, float fraction, float length, float width);
    void endPointerStay();

    gd_touchfield::TouchField& touchField;
    gd_touchfield::SystemicProcessor& session;
    Clock clock;

    bool draggingClock = false, draggingFalloff = false;
    float hoverLevel = 0.0f, hoverTarget = 0.0f;
    int pressedZone = 0;
    int savedLitMode = 3;
    bool backToNow = false;
    float backToNowFromHours = 0.0f;
    float backToNowSeconds = 1.0f;
    double backToNowStartMs = 0.0;
    float dragStartShift = 0.0f;
    juce::Point<float> dragStartPosition;
    int periodMs = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimeOfDayDial)
};
