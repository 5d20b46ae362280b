#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace tavoui
{
    // The look of every call-out: a dark rounded panel with a soft shadow and no arrow
    class PopupCallOutLook : public juce::LookAndFeel_V4
    {
    public:
        void drawCallOutBoxBackground (juce::CallOutBox& box, juce::Graphics& g, const juce::Path& outline,
                                       juce::Image& cachedImage) override;
        float getCallOutBoxCornerSize (const juce::CallOutBox& box) override;
    };

    // Owns an open call-out and its content; the modal component manager owns this and deletes it when the box
    // leaves its modal state. Watches whether our process is in front.
    class PopupCallback : public juce::ModalComponentManager::Callback,
                          private juce::Timer
    {
    public:
        PopupCallback (std::unique_ptr<juce::Component> content, juce::Rectangle<int> area);

        void modalStateFinished (int returnValue) override;

        juce::CallOutBox& getBox() noexcept { return box; }

    private:
        void timerCallback() override;

        std::unique_ptr<juce::Component> content;
        juce::CallOutBox box;
        bool appWasActive = false;
    };

    // Opens the content as a call-out beside the target area (screen coordinates); the content is owned by the
    // call-out until it closes. A null look-and-feel leaves the content's own.
    juce::CallOutBox& showCallOut (std::unique_ptr<juce::Component> content, juce::Rectangle<int> targetArea,
                                   juce::LookAndFeel* lookAndFeel);

    // The same beside a component, in the component's look-and-feel
    juce::CallOutBox& showCallOutFor (std::unique_ptr<juce::Component> content, juce::Component& target);

    // Says whether our process is in front; an empty function restores the system's answer. Message thread only.
    void setProcessInFrontCheck (std::function<bool()> check);

    void paintSoftShadow (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize);
    void fillPanel (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize);

    // Gesture families that the slot chooser offers: TOUCH, SLIDE, SHAKE
    const std::vector<std::vector<int>>& slotFamilies();

    // The family holding the gesture, starting at it in cyclic order; the gesture alone when no family holds it
    std::vector<int> slotFamilyFrom (int gesture);
}
