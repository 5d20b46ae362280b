// Filling the screen with the editor, or with its detached window, and coming back

#include "PluginEditor.h"

namespace
{
    constexpr float fillShareOfUserArea = 0.75f;    // a restored detached window takes three quarters of the display
    constexpr float maximumRestoredScale = 3.0f;
    constexpr int plainFillMarginWidthPx = 16;      // inside a host: room for its frame around the editor
    constexpr int plainFillMarginHeightPx = 80;

    int roundHalfToEven (float v)     { return (int) std::nearbyint (v); }

    const juce::Displays::Display* displayAt (juce::Point<int> screenPosition)
    {
        return juce::Desktop::getInstance().getDisplays().getDisplayForPoint (screenPosition);
    }

    bool isInFullScreenMode (juce::ResizableWindow& window)
    {
        if (auto* peer = window.getPeer(); peer != nullptr && window.isOnDesktop())
            return peer->isFullScreen();

        return window.isFullScreen();
    }
}

juce::ResizableWindow* PluginEditor::findTopLevelWindow() const
{
    auto* top = getTopLevelComponent();

    if (top == this)
        return nullptr;

    return dynamic_cast<juce::ResizableWindow*> (top);
}

void PluginEditor::parentHierarchyChanged()
{
    juce::Component* window = findTopLevelWindow();

    if (window == watchedWindow.getComponent())
        return;

    if (watchedWindow != nullptr)
        watchedWindow->removeComponentListener (&fillMoveWatch);

    watchedWindow = window;

    if (window != nullptr)
        window->addComponentListener (&fillMoveWatch);
}

bool PluginEditor::isFilling() const
{
    auto* window = findTopLevelWindow();

    if (getParentComponent() == nullptr || window == nullptr)
        return filled;

    if (isInFullScreenMode (*window))
        return true;

    const auto bounds = window->getScreenBounds();
    const auto* display = displayAt (bounds.getPosition());
    return display != nullptr && bounds == display->userArea;
}

juce::Rectangle<int> PluginEditor::fillBounds (const juce::Component& window, juce::Rectangle<int> userArea) const
{
    const auto chromeWidth = window.getWidth() - getWidth();
    const auto chromeHeight = window.getHeight() - getHeight();
    const auto fit = std::min ((float) (userArea.getHeight() - chromeHeight) / (float) designHeight,
                               (float) (userArea.getWidth() - chromeWidth) / (float) designWidth) * fillShareOfUserArea;
    const auto scale = uiScale > fit ? uiScale : std::min (maximumRestoredScale, fit);
    const auto width = chromeWidth + roundHalfToEven ((float) designWidth * scale);
    const auto height = chromeHeight + roundHalfToEven ((float) designHeight * scale);

    return { userArea.getX() + userArea.getWidth() / 2 - width / 2, userArea.getY() + userArea.getHeight() / 2 - height / 2,
             width, height };
}

void PluginEditor::toggleFillScreen()
{
    if (auto* window = findTopLevelWindow())
    {
        const juce::ScopedValueSetter<bool> guard (resizing, true);

        if (! isInFullScreenMode (*window) && ! isFilling())
        {
            const auto* display = displayAt (window->getScreenPosition());
            filled = display != nullptr;

            if (display != nullptr)
                window->setBounds (display->userArea);
        }
        else
        {
            filled = false;     // first, so that the size it comes back to is kept for the next opening

            if (isInFullScreenMode (*window))
                window->setFullScreen (false);

            if (const auto* display = displayAt (window->getScreenPosition()))
                window->setBounds (fillBounds (*window, display->userArea));
        }

        return;
    }

    // Inside a host's window: the editor alone grows, the host's frame follows it as the host allows
    if (filled)
    {
        filled = false;
        setSize (roundHalfToEven ((float) designWidth * uiScale), roundHalfToEven ((float) designHeight * uiScale));
        return;
    }

    const auto* display = displayAt (getScreenPosition());

    if (display == nullptr)
        return;

    // Never below the editor's least size, the design size zoomed by the UI scale: a display too small for the
    // margin gives that size, neither a smaller one nor one that the zoom does not need
    filled = true;
    setSize (std::max (display->userArea.getWidth() - plainFillMarginWidthPx, constrainer.getMinimumWidth()),
             std::max (display->userArea.getHeight() - plainFillMarginHeightPx, constrainer.getMinimumHeight()));
}

void PluginEditor::onTopLevelMoved()
{
    auto* window = findTopLevelWindow();

    if (resizing || window == nullptr || ! filled)
        return;

    const auto* display = displayAt (window->getScreenPosition());
    filled = false;

    // Dragged away from a full display: back to the normal size, under the pointer where it held the title bar
    if (display != nullptr && window->getWidth() == display->userArea.getWidth()
        && window->getHeight() == display->userArea.getHeight())
    {
        const juce::ScopedValueSetter<bool> guard (resizing, true);
        const auto r = fillBounds (*window, display->userArea);
        const auto mouseX = juce::roundToInt (juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().x);
        const auto ratio = (float) (mouseX - window->getX()) / (float) std::max (1, window->getWidth());
        const auto x = mouseX - juce::roundToInt ((float) r.getWidth() * ratio);
        window->setBounds (x, window->getY(), r.getWidth(), r.getHeight());
    }
}
