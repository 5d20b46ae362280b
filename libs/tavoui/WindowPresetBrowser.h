#pragma once

#include "CommonLabel.h"
#include "Window.h"

#include <memory>

namespace tavoui
{
    // What the preset browser window relies on of the library's preset browser: a callback it calls after the
    // user confirms or cancels, its path label and three buttons that the window places itself. The library's
    // browser derives from this; the browser lays out the rest of itself in its resized.
    class PresetBrowserView : public juce::Component
    {
    public:
        PresetBrowserView();
        ~PresetBrowserView() override;

        std::function<void()> onClose = [] {};

        CommonLabel pathLabel { {}, juce::Justification::centredLeft };
        juce::TextButton revealButton { "Reveal" };
        juce::TextButton cancelButton { "Cancel" };
        juce::TextButton confirmButton { "Confirm" };

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBrowserView)
    };

    // The window that hosts the preset browser, titled "Select Preset", 736 x 632 px. The browser is built by the
    // caller (from the preset context and a copy of its browse state), since the toolkit knows no preset types;
    // the window closes itself when the browser is done.
    class WindowPresetBrowser : public Window
    {
    public:
        explicit WindowPresetBrowser (std::unique_ptr<PresetBrowserView> browser);
        ~WindowPresetBrowser() override;

        void parentHierarchyChanged() override;
        void layoutContent() override;

        PresetBrowserView& getBrowser() noexcept { return *browser; }

    private:
        std::unique_ptr<PresetBrowserView> browser;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WindowPresetBrowser)
    };
}
