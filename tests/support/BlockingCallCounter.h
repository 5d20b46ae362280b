/*
 * Puts wrappers of the C library's own names into the test program, where the dynamic linker finds
 * them first, so calls from the program and its shared libraries land here. Each wrapper looks up
 * the real function on its first call and keeps the pointer, then hands its name to note(), then
 * forwards the arguments and returns the real result. note() counts only while a
 * blocking_calls::Counter has armed the calling thread, so other threads pass through uncounted.
 * The count is taken before the forward, so a call counts whether it waits, returns at once or
 * fails.
 */
#pragma once

// Counts the calls that can make a thread wait while the thread is armed: taking a mutex or a read-write lock,
// waiting on a condition or a semaphore, sleeping, polling, opening, reading or writing a file or a socket. Each
// is passed on to the C library's own. Try-locks, posts and signals are not counted: they never wait. Include
// this in exactly one file of a test program. Sanitizers wrap these functions themselves; under them nothing is
// defined and the tests that count are skipped.

#include "BlockingCalls.h"

#if TAVO_COUNTS_BLOCKING_CALLS
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace blocking_calls
{
    // Function is the pointer type that the wrapper builds from its own parameter list. Nothing
    // checks it against the symbol found, so the two must agree. The wrappers keep the result in a
    // function-local static, which makes the lookup happen once for each function and not on every
    // call.
    template <typename Function>
    Function next (const char* name) noexcept
    {
        // RTLD_NEXT starts the search after the object that holds this code, so it skips the
        // wrapper of the same name and reaches the library's function. A default lookup would find
        // the wrapper again, and its forward would call itself without end. The cast is needed
        // because dlsym returns a void pointer.
        return reinterpret_cast<Function> (::dlsym (RTLD_NEXT, name));
    }
}

// Seen by the shared libraries too (the C++ library waits through them), whatever the visibility the tests build with
#define TAVO_BLOCKING_CALL(result, name, parameters, arguments)                                              \
    extern "C" __attribute__ ((visibility ("default"))) result name parameters                               \
    {                                                                                                        \
        using Function = result (*) parameters;                                                              \
        static const auto original = blocking_calls::next<Function> (#name);                                 \
        blocking_calls::note (#name);                                                                        \
        return original arguments;                                                                           \
    }

// The third argument becomes both the wrapper's signature and its pointer type, so it must match
// the C declaration, and the fourth passes the same names on in order. The parentheses keep their
// commas inside one macro argument. If an armed thread locks a mutex and then calls nanosleep,
// seen goes from 0 to 2 and names holds pthread_mutex_lock and nanosleep; a 17th call is counted
// but its name is not kept. open and open64 need their own macro because they are variadic;
// O_TMPFILE is compared whole since it shares a bit with O_DIRECTORY.
TAVO_BLOCKING_CALL (int, pthread_mutex_lock, (pthread_mutex_t* m), (m))
TAVO_BLOCKING_CALL (int, pthread_mutex_timedlock, (pthread_mutex_t* m, const struct timespec* t), (m, t))
TAVO_BLOCKING_CALL (int, pthread_rwlock_rdlock, (pthread_rwlock_t* l), (l))
TAVO_BLOCKING_CALL (int, pthread_rwlock_wrlock, (pthread_rwlock_t* l), (l))
TAVO_BLOCKING_CALL (int, pthread_cond_wait, (pthread_cond_t* c, pthread_mutex_t* m), (c, m))
TAVO_BLOCKING_CALL (int, pthread_cond_timedwait, (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t), (c, m, t))
TAVO_BLOCKING_CALL (int, pthread_cond_clockwait, (pthread_cond_t* c, pthread_mutex_t* m, clockid_t k, const struct timespec* t), (c, m, k, t))
TAVO_BLOCKING_CALL (int, pthread_join, (pthread_t t, void** r), (t, r))
TAVO_BLOCKING_CALL (int, sem_wait, (sem_t* s), (s))
TAVO_BLOCKING_CALL (int, sem_timedwait, (sem_t* s, const struct timespec* t), (s, t))
TAVO_BLOCKING_CALL (int, sem_clockwait, (sem_t* s, clockid_t k, const struct timespec* t), (s, k, t))
TAVO_BLOCKING_CALL (int, nanosleep, (const struct timespec* t, struct timespec* r), (t, r))
TAVO_BLOCKING_CALL (int, clock_nanosleep, (clockid_t k, int f, const struct timespec* t, struct timespec* r), (k, f, t, r))
TAVO_BLOCKING_CALL (int, usleep, (useconds_t u), (u))
TAVO_BLOCKING_CALL (int, poll, (struct pollfd* f, nfds_t n, int t), (f, n, t))
TAVO_BLOCKING_CALL (int, select, (int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* t), (n, r, w, e, t))
TAVO_BLOCKING_CALL (ssize_t, read, (int f, void* b, size_t n), (f, b, n))
TAVO_BLOCKING_CALL (ssize_t, write, (int f, const void* b, size_t n), (f, b, n))
TAVO_BLOCKING_CALL (ssize_t, send, (int f, const void* b, size_t n, int g), (f, b, n, g))
TAVO_BLOCKING_CALL (ssize_t, sendto, (int f, const void* b, size_t n, int g, const struct sockaddr* a, socklen_t l), (f, b, n, g, a, l))
TAVO_BLOCKING_CALL (ssize_t, sendmsg, (int f, const struct msghdr* m, int g), (f, m, g))
TAVO_BLOCKING_CALL (ssize_t, recv, (int f, void* b, size_t n, int g), (f, b, n, g))
TAVO_BLOCKING_CALL (ssize_t, recvfrom, (int f, void* b, size_t n, int g, struct sockaddr* a, socklen_t* l), (f, b, n, g, a, l))
TAVO_BLOCKING_CALL (FILE*, fopen, (const char* p, const char* m), (p, m))
TAVO_BLOCKING_CALL (FILE*, fopen64, (const char* p, const char* m), (p, m))
TAVO_BLOCKING_CALL (int, fflush, (FILE* f), (f))
TAVO_BLOCKING_CALL (size_t, fwrite, (const void* b, size_t s, size_t n, FILE* f), (b, s, n, f))

// open takes a mode only when it creates
#define TAVO_BLOCKING_OPEN(name)                                                                             \
    extern "C" __attribute__ ((visibility ("default"))) int name (const char* path, int flags, ...)          \
    {                                                                                                        \
        using Function = int (*) (const char*, int, ...);                                                    \
        static const auto original = blocking_calls::next<Function> (#name);                                 \
        blocking_calls::note (#name);                                                                        \
        mode_t mode = 0;                                                                                     \
                                                                                                             \
        if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE)                                      \
        {                                                                                                    \
            va_list arguments;                                                                               \
            va_start (arguments, flags);                                                                     \
            mode = (mode_t) va_arg (arguments, int);                                                         \
            va_end (arguments);                                                                              \
        }                                                                                                    \
                                                                                                             \
        return original (path, flags, mode);                                                                 \
    }

TAVO_BLOCKING_OPEN (open)
TAVO_BLOCKING_OPEN (open64)

#undef TAVO_BLOCKING_OPEN
#undef TAVO_BLOCKING_CALL
#endif
