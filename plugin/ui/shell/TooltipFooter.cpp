/*
 * Shows one line of text chosen by priority: the notice, then the flash, then the text last
 * collected. A 200 ms timer clears expired texts and polls for the tooltip under the pointer, with
 * textProvider as the fallback. Notice and flash have their own texts and end times, so neither
 * cancels the other.
 */
#include "TooltipFooter.h"

#include <tavoui/Fonts.h>
#include <tavoui/Theme.h>

namespace
{
    constexpr int footerFontSize = 3;
}

TooltipFooter::TooltipFooter()
{
    setInterceptsMouseClicks (false, false);
    startTimer (tickIntervalMs);
}

TooltipFooter::~TooltipFooter()
{
    stopTimer();
}

void TooltipFooter::showNotice (const juce::String& text)
{
    notice = text;
    // A new call replaces the text and starts the full time again. The unsigned sum may wrap,
    // which hasExpired() allows for.
    noticeEndMs = clock() + (juce::uint32) noticeDurationMs;
    repaint();
}

void TooltipFooter::flash (const juce::String& text)
{
    flashText = text;
    flashEndMs = clock() + (juce::uint32) flashDurationMs;
    repaint();
}

// With the end at 100, just past the wrap, and the clock 50 ms before it, the difference is -150:
// not expired.
bool TooltipFooter::hasExpired (juce::uint32 end) const
{
    // The counter wraps after 49 days: the signed difference stays right across the wrap
    return (juce::int32) (clock() - end) > 0;
}

juce::String TooltipFooter::findTooltipUnderPointer() const
{
    // Climbs outwards from the innermost component, so a child without a tip takes its parent's.
    for (auto* c = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse(); c != nullptr; c = c->getParentComponent())
        if (auto* client = dynamic_cast<juce::TooltipClient*> (c))
        {
            auto tip = client->getTooltip();

            if (tip.isNotEmpty())
                return tip;
        }

    return {};
}

void TooltipFooter::timerCallback()
{
    if (notice.isNotEmpty() && hasExpired (noticeEndMs))
    {
        notice.clear();
        repaint();
    }

    if (flashText.isNotEmpty() && hasExpired (flashEndMs))
    {
        flashText.clear();
        repaint();
    }

    // Collected even while a notice or flash covers it, so the line is current when they end.
    auto text = findTooltipUnderPointer();
    auto provided = false;
    auto warned = false;

    if (text.isEmpty() && textProvider != nullptr)
    {
        text = textProvider();
        provided = true;
        warned = warningTest != nullptr && warningTest();
    }

    if (text != shownText || provided != fromProvider || warned != warning)
    {
        shownText = text;
        fromProvider = provided;
        warning = warned;
        repaint();
    }
}

juce::String TooltipFooter::getPaintedText() const
{
    if (notice.isNotEmpty())
        return notice;

    if (flashText.isNotEmpty())
        return flashText;

    return shownText;
}

juce::Colour TooltipFooter::getTextColour() const
{
    const auto& palette = tavoui::palette;

    // The warning is asked at paint time: the owner repaints when its budget runs over, between two ticks
    if (notice.isNotEmpty() || (fromProvider && warningTest != nullptr && warningTest()))
        return palette[10];

    return palette[6];
}

void TooltipFooter::paint (juce::Graphics& g)
{
    g.fillAll (tavoui::palette[0]);

    const auto width = juce::jmax (0, getWidth() - 2 * textInsetPx);

    // At 48 px or less the insets leave no room for text.
    if (width == 0)
        return;

    g.setColour (getTextColour());
    g.setFont (tavoui::font (footerFontSize, false));
    g.drawText (getPaintedText(), textInsetPx, 0, width, getHeight(), juce::Justification::centredLeft, true);
}
