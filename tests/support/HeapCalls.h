#pragma once

// The count of heap calls that HeapCallCounter.h keeps. A test file includes this one where another file of its
// program includes HeapCallCounter.h, which replaces the allocator and may be included only once per program.

#include "Sanitizers.h"

#include <atomic>

#define TAVO_COUNTS_HEAP_CALLS (! TAVO_SANITIZED)

#define TAVO_SKIP_UNLESS_COUNTING_HEAP_CALLS()                                                \
    do {                                                                                      \
        if (! TAVO_COUNTS_HEAP_CALLS)                                                         \
            GTEST_SKIP() << "heap calls are counted only without sanitizers";                 \
    } while (false)

namespace heap_calls
{
    inline thread_local bool armed = false;
    inline std::atomic<int> seen { 0 };

    inline void note() noexcept
    {
        if (armed)
            seen.fetch_add (1, std::memory_order_relaxed);
    }

    /** Arms the calling thread from construction to destruction; count() is what it called meanwhile. */
    struct Counter
    {
        Counter()               { seen = 0; armed = true; }
        ~Counter()              { armed = false; }
        int count() const       { return seen.load(); }
    };

    /** Where a pointer goes, so that the compiler cannot drop a malloc and its free as a pair. */
    inline void* volatile sink = nullptr;
}
