#pragma once

#include "EditOverlayAccess.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class PluginProcessor;

/** "AUTO": while on, every pad of ours played from any device (a phone, another instance's pads, MIDI) becomes the
    edit overlay's selected pad. It polls the processor's last played pad every 16 ms, so a burst of notes between
    two polls selects only the last one. Message thread only.
*/
class AutoSelectButton final : public juce::TextButton,
                               private juce::Timer
{
public:
    static constexpr int pollIntervalMs = 16;

    AutoSelectButton (PluginProcessor& processor, EditOverlayAccess& overlay);
    ~AutoSelectButton() override;

    /** The GROUP id (as text) of the instrument of ours that holds the pad; empty when none does */
    juce::String findGroupOfPad (int widgetId) const;

    /** Told of every pad played while AUTO is on, selected or not */
    std::function<void (int widgetId)> onPadPlayed;

    /** A press inside this area (the inspector) holds selections back until the mouse button is released */
    juce::Component* watchedArea = nullptr;

    /** Registered by the owner as a global mouse listener of the desktop */
    class Presses final : public juce::MouseListener
    {
    public:
        explicit Presses (AutoSelectButton& b) : button (b) {}
        void mouseDown (const juce::MouseEvent& e) override;
        void mouseUp (const juce::MouseEvent& e) override;

    private:
        AutoSelectButton& button;
    };

    Presses presses { *this };

    bool isPressHeld() const noexcept   { return pressHeld; }

private:
    void clicked() override;
    void timerCallback() override;

    PluginProcessor& processor;
    EditOverlayAccess& overlay;
    int lastPlayCount = 0;
    bool pressHeld = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoSelectButton)
};
