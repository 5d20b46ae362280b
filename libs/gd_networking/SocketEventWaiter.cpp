#include <gd_networking/SocketEventWaiter.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace gd_networking
{

SocketEventWaiter::SocketEventWaiter()
{
    wakeHandle = ::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
}

SocketEventWaiter::~SocketEventWaiter()
{
    if (wakeHandle >= 0)
        ::close (wakeHandle);
}

void SocketEventWaiter::update (const std::vector<Registration>& wanted)
{
    registrations.erase (std::remove_if (registrations.begin(), registrations.end(),
                                         [&wanted] (const Registration& r)
                                         {
                                             return std::none_of (wanted.begin(), wanted.end(),
                                                                  [&r] (const Registration& w) { return w.handle == r.handle; });
                                         }),
                         registrations.end());

    for (const auto& w : wanted)
    {
        if (w.handle == -1)
            continue;

        auto existing = std::find_if (registrations.begin(), registrations.end(),
                                      [&w] (const Registration& r) { return r.handle == w.handle; });

        if (existing != registrations.end())
        {
            existing->conditions = w.conditions;
            continue;
        }

        if ((int) registrations.size() >= maxRegistrations)
            break;

        registrations.push_back (w);
    }
}

void SocketEventWaiter::wait (int timeoutMs)
{
    // Without a wake handle nothing could end the sleep early, and with no socket to watch only a wake
    // would: the thread then looks again now and then
    constexpr int lookAgainMs = 50;

    if (wakeHandle < 0)
    {
        juce::Thread::sleep (timeoutMs < 0 ? lookAgainMs : juce::jmin (timeoutMs, lookAgainMs));
        return;
    }

    if (registrations.empty() && timeoutMs < 0)
        timeoutMs = lookAgainMs;

    pollfd fds[maxRegistrations + 1];
    int count = 0;
    fds[count++] = { wakeHandle, POLLIN, 0 };

    for (const auto& r : registrations)
    {
        if (count > maxRegistrations)
            break;

        short events = 0;

        if ((r.conditions & (acceptable | readable)) != 0)
            events |= POLLIN;

        if ((r.conditions & writable) != 0)
            events |= POLLOUT;

        if ((r.conditions & closed) != 0)
            events |= POLLRDHUP;

        fds[count++] = { r.handle, events, 0 };
    }

    // The caller looks at its sockets again after every return, so the result is not needed.
    ::poll (fds, (nfds_t) count, timeoutMs < 0 ? -1 : timeoutMs);
}

void SocketEventWaiter::clear()
{
    registrations.clear();
}

void SocketEventWaiter::wake()
{
    if (wakeHandle >= 0)
    {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (wakeHandle, &one, sizeof (one));
    }
}

void SocketEventWaiter::resetWake()
{
    if (wakeHandle >= 0)
    {
        uint64_t value = 0;
        [[maybe_unused]] const auto readBack = ::read (wakeHandle, &value, sizeof (value));
    }
}

} // namespace gd_networking
