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
    /** The pending timers of one owner, and the clock their periods are
        measured by: the system's high-resolution millisecond counter, or
        one that a test sets and moves itself. */
    class PendingList
    {
    public:
        using Clock = std::function<double()>;

        PendingList() = default;
        ~PendingList()                                      { flush(); }

        size_t size() const noexcept                        { return timers.size(); }
        bool empty() const noexcept                         { return timers.empty(); }

        /** Destroys every timer; each one runs its callback as it goes. */
        void flush();

        /** Fires, in the order they were made, the timers whose time has come
            by the clock. They fire by themselves as well; a test that moves
            its own clock calls this to have them noticed at once. */
        void fireDue();

        void setClock (Clock newClock)                      { clock = std::move (newClock); }
        double now() const                                  { return clock ? clock() : juce::Time::getMillisecondCounterHiRes(); }

    private:
        friend class OneShotTimer;
        std::vector<std::unique_ptr<OneShotTimer>> timers;
        Clock clock;

        JUCE_DECLARE_NON_COPYABLE (PendingList)
    };

    /** Makes a timer, starts it and puts it into the list, which owns it. */
    static OneShotTimer& create (PendingList& pending, int periodMs, std::function<void()> callback);

    OneShotTimer (PendingList& pending, int periodMs, std::function<void()> callback);
    ~OneShotTimer() override;

    /** Destroys every timer of the list; each one runs its callback as it goes. */
    static void flush (PendingList& pending)                { pending.flush(); }

private:
    void timerCallback() override;
    void fire();

    PendingList* pending;
    double dueMs;
    std::function<void()> callback;

    JUCE_DECLARE_NON_COPYABLE (OneShotTimer)
};

} // namespace gd_networking
