/*
 * Carries messages from the posting threads to one delivery thread through a bounded queue. post
 * adds under the lock and signals; run takes one message at a time and calls deliver with the lock
 * released, so a handler may itself post. Once stop clears running, post refuses messages and run
 * returns.
 */
#include <gd_networking/LocalInbox.h>

namespace gd_networking
{

LocalInbox::~LocalInbox()
{
    stop();
}

void LocalInbox::start (Deliver deliverToUse)
{
    // An earlier thread is joined first, so deliver is never replaced while run is using it.
    stop();

    const std::lock_guard<std::mutex> guard (lock);
    deliver = std::move (deliverToUse);
    running = true;
    startThreadLocked();
}

// The caller must hold lock. A joinable thread counts as started, so calling this on each post
// creates one only where an earlier attempt failed.
bool LocalInbox::startThreadLocked()
{
    if (thread.joinable())
        return true;

    try
    {
        thread = std::thread ([this] { run(); });
        return true;
    }
    catch (...)
    {
        // No thread to be had: the next message tries again
        return false;
    }
}

void LocalInbox::stop()
{
    {
        const std::lock_guard<std::mutex> guard (lock);

        if (! running && ! thread.joinable())
            return;

        running = false;
        queue.clear();
        bytesWaiting = 0;
    }

    arrived.notify_all();

    // Joined outside the lock, because run must take the lock to see that running is false. The
    // delivery thread cannot join itself, so deliver must not call stop.
    if (thread.joinable())
        thread.join();
}

int LocalInbox::post (juce::MemoryBlock&& message)
{
    const auto size = message.getSize();

    {
        const std::lock_guard<std::mutex> guard (lock);

        if (running && (int) queue.size() < maxMessages && bytesWaiting + size <= maxBytes && startThreadLocked())
        {
            try
            {
                queue.push_back (std::move (message));
            }
            catch (...)
            {
                // Out of memory: lost like a full queue's message
                dropped.fetch_add (1);
                return ++dropRun;
            }

            // Counted only once push_back has succeeded, so bytesWaiting still matches the queue
            // when it throws.
            bytesWaiting += size;
            dropRun = 0;

            const auto waiting = (int) queue.size();

            if (waiting > mostWaiting.load())
                mostWaiting.store (waiting);
        }
        else
        {
            dropped.fetch_add (1);
            return ++dropRun;
        }
    }

    arrived.notify_one();
    return 0;
}

int LocalInbox::getNumWaiting() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return (int) queue.size();
}

void LocalInbox::run()
{
    juce::Thread::setCurrentThreadName ("Peer local delivery");

    for (;;)
    {
        juce::MemoryBlock message;

        {
            std::unique_lock<std::mutex> guard (lock);
            arrived.wait (guard, [this] { return ! running || ! queue.empty(); });

            if (! running)
                return;

            message = std::move (queue.front());
            queue.pop_front();
            bytesWaiting -= message.getSize();
        }

        // The receive path catches what its handlers throw; nothing may end this thread but stop
        try
        {
            deliver (std::move (message));
        }
        catch (...)
        {
        }
    }
}

} // namespace gd_networking
