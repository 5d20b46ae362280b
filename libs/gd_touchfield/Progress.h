#pragma once

#include "WidgetComponent.h"

namespace gd_touchfield
{

/** A progress ring: a background ellipse and an arc from the top, clockwise, over `value` / `max` of the turn. */
class Progress : public DisplayWidgetComponent
{
public:
    static constexpr float defaultThickness = 0.005f;   // map units

    using DisplayWidgetComponent::DisplayWidgetComponent;

    void paint (juce::Graphics& g) override;
};

/** A colour property of the map: ARGB hexadecimal text, or the fallback when absent. */
juce::Colour widgetColourOf (const juce::ValueTree& node, const juce::Identifier& property, juce::Colour fallback);

} // namespace gd_touchfield
