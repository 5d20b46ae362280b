/*
 * Converts between a vertical pixel position and a clamped, optionally stepped value, and draws
 * the result as a track, a fill and a thumb. Mouse input that moves the value ends in store, which
 * repaints and runs onValueChange on a real change, while setValue is the silent way in. A plain
 * press, or a return from fine to plain dragging, calls takeOffset before setValueFromY, which
 * adds that offset to the snapped position. onGestureEnd comes after the value changes, so a
 * listener can treat them as one edit.
 */
#include "VerticalSlider.h"

#include "Theme.h"

#include <cmath>
#include <utility>

namespace tavo::ux
{
    using tavoui::palette;

    namespace
    {
        // The thumb reaches 3 px above and below the value's position, so this margin keeps it
        // inside the component at both ends.
        constexpr float marginPx = 6.0f;
        // In value units, not a share of the range: 25 px of fine drag is 0.25 whatever minValue
        // and maxValue are.
        constexpr float fineStepPerPx = 0.01f;
    }

    VerticalSlider::~VerticalSlider() = default;

    // At a height of 112 the travel is 100 px, so 0.25 in a range of 0 to 1 lies at 0.75 * 100 + 6
    // = 81. An empty or reversed range gives the bottom position instead of a division by zero.
    float VerticalSlider::yForValue (float v) const
    {
        const auto r = (float) getHeight() - 2.0f * marginPx;
        const auto p = maxValue > minValue ? (v - minValue) / (maxValue - minValue) : 0.0f;
        return (1.0f - p) * r + marginPx;
    }

    void VerticalSlider::setValue (float newValue)
    {
        // Not a number is no value: no range clamps it, and every later step from it would be one too
        if (std::isnan (newValue))
            return;

        // jlimit needs a lower bound that is not above the upper one, so a reversed range
        // collapses to minValue.
        const auto v = juce::jlimit (minValue, std::max (minValue, maxValue), newValue);

        if (v != value)
        {
            value = v;
            repaint();
        }
    }

    void VerticalSlider::store (float v)
    {
        v = juce::jlimit (minValue, std::max (minValue, maxValue), v);

        if (std::isnan (v) || v == value)
            return;

        value = v;
        repaint();
        onValueChange (value);
    }

    void VerticalSlider::setValueFromY (float y)
    {
        const auto r = (float) getHeight() - 2.0f * marginPx;
        // At least 1 px of travel keeps the division defined while the component is no taller than
        // its margins.
        const auto p = juce::jlimit (0.0f, 1.0f, 1.0f - (y - marginPx) / std::max (r, 1.0f));
        auto v = minValue + (maxValue - minValue) * p;

        // With step 1 from 0, a value of 3.4 has the offset 0.4, so a drag goes through 4.4 and
        // 5.4; store clamps what the offset pushes past an end.
        if (step > 0.0f)
            v = minValue + std::round ((v - minValue) / step) * step + offset;

        store (v);
    }

    void VerticalSlider::setValueSnapped (float v, float interval, bool snap)
    {
        // No interval means the slider's own step; if that is 0 too, v goes on unsnapped.
        if (interval <= 0.0f)
            interval = step;

        if (snap && interval > 0.0f)
            v = minValue + std::round ((v - minValue) / interval) * interval;

        store (v);
    }

    // The offset is measured from the nearest step, so a value between steps keeps its place between them;
    // with whole steps this is the value's distance from the nearest whole number
    void VerticalSlider::takeOffset()
    {
        if (step > 0.0f)
        {
            const auto steps = std::round ((value - minValue) / step);
            offset = value - (minValue + steps * step);

            // Rounding noise of a value that sits on a step is no offset
            if (std::abs (offset) < step * 1.0e-4f)
                offset = 0.0f;
        }
        else
        {
            offset = 0.0f;
        }
    }

    void VerticalSlider::mouseEnter (const juce::MouseEvent&) { repaint(); }
    void VerticalSlider::mouseExit (const juce::MouseEvent&)  { repaint(); }

    // A disabled slider still hears the mouse: it moves for no press, drag, double click or wheel
    void VerticalSlider::mouseDown (const juce::MouseEvent& e)
    {
        pressed = isEnabled();
        if (! pressed)
            return;

        fineDrag = false;
        takeOffset();

        if (e.mods.isShiftDown())
        {
            fineDrag = true;
            anchorY = e.position.y;
            anchorValue = value;
            return;
        }

        setValueFromY (e.position.y);
    }

    void VerticalSlider::mouseDrag (const juce::MouseEvent& e)
    {
        if (! isEnabled())
            return;

        if (e.mods.isShiftDown())
        {
            // Shift pressed in mid-drag sets the anchor here, so the value goes on from where it
            // is instead of jumping.
            if (! fineDrag)
            {
                fineDrag = true;
                anchorY = e.position.y;
                anchorValue = value;
            }

            // Measured from the anchor and not from the last event, so rounding to 0.01 does not
            // add up over a long drag. y grows downwards, hence anchor minus position.
            setValueSnapped (anchorValue + (anchorY - e.position.y) * fineStepPerPx, fineStepPerPx, true);
            return;
        }

        if (fineDrag)
        {
            fineDrag = false;
            // Fine dragging may have left the value between steps; the new offset carries that
            // remainder into the plain drag.
            takeOffset();
        }

        setValueFromY (e.position.y);
    }

    void VerticalSlider::mouseUp (const juce::MouseEvent&)
    {
        fineDrag = false;

        // Cleared before the callback runs; a press that began while disabled left it false and
        // reports nothing.
        if (std::exchange (pressed, false))
            onGestureEnd();
    }

    void VerticalSlider::mouseDoubleClick (const juce::MouseEvent&)
    {
        if (! isEnabled())
            return;

        setValueSnapped (defaultValue, 0.0f, true);
        onGestureEnd();
    }

    void VerticalSlider::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
    {
        if (! isEnabled())
        {
            // The base class hands the wheel to the parent, so a scrolling container can still use
            // it.
            juce::Component::mouseWheelMove (e, wheel);
            return;
        }

        if (wheel.deltaY == 0.0f)
            return;

        const auto fine = e.mods.isShiftDown();
        const auto amount = fine ? fineStepPerPx : step;
        // Snapping comes after the addition: with step 1 from 0, a move up from 3.4 gives 4.4 and
        // lands on 4.
        setValueSnapped (value + (wheel.deltaY > 0.0f ? amount : -amount), fine ? fineStepPerPx : step, true);
        onGestureEnd();
    }

    void VerticalSlider::paint (juce::Graphics& g)
    {
        const auto cx = (float) getWidth() / 2.0f;

        g.setColour (palette[0]);
        g.fillRoundedRectangle (cx - 2.0f, marginPx, 4.0f, (float) getHeight() - 2.0f * marginPx, 2.0f);

        const auto yDefault = yForValue (defaultValue);
        const auto yValue = yForValue (value);
        g.setColour (fillColour ? fillColour() : palette[7]);
        g.fillRoundedRectangle (cx - 2.0f, std::min (yDefault, yValue), 4.0f, std::abs (yValue - yDefault), 2.0f);

        g.setColour (palette[isMouseOverOrDragging() ? 6 : 7]);
        g.fillRoundedRectangle (cx - 9.0f, yValue - 3.0f, 18.0f, 6.0f, 3.0f);
    }
}
