#pragma once

#include "WidgetComponent.h"

namespace gd_touchfield
{

/** A progress ring: a background ellipse and an arc from the top, clockwise, over `value` / `max` of the turn. */
class Progress : public WidgetComponent
{
public:
    static constexpr float defaultThickness = 0.005f;   // map units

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

/** A colour property of the map: ARGB hexadecimal text, or the fallback when absent. */
juce::Colour widgetColourOf (const juce::ValueTree& node, const juce::Identifier& property, juce::Colour fallback);

} // namespace gd_touchfield
