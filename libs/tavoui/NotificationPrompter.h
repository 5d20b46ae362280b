#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tavoui
{
    // The blue banner that announces an available update: it slides in from above the editor's main layer, and a
    // click on it takes the user to the settings room. Message thread only.
    class NotificationPrompter : public juce::Component
    {
    public:
        // Adds itself, hidden, to the owner above the owner's top edge
        explicit NotificationPrompter (juce::Component& owner);
        ~NotificationPrompter() override;

        void paint (juce::Graphics& g) override;
        void resized() override;
        void mouseUp (const juce::MouseEvent& event) override;

        // Shows the message for the version and slides the banner down by its height into its slot
        void slideIn (const juce::String& version);

        // Slides the banner back up by its height and clears the shown flag
        void dismiss();

        bool isShown() const noexcept { return shown; }
        const juce::String& getMessage() const noexcept { return message; }

        std::function<void()> onClick = [] {};
        std::function<void()> onOpen = [] {};

        static constexpr int heightPx = 48;
        static constexpr int widthPx = 1216;
        static constexpr int slideInMs = 1000;
        static constexpr int slideOutMs = 500;

        class CloseButton : public juce::Component
        {
        public:
            explicit CloseButton (NotificationPrompter& prompter);

            void paint (juce::Graphics& g) override;
            void mouseEnter (const juce::MouseEvent& event) override;
            void mouseExit (const juce::MouseEvent& event) override;
            void mouseUp (const juce::MouseEvent& event) override;

        private:
            NotificationPrompter& prompter;
        };

        CloseButton& getCloseButton() noexcept { return closeButton; }

    private:
        juce::String message;
        bool shown = false;
        CloseButton closeButton;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NotificationPrompter)
    };
}
