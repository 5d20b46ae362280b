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

        // The keys belong to the browser, where Escape cancels and Return confirms. The window's buttons are the
        // browser's siblings, so a button with the focus would send Escape past the browser to the window
        // manager, which closes the window without bringing back the state from before: neither a click on one
        // nor Tab gives them the focus. Tab moves the focus only within the window, never to the editor behind.
        setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);

        for (auto* button : std::initializer_list<juce::Component*> { &browser->revealButton, &browser->cancelButton,
                                                                      &browser->confirmButton })
        {
            button->setWantsKeyboardFocus (false);
            button->setMouseClickGrabsKeyboardFocus (false);
        }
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
