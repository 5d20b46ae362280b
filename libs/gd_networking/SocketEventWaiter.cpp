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

    numPolled = 0;
    wokenOrUnknown = true;

    if (wakeHandle < 0)
    {
        juce::Thread::sleep (timeoutMs < 0 ? lookAgainMs : juce::jmin (timeoutMs, lookAgainMs));
        return;
    }

    if (registrations.empty() && timeoutMs < 0)
        timeoutMs = lookAgainMs;

    auto* fds = polled;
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

    // The caller looks at its sockets again after every return; what this poll saw only spares it asking
    // again of the sockets that were quiet or ready.
    if (::poll (fds, (nfds_t) count, timeoutMs < 0 ? -1 : timeoutMs) < 0)
        return;

    numPolled = count;
    wokenOrUnknown = (fds[0].revents & POLLIN) != 0;
}

SocketEventWaiter::Readiness SocketEventWaiter::readinessAfterWait (int handle) const
{
    if (handle < 0)
        return Readiness::unknown;

    for (int i = 1; i < numPolled; ++i)
    {
        const auto& p = polled[i];

        if (p.fd != handle)
            continue;

        // Readiness to read was asked only of handles watched for it; a handle the system no longer
        // knows is for the caller's own check to find out.
        if ((p.events & POLLIN) == 0 || (p.revents & POLLNVAL) != 0)
            return Readiness::unknown;

        return (p.revents & (POLLIN | POLLHUP | POLLERR | POLLRDHUP)) != 0 ? Readiness::ready : Readiness::notReady;
    }

    return Readiness::unknown;
}

void SocketEventWaiter::clear()
{
    registrations.clear();
    numPolled = 0;
    wokenOrUnknown = true;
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
