#pragma once

#include "TimeOfDayDial.h"

/** The caption under the top row while the time-of-day dial is open: the clock time, a status word and the
    kind of day. It takes no clicks and stays above its siblings. Message thread only.
*/
class TimeOfDayWords final : public juce::Component,
                             private juce::Timer
{
public:
    static constexpr int refreshIntervalMs = 66;
    static constexpr int heightPx = 45;

    explicit TimeOfDayWords (TimeOfDayDial& dial);

    /** Shows or hides the caption and, when a value changed or force is set, measures and places it again */
    void refresh (bool force);

    const TimeOfDayDial::Words& getWords() const noexcept   { return words; }

    /** The backdrop of the top row's buttons, in the parent's coordinates; set by the owner */
    juce::Rectangle<int> anchorArea;

    void paint (juce::Graphics& g) override;

private:
    void timerCallback() override    { refresh (false); }

    TimeOfDayDial& dial;
    TimeOfDayDial::Words words;
    int statusWidth = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimeOfDayWords)
};
