#include <gd_networking/PortAvailability.h>

#include <juce_core/juce_core.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace gd_networking
{

namespace
{
    constexpr int echoWaitMs = 100;
    constexpr int echoReadBytes = 32;
    constexpr char testPacket[] = "TEST_PACKET";
    constexpr int testPacketBytes = 11;

    struct ScopedFd
    {
        explicit ScopedFd (int d) : fd (d) {}
        ~ScopedFd()                                 { if (fd >= 0) ::close (fd); }
        int fd;
    };

    sockaddr_in anyAddress (int port)
    {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl (INADDR_ANY);
        a.sin_port = htons ((uint16_t) port);
        return a;
    }

    bool setFlag (int fd, int option, int value)
    {
        return ::setsockopt (fd, SOL_SOCKET, option, &value, sizeof (value)) == 0;
    }

    bool bindTo (int fd, int port)
    {
        const auto a = anyAddress (port);
        return ::bind (fd, reinterpret_cast<const sockaddr*> (&a), sizeof (a)) == 0;
    }

    // The temporary folder, or /tmp where TMPDIR names a folder that is not there: without a lock file every
    // search of the machine's peers would go unguarded
    juce::File searchLockFolder()
    {
        const auto temporary = juce::File::getSpecialLocation (juce::File::tempDirectory);
        return temporary.isDirectory() ? temporary : juce::File ("/tmp");
    }

    // Port 0 would let the system choose: a searched port is always a real one
    bool isSearchablePort (int port)
    {
        return port > 0 && port <= 65535;
    }
}

bool isUdpPortFree (int port)
{
    if (! isSearchablePort (port))
        return false;

    ScopedFd probe (::socket (AF_INET, SOCK_DGRAM, 0));

    if (probe.fd < 0)
        return false;

    setFlag (probe.fd, SO_BROADCAST, 1);

    // Without address reuse the bind fails whenever any socket holds the port,
    // our own peers' unicast sockets included.
    if (! setFlag (probe.fd, SO_REUSEADDR, 0) || ! bindTo (probe.fd, port))
        return false;

    sockaddr_in loopback {};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    loopback.sin_port = htons ((uint16_t) port);

    const auto sent = ::sendto (probe.fd, testPacket, testPacketBytes, 0,
                                reinterpret_cast<const sockaddr*> (&loopback), sizeof (loopback));

    if (sent <= 0)
        return false;

    pollfd readable { probe.fd, POLLIN, 0 };

    if (::poll (&readable, 1, echoWaitMs) <= 0)
        return false;

    char echo[echoReadBytes] = {};
    const auto received = ::recv (probe.fd, echo, sizeof (echo), MSG_DONTWAIT);

    if (received != sent || std::memcmp (echo, testPacket, (size_t) testPacketBytes) != 0)
        return false;

    // A second socket that asks to share the port must be turned away: if it
    // could bind, somebody else could too, and datagrams would be split.
    ScopedFd sharer (::socket (AF_INET, SOCK_DGRAM, 0));

    if (sharer.fd < 0)
        return false;

    setFlag (sharer.fd, SO_BROADCAST, 1);
    setFlag (sharer.fd, SO_REUSEADDR, 1);
    return ! bindTo (sharer.fd, port);
}

bool isTcpPortFree (int port)
{
    if (! isSearchablePort (port))
        return false;

    // Both listeners reuse addresses like the real listener does, so a port
    // that only lingers in TIME_WAIT counts as free, as it would for the peer.
    const auto listen = [port]
    {
        const int fd = ::socket (AF_INET, SOCK_STREAM, 0);

        if (fd < 0)
            return -1;

        setFlag (fd, SO_REUSEADDR, 1);

        if (! bindTo (fd, port) || ::listen (fd, SOMAXCONN) != 0)
        {
            ::close (fd);
            return -1;
        }

        return fd;
    };

    ScopedFd first (listen());

    if (first.fd < 0)
        return false;

    ScopedFd second (listen());
    return second.fd < 0;
}

PortSearchLock::PortSearchLock (int maxWaitMs, const std::atomic<bool>& cancelled)
{
    constexpr int retryMs = 5;
    constexpr mode_t lockFileMode = 0644;
    const auto path = searchLockFolder().getChildFile ("gd_networking port search.lock").getFullPathName();

    // One file for the machine, made by whoever searches first: the ports are the machine's, so every user's
    // peers keep to it. A lock needs the file only opened for reading, which is all that another user's file
    // allows; and it is opened without asking to create it where it exists, which a sticky temporary folder
    // refuses for a file that someone else owns.
    fd = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
    {
        fd = ::open (path.toRawUTF8(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, lockFileMode);

        // Readable by every user whatever our umask: the file holds nothing
        if (fd >= 0)
            ::fchmod (fd, lockFileMode);
        else
            fd = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC);   // made by another search meanwhile
    }

    if (fd < 0)
        return;

    // Each open file description holds its own lock, so this also keeps two
    // peers of one process apart.
    for (int waited = 0; ::flock (fd, LOCK_EX | LOCK_NB) != 0; waited += retryMs)
    {
        if (waited >= maxWaitMs || cancelled.load())
        {
            release();
            return;
        }

        juce::Thread::sleep (retryMs);
    }
}

PortSearchLock::~PortSearchLock()
{
    release();
}

void PortSearchLock::release()
{
    if (fd >= 0)
        ::close (fd);

    fd = -1;
}

} // namespace gd_networking
