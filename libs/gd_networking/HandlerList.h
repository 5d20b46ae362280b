#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace gd_networking
{

/** A list of handlers that threads call without holding a lock while a handler runs, so that a slow handler
    on one thread never holds up a call of the list on another.

    A call goes over the handlers registered when it began. remove keeps the promise a lock-held list gives:
    once it returns, the handler is not running on any other thread and is never called again. A handler may
    remove itself, or add and remove others, from inside its own call; removing a handler that runs on another
    thread waits until that call has ended, so a handler must not wait for the thread that removes it.

    A handler added with a shared pointer is kept alive by the list while it is registered and while a call of
    it is under way, so it may be released by anyone at any time.
*/
template <typename Handler>
class HandlerList
{
public:
    HandlerList() = default;

    /** Any thread. Adds the handler unless it is null or in the list already. */
    void add (Handler* handler)                     { insert (handler, nullptr); }
    void add (std::shared_ptr<Handler> handler)     { auto* raw = handler.get(); insert (raw, std::move (handler)); }

    /** Any thread. Takes the handler out; returns once no call of it runs on another thread. */
    void remove (Handler* handler)
    {
        std::shared_ptr<Slot> removed;

        {
            const std::lock_guard<std::mutex> lock (listLock);
            auto next = std::make_shared<Slots>();
            next->reserve (slots->size());

            for (const auto& slot : *slots)
            {
                if (slot->handler == handler && removed == nullptr)
                    removed = slot;
                else
                    next->push_back (slot);
            }

            if (removed == nullptr)
                return;

            slots = std::move (next);
        }

        removed->removed.store (true);

        // Calls of it on this thread (it removes itself from inside, perhaps nested) end when we return to them
        const auto own = countOwnCalls (removed.get());
        std::unique_lock<std::mutex> lock (waitLock);
        callEnded.wait (lock, [&] { return removed->calls.load() <= own; });
    }

    /** Any thread. Calls call (handler&) for every handler registered when the call began and still in the list
        when its turn comes. Exceptions from call pass on to the caller; the list stays consistent. */
    template <typename Call>
    void call (Call&& call)
    {
        std::shared_ptr<const Slots> current;

        {
            const std::lock_guard<std::mutex> lock (listLock);
            current = slots;
        }

        for (const auto& slot : *current)
        {
            const CallScope scope (*this, *slot);

            if (scope.entered)
                call (*slot->handler);
        }
    }

    int size() const
    {
        const std::lock_guard<std::mutex> lock (listLock);
        return (int) slots->size();
    }

private:
    struct Slot
    {
        Handler* handler = nullptr;
        std::shared_ptr<Handler> owner;     // null for handlers their owner keeps alive
        std::atomic<int> calls { 0 };
        std::atomic<bool> removed { false };
    };

    using Slots = std::vector<std::shared_ptr<Slot>>;

    /** The calls under way on this thread, innermost first, so that a handler that removes itself does not
        wait for its own call. */
    struct CallFrame
    {
        const Slot* slot;
        const CallFrame* outer;
    };

    static inline thread_local const CallFrame* innermostCall = nullptr;

    struct CallScope
    {
        CallScope (HandlerList& l, Slot& s) : list (l), slot (s), frame { &s, innermostCall }
        {
            // Counted before the test: a remover that marked the slot first sees this call and waits for it,
            // or this call sees the mark and leaves (both are sequentially consistent)
            slot.calls.fetch_add (1);
            entered = ! slot.removed.load();

            if (entered)
                innermostCall = &frame;
        }

        ~CallScope()
        {
            if (entered)
                innermostCall = frame.outer;

            slot.calls.fetch_sub (1);

            if (slot.removed.load())
            {
                const std::lock_guard<std::mutex> lock (list.waitLock);
                list.callEnded.notify_all();
            }
        }

        HandlerList& list;
        Slot& slot;
        CallFrame frame;
        bool entered = false;
    };

    void insert (Handler* handler, std::shared_ptr<Handler> owner)
    {
        if (handler == nullptr)
            return;

        auto slot = std::make_shared<Slot>();
        slot->handler = handler;
        slot->owner = std::move (owner);

        const std::lock_guard<std::mutex> lock (listLock);

        for (const auto& existing : *slots)
            if (existing->handler == handler)
                return;

        auto next = std::make_shared<Slots> (*slots);
        next->push_back (std::move (slot));
        slots = std::move (next);
    }

    static int countOwnCalls (const Slot* slot) noexcept
    {
        int n = 0;

        for (auto* f = innermostCall; f != nullptr; f = f->outer)
            if (f->slot == slot)
                ++n;

        return n;
    }

    // listLock guards the pointer to the current list only; a list, once published, never changes
    mutable std::mutex listLock;
    std::shared_ptr<const Slots> slots = std::make_shared<const Slots>();

    std::mutex waitLock;
    std::condition_variable callEnded;

    HandlerList (const HandlerList&) = delete;
    HandlerList& operator= (const HandlerList&) = delete;
};

} // namespace gd_networking
