#include "WindowPresetBrowser.h"

#include "WindowManager.h"

namespace tavoui
{
    PresetBrowserView::PresetBrowserView()
    {
        setWantsKeyboardFocus (true);
    }

    PresetBrowserView::~PresetBrowserView() = default;

    WindowPresetBrowser::WindowPresetBrowser (std::unique_ptr<PresetBrowserView> hosted)
        : Window ("Select Preset"), browser (std::move (hosted))
    {
        browser->onClose = [this]
        {
            if (manager != nullptr)
                manager->closeWindow();
        };

        addAndMakeVisible (*browser);
        for (auto* part : std::initializer_list<juce::Component*> { &browser->pathLabel, &browser->revealButton,
                                                                    &browser->cancelButton, &browser->confirmButton })
            addAndMakeVisible (part);
    }

    WindowPresetBrowser::~WindowPresetBrowser()
    {
        // The parts belong to the browser: taken off the window before the browser goes
        removeAllChildren();
    }

    void WindowPresetBrowser::parentHierarchyChanged()
    {
        Window::parentHierarchyChanged();

        if (isVisible() && isShowing())
            browser->grabKeyboardFocus();
    }

    void WindowPresetBrowser::layoutContent()
    {
        constexpr int u = unit;
        constexpr int left = sideMargin;
        constexpr int top = bottomMargin + titleBarHeight;
        constexpr int buttonsTop = top + 65 * u / 2;

        browser->pathLabel.setBounds (left, top, 32 * u, 2 * u);
        browser->setBounds (left, top + 3 * u, 42 * u, 57 * u / 2);

        // Reveal stands left of Cancel, so that it can be reached
        browser->revealButton.setBounds (left + 2 * u, buttonsTop, 8 * u, 2 * u);
        browser->cancelButton.setBounds (left + 21 * u / 2, buttonsTop, 8 * u, 2 * u);
        browser->confirmButton.setBounds (left + 45 * u / 2, buttonsTop, 8 * u, 2 * u);
    }
}
