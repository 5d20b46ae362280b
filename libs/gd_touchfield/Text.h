#pragma once

#include "WidgetComponent.h"

namespace gd_touchfield
{

/** One line of text, as high as the widget, left-aligned and cut with an ellipsis. */
class Text : public DisplayWidgetComponent
{
public:
    using DisplayWidgetComponent::DisplayWidgetComponent;

    void paint (juce::Graphics& g) override;
};

} // namespace gd_touchfield
