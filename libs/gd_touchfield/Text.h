#pragma once

#include "WidgetComponent.h"

namespace gd_touchfield
{

/** One line of text, as high as the widget, left-aligned and cut with an ellipsis. */
class Text : public WidgetComponent
{
public:
    using WidgetComponent::WidgetComponent;

    void paint (juce::Graphics& g) override;

    void touchDown (int, float, juce::Point<float>, juce::Time) override {}
    void touchEntered (int, float, juce::Point<float>, std::optional<int>, juce::Time) override {}
    void touchMoved (int, float, juce::Point<float>, juce::Time) override {}
    void touchReleased (int, juce::Point<float>, juce::Time) override {}
    void incomingNoteOn() override {}
    void incomingNoteOff() override {}
    void incomingCcx (int) override {}
    void incomingCcy (int) override {}
};

} // namespace gd_touchfield
