#pragma once

#include <juce_events/juce_events.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace gd_networking
{

/** How work reaches the message thread.

    A class that takes posted work derives from this and posts with callbackTimer.enqueue from
    any thread; the callbacks run on the message thread, one at a time, in the order they were
    posted, at most one period after they were posted (unhurried ones when their owner lets them).
    The timer runs only while callbacks wait. Owners call callbackTimer.cancelAll first in their destructors, before anything a
    callback uses is torn down: callbacks hold their owner by plain pointer.
*/
class TimerCallbackCaller
{
public:
    class Timer : public juce::Timer
    {
    public:
        // About 30 passes a second: late enough to batch, soon enough for the UI.
        static constexpr int periodMs = 33;

        Timer();
        ~Timer() override;

        /** Appends a callback, and starts the passes if they had stopped; any thread. It runs in the
            next pass unless cancelAll comes first. */
        void enqueue (std::function<void()> callback);

        /** As enqueue, but a callback of the pass under way posts it for the pass after: work that goes on in
            turns lets the message thread do other work between them. */
        void enqueueForNextPass (std::function<void()> callback);

        /** As enqueue, but starts no pass: the callback runs with the next pass that another post starts, or
            when the owner calls runWaiting. For work that may wait for the owner's own beat, so that it costs
            no wake of the framework's timer thread and the message thread of its own. Any thread. */
        void enqueueUnhurried (std::function<void()> callback);

        /** Runs what waits now, as a pass would; nothing while a pass is under way or after cancelAll.
            Message thread. */
        void runWaiting();

        /** Stops the passes for good and destroys every queued callback without calling it.
            Callbacks enqueued afterwards never run either. Any thread. */
        void cancelAll();

        void timerCallback() override;

    private:
        void post (std::function<void()> callback, bool joinsThePassUnderWay, bool startsPasses);

        struct Posted
        {
            std::function<void()> callback;
            juce::uint64 number = 0;  // counts the posts
        };

        std::mutex lock;  // guards everything below; never held while a callback runs
        std::deque<Posted> queue;
        bool cancelled = false;
        bool running = false;  // the passes run: started by enqueue, stopped by the pass that finds nothing
        juce::uint64 numPosted = 0;

        // The pass under way runs the callbacks up to this post: those queued when it began and those its own
        // callbacks post. What other threads post meanwhile waits for the next pass.
        bool inPass = false;
        std::thread::id passThread;
        juce::uint64 lastOfPass = 0;

        JUCE_DECLARE_NON_COPYABLE (Timer)
    };

    TimerCallbackCaller() = default;

    Timer callbackTimer;
};

} // namespace gd_networking
