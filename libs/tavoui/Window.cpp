/*
 * Sizes a panel around its visible children, centres it in its parent and paints its frame, title
 * and content. Joining a parent triggers layoutContent and then fitAndCentre, which reads the
 * bounds the layout has just set; fitAndCentre can also be called alone when only the parent's
 * size has changed.
 */
#include "Window.h"

#include "Fonts.h"
#include "WindowColours.h"

namespace tavoui
{
    namespace window_detail
    {
        constexpr float titleTextHeight = 22.0f;
    }

    using namespace window_detail;

    Window::Window (const juce::String& titleText)
        : title (titleText)
    {
        setLookAndFeel (&lookAndFeel);
        setAlwaysOnTop (true);
        setWantsKeyboardFocus (true);
    }

    Window::~Window()
    {
        // The member lookAndFeel is destroyed before the Component base, so the component must let
        // go of it first.
        setLookAndFeel (nullptr);
    }

    void Window::parentHierarchyChanged()
    {
        layoutContent();
        fitAndCentre();
    }

    void Window::fitAndCentre()
    {
        int right = unit, bottom = unit;
        for (auto* child : getChildren())
        {
            if (! child->isVisible())
                continue;

            right = std::max (right, child->getRight());
            bottom = std::max (bottom, child->getBottom());
        }

        if (auto* parent = getParentComponent())
        {
            const int w = right + sideMargin, h = bottom + bottomMargin;
            // Children reaching to 300 by 200 give a window of 332 by 216, placed at 234, 192 in a
            // parent of 800 by 600.
            setBounds (parent->getWidth() / 2 - w / 2, parent->getHeight() / 2 - h / 2, w, h);
        }
    }

    void Window::paint (juce::Graphics& g)
    {
        const int w = getWidth(), h = getHeight();

        juce::Path outline;
        outline.addRoundedRectangle (getLocalBounds().toFloat(), (float) unit);
        // The clip stays on for paintContent, so subclass drawing cannot spill over the rounded
        // corners.
        g.reduceClipRegion (outline);

        g.fillAll (juce::Colour (WindowColours::border));
        g.setColour (juce::Colour (WindowColours::background));
        // One pixel in from each edge leaves the border visible, and the radius shrinks with it
        // from 16 to 15.
        g.fillRoundedRectangle (1.0f, 1.0f, (float) std::max (w - 2, 0), (float) std::max (h - 2, 0), 15.0f);

        const int t = std::min (h, titleBarHeight);
        g.setColour (juce::Colour (WindowColours::border));
        g.fillRect (sideMargin, t - 1, std::max (w - 2 * sideMargin, 0), 1);

        g.setColour (juce::Colour (WindowColours::text));
        g.setFont (juce::Font (embeddedTypeface()).withHeight (titleTextHeight));
        g.drawText (title, juce::Rectangle<int> (sideMargin, 0, std::max (w - 2 * sideMargin, 0), std::max (t - 1, 0)),
                    juce::Justification::centredLeft, true);

        paintContent (g);
    }

    void Window::paintOverChildren (juce::Graphics&) {}

    void Window::resized() {}
}
