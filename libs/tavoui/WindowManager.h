#pragma once

#include "Window.h"

#include <memory>

namespace tavoui
{
    // Shows at most one in-editor window at a time over a blocker that swallows clicks to everything behind it,
    // closes it on Escape and tells the editor shell when a window opens or closes. The blocker and the window follow
    // the host when it is resized. Message thread only.
    class WindowManager : public juce::KeyListener,
                          public juce::ComponentListener
    {
    public:
        explicit WindowManager (juce::Component& host);
        ~WindowManager() override;

        // Creates a window of type T from the arguments and shows it in place of any open one
        template <typename T, typename... Args>
        T* openWindow (Args&&... args)
        {
            auto created = std::make_unique<T> (std::forward<Args> (args)...);
            auto* result = created.get();
            show (std::move (created));
            return result;
        }

        // Hides and destroys the open window; onWindowClosed runs with isOpen already cleared
        void closeWindow();

        bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
        void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;

        Window* getWindow() const noexcept { return window.get(); }
        const juce::Component& getBlocker() const noexcept { return blocker; }

        std::function<void()> onWindowOpened = [] {};
        std::function<void()> onWindowClosed = [] {};
        bool isOpen = false;

    private:
        struct ModalBlocker : juce::Component
        {
            void paint (juce::Graphics& g) override;
        };

        void show (std::unique_ptr<Window> newWindow);
        void stopListeningForKeys();

        juce::Component& host;
        ModalBlocker blocker;
        std::unique_ptr<Window> window;
        juce::Component::SafePointer<juce::Component> keySource;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WindowManager)
    };
}
