#include <gd_networking/OneShotTimer.h>

#include <algorithm>
#include <cmath>

namespace gd_networking
{

OneShotTimer& OneShotTimer::create (PendingList& list, int periodMs, std::function<void()> cb)
{
    list.timers.push_back (std::make_unique<OneShotTimer> (list, periodMs, std::move (cb)));
    return *list.timers.back();
}

OneShotTimer::OneShotTimer (PendingList& list, int periodMs, std::function<void()> cb)
    : pending (&list), dueMs (list.now() + periodMs), callback (std::move (cb))
{
    startTimer (std::max (1, periodMs));
}

OneShotTimer::~OneShotTimer()
{
    stopTimer();

    if (auto cb = std::exchange (callback, nullptr))
        cb();
}

void OneShotTimer::timerCallback()
{
    // The system's timers may come a little early; a test's clock may not have moved at all
    const auto remainingMs = dueMs - pending->now();

    if (remainingMs > 0.0)
    {
        startTimer (std::max (1, (int) std::ceil (remainingMs)));
        return;
    }

    fire();
}

void OneShotTimer::fire()
{
    stopTimer();
    auto cb = std::exchange (callback, nullptr);

    // Erasing ourselves from the list destroys this object, so nothing of it
    // may be touched afterwards; the callback runs from the local copy.
    auto& list = pending->timers;
    const auto found = std::find_if (list.begin(), list.end(),
                                     [this] (const std::unique_ptr<OneShotTimer>& t) { return t.get() == this; });

    std::unique_ptr<OneShotTimer> self;

    if (found != list.end())
    {
        self = std::move (*found);
        list.erase (found);
    }

    self.reset();

    if (cb)
        cb();
}

void OneShotTimer::PendingList::flush()
{
    // Callbacks may start new requests, which append to the list while it is
    // being emptied; taking the list out first keeps the iteration safe.
    auto taken = std::move (timers);
    timers.clear();
    taken.clear();
}

void OneShotTimer::PendingList::fireDue()
{
    // A firing callback may add timers or end others: look for the next due one afresh each time
    for (;;)
    {
        const auto t = now();
        const auto found = std::find_if (timers.begin(), timers.end(),
                                         [t] (const std::unique_ptr<OneShotTimer>& timer) { return timer->dueMs <= t; });

        if (found == timers.end())
            return;

        (*found)->fire();
    }
}

} // namespace gd_networking
