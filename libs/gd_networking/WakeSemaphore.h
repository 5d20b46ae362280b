#pragma once

#include <semaphore.h>

#include <cerrno>

namespace gd_networking
{

/** What a consumer thread sleeps on until its producer has queued something: the producer posts after
    each item, the consumer waits and then takes everything queued. A post takes no lock and makes a
    system call only while the consumer sleeps, so the audio thread may post.
*/
class WakeSemaphore
{
public:
    WakeSemaphore() noexcept    { ::sem_init (&semaphore, 0, 0); }
    ~WakeSemaphore()            { ::sem_destroy (&semaphore); }

    /** Any thread, the audio thread too. */
    void post() noexcept        { ::sem_post (&semaphore); }

    /** The consumer: sleeps until a post has come since the last wait (at once if one has). Every post
        made before it returns is used up, so one wake serves them all: take everything queued next.
    */
    void wait() noexcept
    {
        while (::sem_wait (&semaphore) != 0 && errno == EINTR)
        {
        }

        while (::sem_trywait (&semaphore) == 0)
        {
        }
    }

private:
    sem_t semaphore;

    WakeSemaphore (const WakeSemaphore&) = delete;
    WakeSemaphore& operator= (const WakeSemaphore&) = delete;
};

} // namespace gd_networking
