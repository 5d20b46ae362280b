/*
 * Wraps one IPv4 TCP descriptor that is a listener, an accepted connection or an outgoing one.
 * createListener and connect first close the old descriptor, then build the new one in a local
 * variable and store it in handle under handleLock once it is ready. The transfer methods load
 * handle once and work on that copy without the lock. A close during a connect just raises
 * closeRequested, and connect then closes its own descriptor. The connected flag tells a finished
 * connection from one that merely has no data.
 */
#include <gd_networking/JuceTcpSocket.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace gd_networking
{

namespace
{
    constexpr int connectPollSliceMs = 50;  // how soon a connect notices that it was called off

    bool isValidPort (int port) noexcept
    {
        return port >= 0 && port <= 65535;
    }

    // Turns off Nagle's algorithm, which would hold small writes back until earlier data is
    // acknowledged.
    void setNoDelay (int handle) noexcept
    {
        if (handle >= 0)
        {
            const int one = 1;
            ::setsockopt (handle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof (one));
        }
    }

    bool setBlocking (int handle, bool shouldBlock) noexcept
    {
        const auto flags = ::fcntl (handle, F_GETFL, 0);

        if (flags == -1)
            return false;

        return ::fcntl (handle, F_SETFL, shouldBlock ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
    }

    juce::String ipv4Text (const sockaddr_storage& address)
    {
        if (address.ss_family != AF_INET)
            return {};

        char text[INET_ADDRSTRLEN] = {};

        if (::inet_ntop (AF_INET, &reinterpret_cast<const sockaddr_in&> (address).sin_addr, text, sizeof (text)) == nullptr)
            return {};

        return juce::String (text);
    }
}

JuceTcpSocket::JuceTcpSocket() = default;

// Takes over the accepted descriptor: from here on close, or the destructor, closes it.
JuceTcpSocket::JuceTcpSocket (int acceptedHandle, const juce::String& remoteHost)
    : handle (acceptedHandle), connected (true), hostName (remoteHost)
{
    setNoDelay (acceptedHandle);
}

JuceTcpSocket::~JuceTcpSocket()
{
    close();
}

bool JuceTcpSocket::createListener (int port, const juce::String& localHostName)
{
    close();
    // close has just raised this flag, so it has to be lowered again for the new socket.
    closeRequested = false;

    // Port 0 passes: the system then picks a free port, which getLocalPort reports.
    if (! isValidPort (port))
        return false;

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_ANY);

    // Without a local host name the listener takes connections on all interfaces. A name must be a
    // dotted IPv4 address, as inet_pton resolves nothing.
    if (localHostName.isNotEmpty() && ::inet_pton (AF_INET, localHostName.toRawUTF8(), &address.sin_addr) != 1)
        return false;

    const auto h = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);

    if (h < 0)
        return false;

    // Lets the port be bound again while connections of an earlier listener still linger in
    // TIME_WAIT.
    const int one = 1;
    ::setsockopt (h, SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one));

    if (::bind (h, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0
         || ::listen (h, SOMAXCONN) != 0)
    {
        // Closing may overwrite errno, so the reason for the failure is put back for the caller.
        const auto error = errno;
        ::close (h);
        errno = error;
        return false;
    }

    std::lock_guard<std::mutex> guard (handleLock);
    handle = h;
    isListener = true;
    // A listener counts as connected so that waitUntilReady and isConnected work on it; read and
    // write turn it away by isListener.
    connected = true;
    hostName = localHostName;
    setNoDelay (h);
    return true;
}

std::unique_ptr<TcpSocketInterface> JuceTcpSocket::waitForNextConnection()
{
    const auto h = handle.load();

    if (! isListener || h < 0)
        return {};

    sockaddr_storage remote {};
    socklen_t length = sizeof (remote);
    // The listener is non-blocking, so this fails at once when nobody is waiting, and the result
    // is null. The accepted descriptor does not inherit that mode on Linux and stays blocking,
    // which the blocking read depends on.
    const auto accepted = ::accept4 (h, reinterpret_cast<sockaddr*> (&remote), &length, SOCK_CLOEXEC);

    if (accepted < 0)
        return {};

    return std::unique_ptr<TcpSocketInterface> (new JuceTcpSocket (accepted, ipv4Text (remote)));
}

bool JuceTcpSocket::connect (const juce::String& host, int port, int timeoutMs)
{
    close();
    closeRequested = false;

    // Port 0 is fine for a listener but cannot be connected to.
    if (! isValidPort (port) || port == 0 || host.isEmpty())
        return false;

    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* info = nullptr;

    if (::getaddrinfo (host.toRawUTF8(), juce::String (port).toRawUTF8(), &hints, &info) != 0 || info == nullptr)
        return false;

    const auto h = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);

    if (h < 0)
    {
        ::freeaddrinfo (info);
        return false;
    }

    {
        std::lock_guard<std::mutex> guard (handleLock);

        // The name lookup above can take long and runs without the lock. A close that came
        // meanwhile found no descriptor to close, so its request is honoured here.
        if (closeRequested)
        {
            ::close (h);
            ::freeaddrinfo (info);
            return false;
        }

        // From here until the flag falls, close leaves the descriptor to this method.
        connecting = true;
    }

    auto ok = ::connect (h, info->ai_addr, info->ai_addrlen) == 0;
    ::freeaddrinfo (info);

    // A non-blocking connect normally reports EINPROGRESS and finishes in the background; other
    // errors are final.
    if (! ok && errno == EINPROGRESS)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + juce::jmax (0, timeoutMs);

        while (! closeRequested)
        {
            const auto left = end - juce::Time::getMillisecondCounterHiRes();

            if (left <= 0)
            {
                errno = ETIMEDOUT;
                break;
            }

            pollfd pfd { h, POLLOUT, 0 };
            // Waits in short slices so that closeRequested is seen soon: a timeout of 120 ms is
            // spent as about 50, 50 and 20. Rounding up keeps a last fraction of a millisecond
            // from becoming a zero timeout that spins.
            const auto result = ::poll (&pfd, 1, juce::jmin (connectPollSliceMs, (int) std::ceil (left)));

            if (result < 0 && errno != EINTR)
                break;

            if (result > 0)
            {
                // A failed connect makes the socket writable too, so the real outcome has to be
                // fetched from SO_ERROR.
                int error = 0;
                socklen_t length = sizeof (error);
                ok = ::getsockopt (h, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;

                if (! ok)
                    errno = error;

                break;
            }
        }
    }

    std::lock_guard<std::mutex> guard (handleLock);
    connecting = false;

    // Tested under the lock, so a close either is seen here or comes later and finds the
    // descriptor in handle.
    if (! ok || closeRequested)
    {
        const auto error = errno;
        ::close (h);
        errno = error;
        return false;
    }

    // Non-blocking mode served the timed connect; a read that waits for its full count needs a
    // blocking descriptor.
    setBlocking (h, true);
    setNoDelay (h);
    handle = h;
    isListener = false;
    connected = true;
    hostName = host;
    return true;
}

int JuceTcpSocket::write (const void* data, int numBytes)
{
    const auto h = handle.load();

    if (h < 0 || ! connected || isListener)
        return -1;

    if (numBytes <= 0)
        return 0;

    // Does not wait, and may take fewer bytes than asked, so the caller has to send the rest.
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE.
    const auto sent = ::send (h, data, (size_t) numBytes, MSG_DONTWAIT | MSG_NOSIGNAL);

    if (sent >= 0)
        return (int) sent;

    // A full send buffer is no failure: 0 means try again, -1 means the connection is unusable.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return 0;

    return -1;
}

int JuceTcpSocket::read (void* buffer, int maxBytes, bool blockUntilAllArrived)
{
    const auto h = handle.load();

    if (h < 0 || ! connected || isListener)
        return -1;

    if (maxBytes <= 0)
        return 0;

    if (! blockUntilAllArrived)
    {
        const auto received = ::recv (h, buffer, (size_t) maxBytes, MSG_DONTWAIT);

        if (received > 0)
            return (int) received;

        // Having no data and having lost the connection both return 0; they differ in connected,
        // which falls on an orderly close or a real error.
        if (received == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            connected = false;

        return 0;
    }

    int total = 0;

    while (total < maxBytes)
    {
        // A signal can cut MSG_WAITALL short, hence the loop. A total below maxBytes means that
        // the connection ended first.
        const auto received = ::recv (h, static_cast<char*> (buffer) + total, (size_t) (maxBytes - total), MSG_WAITALL);

        if (received > 0)
        {
            total += (int) received;
            continue;
        }

        if (received < 0 && errno == EINTR)
            continue;

        connected = false;
        break;
    }

    return total;
}

// Gives 1 for ready, 0 for a timeout and -1 for an unusable socket. A negative timeout waits
// without limit, as poll defines it.
int JuceTcpSocket::waitUntilReady (bool forReading, int timeoutMs)
{
    const auto h = handle.load();

    if (h < 0 || ! connected)
        return -1;

    pollfd pfd { h, (short) (forReading ? POLLIN : POLLOUT), 0 };

    for (;;)
    {
        const auto result = ::poll (&pfd, 1, timeoutMs);

        if (result < 0 && errno == EINTR)
            continue;

        if (result < 0 || (pfd.revents & POLLNVAL) != 0)
            return -1;

        if (result == 0)
            return 0;

        // A reset or a close is readable: the read that follows finds out which.
        if (forReading)
            return (pfd.revents & (POLLIN | POLLHUP | POLLERR)) != 0 ? 1 : 0;

        if ((pfd.revents & POLLERR) != 0)
            return -1;

        return (pfd.revents & POLLOUT) != 0 ? 1 : 0;
    }
}

bool JuceTcpSocket::isConnected() const
{
    return connected && handle.load() >= 0;
}

juce::String JuceTcpSocket::getHostName() const
{
    return hostName;
}

void JuceTcpSocket::close()
{
    std::lock_guard<std::mutex> guard (handleLock);
    // Raised even when there is nothing to close yet, since a connect may still be looking up its
    // host.
    closeRequested = true;

    if (! connecting)
        closeHandle();
}

void JuceTcpSocket::closeHandle()
{
    // The exchange hands the descriptor to one caller, so a second close finds -1 and cannot close
    // a number the system has since reused.
    const auto h = handle.exchange (-1);
    connected = false;

    if (h >= 0)
    {
        ::shutdown (h, SHUT_RDWR);
        ::close (h);
    }
}

int JuceTcpSocket::getRawSocketHandle() const
{
    return handle.load();
}

juce::String JuceTcpSocket::getPeerIPv4Address() const
{
    const auto h = handle.load();

    if (h < 0)
        return {};

    sockaddr_storage remote {};
    socklen_t length = sizeof (remote);

    if (::getpeername (h, reinterpret_cast<sockaddr*> (&remote), &length) != 0)
        return {};

    return ipv4Text (remote);
}

// Asks the system instead of remembering the requested port, which for a listener on port 0 is not
// the real one.
int JuceTcpSocket::getLocalPort() const
{
    const auto h = handle.load();

    if (h < 0)
        return -1;

    sockaddr_in local {};
    socklen_t length = sizeof (local);

    if (::getsockname (h, reinterpret_cast<sockaddr*> (&local), &length) != 0)
        return -1;

    return ntohs (local.sin_port);
}

} // namespace gd_networking
