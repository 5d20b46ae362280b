#pragma once

#include <gd_networking/PortAvailability.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <vector>

namespace gd_networking::peertest
{

/** Holds a range of TCP ports with listening sockets while it lives, as other programs on the machine would. */
class TakenTcpPorts
{
public:
    TakenTcpPorts (int firstPort, int count)
    {
        for (int port = firstPort; port < firstPort + count && port <= 65535; ++port)
        {
            const auto fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

            if (fd < 0)
                continue;

            // Like the peer's own listener, so that a port some earlier test left in TIME_WAIT is taken all the
            // same; a listener holds its port against every other bind, address reuse or not
            const int one = 1;
            ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one));

            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl (INADDR_ANY);
            address.sin_port = htons ((uint16_t) port);

            if (::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0 && ::listen (fd, 4) == 0)
                fds.push_back (fd);
            else
                ::close (fd);
        }
    }

    ~TakenTcpPorts()    { release(); }

    int count() const noexcept  { return (int) fds.size(); }

    void release()
    {
        for (const auto fd : fds)
            ::close (fd);

        fds.clear();
    }

private:
    std::vector<int> fds;
};

/** Holds one UDP port with a socket while it lives, as another program on the machine would. */
class TakenUdpPort
{
public:
    explicit TakenUdpPort (int port)
    {
        fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);

        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_ANY);
        address.sin_port = htons ((uint16_t) port);

        if (fd >= 0 && ::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
            release();
    }

    ~TakenUdpPort()    { release(); }

    bool isHeld() const noexcept  { return fd >= 0; }

    void release()
    {
        if (fd >= 0)
            ::close (fd);

        fd = -1;
    }

private:
    int fd = -1;
};

/** Rebinds a peer's sockets, as its watchdog does for a socket that keeps failing, while a search of another
    process holds the port search, and takes the peer's unicast port meanwhile: once the search is its own, the
    peer must bind another one. None when the search or the port could not be held.
*/
template <typename Rebind>
std::unique_ptr<TakenUdpPort> rebindLosingUnicastPort (Rebind&& rebind, int unicastPort)
{
    // Peers of other tests on the machine search too, each holding the search for up to a few seconds
    constexpr int searchWaitMs = 10000;
    const std::atomic<bool> notCancelled { false };
    gd_networking::PortSearchLock otherSearch (searchWaitMs, notCancelled);

    if (! otherSearch.isHeld())
        return {};

    rebind();
    auto taken = std::make_unique<TakenUdpPort> (unicastPort);
    return taken->isHeld() ? std::move (taken) : nullptr;
}

} // namespace gd_networking::peertest
