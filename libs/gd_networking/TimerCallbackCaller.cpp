#include <gd_networking/TimerCallbackCaller.h>

namespace gd_networking
{

TimerCallbackCaller::Timer::Timer() = default;

TimerCallbackCaller::Timer::~Timer()
{
    cancelAll();
}

void TimerCallbackCaller::Timer::enqueue (std::function<void()> callback)
{
    std::lock_guard<std::mutex> guard (lock);
    queue.push_back (std::move (callback));

    // The framework's timer takes its own lock, never held while it calls us back
    if (! running && ! cancelled)
    {
        running = true;
        startTimer (periodMs);
    }
}

void TimerCallbackCaller::Timer::cancelAll()
{
    std::deque<std::function<void()>> dropped;

    {
        std::lock_guard<std::mutex> guard (lock);
        cancelled = true;
        running = false;
        stopTimer();
        dropped.swap (queue);
    }

    // Destroyed outside the lock: a captured object's destructor may post again.
    dropped.clear();
}

void TimerCallbackCaller::Timer::timerCallback()
{
    for (;;)
    {
        std::function<void()> next;

        {
            std::lock_guard<std::mutex> guard (lock);

            if (cancelled || queue.empty())
            {
                running = false;
                stopTimer();
                return;
            }

            next = std::move (queue.front());
            queue.pop_front();
        }

        if (next)
            next();
    }
}

} // namespace gd_networking
