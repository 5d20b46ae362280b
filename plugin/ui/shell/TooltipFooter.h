#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The line at the bottom of the editor: the tooltip of whatever is under the mouse pointer, or in its place a
    notice (6 s) or a short status text (1.2 s); with no tooltip under the pointer, the owner's fallback text.
    It takes no mouse clicks, for itself or its children. Message thread only.
*/
class TooltipFooter final : public juce::Component,
                            private juce::Timer
{
public:
    TooltipFooter();
    ~TooltipFooter() override;

    /** The text shown when nothing under the pointer has a tooltip; set by the owner */
    std::function<juce::String()> textProvider;
    /** True turns the fallback text red; asked again at every paint */
    std::function<bool()> warningTest;
    /** The millisecond counter the two texts expire by; the framework's own unless a test winds its own */
    std::function<juce::uint32()> clock { [] { return juce::Time::getMillisecondCounter(); } };

    /** Shows the text in red in place of everything else for noticeDurationMs */
    void showNotice (const juce::String& text);
    /** Shows the text in place of the tooltip for flashDurationMs */
    void flash (const juce::String& text);

    /** What a paint would draw now, and in which colour */
    juce::String getPaintedText() const;
    juce::Colour getTextColour() const;

    /** Whether the text last collected was the fallback rather than a tooltip */
    bool isFromProvider() const noexcept    { return fromProvider; }

    void paint (juce::Graphics&) override;

    static constexpr int noticeDurationMs = 6000;
    static constexpr int flashDurationMs = 1200;
    static constexpr int tickIntervalMs = 200;
    static constexpr int textInsetPx = 24;

private:
    void timerCallback() override;
    juce::String findTooltipUnderPointer() const;
    bool hasExpired (juce::uint32 end) const;

    juce::String shownText;
    bool fromProvider = false;
    bool warning = false;
    juce::String notice;
    juce::String flashText;
    juce::uint32 noticeEndMs = 0;
    juce::uint32 flashEndMs = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TooltipFooter)
};
