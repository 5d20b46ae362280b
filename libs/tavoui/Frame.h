#pragma once

#include "Layout.h"

#include <functional>

namespace tavoui
{
    // A container that paints through a callback and lays out its placed children when resized
    class Frame : public juce::Component,
                  public Measurable
    {
    public:
        Frame() = default;
        ~Frame() override;

        void paint (juce::Graphics& g) override;
        void resized() override;
        juce::Point<int> measure (SizeHint hint) override;

        std::function<void (juce::Graphics&, juce::Rectangle<int>)> onPaint;
        std::function<juce::Point<int> (SizeHint)> onMeasure;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Frame)
    };
}
