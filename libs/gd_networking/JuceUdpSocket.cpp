/*
 * Sends and receives IPv4 datagrams straight through the POSIX socket calls. One descriptor is
 * opened at construction and kept in an atomic; the methods work on a local copy of it, and -1
 * stands for closed. Reading needs a successful bind first, while sending does not. Both read
 * forms end in receive, and the short bind and multicast overloads forward to the long ones, the
 * multicast one with the address remembered from the bind.
 */
#include <gd_networking/JuceUdpSocket.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace gd_networking
{

namespace
{
    bool parseIPv4 (const juce::String& text, in_addr& result) noexcept
    {
        return ::inet_pton (AF_INET, text.toRawUTF8(), &result) == 1;
    }

    // Dotted text is used as it stands, without a lookup; only a name goes on to getaddrinfo,
    // which can block while it resolves.
    bool resolveIPv4 (const juce::String& host, in_addr& result)
    {
        if (parseIPv4 (host, result))
            return true;

        addrinfo hints {};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* info = nullptr;

        if (::getaddrinfo (host.toRawUTF8(), nullptr, &hints, &info) != 0 || info == nullptr)
            return false;

        // The AF_INET hint is what makes this cast valid. Only the first answer is used, and it is
        // copied out before the list is freed.
        result = reinterpret_cast<const sockaddr_in*> (info->ai_addr)->sin_addr;
        ::freeaddrinfo (info);
        return true;
    }
}

JuceUdpSocket::JuceUdpSocket (bool enableBroadcasting)
{
    const auto h = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);

    if (h >= 0)
    {
        const int one = 1;

        if (enableBroadcasting)
            ::setsockopt (h, SOL_SOCKET, SO_BROADCAST, &one, sizeof (one));

        // Several peers on one machine share the discovery port.
        ::setsockopt (h, SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one));
    }

    // When ::socket failed, this stores a negative value, which the other methods treat just like
    // a socket that was shut down.
    handle = h;
}

JuceUdpSocket::~JuceUdpSocket()
{
    shutdown();
}

// Port 0 lets the system choose, and getBoundPort then tells which port it was; an empty
// localAddress binds to all interfaces. bound and boundAddress change only after ::bind has
// succeeded.
bool JuceUdpSocket::bindToPort (int port, const juce::String& localAddress)
{
    const auto h = handle.load();

    if (h < 0 || port < 0 || port > 65535)
        return false;

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_ANY);

    if (localAddress.isNotEmpty() && ! parseIPv4 (localAddress, address.sin_addr))
        return false;

    if (::bind (h, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
        return false;

    bound = true;
    boundAddress = localAddress;
    return true;
}

bool JuceUdpSocket::bindToPort (int port)
{
    return bindToPort (port, {});
}

int JuceUdpSocket::read (void* buffer, int maxBytes, bool block, juce::String& senderHost, int& senderPort)
{
    return receive (buffer, maxBytes, block, &senderHost, &senderPort);
}

int JuceUdpSocket::read (void* buffer, int maxBytes, bool block)
{
    return receive (buffer, maxBytes, block, nullptr, nullptr);
}

// Returns the datagram's real length, -1 on failure, or 0 when a non-blocking read finds nothing,
// which looks the same as an empty datagram. The length can exceed maxBytes: 1500 bytes arriving
// for a 1024-byte buffer return 1500 with only 1024 stored, so a caller must compare the two
// before using the result as a count of valid bytes.
int JuceUdpSocket::receive (void* buffer, int maxBytes, bool block, juce::String* senderHost, int* senderPort)
{
    const auto h = handle.load();

    if (h < 0 || ! bound || maxBytes < 0)
        return -1;

    sockaddr_in source {};
    socklen_t sourceLength = sizeof (source);

    // MSG_TRUNC makes the kernel tell the datagram's real length even when it did not fit.
    const auto flags = MSG_TRUNC | (block ? 0 : MSG_DONTWAIT);

    ssize_t result;

    // A signal can interrupt the call before a datagram arrives; that is no failure, so it is
    // simply repeated.
    do
        result = ::recvfrom (h, buffer, (size_t) maxBytes, flags, reinterpret_cast<sockaddr*> (&source), &sourceLength);
    while (result < 0 && errno == EINTR);

    if (result < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK) && ! block ? 0 : -1;

    if (senderHost != nullptr && senderPort != nullptr && source.sin_family == AF_INET)
    {
        char text[INET_ADDRSTRLEN] = {};

        *senderHost = ::inet_ntop (AF_INET, &source.sin_addr, text, sizeof (text)) != nullptr ? juce::String (text)
                                                                                              : juce::String();
        *senderPort = ntohs (source.sin_port);
    }

    return (int) juce::jmin<ssize_t> (result, std::numeric_limits<int>::max());
}

// Returns the bytes sent or -1. MSG_DONTWAIT turns a full send buffer into a failure instead of a
// wait, though a host given by name can still wait for its lookup.
int JuceUdpSocket::write (const juce::String& host, int port, const void* data, int numBytes)
{
    const auto h = handle.load();

    if (h < 0 || port <= 0 || port > 65535 || numBytes < 0)
        return -1;

    sockaddr_in destination {};
    destination.sin_family = AF_INET;
    destination.sin_port = htons ((uint16_t) port);

    if (! resolveIPv4 (host, destination.sin_addr))
        return -1;

    const auto sent = ::sendto (h, data, (size_t) numBytes, MSG_DONTWAIT | MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*> (&destination), sizeof (destination));
    return sent < 0 ? -1 : (int) sent;
}

// Returns 1 when ready, 0 on timeout and -1 on an error or a closed socket. A negative timeoutMs
// makes poll wait without limit.
int JuceUdpSocket::waitUntilReady (bool forReading, int timeoutMs)
{
    const auto h = handle.load();

    if (h < 0)
        return -1;

    pollfd pfd { h, (short) (forReading ? POLLIN : POLLOUT), 0 };

    for (;;)
    {
        const auto result = ::poll (&pfd, 1, timeoutMs);

        if (result < 0 && errno == EINTR)
            continue;

        if (result < 0 || (pfd.revents & POLLNVAL) != 0)
            return -1;

        if ((pfd.revents & POLLERR) != 0)
        {
            // Reading the pending error clears it, so the next poll does not fail again at once.
            int error = 0;
            socklen_t length = sizeof (error);
            ::getsockopt (h, SOL_SOCKET, SO_ERROR, &error, &length);
            // poll itself succeeded here, so the socket's own error is put into errno for a caller
            // that looks there after the -1.
            errno = error;
            return -1;
        }

        return result == 0 ? 0 : ((pfd.revents & (forReading ? POLLIN : POLLOUT)) != 0 ? 1 : 0);
    }
}

// The exchange hands the descriptor to one caller only, so the destructor's call after an explicit
// shutdown finds -1 and closes nothing. Closing twice could hit a number the system has since
// given to another file.
void JuceUdpSocket::shutdown()
{
    const auto h = handle.exchange (-1);
    bound = false;

    if (h >= 0)
    {
        ::shutdown (h, SHUT_RDWR);
        ::close (h);
    }
}

bool JuceUdpSocket::setEnablePortReuse (bool enable)
{
    const auto h = handle.load();

    if (h < 0)
        return false;

    const int value = enable ? 1 : 0;
    return ::setsockopt (h, SOL_SOCKET, SO_REUSEADDR, &value, sizeof (value)) == 0;
}

bool JuceUdpSocket::joinMulticast (const juce::String& groupAddress, const juce::String& interfaceAddress)
{
    const auto h = handle.load();

    if (h < 0)
        return false;

    ip_mreq request {};

    if (! parseIPv4 (groupAddress, request.imr_multiaddr))
        return false;

    request.imr_interface.s_addr = htonl (INADDR_ANY);

    if (interfaceAddress.isNotEmpty() && ! parseIPv4 (interfaceAddress, request.imr_interface))
        return false;

    return ::setsockopt (h, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof (request)) == 0;
}

// After a bind without an address boundAddress is empty, and the system picks the interface to
// join on.
bool JuceUdpSocket::joinMulticast (const juce::String& groupAddress)
{
    return joinMulticast (groupAddress, boundAddress);
}

// Unlike in joinMulticast, an empty address is refused here, because it does not parse.
bool JuceUdpSocket::setMulticastInterface (const juce::String& interfaceAddress)
{
    const auto h = handle.load();

    if (h < 0)
        return false;

    in_addr address {};

    if (! parseIPv4 (interfaceAddress, address))
        return false;

    return ::setsockopt (h, IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof (address)) == 0;
}

bool JuceUdpSocket::setMulticastLoopbackEnabled (bool enable)
{
    const auto h = handle.load();

    if (h < 0 || ! bound)
        return false;

    const unsigned char value = enable ? 1 : 0;
    return ::setsockopt (h, IPPROTO_IP, IP_MULTICAST_LOOP, &value, sizeof (value)) == 0;
}

int JuceUdpSocket::getBoundPort() const
{
    const auto h = handle.load();

    if (h < 0 || ! bound)
        return -1;

    sockaddr_in local {};
    socklen_t length = sizeof (local);

    if (::getsockname (h, reinterpret_cast<sockaddr*> (&local), &length) != 0)
        return -1;

    return ntohs (local.sin_port);
}

int JuceUdpSocket::getRawSocketHandle() const
{
    return handle.load();
}

} // namespace gd_networking
