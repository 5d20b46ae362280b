#pragma once

#include "Frame.h"
#include "Scroller.h"

#include <functional>
#include <memory>

namespace tavoui
{
    // The editor's single in-window dialog: a backdrop over the whole editor and, centred on it, a title, a body, an
    // optional one-line field, optional extra content and one or two buttons. Message thread only.
    class Modal : public Frame
    {
    public:
        struct Request
        {
            juce::String title;
            juce::String body;
            juce::String confirmText { "OK" };
            juce::String cancelText { "CANCEL" };   // empty hides the cancel button
            bool showTextField = false;
            juce::String text;
            juce::String placeholder;
            bool danger = false;
            std::shared_ptr<juce::Component> extraContent;
            std::function<void (const juce::String&)> onTextChange;
        };

        using ResultCallback = std::function<void (bool confirmed, juce::String text)>;

        Modal();
        ~Modal() override;

        void mouseDown (const juce::MouseEvent& event) override;
        bool keyPressed (const juce::KeyPress& key) override;
        void parentSizeChanged() override;

        // Shows a dialog; an open one is cancelled first and hears false
        void open (Request request, ResultCallback onResult);

        // Closes the open dialog and reports to its callback; nothing when hidden
        void finish (bool confirmed);

        bool isOpen() const noexcept { return isVisible(); }

        // The first Modal of the tree, depth first, the root before its children
        static Modal* find (juce::Component& root);

        // A message with one button; without a Modal in reach, the framework's asynchronous message box
        static void alert (juce::Component& from, const juce::String& title, const juce::String& message);

        // A destructive question; onConfirm runs only when the user confirms. Without a Modal in reach, the
        // framework's asynchronous OK/Cancel box asks instead.
        static void confirm (juce::Component& from, const juce::String& title, const juce::String& body,
                             const juce::String& confirmText, std::function<void()> onConfirm);

        std::function<void()> onOpenChange;

        // Parts the editor's tests and callers look at
        const Frame& getCard() const noexcept                { return card; }
        juce::TextEditor& getTextField() noexcept            { return textField; }
        juce::TextButton& getConfirmButton() noexcept        { return confirmButton; }
        juce::TextButton& getCancelButton() noexcept         { return cancelButton; }
        const Scroller& getBodyScroller() const noexcept     { return bodyScroller; }
        const juce::String& getTitle() const noexcept        { return request.title; }

        // The body area's height when the body fits in it; a longer body makes the area grow
        static constexpr int bodyHeightPx = 40;
        static constexpr int cardWidthPx = 400;

    private:
        juce::AttributedString bodyText() const;
        int bodyTextHeight (int width) const;
        int bodyLimit() const;

        Request request;
        ResultCallback onResult;

        Frame card, titleArea, bodyArea;
        Scroller bodyScroller;
        Frame bodyContent;
        juce::TextEditor textField;
        Frame extraArea, buttonRow;
        juce::TextButton cancelButton, confirmButton;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Modal)
    };
}
