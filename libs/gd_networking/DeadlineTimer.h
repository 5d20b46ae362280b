#pragma once

#include <juce_events/juce_events.h>

#include <cmath>

namespace gd_networking
{

/** A timer for one deadline: it calls deadlineReached once, no sooner than the period after startTimer, and
    stops. The framework's timer thread counts a new timer's first period from its own last wake, which may lie
    up to 100 ms before the start, so a plain timer used this way can come that much early, or at once when its
    period is short; this one waits out what is left of its time.

    Message thread only.
*/
class DeadlineTimer : private juce::Timer
{
public:
    ~DeadlineTimer() override                   { juce::Timer::stopTimer(); }

    /** Starts the wait afresh, dropping one under way. */
    void startTimer (int periodMs)
    {
        dueMs = juce::Time::getMillisecondCounterHiRes() + periodMs;
        juce::Timer::startTimer (juce::jmax (1, periodMs));
    }

    void stopTimer()                            { juce::Timer::stopTimer(); }
    bool isTimerRunning() const noexcept        { return juce::Timer::isTimerRunning(); }

protected:
    virtual void deadlineReached() = 0;

private:
    void timerCallback() override
    {
        const auto remainingMs = dueMs - juce::Time::getMillisecondCounterHiRes();

        if (remainingMs > 0.0)
        {
            juce::Timer::startTimer (juce::jmax (1, (int) std::ceil (remainingMs)));
            return;
        }

        juce::Timer::stopTimer();
        deadlineReached();
    }

    double dueMs = 0.0;
};

} // namespace gd_networking
