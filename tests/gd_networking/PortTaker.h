#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

} // namespace gd_networking::peertest
