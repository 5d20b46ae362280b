#include "WindowManager.h"

#include "WindowColours.h"

namespace tavoui
{
    namespace window_manager_detail
    {
        constexpr juce::uint8 blockerAlpha = 0xD1;
    }

    using namespace window_manager_detail;

    void WindowManager::ModalBlocker::paint (juce::Graphics& g)
    {
        g.fillAll (juce::Colour (WindowColours::shade).withAlpha (blockerAlpha));
    }

    WindowManager::WindowManager (juce::Component& hostComponent)
: host (hostComponent)
    {
        host.addComponentListener (this);

        // A click on the blocker leaves the focus where it is, inside the window
        blocker.setMouseClickGrabsKeyboardFocus (false);
    }

    WindowManager::~WindowManager()
    {
        // An open window goes without the callbacks
        stopListeningForKeys();
        host.removeComponentListener (this);
        window.reset();
        if (blocker.getParentComponent() != nullptr)
            host.removeChildComponent (&blocker);
    }

    void WindowManager::show (std::unique_ptr<Window> newWindow)
    {
        window = std::move (newWindow);
        window->manager = this;

        if (window->wantsModalBlocker())
        {
            blocker.setVisible (true);
            host.addChildComponent (blocker);
            blocker.toFront (false);
            blocker.setBounds (host.getLocalBounds());
        }
        else if (blocker.getParentComponent() != nullptr)
        {
            host.removeChildComponent (&blocker);
        }

        window->setVisible (true);
        host.addChildComponent (*window);
        window->toFront (false);

        stopListeningForKeys();
        keySource = host.getTopLevelComponent();
        keySource->addKeyListener (this);

        // The window takes the focus (unless its content already has it): focus handed to the host could land on
        // a control of the editor behind the blocker, which would then take Return and Space
        if (host.isShowing() && ! window->hasKeyboardFocus (true))
            window->grabKeyboardFocus();

        isOpen = true;
        onWindowOpened();
    }

    void WindowManager::stopListeningForKeys()
    {
        if (keySource != nullptr)
            keySource->removeKeyListener (this);
        keySource = nullptr;
    }

    void WindowManager::closeWindow()
    {
        stopListeningForKeys();

        if (blocker.getParentComponent() != nullptr)
            host.removeChildComponent (&blocker);

        window.reset();

        // Cleared first, so that the callback sees the manager closed
        isOpen = false;
        onWindowClosed();
    }

    bool WindowManager::keyPressed (const juce::KeyPress& key, juce::Component* origin)
    {
        if (window == nullptr)
            return false;

        if (window->onKey (key, origin))
            return true;

        const auto mods = key.getModifiers();
        if (key.getKeyCode() == juce::KeyPress::escapeKey && ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown()))
        {
            closeWindow();
            return true;
        }

        return false;
    }

    void WindowManager::componentMovedOrResized (juce::Component& component, bool, bool wasResized)
    {
        // A resized editor is covered again, so that no click reaches it behind the window
        if (&component != &host || ! wasResized)
            return;

        if (blocker.getParentComponent() != nullptr)
            blocker.setBounds (host.getLocalBounds());

        if (window != nullptr)
            window->fitAndCentre();
    }
}
