#include <gd_networking/OneShotTimer.h>

#include <algorithm>

namespace gd_networking
{

OneShotTimer& OneShotTimer::create (PendingList& list, int periodMs, std::function<void()> cb)
{
    list.push_back (std::make_unique<OneShotTimer> (list, periodMs, std::move (cb)));
    return *list.back();
}

OneShotTimer::OneShotTimer (PendingList& list, int periodMs, std::function<void()> cb)
    : pending (&list), callback (std::move (cb))
{
    startTimer (periodMs);
}

OneShotTimer::~OneShotTimer()
{
    stopTimer();

    if (auto cb = std::exchange (callback, nullptr))
        cb();
}

void OneShotTimer::timerCallback()
{
    stopTimer();
    auto cb = std::exchange (callback, nullptr);

    // Erasing ourselves from the list destroys this object, so nothing of it
    // may be touched afterwards; the callback runs from the local copy.
    auto& list = *pending;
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

void OneShotTimer::flush (PendingList& list)
{
    // Callbacks may start new requests, which append to the list while it is
    // being emptied; taking the list out first keeps the iteration safe.
    auto taken = std::move (list);
    list.clear();
    taken.clear();
}

} // namespace gd_networking
