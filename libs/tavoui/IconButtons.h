#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tavoui
{
    // An icon-only button; startSpin turns the icon once with an ease-out, for actions such as a dice roll
    class IconButton : public juce::TextButton,
                       private juce::Timer
    {
    public:
        explicit IconButton (juce::String iconName);

        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
        void startSpin();
        bool isSpinning() const { return isTimerRunning(); }

        // The spin's rotation in radians, or -1 once the spin has ended
        static float spinAngle (double startMs);

        juce::String iconName;
        float iconSize = 16.0f;

    private:
        void timerCallback() override;

        double spinStartMs = 0.0;   // 0: not spinning

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IconButton)
    };

    // A 16 px icon followed by the button's text as its label, the pair centred
    class IconTextButton : public juce::TextButton
    {
    public:
        IconTextButton (juce::String iconName, const juce::String& label);

        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

        juce::String iconName;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IconTextButton)
    };

    // The colour's alpha times the factor, rounded, at most 255
    juce::Colour scaledAlpha (juce::Colour colour, float factor);
}
