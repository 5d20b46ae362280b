/*
 * Draws and controls a clock for the sun of the play surface. The time shown is a base, either the
 * running clock or a locked minute, plus a shift in hours; both are read from the touch field's
 * lighting parameters and written through the session by writeSunClock, where drag, wheel, click
 * and double click all end. One timer serves the idle refresh, the sliding hover panel and the
 * eased ride back to now, and choosePeriod switches its rate. The hover panel holds the light
 * falloff slider and the button that toggles the classic look.
 */
#include "TimeOfDayDial.h"

#include "PadlockGlyph.h"

#include <gd_touchfield/TouchFieldIds.h>
#include <tavoui/Theme.h>

namespace ids = gd_touchfield::TouchFieldIds;

namespace
{
    constexpr double msPerMinute = 60000.0;
    constexpr double msPerHour = 3600000.0;
    // 0.001 hour is 3.6 seconds: a smaller shift counts as now, so rounding left over in the float
    // does not make the clock look held.
    constexpr float heldShiftHours = 0.001f;
    constexpr float hoverStep = 0.10666667f;    // 16 ms ticks: a full open or close takes 150 ms
    constexpr float minimumFalloff = 0.1f;
    constexpr float falloffRange = 2560.0f;     // 0.1 to 256

    // Days since 1970-01-01 of a calendar date
    juce::int64 civilDays (int year, int month1, int day)
    {
        // Years are counted from March, which puts the leap day last; January and February
        // therefore belong to the year before.
        year -= month1 <= 2 ? 1 : 0;
        // Integer division cuts towards zero, so negative years are moved down by 399 first: year
        // -1 gives era -1, not 0.
        const juce::int64 era = (year >= 0 ? year : year - 399) / 400;
        const auto yearOfEra = (juce::int64) year - era * 400;
        // The day within the March-based year: 1 March gives 0 and 1 January gives 306.
        const auto dayOfYear = (153 * (month1 + (month1 > 2 ? -3 : 9)) + 2) / 5 + day - 1;
        const auto dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
        // 400 years have 146097 days. For 1970-01-01 the era is 4 and dayOfEra 135080, so 584388 +
        // 135080 - 719468 gives 0.
        return era * 146097 + dayOfEra - 719468;
    }

    juce::int64 localDayOf (double ms)
    {
        // Works on the local calendar date, so that day differences turn over at local midnight
        // and days of 23 or 25 hours still count as one. getMonth starts at 0, hence the + 1
        // below.
        const juce::Time t ((juce::int64) std::floor (ms));
        return civilDays (t.getYear(), t.getMonth() + 1, t.getDayOfMonth());
    }
}

TimeOfDayDial::Clock TimeOfDayDial::realClock()
{
    // Wall time gives the time of day; the high resolution counter times the ride back to now, so
    // setting the system clock does not disturb the ride.
    return { [] { return (double) juce::Time::currentTimeMillis(); },
             [] { return juce::Time::getMillisecondCounterHiRes(); } };
}

TimeOfDayDial::TimeOfDayDial (gd_touchfield::TouchField& field, gd_touchfield::SystemicProcessor& s, Clock c)
    : touchField (field), session (s), clock (std::move (c))
{
    updateTooltip();
    periodMs = idleIntervalMs;
    startTimer (periodMs);
}

//==============================================================================
float TimeOfDayDial::getShiftHours() const
{
    // Any peer of the room writes the shift: the touch field holds it to the dial's own range
    return touchField.getLightingParams().alSunClockShiftHours;
}

juce::int64 TimeOfDayDial::getLockedMinute() const
{
    return touchField.getLightingParams().alSunClockLockedMinute;
}

bool TimeOfDayDial::isHeld() const
{
    // A locked minute of 0 stands for a running clock, so a lock counts as held even with no
    // shift.
    return getLockedMinute() != 0 || std::abs (getShiftHours()) > heldShiftHours;
}

double TimeOfDayDial::sunClockTimeMs() const
{
    const auto locked = getLockedMinute();
    // The locked value is in minutes since 1970. Locked minute 1000 with a shift of 1.5 hours
    // gives 60000000 + 5400000 = 65400000 ms.
    const auto base = locked != 0 ? (double) locked * msPerMinute : clock.utcMs();
    return base + std::round ((double) getShiftHours() * msPerHour);
}

int TimeOfDayDial::dayOffset() const
{
    // Counts midnights passed, not blocks of 24 hours: 23:00 shifted by 2 hours is already day 1.
    return (int) (localDayOf (sunClockTimeMs()) - localDayOf (clock.utcMs()));
}

bool TimeOfDayDial::isLitLook() const
{
    return touchField.getLightingParams().mode != 0;
}

//==============================================================================
void TimeOfDayDial::ensureSunFromClock()
{
    auto params = touchField.getLightingParams();

    // Writes only when the flag is off, so the many steps of a drag do not set the lighting
    // parameters again each time.
    if (params.alSunFromClock != 0)
        return;

    params.alSunFromClock = 1;
    touchField.setLightingParams (params);
}

void TimeOfDayDial::writeSunClock (float shiftHours, juce::int64 lockedMinute)
{
    // The setters below pass their hours on unchecked and rely on this clamp.
    session.setSunClock (juce::jlimit (-maximumShiftHours, maximumShiftHours, shiftHours), lockedMinute);
    updateTooltip();
    repaint();
}

void TimeOfDayDial::setShiftHours (float hours)
{
    ensureSunFromClock();
    auto locked = getLockedMinute();

    // A running clock freezes at the minute the change began
    if (locked == 0)
        locked = (juce::int64) std::floor (clock.utcMs() / msPerMinute);

    writeSunClock (hours, locked);
}

void TimeOfDayDial::setShiftKeepingLock (float hours)
{
    ensureSunFromClock();
    // With a running clock the lock stays 0 and the clock goes on running; the ride back to now
    // depends on that.
    writeSunClock (hours, getLockedMinute());
}

void TimeOfDayDial::unlockKeepingTime()
{
    const auto locked = getLockedMinute();

    // With no lock the shift is already measured from the present, so there is nothing to convert.
    if (locked == 0)
        return;

    // The clock runs again from the time it shows
    const auto shown = (double) locked * msPerMinute + std::round ((double) getShiftHours() * msPerHour);
    // The distance from now to the shown time becomes the new shift: locked at 10:00 with a shift
    // of 1 hour, at 09:00 now, gives a shift of 2 hours and no lock. The clamp in writeSunClock
    // still applies.
    writeSunClock ((float) ((shown - clock.utcMs()) / msPerHour), 0);
}

void TimeOfDayDial::setFalloffFromX (float x)
{
    const auto left = (float) (getWidth() - clockWidth() - panelWidthPx);
    const auto t = juce::jlimit (0.0f, 1.0f, (x - (left + 32.0f)) / 74.0f);
    // An exponential scale, so equal distances multiply the falloff by equal factors: the middle
    // of the 74 px track gives 0.1 * sqrt (2560), about 5.06. paintFalloffSlider places the knob
    // with the inverse, so the two must change together.
    const auto falloff = minimumFalloff * std::pow (falloffRange, t);
    auto& map = session.getMap();

    if (map.getChildWithName (ids::TOUCHFIELD).isValid())
        map.setProperty (ids::lightFalloff, (double) falloff, nullptr);

    repaint();
}

float TimeOfDayDial::backToNowSecondsFor (float shiftHours)
{
    // Grows with the square root, so long shifts do not take proportionally longer: 3 hours ride
    // for 1.25 s, 12 hours for 2 s, and from 300 hours on the limit of 8 s holds.
    return juce::jlimit (0.5f, 8.0f, 1.5f * std::sqrt (std::abs (shiftHours) / 12.0f) + 0.5f);
}

void TimeOfDayDial::stopBackToNow()
{
    // The shift stays where the ride had got to, and the next gesture starts from there.
    if (backToNow)
        backToNow = false;

    choosePeriod();
}

//==============================================================================
juce::String TimeOfDayDial::dayKindWords (int kind)
{
    // Each entry starts with an article, which makeWords cuts off at the first space. The order is
    // that of the kind numbers.
    static const char* const words[] = { "a classic day", "a clear day", "a violet-dusk day",
                                         "a cloudy day", "an overcast day", "a misty day" };
    // An unknown kind gives an empty string, and both callers then leave the kind out.
    return kind >= 0 && kind < 6 ? juce::String (words[kind]) : juce::String();
}

juce::String TimeOfDayDial::relativeDayWords (int days)
{
    if (days == 1)      return "tomorrow";
    if (days == -1)     return "yesterday";
    if (days >= 2)      return "in " + juce::String (days) + " days";
    if (days <= -2)     return juce::String (-days) + " days ago";
    return {};
}

TimeOfDayDial::Words TimeOfDayDial::makeWords() const
{
    Words words;
    const auto held = isHeld();
    const juce::Time shown ((juce::int64) std::floor (sunClockTimeMs() / 1000.0) * 1000);
    words.time = shown.formatted ("%H:%M");
    // The ride is tested first: the shift is still set while it runs, so it would otherwise read
    // as HELD.
    words.status = backToNow ? "BACK TO NOW" : getLockedMinute() != 0 ? "LOCKED" : held ? "HELD" : "NOW";

    const auto kind = dayKindOf ? dayKindWords (dayKindOf (getShiftHours(), getLockedMinute())) : juce::String();
    // "an overcast day" becomes "overcast day"; with a day offset of 1 the line then reads
    // "tomorrow", a middle dot and "overcast day".
    const auto kindPart = kind.fromFirstOccurrenceOf (" ", false, false);
    const auto relative = relativeDayWords (dayOffset());
    words.day = relative.isEmpty() ? kindPart
              : kindPart.isEmpty() ? relative
                                   : relative + juce::String::fromUTF8 (" \xc2\xb7 ") + kindPart;
    words.resumable = held && ! backToNow;
    return words;
}

void TimeOfDayDial::updateTooltip()
{
    const auto timeMs = sunClockTimeMs();
    const auto days = dayOffset();
    const auto held = isHeld();
    const auto relative = days == 0 ? juce::String() : ", " + relativeDayWords (days);

    auto text = juce::Time ((juce::int64) std::floor (timeMs)).formatted ("%a %d %b %Y, %H:%M");

    if (getLockedMinute() != 0)
        text << " (locked" << relative << ")";
    else if (const auto minutes = juce::roundToInt (getShiftHours() * 60.0f); minutes != 0)
        text << " (held by hand" << relative << ")";
    else
        text << " (now)";

    if (dayKindOf)
        if (const auto kind = dayKindWords (dayKindOf (getShiftHours(), getLockedMinute())); kind.isNotEmpty())
            text << " - " << kind;

    text << ". Drag or scroll to change (Shift: faster), click to " << (held ? "travel back to now" : "lock it here");
    setTooltip (text);
}

juce::String TimeOfDayDial::getTooltip()
{
    // The pointer is read at the time of asking, so one component can answer for the slider, the
    // button and, failing both, the clock's stored text.
    const auto p = getMouseXYRelative().toFloat();
    const auto& params = touchField.getLightingParams();

    if (isOverFalloffSlider (p))
        return isLitLook() ? "Light falloff " + juce::String (params.alFalloff, 2) + ": how far the light reaches. Drag to change"
                           : juce::String ("Light falloff (the lit look only)");

    if (zoneAt (p) == 1)
        return isLitLook() ? "Classic look: the plain shader on black" : "Classic look on - click for the lit look";

    return juce::SettableTooltipClient::getTooltip();
}

//==============================================================================
bool TimeOfDayDial::isOverClock (juce::Point<float> p) const
{
    return p.x >= (float) (getWidth() - clockWidth()) && p.x < (float) getWidth() && p.y >= 0.0f && p.y < (float) getHeight();
}

bool TimeOfDayDial::isOverFalloffSlider (juce::Point<float> p) const
{
    const auto right = (float) (getWidth() - clockWidth() - 28);
    // Both panel areas react only once the panel is fully open, so a press while it slides cannot
    // hit them. The ranges leave out their right edge, so the slider and the button beside it
    // share no point.
    return hoverLevel >= 1.0f && p.x >= right - 112.0f && p.x < right && p.y >= 0.0f && p.y < 26.0f;
}

int TimeOfDayDial::zoneAt (juce::Point<float> p) const
{
    const auto left = (float) (getWidth() - clockWidth() - 28);
    return hoverLevel >= 1.0f && p.x >= left && p.x < (float) (getWidth() - 28) && p.y >= 0.0f && p.y < (float) getHeight() ? 1 : 0;
}

void TimeOfDayDial::applyHoverWidth()
{
    const auto a = juce::roundToInt ((float) panelWidthPx * hoverLevel) + clockSizePx;
    // The right edge stays at anchor.x and the width grows to the left. Code that places or tests
    // parts must therefore measure from getWidth(), or the clock would move as the panel opens.
    setBounds (anchor.x - a, anchor.y, a, clockSizePx);
}

void TimeOfDayDial::choosePeriod()
{
    const auto wanted = isAnimating() ? animationIntervalMs : idleIntervalMs;

    // startTimer begins a new interval, so restarting at an unchanged rate on each mouse move
    // would keep putting off the tick.
    if (wanted != periodMs)
    {
        periodMs = wanted;
        startTimer (periodMs);
    }
}

void TimeOfDayDial::timerCallback()
{
    // Taken before the steps below, so that the tick on which an animation ends still reaches
    // choosePeriod and can fall back to the idle rate.
    const auto wasAnimating = isAnimating();

    if (hoverLevel != hoverTarget)
    {
        // Nine steps reach 0.96 and the tenth is cut to exactly 1.0; the comparison above and the
        // hit tests need that exact end value.
        hoverLevel = hoverLevel < hoverTarget ? std::min (hoverTarget, hoverLevel + hoverStep)
                                              : std::max (hoverTarget, hoverLevel - hoverStep);
        applyHoverWidth();
        repaint();
    }

    if (backToNow)
    {
        // Progress comes from elapsed time, not from counted ticks, so late ticks do not lengthen
        // the ride.
        const auto u = (clock.hiResMs() - backToNowStartMs) / (backToNowSeconds * 1000.0);
        // Eases in and out: a quarter of the way through, e is 0.15625, so a ride from 12 hours
        // stands at 10.125. At the end e is exactly 1 and the shift exactly 0.
        const auto e = u >= 1.0 ? 1.0 : (3.0 - 2.0 * u) * u * u;
        setShiftKeepingLock ((float) ((1.0 - e) * backToNowFromHours));

        if (u >= 1.0)
            backToNow = false;
    }

    if (wasAnimating)
    {
        choosePeriod();
    }
    else
    {
        // The idle tick: the hands follow the time
        updateTooltip();
        repaint();
    }
}

//==============================================================================
void TimeOfDayDial::mouseMove (const juce::MouseEvent& e)
{
    // Only the clock opens the panel. Moving on over the panel leaves the target alone, so it
    // stays open until the pointer exits.
    if (isOverClock (e.position))
    {
        hoverTarget = 1.0f;
        choosePeriod();
    }

    repaint();
}

void TimeOfDayDial::mouseExit (const juce::MouseEvent&)
{
    // A drag may leave the component without closing the panel; endPointerStay makes up for it on
    // release.
    if (! draggingClock && ! draggingFalloff)
    {
        hoverTarget = 0.0f;
        choosePeriod();
    }

    repaint();
}

void TimeOfDayDial::mouseDown (const juce::MouseEvent& e)
{
    if (isOverFalloffSlider (e.position))
    {
        // In the classic look the press is still consumed, but starts no drag.
        if (isLitLook())
        {
            draggingFalloff = true;
            setFalloffFromX (e.position.x);
        }

        return;
    }

    // Remembered until release: mouseUp toggles the look only if the pointer is still on the
    // button, so sliding off cancels the click.
    pressedZone = zoneAt (e.position);

    if (pressedZone == 1)
        return;

    if (isOverClock (e.position))
    {
        // The ride must end before the start shift is read, or the timer would go on moving the
        // shift under the drag.
        stopBackToNow();
        draggingClock = true;
        dragStartShift = getShiftHours();
        dragStartPosition = e.position;
        repaint();
    }
}

void TimeOfDayDial::mouseDrag (const juce::MouseEvent& e)
{
    if (draggingFalloff)
    {
        setFalloffFromX (e.position.x);
        return;
    }

    if (! draggingClock)
        return;

    // Right and up move the clock later: 0.08 hour a pixel, in steps of 5 minutes
    const auto k = e.mods.isShiftDown() ? 6.0f : 1.0f;
    const auto moved = e.position - dragStartPosition;
    // Counted from the start of the drag, so slow movements are not lost to rounding: 10 px to the
    // right is 9.6 steps, rounded to 10, or 50 minutes. With Shift it is 57.6, rounded to 58, or 4
    // hours 50.
    const auto steps = std::round ((moved.x - moved.y) * 0.08f * k * 12.0f);
    setShiftHours (dragStartShift + steps / 12.0f);
}

void TimeOfDayDial::endPointerStay()
{
    // mouseExit does nothing during a drag, so a pointer released outside has to close the panel
    // here.
    if (! isMouseOver())
    {
        hoverTarget = 0.0f;
        choosePeriod();
    }

    repaint();
}

void TimeOfDayDial::mouseUp (const juce::MouseEvent& e)
{
    if (draggingFalloff)
    {
        draggingFalloff = false;
        endPointerStay();
        return;
    }

    if (pressedZone != 0)
    {
        if (zoneAt (e.position) == pressedZone)
        {
            auto params = touchField.getLightingParams();

            if (params.mode != 0)
            {
                // The lit mode is kept aside because 0 overwrites it; the next click on the button
                // restores it.
                savedLitMode = params.mode;
                params.mode = 0;
            }
            else
            {
                params.mode = savedLitMode;
            }

            touchField.setLightingParams (params);
            repaint();
        }

        pressedZone = 0;
        return;
    }

    if (! draggingClock)
        return;

    draggingClock = false;

    // A click on a held clock sends it back to now, and a click on a running one locks it. After a
    // real drag the time simply stays where it was put.
    if (! e.mouseWasDraggedSinceMouseDown())
    {
        if (isHeld())
        {
            // Unlocking first turns the lock into a plain shift from now, which the ride can then
            // bring down to 0; the shift has to be read after it.
            unlockKeepingTime();
            const auto s = getShiftHours();

            if (std::abs (s) >= heldShiftHours)
            {
                backToNowFromHours = s;
                backToNowSeconds = backToNowSecondsFor (s);
                backToNowStartMs = clock.hiResMs();
                backToNow = true;
                choosePeriod();
                repaint();
            }
        }
        else
        {
            // Lock the clock where it is
            ensureSunFromClock();
            // The seconds are dropped: a click at 09:30:45 locks the clock at 09:30.
            writeSunClock (0.0f, (juce::int64) std::floor (clock.utcMs() / msPerMinute));
        }
    }

    endPointerStay();
}

void TimeOfDayDial::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! isOverClock (e.position))
        return;

    // Jumps to now without a ride. The single clicks have already gone through mouseUp, so any
    // ride or lock they began is cleared here; the lock must go first, because setShiftKeepingLock
    // would keep it.
    stopBackToNow();
    unlockKeepingTime();
    setShiftKeepingLock (0.0f);
}

void TimeOfDayDial::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! isOverClock (e.position))
        return;

    // Falls back to the horizontal delta, since some systems turn a scroll with Shift held into a
    // sideways one. Only the sign counts below, so each event moves the clock by one step.
    const auto delta = wheel.deltaY != 0.0f ? wheel.deltaY : wheel.deltaX;

    if (delta == 0.0f)
        return;

    stopBackToNow();
    const auto step = e.mods.isShiftDown() ? fastWheelStepHours : wheelStepHours;
    setShiftHours (getShiftHours() + (delta > 0.0f ? step : -step));
}

//==============================================================================
void TimeOfDayDial::paint (juce::Graphics& g)
{
    // The panel comes first so that the clock lies on top where they meet.
    if (hoverLevel > 0.0f)
        paintHoverPanel (g);

    paintClock (g);
}

void TimeOfDayDial::drawClockHand (juce::Graphics& g, juce::Point<float> centre, float fraction, float length, float width)
{
    // The fraction is a clockwise turn from 12 o'clock; y grows downwards, hence the minus before
    // the cosine. 0.25 points right.
    const auto angle = fraction * juce::MathConstants<float>::twoPi;
    const auto tip = centre + juce::Point<float> (std::sin (angle), -std::cos (angle)) * length;
    g.drawLine ({ centre, tip }, width);
}

void TimeOfDayDial::paintClock (juce::Graphics& g)
{
    const auto& palette = tavoui::palette;
    const auto m = (float) clockWidth();
    const auto face = juce::Rectangle<float> ((float) getWidth() - m + 1.5f, 1.5f,
                                              std::max (0.0f, m - 3.0f), std::max (0.0f, (float) getHeight() - 3.0f));
    const auto centre = face.getCentre();
    const auto r = std::max (0.0f, (m - 3.0f) / 2.0f);
    const auto held = isHeld();
    const auto hot = draggingClock || (isMouseOver() && isOverClock (getMouseXYRelative().toFloat()));

    g.setColour (hot ? palette[3] : palette[2]);
    g.fillEllipse (face);
    g.setColour (held ? palette[6] : palette[5]);
    g.drawEllipse (face, held ? 1.5f : 1.0f);

    g.setColour (palette[8]);

    for (int i = 0; i < 4; ++i)
    {
        const auto a = (float) i * juce::MathConstants<float>::halfPi;
        const juce::Point<float> dir (std::sin (a), -std::cos (a));
        g.drawLine ({ centre + dir * (0.72f * r), centre + dir * (0.88f * r) }, 1.0f);
    }

    const juce::Time shown ((juce::int64) std::floor (sunClockTimeMs()));
    // At 15:30 hour is 15.5: the hour hand stands at 3.5 / 12 of a turn, between 3 and 4, and the
    // minute hand at half a turn.
    const auto hour = (float) shown.getHours() + (float) shown.getMinutes() / 60.0f;
    g.setColour (palette[6]);
    drawClockHand (g, centre, std::fmod (hour, 12.0f) / 12.0f, 0.45f * r, 2.0f);
    drawClockHand (g, centre, hour - std::floor (hour), 0.68f * r, 1.2f);
    g.fillEllipse (juce::Rectangle<float> (3.0f, 3.0f).withCentre (centre));

    if (held && ! backToNow)
    {
        const auto badge = juce::Rectangle<float> (face.getRight() - 12.0f, face.getBottom() - 12.0f, 12.0f, 12.0f);
        g.setColour (palette[1]);
        g.fillEllipse (badge);
        g.setColour (palette[6]);
        g.drawEllipse (badge, 1.0f);
        // The glyph's centre is the top edge of its body; at size 7.2 it reaches about 3.2 px up
        // and 3.6 px down, which fits the 12 px badge.
        drawPadlockGlyph (g, badge.getCentre(), 7.2f, palette[6]);
    }
}

void TimeOfDayDial::paintHoverPanel (juce::Graphics& g)
{
    const auto& palette = tavoui::palette;
    // Restores the clip on return, so the clock is painted without it. While the panel opens, its
    // parts already stand at their final distance from the right edge and the clip cuts off the
    // rest.
    const juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (getLocalBounds());

    const auto m = (float) clockWidth();
    const auto button = juce::Rectangle<float> ((float) getWidth() - m - 25.0f, 3.0f, m - 6.0f, (float) getHeight() - 6.0f);

    if (isMouseOver() && zoneAt (getMouseXYRelative().toFloat()) == 1)
    {
        g.setColour (palette[3]);
        g.fillEllipse (button);
    }

    // The ring marks the classic look as switched on.
    if (! isLitLook())
    {
        g.setColour (palette[6]);
        g.drawEllipse (button, 1.5f);
    }

    const auto k = 0.22f * button.getWidth();
    const auto screen = juce::Rectangle<float> (button.getX() + k - 1.5f, button.getY() + k - 1.5f,
                                                button.getWidth() - 2.0f * k + 3.0f, button.getHeight() - 2.0f * k + 3.0f);
    g.setColour (juce::Colours::black);
    g.fillRoundedRectangle (screen, 2.0f);
    g.setColour (palette[6]);
    g.drawRoundedRectangle (screen.reduced (0.27f * screen.getWidth()), 1.5f, 1.2f);

    paintFalloffSlider (g);
}

void TimeOfDayDial::paintFalloffSlider (juce::Graphics& g)
{
    const auto& palette = tavoui::palette;
    const auto left = (float) (getWidth() - clockWidth() - panelWidthPx);
    const auto y = 13.0f;
    const auto lit = isLitLook();
    const auto c = lit ? palette[6] : palette[8];
    const auto iconX = left + 16.0f;

    g.setColour (c.withMultipliedAlpha (0.35f));
    g.drawEllipse (juce::Rectangle<float> (14.8f, 14.8f).withCentre ({ iconX, y }), 1.2f);
    g.setColour (c.withMultipliedAlpha (0.7f));
    g.drawEllipse (juce::Rectangle<float> (10.0f, 10.0f).withCentre ({ iconX, y }), 1.2f);
    g.setColour (c);
    g.fillEllipse (juce::Rectangle<float> (4.8f, 4.8f).withCentre ({ iconX, y }));

    // Clamped before the logarithm, which has no finite value at 0 or below.
    const auto falloff = juce::jlimit (minimumFalloff, 256.0f, touchField.getLightingParams().alFalloff);
    // The inverse of setFalloffFromX: a falloff of about 5.06 puts the knob 37 px along the track.
    const auto knobX = left + 32.0f + 74.0f * std::log (falloff / minimumFalloff) / std::log (falloffRange);

    g.setColour (palette[5]);
    g.drawLine (left + 32.0f, y, left + 106.0f, y, 2.0f);
    g.setColour (c);
    g.drawLine (left + 32.0f, y, knobX, y, 2.0f);

    // The knob grows only in the lit look, where mouseDown lets it be dragged.
    const auto hot = lit && (draggingFalloff || (isMouseOver() && isOverFalloffSlider (getMouseXYRelative().toFloat())));
    const auto knob = hot ? 11.0f : 9.0f;
    g.fillEllipse (juce::Rectangle<float> (knob, knob).withCentre ({ knobX, y }));
}
