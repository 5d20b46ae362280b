/*
 * A fixed tooltip area: the nested window is a child of the display, and its own look and feel
 * stretches each tip over the whole display and paints it in the theme's colours. showTip puts a
 * text up and starts the timer whose callback hides it again.
 */
#include "TooltipDisplay.h"

#include "Fonts.h"

namespace tavoui
{
    namespace tooltip_display_detail
    {
        constexpr float tipTextHeight = 20.0f;
        constexpr int tipTextInsetPx = 10;
    }

    using namespace tooltip_display_detail;

    TipColours tipColours (look::Theme theme)
    {
        if (theme == look::dark)
            return { juce::Colour (0xFF262629), juce::Colour (0xFFFFFFFF) };
        if (theme == look::light)
            return { juce::Colour (0xFFD9D9D6), juce::Colour (0xFF000000) };
        // The enum has an int beneath it, so a value other than 0 and 1 can arrive; it gets this
        // third pair.
        return { juce::Colour (0xFFE6E6EE), juce::Colour (0xFF000000) };
    }

    TooltipDisplay::TooltipDisplay (std::function<look::Theme()> source)
        : themeSource (std::move (source)), window (*this)
    {
        // Neither the display nor its child window takes the mouse, so clicks reach what lies
        // beneath.
        setInterceptsMouseClicks (false, false);
    }

    TooltipDisplay::~TooltipDisplay() = default;

    void TooltipDisplay::showTip (const juce::String& text)
    {
        window.displayTip (getScreenPosition(), text);
        // Starting a running timer restarts it: calls at 0 and 600 ms hide the tip at 1600 ms.
        startTimer (tipDurationMs);
    }

    bool TooltipDisplay::isShowingTip() const
    {
        return window.isVisible();
    }

    void TooltipDisplay::timerCallback()
    {
        window.hideTip();
        stopTimer();
    }

    TooltipDisplay::Window::Window (TooltipDisplay& display)
        : juce::TooltipWindow (&display), lookAndFeel (display)
    {
        setLookAndFeel (&lookAndFeel);
    }

    TooltipDisplay::Window::~Window()
    {
        // The look and feel is a member and dies before the base component, which must not keep
        // pointing at it.
        setLookAndFeel (nullptr);
    }

    juce::Rectangle<int> TooltipDisplay::Window::WindowLookAndFeel::getTooltipBounds (const juce::String&, juce::Point<int>,
                                                                                      juce::Rectangle<int> parentArea)
    {
        // Every tip fills the display's whole area
        return parentArea;
    }

    void TooltipDisplay::Window::WindowLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
    {
        // The theme is asked for at each paint; without a source the dark colours serve.
        const auto colours = tipColours (display.themeSource ? display.themeSource() : look::dark);
        g.fillAll (colours.background);
        g.setColour (colours.text);
        g.setFont (juce::Font (embeddedTypeface()).withHeight (tipTextHeight));
        // This is the baseline that centres the text: height 40, ascent 15 and descent 5 give 25,
        // so the glyphs span 10 to 30.
        g.drawSingleLineText (text, tipTextInsetPx, (height + (int) g.getCurrentFont().getAscent()
                                                              - (int) g.getCurrentFont().getDescent()) / 2);
        juce::ignoreUnused (width);
    }
}
