#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Shows or hides the gesture markers on the companion app: a toggle, on at start, struck through while off.
    Message thread only. */
class GesturePictoButton final : public juce::Button
{
public:
    GesturePictoButton();

    juce::String getTooltip() override;
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GesturePictoButton)
};
