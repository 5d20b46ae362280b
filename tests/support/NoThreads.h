#pragma once

// While a NoThreadsToBeHad lives, no thread of this process can be created: pthread_create answers EAGAIN, as the
// system does for a process at its thread limit or out of address space for another stack. A definition of
// pthread_create in the test program gives the answer and passes every other call on to the C library's.
// Sanitizers bring their own pthread_create: there, canRefuseThreads() is false and the refusal does nothing.

namespace tavo_test
{
    bool canRefuseThreads();

    /** The threads refused since the program began. */
    int getNumThreadsRefused();

    class NoThreadsToBeHad
    {
    public:
        /** The refusal begins after the given number of threads more has been created. */
        explicit NoThreadsToBeHad (int threadsStillGiven = 0);
        ~NoThreadsToBeHad();

        NoThreadsToBeHad (const NoThreadsToBeHad&) = delete;
        NoThreadsToBeHad& operator= (const NoThreadsToBeHad&) = delete;
    };

    /** While one lives, fork answers EAGAIN, as the system does for a process at its process limit, once the given
        number of forks more has been made. A child has the count its parent left it: a parent given one fork
        has the fork of its child refused. Like the thread refusal, not in sanitized builds. */
    class NoProcessesToBeHad
    {
    public:
        explicit NoProcessesToBeHad (int forksStillGiven = 0);
        ~NoProcessesToBeHad();

        NoProcessesToBeHad (const NoProcessesToBeHad&) = delete;
        NoProcessesToBeHad& operator= (const NoProcessesToBeHad&) = delete;
    };
}

#define TAVO_REQUIRE_THREAD_REFUSAL()                                                      \
    do {                                                                                   \
        if (! tavo_test::canRefuseThreads())                                               \
            GTEST_SKIP() << "the sanitizer's own pthread_create cannot be refused here";   \
    } while (false)

#define TAVO_REQUIRE_PROCESS_REFUSAL()                                                     \
    do {                                                                                   \
        if (! tavo_test::canRefuseThreads())                                               \
            GTEST_SKIP() << "the sanitizer's own fork cannot be refused here";             \
    } while (false)
