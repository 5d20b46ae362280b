#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace gd_touchfield
{

/** The "/midi" events of the room on their way to the audio thread: one fixed queue per sender, so that a
    sender that floods fills only its own queue, and a bounded take per block, so that a burst is played
    over the following blocks instead of in one.

    Producers are the socket threads (they share one lock, which the audio thread never takes); a sender's
    queue is made when it is first heard, there. The only consumer is the audio thread. Event is a plain
    value with the sender's uuid in `sender`.
*/
template <typename Event>
class MidiInbox
{
public:
    static constexpr int maxQueues = 64;

    /** A sender whose queue stays at the brim starts and ends a run of drops at every block: its drops are
        told at most once in this time, their count summed.
    */
    static constexpr juce::int64 dropNoticeIntervalMs = 1000;

    /** What a push did: queued, or dropped; dropRun counts the drops of this sender in a row (the one just
        made included), droppedBefore those that ended with this successful push. tellFull says that the full
        queue is to be told now, and dropsToTell how many drops, of runs that ended, are to be told now.
    */
    struct Pushed
    {
        bool queued = false;
        int dropRun = 0;
        int droppedBefore = 0;
        bool tellFull = false;
        int dropsToTell = 0;
    };

    explicit MidiInbox (int eventsPerSender)
        : capacity (juce::jmax (1, eventsPerSender))
    {
        for (auto& queue : queues)
            queue.store (nullptr, std::memory_order_relaxed);
    }

    /** Socket thread: queues one event in its sender's queue; nowMs is a steady clock's time, for the notices. */
    Pushed push (const Event& event, juce::int64 nowMs)
    {
        const std::lock_guard<std::mutex> lock (producerLock);
        ++pushCount;

        auto* queue = queueOf (event.sender);

        if (queue == nullptr)
        {
            numDropped.fetch_add (1, std::memory_order_relaxed);
            return { false, 1, 0, true, 0 };
        }

        queue->lastPush = pushCount;

        const auto mayTell = queue->lastNoticeMs < 0 || nowMs - queue->lastNoticeMs >= dropNoticeIntervalMs;
        Pushed pushed;

        if (queue->fifo.getFreeSpace() == 0)
        {
            numDropped.fetch_add (1, std::memory_order_relaxed);
            pushed.dropRun = ++queue->dropRun;

            if (pushed.dropRun == 1)
                queue->runTold = pushed.tellFull = mayTell;
        }
        else
        {
            {
                const auto scope = queue->fifo.write (1);
                queue->events[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = event;
            }

            pushed.queued = true;
            pushed.droppedBefore = std::exchange (queue->dropRun, 0);
            queue->untoldDrops += pushed.droppedBefore;
        }

        // The end of a run whose start was told is told with it; the drops of the runs in between wait for the
        // next notice
        const auto endsToldRun = pushed.droppedBefore > 0 && std::exchange (queue->runTold, false);

        if (pushed.tellFull || (queue->untoldDrops > 0 && (mayTell || endsToldRun)))
        {
            pushed.dropsToTell = std::exchange (queue->untoldDrops, 0);

            if (! endsToldRun)
                queue->lastNoticeMs = nowMs;
        }

        return pushed;
    }

    /** Audio thread: hands at most maxEvents events to take, each sender's in its order. Every sender with
        events waiting first gets an equal share, then the rest of the budget goes round, starting one sender
        further each block. Never allocates, locks or waits.
    */
    template <typename Take>
    int take (int maxEvents, Take&& takeEvent) noexcept
    {
        const auto numQueues = juce::jmin (maxQueues, numMade.load (std::memory_order_acquire));
        int waiting = 0;

        for (int i = 0; i < numQueues; ++i)
            if (auto* queue = queues[(size_t) i].load (std::memory_order_acquire); queue != nullptr && queue->fifo.getNumReady() > 0)
                ++waiting;

        if (waiting == 0 || maxEvents <= 0)
            return 0;

        const auto share = juce::jmax (1, maxEvents / waiting);
        int taken = 0;

        for (int pass = 0; pass < 2 && taken < maxEvents; ++pass)
        {
            for (int k = 0; k < numQueues && taken < maxEvents; ++k)
            {
                auto* queue = queues[(size_t) ((nextStart + k) % numQueues)].load (std::memory_order_acquire);

                if (queue == nullptr)
                    continue;

                const auto limit = juce::jmin (maxEvents - taken, pass == 0 ? share : maxEvents);

                for (int n = 0; n < limit && queue->fifo.getNumReady() > 0; ++n)
                {
                    const auto scope = queue->fifo.read (1);
                    takeEvent (queue->events[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)]);
                    ++taken;
                }
            }
        }

        nextStart = numQueues > 0 ? (nextStart + 1) % numQueues : 0;
        return taken;
    }

    /** Events waiting in every queue together. */
    int getNumWaiting() const noexcept
    {
        int total = 0;
        const auto numQueues = juce::jmin (maxQueues, numMade.load (std::memory_order_acquire));

        for (int i = 0; i < numQueues; ++i)
            if (auto* queue = queues[(size_t) i].load (std::memory_order_acquire))
                total += queue->fifo.getNumReady();

        return total;
    }

    int getNumDropped() const noexcept          { return numDropped.load (std::memory_order_relaxed); }
    int getCapacityPerSender() const noexcept   { return capacity; }

private:
    struct SenderQueue
    {
        explicit SenderQueue (int size) : fifo (size + 1), events ((size_t) size + 1) {}

        juce::Uuid owner;                   // producer side, under the lock
        juce::uint64 lastPush = 0;
        int dropRun = 0;
        int untoldDrops = 0;                // of runs that ended since the last notice
        bool runTold = false;               // the start of the current run of drops was told
        juce::int64 lastNoticeMs = -1;      // none yet
        juce::AbstractFifo fifo;
        std::vector<Event> events;
    };

    /** The sender's queue: its own, a new one, or the longest idle empty one taken over; null when every
        queue is taken and holds events.
    */
    SenderQueue* queueOf (const juce::Uuid& sender)
    {
        const auto numQueues = (int) made.size();

        for (auto& queue : made)
            if (queue->owner == sender)
                return queue.get();

        if (numQueues < maxQueues)
        {
            made.push_back (std::make_unique<SenderQueue> (capacity));
            auto* queue = made.back().get();
            queue->owner = sender;
            queues[(size_t) numQueues].store (queue, std::memory_order_release);
            numMade.store (numQueues + 1, std::memory_order_release);
            return queue;
        }

        SenderQueue* idle = nullptr;

        for (auto& queue : made)
            if (queue->fifo.getNumReady() == 0 && (idle == nullptr || queue->lastPush < idle->lastPush))
                idle = queue.get();

        if (idle != nullptr)
        {
            idle->owner = sender;
            idle->dropRun = 0;
            idle->untoldDrops = 0;
            idle->runTold = false;
            idle->lastNoticeMs = -1;
        }

        return idle;
    }

    const int capacity;
    std::array<std::atomic<SenderQueue*>, maxQueues> queues;
    std::atomic<int> numMade { 0 };
    std::atomic<int> numDropped { 0 };
    int nextStart = 0;                      // audio thread

    std::mutex producerLock;
    std::vector<std::unique_ptr<SenderQueue>> made;
    juce::uint64 pushCount = 0;
};

} // namespace gd_touchfield
