/*
 * Declares the tab strip, which keeps its own selection and tells its owner when a press changes
 * it.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace tavoui
{
    // A row of tabs (text, or icon and text) with one selected tab
    class TabStrip : public juce::Component,
                     public juce::TooltipClient
    {
    public:
        using IconPainter = std::function<void (juce::Graphics&, juce::Rectangle<float>)>;

        TabStrip() = default;
        ~TabStrip() override;

        void mouseMove (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
        juce::String getTooltip() override;

        void setTabs (juce::StringArray tabNames, std::vector<IconPainter> tabIcons = {});
        juce::Rectangle<int> tabBounds (int index) const;
        int tabAt (int x) const;
        bool isIconMode() const;

        // Called unchecked from mouseDown, so it must hold a callable.
        std::function<void (int)> onTabSelected = [] (int) {};
        // Affects text mode only: tabs follow their text widths instead of sharing the strip
        // equally.
        bool sizeToText = false;
        // Affects icon mode only: tabs share the strip equally, and each shows its name where
        // there is room.
        bool labelEveryTab = false;
        juce::StringArray names;
        std::vector<IconPainter> icons;
        // A direct write neither repaints nor runs onTabSelected.
        int selected = 0;
        int hovered = -1;

    private:
        int textWidth (int index) const;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TabStrip)
    };

    // The drop shadow under raised chips
    const juce::DropShadow& chipShadow();
}
