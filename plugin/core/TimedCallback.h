#pragma once

#include <juce_events/juce_events.h>

#include <functional>

/** A message-thread timer that calls a function: for owners with several periodic jobs of their own. */
class TimedCallback final : private juce::Timer
{
public:
    explicit TimedCallback (std::function<void()> callbackToUse) : callback (std::move (callbackToUse)) {}
    ~TimedCallback() override { stopTimer(); }

    using juce::Timer::startTimer;
    using juce::Timer::stopTimer;
    using juce::Timer::isTimerRunning;

private:
    void timerCallback() override
    {
        if (callback != nullptr)
            callback();
    }

    std::function<void()> callback;
};
