#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <vector>

namespace gd_networking
{

/** A timer that runs its callback exactly once: when it fires, or when it is
    destroyed before that. It lives in its owner's list of pending timers and
    takes itself out of that list when it fires.

    Message thread only.
*/
class OneShotTimer : private juce::Timer
{
public:
    using PendingList = std::vector<std::unique_ptr<OneShotTimer>>;

    /** Makes a timer, starts it and puts it into the list, which owns it. */
    static OneShotTimer& create (PendingList& pending, int periodMs, std::function<void()> callback);

    OneShotTimer (PendingList& pending, int periodMs, std::function<void()> callback);
    ~OneShotTimer() override;

    /** Destroys every timer of the list; each one runs its callback as it goes. */
    static void flush (PendingList& pending);

private:
    void timerCallback() override;

    PendingList* pending;
    std::function<void()> callback;

    JUCE_DECLARE_NON_COPYABLE (OneShotTimer)
};

} // namespace gd_networking
