/*
 * Runs kit-loading jobs one after another on a background thread. The queue, the busy flag and the
 * job counter are shared under one mutex, and a condition variable wakes the loader loop and the
 * waiting calls. If the thread cannot be started, a timer tries again; stop drops the waiting jobs
 * and lets the running one end.
 */
#include "KitLoader.h"

#include <algorithm>
#include <chrono>
#include <utility>

KitLoader::KitLoader (std::function<void()> onBuiltToUse)
    : juce::Thread ("tavo kit loader"),
      onBuilt (std::move (onBuiltToUse))
{
}

KitLoader::~KitLoader()
{
    stop();
}

void KitLoader::enqueue (const void* owner, Job job)
{
    bool refused = false;

    {
        const std::lock_guard<std::mutex> guard (lock);

        if (stopping)
            return;

        // An owner has at most one waiting job: a newer one takes over its place in the queue. A
        // job already running has left the queue and is not replaced.
        const auto waiting = std::find_if (queue.begin(), queue.end(), [owner] (const Entry& e) { return e.owner == owner; });

        if (waiting != queue.end())
            waiting->job = std::move (job);
        else
            queue.push_back ({ owner, std::move (job) });

        // Started with the first job: an instance that never loads a kit keeps no thread
        refused = ! startIfWaitingLocked();
    }

    changed.notify_all();

    // The job must not wait for the next kit change to find a thread
    if (refused)
        startRetry.startTimer (startRetryMs);
}

// The caller holds the lock. False means only that the thread could not be started; having nothing
// to start counts as true, which also ends the retries.
bool KitLoader::startIfWaitingLocked()
{
    if (stopping || queue.empty() || isThreadRunning())
        return true;

    if (startThread())
    {
        if (std::exchange (startRefused, false))
            juce::Logger::writeToLog ("KitLoader: thread started, the waiting kits load now");

        return true;
    }

    if (! std::exchange (startRefused, true))
        juce::Logger::writeToLog ("KitLoader: no thread for the kit loader -- the kits wait, trying again");

    return false;
}

void KitLoader::retryStart()
{
    bool started = false;

    {
        const std::lock_guard<std::mutex> guard (lock);
        started = startIfWaitingLocked();
    }

    if (started)
        startRetry.stopTimer();
}

bool KitLoader::waitUntilIdle (int timeoutMs)
{
    std::unique_lock<std::mutex> guard (lock);
    startIfWaitingLocked();
    return changed.wait_for (guard, std::chrono::milliseconds (juce::jmax (0, timeoutMs)),
                             [this] { return stopping || (queue.empty() && ! busy); });
}

bool KitLoader::waitForJobEnd (int timeoutMs)
{
    std::unique_lock<std::mutex> guard (lock);
    startIfWaitingLocked();
    // Read under the lock, so a job that ends from here on is noticed. An idle loader ends the
    // wait at once.
    const auto before = jobsEnded;
    return changed.wait_for (guard, std::chrono::milliseconds (juce::jmax (0, timeoutMs)),
                             [this, before] { return stopping || jobsEnded != before || (queue.empty() && ! busy); });
}

void KitLoader::stop()
{
    // Declared outside the locked scope, so the dropped jobs and their captures are destroyed
    // after the lock is released.
    std::deque<Entry> dropped;

    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
        dropped.swap (queue);
        signalThreadShouldExit();
    }

    changed.notify_all();
    startRetry.stopTimer();

    // A job gives up between two samples. A file read in progress is let finish rather than killed with the
    // thread, which could leave the decoded-sample cache's lock held for good.
    waitForThreadToExit (-1);
}

void KitLoader::run()
{
    const ShouldStop shouldStop = [this] { return threadShouldExit(); };

    for (;;)
    {
        Entry entry;

        {
            std::unique_lock<std::mutex> guard (lock);
            changed.wait (guard, [this] { return stopping || ! queue.empty(); });

            if (stopping)
                return;

            entry = std::move (queue.front());
            queue.pop_front();
            busy = true;
        }

        entry.job (shouldStop);
        // Frees what the job captured before busy falls, so an idle loader holds nothing of it.
        entry.job = nullptr;

        {
            const std::lock_guard<std::mutex> guard (lock);
            busy = false;
            ++jobsEnded;
        }

        changed.notify_all();

        // Runs on the loader thread after the waiters are woken, so a wait can return before this
        // call is made.
        if (onBuilt != nullptr && ! threadShouldExit())
            onBuilt();
    }
}
