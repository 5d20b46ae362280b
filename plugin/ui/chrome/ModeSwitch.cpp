/*
 * Merges clicks, Caps Lock and Shift into one lock state for the edit overlay. The wish is kept in
 * unlocked, while effectiveUnlocked holds the mode last sent, which Shift can force to locked. A
 * timer polls the keys and also drives the flash animation, and painting follows the effective
 * mode.
 */
#include "ModeSwitch.h"

#include "KeyboardIndicators.h"

#include <tavoui/Icons.h>
#include <tavoui/PanelDrawing.h>
#include <tavoui/Theme.h>

ModeSwitch::ModeSwitch (EditOverlayAccess& o) : overlay (o)
{
    // Taken as the baseline, so only a later change of Caps Lock moves the lock.
    lastCapsLock = tavo::ui::isCapsLockOn();

    // The playfield starts locked: an overlay left in edit mode is put back, callback and all
    if (overlay.getMode() != 0)
        overlay.setMode (false);

    setTooltip ("Lock (perform) / unlock (edit) the playfield - Caps Lock toggles, hold Shift for momentary lock");
    startTimer (pollIntervalMs);
}

bool ModeSwitch::isShiftHeld()
{
    // Asked of the display, not of the last event: the switch hears keys while another window has the focus
    if (const auto held = tavo::ui::isShiftDown())
        return *held;

    return juce::ModifierKeys::currentModifiers.isShiftDown();
}

void ModeSwitch::mouseDown (const juce::MouseEvent&)
{
    // With Shift held this changes only the wish; the overlay stays locked until Shift is
    // released.
    unlocked = ! unlocked;
    applyMode();
}

bool ModeSwitch::applyEffectiveMode()
{
    const auto effective = isShiftHeld() ? false : unlocked;

    if (effective == effectiveUnlocked)
        return false;

    // Stored before the call, so code that setMode runs already reads the new state here.
    effectiveUnlocked = effective;
    overlay.setMode (effective);
    return true;
}

void ModeSwitch::applyMode()
{
    applyEffectiveMode();
    repaint();
}

void ModeSwitch::relock()
{
    unlocked = false;
    applyMode();
}

void ModeSwitch::unlockWithFlash()
{
    if (unlocked)
        return;

    unlocked = true;
    applyMode();
    flashUntil = juce::Time::getMillisecondCounterHiRes() + flashMs;
}

void ModeSwitch::timerCallback()
{
    auto modeChanged = false;
    const auto capsLock = tavo::ui::isCapsLockOn();

    if (capsLock != lastCapsLock)
    {
        lastCapsLock = capsLock;
        // Acts on the change, not the level, so the latest input wins: a click can unlock while
        // Caps Lock stays on.
        unlocked = ! capsLock;
        modeChanged = true;
    }

    const auto shift = isShiftHeld();

    if (shift != lastShift)
    {
        lastShift = shift;
        // Also covers a Caps Lock change in the same tick, since unlocked is already updated.
        applyEffectiveMode();
    }
    else if (modeChanged)
    {
        applyEffectiveMode();
    }
    else if (juce::Time::getMillisecondCounterHiRes() >= flashUntil + 100.0)
    {
        // The extra 100 ms spans two polls, so a repaint after the flash ends wipes its last
        // outline.
        return;     // nothing changed and no flash to animate
    }

    repaint();
}

void ModeSwitch::paint (juce::Graphics& g)
{
    const auto& palette = tavoui::palette;
    const auto bounds = getLocalBounds().toFloat();
    const auto over = isMouseOver();

    if (effectiveUnlocked || over)
    {
        g.setColour (effectiveUnlocked ? palette[6] : palette[3]);
        g.fillRoundedRectangle (bounds, 6.0f);
    }

    g.setColour (effectiveUnlocked ? palette[0] : over ? palette[6] : palette[7]);
    tavoui::drawIcon (g, effectiveUnlocked ? "unlock" : "lock",
                      juce::Rectangle<float> (16.0f, 16.0f).withCentre (bounds.getCentre()));

    const auto remaining = flashUntil - juce::Time::getMillisecondCounterHiRes();

    if (remaining > 0.0)
    {
        // Three pulses fading out over the second
        const auto t = 1.0 - remaining / flashMs;
        // The cosine swings the strength between 0.5 and 1 while 1 - t * t fades it: 1 at t = 0,
        // 0.375 at t = 0.5, 0 at t = 1.
        const auto a = ((0.5 * std::cos (6.0 * juce::MathConstants<double>::pi * t) + 0.5) * 0.5 + 0.5) * (1.0 - t * t);
        g.setColour (palette[6].withAlpha ((float) juce::jlimit (0.0, 1.0, a)));
        tavoui::strokeRoundedRectInside (g, bounds.expanded (2.0f), 8.0f, 2.0f);
    }
}

void ModeSwitch::resized()
{
    if (onBoundsChanged)
        onBoundsChanged();
}

void ModeSwitch::moved()
{
    if (onBoundsChanged)
        onBoundsChanged();
}

void ModeSwitch::parentSizeChanged()
{
    auto* parent = getParentComponent();

    if (parent == nullptr)
        return;

    // 41 is the 26 px size plus a 15 px margin: in an 800 px parent the switch spans 759 to 785.
    setBounds (parent->getWidth() - 41, 15, sizePx, sizePx);

    // Placed from the switch's new x, so it must come second; 30 leaves a 4 px gap.
    if (neighbour != nullptr)
        neighbour->setBounds (getX() - 30, 15, sizePx, sizePx);
}
