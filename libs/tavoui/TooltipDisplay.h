#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tavoui
{
    namespace look
    {
        // The editor's colour theme as the settings keep it
        enum Theme : int
        {
            light = 0,
            dark = 1
        };
    }

    // A fixed area of the editor in which every tooltip appears, in the colours of the current theme: tips that
    // follow actions (showTip) and the framework's hover tips alike
    class TooltipDisplay : public juce::Component,
                           private juce::Timer
    {
    public:
        explicit TooltipDisplay (std::function<look::Theme()> themeSource);
        ~TooltipDisplay() override;

        // Shows the text at once; it goes 1000 ms after the last call
        void showTip (const juce::String& text);

        bool isShowingTip() const;

        static constexpr int tipDurationMs = 1000;

        class Window : public juce::TooltipWindow
        {
        public:
            explicit Window (TooltipDisplay& display);
            ~Window() override;

            class WindowLookAndFeel : public juce::LookAndFeel_V4
            {
            public:
                explicit WindowLookAndFeel (TooltipDisplay& owner) : display (owner) {}

                juce::Rectangle<int> getTooltipBounds (const juce::String& text, juce::Point<int> screenPosition,
                                                       juce::Rectangle<int> parentArea) override;
                void drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height) override;

            private:
                TooltipDisplay& display;
            };

        private:
            WindowLookAndFeel lookAndFeel;
        };

        const std::function<look::Theme()> themeSource;

    private:
        friend class Window;
        void timerCallback() override;

        Window window;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TooltipDisplay)
    };

    struct TipColours
    {
        juce::Colour background, text;
    };

    TipColours tipColours (look::Theme theme);
}
