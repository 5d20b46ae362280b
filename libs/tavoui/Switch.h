/*
 * Declares the switch; its fields are public, and writing them directly neither repaints nor
 * reports.
 */
#pragma once

#include "Measurable.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tavoui
{
    // An on/off toggle with an optional label to its right
    class Switch : public juce::Component,
                   public Measurable,
                   public juce::SettableTooltipClient
    {
    public:
        explicit Switch (juce::String label = {});
        ~Switch() override;

        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
        juce::Point<int> measure (SizeHint hint) override;

        // Never runs onChange
        void setOn (bool shouldBeOn);
        juce::Font labelFont() const;

        juce::String label;
        // Prefer setOn for changes from code, since it also repaints.
        bool on = false;
        // Selects the caps font and a label gap that is 2 px narrower.
        bool compact = false;
        // mouseUp calls this unchecked, so it must hold a callable.
        std::function<void (bool)> onChange = [] (bool) {};

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Switch)
    };
}
