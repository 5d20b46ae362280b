/*
 * Replaces pthread_create and fork with versions that fail on demand and otherwise forward to the
 * C library. The guard objects' constructors and destructors only set process-wide atomics, which
 * the replacements read on each call, so a guard affects all threads, not just its own.
 */
#include "NoThreads.h"

#include "Sanitizers.h"

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

namespace
{
    std::atomic<bool> threadsRefused { false };
    std::atomic<int> threadsStillGiven { 0 };
    std::atomic<int> numThreadsRefused { 0 };

    // Negative while no fork is refused
    std::atomic<int> forksStillGiven { -1 };
}

#if ! TAVO_SANITIZED
// Seen by the shared libraries too (the C++ library starts std::thread through it), whatever the visibility the tests build with
extern "C" __attribute__ ((visibility ("default"))) int pthread_create (pthread_t* thread, const pthread_attr_t* attributes, void* (*body) (void*), void* argument)
{
    using Create = int (*) (pthread_t*, const pthread_attr_t*, void* (*) (void*), void*);
    static const auto create = reinterpret_cast<Create> (::dlsym (RTLD_NEXT, "pthread_create"));

    // The count is spent only while refusal is on. With 1 given, the first call reads 1 and
    // passes, the second reads 0 and is refused.
    if (threadsRefused.load() && threadsStillGiven.fetch_sub (1) <= 0)
    {
        ++numThreadsRefused;
        // pthread_create returns its error code, whereas fork reports through errno and -1.
        return EAGAIN;
    }

    return create (thread, attributes, body, argument);
}

extern "C" __attribute__ ((visibility ("default"))) pid_t fork()
{
    using Fork = pid_t (*)();
    static const auto realFork = reinterpret_cast<Fork> (::dlsym (RTLD_NEXT, "fork"));

    if (const auto given = forksStillGiven.load(); given == 0)
    {
        errno = EAGAIN;
        return -1;
    }
    else if (given > 0)
    {
        forksStillGiven = given - 1;
    }

    return realFork();
}
#endif

namespace tavo_test
{
    bool canRefuseThreads()                     { return ! TAVO_SANITIZED; }
    int getNumThreadsRefused()                  { return numThreadsRefused.load(); }

    NoThreadsToBeHad::NoThreadsToBeHad (int given)
    {
        threadsStillGiven = given;
        // Set after the count, so no call meets the refusal with an old count.
        threadsRefused = true;
    }

    NoThreadsToBeHad::~NoThreadsToBeHad()
    {
        threadsRefused = false;
    }

    NoProcessesToBeHad::NoProcessesToBeHad (int given)
    {
        forksStillGiven = given;
    }

    NoProcessesToBeHad::~NoProcessesToBeHad()
    {
        forksStillGiven = -1;
    }
}
