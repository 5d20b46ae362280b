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
    post (std::move (callback), true, true);
}

void TimerCallbackCaller::Timer::enqueueForNextPass (std::function<void()> callback)
{
    post (std::move (callback), false, true);
}

void TimerCallbackCaller::Timer::enqueueUnhurried (std::function<void()> callback)
{
    post (std::move (callback), true, false);
}

void TimerCallbackCaller::Timer::runWaiting()
{
    {
        std::lock_guard<std::mutex> guard (lock);

        if (cancelled || inPass || queue.empty())
            return;
    }

    timerCallback();
}

void TimerCallbackCaller::Timer::post (std::function<void()> callback, bool joinsThePassUnderWay, bool startsPasses)
{
    std::lock_guard<std::mutex> guard (lock);
    queue.push_back ({ std::move (callback), ++numPosted });

    if (joinsThePassUnderWay && inPass && std::this_thread::get_id() == passThread)
        lastOfPass = numPosted;

    // The framework's timer takes its own lock, never held while it calls us back
    if (startsPasses && ! running && ! cancelled)
    {
        running = true;
        startTimer (periodMs);
    }
}

void TimerCallbackCaller::Timer::cancelAll()
{
    std::deque<Posted> dropped;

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
    // Other threads' posts that come while a pass runs wait for the next one: taken as fast as they came, they kept one
    // pass going for as long as the posting lasted, and the message thread did nothing else meanwhile.
    {
        std::lock_guard<std::mutex> guard (lock);
        inPass = true;
        passThread = std::this_thread::get_id();
        lastOfPass = numPosted;
    }

    for (;;)
    {
        std::function<void()> next;

        {
            std::lock_guard<std::mutex> guard (lock);

            if (cancelled || queue.empty() || queue.front().number > lastOfPass)
            {
                inPass = false;

                if (cancelled || queue.empty())
                {
                    running = false;
                    stopTimer();
                }

                return;
            }

            next = std::move (queue.front().callback);
            queue.pop_front();
        }

        if (next)
            next();
    }
}

} // namespace gd_networking
