#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace gd_networking
{

/** The messages a peer sends itself. They need no socket: a thread of their own hands them to the peer's
    receive path, so an instance hears itself with no network, with its ports taken, or while its sockets are
    being bound again.

    The queue is bounded in messages and bytes; what does not fit is dropped and counted, so a peer whose
    thread cannot keep up never grows without end. Messages from one thread arrive in the order they were
    posted.

    post: any thread but the audio thread (it locks and allocates). start and stop: the owner's thread.
*/
class LocalInbox
{
public:
    static constexpr int maxMessages = 4096;
    static constexpr size_t maxBytes = 8 * 1024 * 1024;

    using Deliver = std::function<void (juce::MemoryBlock&&)>;

    LocalInbox() = default;
    ~LocalInbox();

    /** Starts the delivery thread, which calls deliver for every message in turn, outside the queue's lock.
        Where the system gives no thread, each message posted tries again, and is dropped while none comes. */
    void start (Deliver deliver);

    /** Ends the thread once the message it is delivering is done; messages still waiting are dropped. */
    void stop();

    /** Queues a message. Returns 0 when it was queued, otherwise the number of messages dropped in a row
        with this one. */
    int post (juce::MemoryBlock&& message);

    juce::int64 getDroppedCount() const noexcept    { return dropped.load(); }
    int getNumWaiting() const;
    /** The most messages that ever waited at once. */
    int getMostWaiting() const noexcept             { return mostWaiting.load(); }

private:
    void run();
    bool startThreadLocked();

    Deliver deliver;
    mutable std::mutex lock;                // guards queue, bytesWaiting, dropRun, running, and thread while running
    std::condition_variable arrived;
    std::deque<juce::MemoryBlock> queue;
    size_t bytesWaiting = 0;
    int dropRun = 0;
    bool running = false;
    std::thread thread;

    std::atomic<juce::int64> dropped { 0 };
    std::atomic<int> mostWaiting { 0 };

    JUCE_DECLARE_NON_COPYABLE (LocalInbox)
};

} // namespace gd_networking
