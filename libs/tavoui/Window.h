#pragma once

#include "WindowLookAndFeel.h"

#include <functional>

namespace tavoui
{
    class WindowManager;

    // A tool drawn inside the editor: a rounded dark panel with a title bar, sized to its content and centred in
    // its host when added. Subclasses place their children in layoutContent, in window coordinates that already
    // include the title bar and the left margin.
    class Window : public juce::Component
    {
    public:
        explicit Window (const juce::String& title);
        ~Window() override;

        void parentHierarchyChanged() override;
        void paint (juce::Graphics& g) override;
        void paintOverChildren (juce::Graphics& g) override;
        void resized() override;

        virtual void layoutContent() {}
        virtual void paintContent (juce::Graphics&) {}
        virtual bool wantsModalBlocker() { return true; }

        // Sizes the window to its content and centres it in its parent
        void fitAndCentre();

        const juce::String title;

        static constexpr int unit = 16;   // also the panel's corner radius and the smallest content extent
        static constexpr int titleBarHeight = 48;
        static constexpr int sideMargin = 32;
        static constexpr int bottomMargin = 16;

        WindowManager* manager = nullptr;

        // Asked first about every key while the window is open; true means handled
        std::function<bool (const juce::KeyPress&, juce::Component*)> onKey = [] (const juce::KeyPress&, juce::Component*) { return false; };

    private:
        WindowLookAndFeel lookAndFeel;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Window)
    };
}
