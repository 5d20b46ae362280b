#pragma once

#include "TimedCallback.h"

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

/** The thread that builds kits ("tavo kit loader"): sample decoding and voice building, away from the message
    thread, one job at a time in the order asked.

    Each job belongs to an owner (an engine); a job asked for while an older one of the same owner still waits
    takes its place, so that rapid changes build only the newest kit. A job is handed a test that turns true
    once the loader stops, and ends early when it does. Jobs hand their results over themselves; `onBuilt` is
    called on the loader's thread after each job, to tell the owner's thread that something is ready.

    The thread starts with the first job. Where the system gives no thread, the jobs wait and the start is tried
    again with each job, each wait and on the message thread every `startRetryMs`, until a thread is had.
*/
class KitLoader : private juce::Thread
{
public:
    using ShouldStop = std::function<bool()>;
    using Job = std::function<void (const ShouldStop&)>;

    explicit KitLoader (std::function<void()> onBuilt);
    ~KitLoader() override;

    /** Any thread: queues the job, replacing a job of the same owner that has not started yet. */
    void enqueue (const void* owner, Job job);

    /** Any thread: waits until no job waits or runs, or the time is up; true when idle. */
    bool waitUntilIdle (int timeoutMs);

    /** Any thread: waits until a job ends (or the time is up); true when one ended. */
    bool waitForJobEnd (int timeoutMs);

    /** Drops the waiting jobs, asks the running one to end and waits for the thread to stop: at most the time
        one sample takes to decode. */
    void stop();

private:
    struct Entry
    {
        const void* owner = nullptr;
        Job job;
    };

    void run() override;

    /** With the lock held: starts the thread when a job waits for one; false when the system refused it */
    bool startIfWaitingLocked();

    /** Message thread: tries the refused start again */
    void retryStart();

    static constexpr int startRetryMs = 250;

    std::function<void()> onBuilt;

    // Guards the queue, the busy flag and the count of ended jobs
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Entry> queue;
    bool busy = false;
    bool stopping = false;
    juce::uint64 jobsEnded = 0;
    bool startRefused = false;

    TimedCallback startRetry { [this] { retryStart(); } };

    JUCE_DECLARE_NON_COPYABLE (KitLoader)
};
