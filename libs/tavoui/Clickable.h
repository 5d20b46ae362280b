#pragma once

#include "Frame.h"

namespace tavoui
{
    // A Frame that reports presses; a click fires on the press, not on the release
    class Clickable : public Frame
    {
    public:
        Clickable();
        ~Clickable() override;

        void mouseDown (const juce::MouseEvent& event) override;
        void mouseDoubleClick (const juce::MouseEvent& event) override;

        std::function<void()> onClick;
        std::function<void()> onDoubleClick;
        std::function<void()> onRightClick;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Clickable)
    };
}
