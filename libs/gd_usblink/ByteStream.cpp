#include <gd_usblink/ByteStream.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace gd_usblink
{

int ByteStream::readExactly (void* buffer, size_t size, double deadlineMs)
{
    auto* bytes = static_cast<char*> (buffer);
    size_t got = 0;

    while (got < size)
    {
        const auto left = deadlineMs - juce::Time::getMillisecondCounterHiRes();

        if (left < 1.0)
            return 0;

        const auto n = read (bytes + got, (int) juce::jmin (size - got, (size_t) std::numeric_limits<int>::max()),
                             (int) juce::jmin (left, (double) readExactlySliceMs));

        if (n < 0)
            return -1;

        got += (size_t) n;
    }

    return 1;
}

//==============================================================================
SocketStream::SocketStream (std::unique_ptr<juce::StreamingSocket> s)
    : socket (std::move (s)),
      handle (socket != nullptr ? socket->getRawSocketHandle() : -1)
{
    // The framework leaves a socket that connected with a time-out non-blocking
    if (handle >= 0)
        if (const auto flags = ::fcntl (handle, F_GETFL, 0); flags >= 0)
            ::fcntl (handle, F_SETFL, flags & ~O_NONBLOCK);
}

SocketStream::SocketStream (int nativeHandle)
    : handle (nativeHandle)
{
}

SocketStream::~SocketStream()
{
    close();

    if (socket != nullptr)
        socket.reset();
    else if (handle >= 0)
        ::close (handle);
}

int SocketStream::read (void* buffer, int maxBytes, int timeoutMs)
{
    if (closed.load() || handle < 0)
        return -1;

    pollfd fd { handle, POLLIN, 0 };
    const auto ready = ::poll (&fd, 1, juce::jmax (0, timeoutMs));

    if (ready < 0)
        return errno == EINTR ? 0 : -1;

    if (ready == 0)
        return 0;

    for (;;)
    {
        const auto n = ::recv (handle, buffer, (size_t) juce::jmax (0, maxBytes), 0);

        if (n > 0)
            return closed.load() ? -1 : (int) n;

        if (n < 0 && errno == EINTR)
            continue;

        return -1;
    }
}

bool SocketStream::writeAll (const void* data, size_t size)
{
    auto* bytes = static_cast<const char*> (data);

    while (size > 0)
    {
        if (closed.load() || handle < 0)
            return false;

        // A far end that went away must not raise SIGPIPE in the whole program
        const auto n = ::send (handle, bytes, size, MSG_NOSIGNAL);

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 1)
            return false;

        bytes += n;
        size -= (size_t) n;
    }

    return true;
}

void SocketStream::close()
{
    if (closed.exchange (true))
        return;

    // Ends a blocked read or write in another thread; the descriptor is closed by the destructor alone, so that no
    // thread can be handed a reused number
    if (handle >= 0)
        ::shutdown (handle, SHUT_RDWR);
}

} // namespace gd_usblink
