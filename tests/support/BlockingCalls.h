#pragma once

// The count of calls that can make a thread wait (locks, waits, sleeps, file and socket I/O) that
// BlockingCallCounter.h keeps. A test file includes this one where another file of its program includes
// BlockingCallCounter.h, which defines those functions and may be included only once per program.

#include "Sanitizers.h"

#include <atomic>
#include <cstring>
#include <string>

#define TAVO_COUNTS_BLOCKING_CALLS (! TAVO_SANITIZED)

#define TAVO_SKIP_UNLESS_COUNTING_BLOCKING_CALLS()                                            \
    do {                                                                                      \
        if (! TAVO_COUNTS_BLOCKING_CALLS)                                                     \
            GTEST_SKIP() << "blocking calls are counted only without sanitizers";             \
    } while (false)

namespace blocking_calls
{
    inline thread_local bool armed = false;
    inline std::atomic<int> seen { 0 };

    // The names of the first calls seen, for the failure message
    inline constexpr int maxNamesKept = 16;
    inline std::atomic<const char*> names[maxNamesKept] {};

    inline void note (const char* name) noexcept
    {
        if (! armed)
            return;

        const auto index = seen.fetch_add (1, std::memory_order_relaxed);

        if (index < maxNamesKept)
            names[index].store (name, std::memory_order_relaxed);
    }

    /** Arms the calling thread from construction to destruction; count() is what it called meanwhile. */
    struct Counter
    {
        Counter()
        {
            for (auto& name : names)
                name = nullptr;

            seen = 0;
            armed = true;
        }

        ~Counter()              { armed = false; }
        int count() const       { return seen.load(); }

        /** The calls seen, by name, for a failure message; read it after the counted work, unarmed. */
        static std::string calls()
        {
            std::string text;

            for (auto& name : names)
                if (const auto* called = name.load())
                    text += std::string (text.empty() ? "" : ", ") + called;

            return text;
        }
    };
}
