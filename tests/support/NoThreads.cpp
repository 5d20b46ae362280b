#include "NoThreads.h"

#include "Sanitizers.h"

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>

namespace
{
    std::atomic<bool> threadsRefused { false };
    std::atomic<int> threadsStillGiven { 0 };
    std::atomic<int> numThreadsRefused { 0 };
}

#if ! TAVO_SANITIZED
// Seen by the shared libraries too (the C++ library starts std::thread through it), whatever the visibility the tests build with
extern "C" __attribute__ ((visibility ("default"))) int pthread_create (pthread_t* thread, const pthread_attr_t* attributes, void* (*body) (void*), void* argument)
{
    using Create = int (*) (pthread_t*, const pthread_attr_t*, void* (*) (void*), void*);
    static const auto create = reinterpret_cast<Create> (::dlsym (RTLD_NEXT, "pthread_create"));

    if (threadsRefused.load() && threadsStillGiven.fetch_sub (1) <= 0)
    {
        ++numThreadsRefused;
        return EAGAIN;
    }

    return create (thread, attributes, body, argument);
}
#endif

namespace tavo_test
{
    bool canRefuseThreads()                     { return ! TAVO_SANITIZED; }
    int getNumThreadsRefused()                  { return numThreadsRefused.load(); }

    NoThreadsToBeHad::NoThreadsToBeHad (int given)
    {
        threadsStillGiven = given;
        threadsRefused = true;
    }

    NoThreadsToBeHad::~NoThreadsToBeHad()
    {
        threadsRefused = false;
    }
}
