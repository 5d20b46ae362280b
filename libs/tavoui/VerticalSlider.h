#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tavo::ux
{
    // A thin vertical fader with a default value, a fine drag with Shift and snapping to its step
    class VerticalSlider : public juce::Component
    {
    public:
        VerticalSlider() = default;
        ~VerticalSlider() override;

        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void mouseDoubleClick (const juce::MouseEvent&) override;
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
        void paint (juce::Graphics&) override;

        // Never runs onValueChange
        void setValue (float newValue);
        void setValueFromY (float y);
        void setValueSnapped (float v, float interval, bool snap);

        float yForValue (float v) const;

        std::function<void (float)> onValueChange = [] (float) {};
        std::function<void()> onGestureEnd = [] {};
        std::function<juce::Colour()> fillColour;
        float minValue = 0.0f;
        float maxValue = 1.0f;
        float defaultValue = 0.0f;
        float step = 0.0f;      // 0: no snapping
        float value = 0.0f;

    private:
        void takeOffset();
        void store (float v);

        bool pressed = false;   // a press that began on an enabled slider, whose release ends the gesture
        bool fineDrag = false;
        float offset = 0.0f;    // the value's distance from its nearest step, kept through a plain drag
        float anchorY = 0.0f;
        float anchorValue = 0.0f;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VerticalSlider)
    };
}
