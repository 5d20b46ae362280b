#pragma once

#include "EditOverlayAccess.h"
#include "KeyboardIndicators.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The padlock on the play surface's top right corner: locks the playfield for playing (perform) or unlocks it
    for editing. Caps Lock on locks and off unlocks; Shift held locks for as long as it is held. The playfield
    always starts locked, whatever Caps Lock says. Message thread only.
*/
class ModeSwitch final : public juce::Component,
                         public juce::SettableTooltipClient,
                         private juce::Timer
{
public:
    static constexpr int pollIntervalMs = 50;
    static constexpr double flashMs = 1000.0;
    static constexpr int sizePx = 26;

    explicit ModeSwitch (EditOverlayAccess& overlay);

    /** Unlocks with a flash that draws the eye; nothing when already unlocked */
    void unlockWithFlash();

    /** Locks again what was unlocked, with the overlay told */
    void relock();

    /** Applies the user's mode, or the lock while Shift is held, to the overlay; then repaints */
    void applyMode();

    bool isUnlocked() const noexcept            { return unlocked; }
    bool isEffectivelyUnlocked() const noexcept { return effectiveUnlocked; }
    double getFlashUntil() const noexcept       { return flashUntil; }

    std::function<void()> onBoundsChanged;
    juce::Component* neighbour = nullptr;

    void mouseEnter (const juce::MouseEvent&) override  { repaint(); }
    void mouseExit (const juce::MouseEvent&) override   { repaint(); }
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void moved() override;
    void parentSizeChanged() override;

private:
    void timerCallback() override;
    bool applyEffectiveMode();

    static bool isShiftHeld();

    EditOverlayAccess& overlay;
    tavo::ui::KeyboardIndicatorsUser keyboard;     // before the first question, in the constructor
    bool unlocked = false;
    bool effectiveUnlocked = false;
    bool lastCapsLock = false;
    bool lastShift = false;
    double flashUntil = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModeSwitch)
};
