#include <gd_networking/TimerCallbackCaller.h>

namespace gd_networking
{

TimerCallbackCaller::Timer::Timer()
{
    startTimer (periodMs);
}

TimerCallbackCaller::Timer::~Timer()
{
    cancelAll();
}

void TimerCallbackCaller::Timer::enqueue (std::function<void()> callback)
{
    std::lock_guard<std::mutex> guard (lock);
    queue.push_back (std::move (callback));
}

void TimerCallbackCaller::Timer::cancelAll()
{
    stopTimer();

    std::deque<std::function<void()>> dropped;

    {
        std::lock_guard<std::mutex> guard (lock);
        cancelled = true;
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
                return;

            next = std::move (queue.front());
            queue.pop_front();
        }

        if (next)
            next();
    }
}

} // namespace gd_networking
