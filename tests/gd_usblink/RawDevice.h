#pragma once

// The far end of a link as a device would be: a plain socket and a frame parser of its own, written from the wire
// format alone, so that what the tests check is the bytes the link really sends.

#include <gd_usblink/ByteStream.h>

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace usblink_test
{

using Bytes = std::vector<juce::uint8>;

inline Bytes bytesOf (const juce::String& text)
{
    const auto utf8 = text.toStdString();
    return Bytes (utf8.begin(), utf8.end());
}

inline Bytes frameBytes (int kind, const Bytes& payload)
{
    const auto length = (juce::uint32) payload.size() + 1;
    Bytes b { 0xB5, 0x1C, (juce::uint8) (length >> 24), (juce::uint8) (length >> 16), (juce::uint8) (length >> 8),
              (juce::uint8) length, (juce::uint8) kind };
    b.insert (b.end(), payload.begin(), payload.end());
    return b;
}

inline Bytes concat (std::initializer_list<Bytes> parts)
{
    Bytes all;

    for (auto& p : parts)
        all.insert (all.end(), p.begin(), p.end());

    return all;
}

template <typename F>
bool waitUntil (F&& predicate, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! predicate())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;

        juce::Thread::sleep (10);
    }

    return true;
}

struct WireFrame
{
    int kind = 0;
    Bytes payload;
};

/** One end of a socket pair; the other end goes to the link as its stream. */
class RawDevice
{
public:
    RawDevice()
    {
        int fds[2];
        ::socketpair (AF_UNIX, SOCK_STREAM, 0, fds);
        fd = fds[0];
        linkEnd = fds[1];
    }

    /** Takes over a socket the test accepted or connected itself. */
    explicit RawDevice (int connectedSocket) : fd (connectedSocket) {}

    ~RawDevice()     { closeNow(); }

    /** The stream for the link under test (taken once). */
    std::shared_ptr<gd_usblink::SocketStream> takeStream()
    {
        auto stream = std::make_shared<gd_usblink::SocketStream> (linkEnd);
        linkEnd = -1;
        return stream;
    }

    void write (const Bytes& bytes)
    {
        size_t done = 0;

        while (done < bytes.size())
        {
            const auto n = ::send (fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);

            if (n <= 0)
                return;

            done += (size_t) n;
        }
    }

    /** Writes the bytes in pieces of at most chunk bytes, with a short pause between them. */
    void writeSlowly (const Bytes& bytes, size_t chunk)
    {
        for (size_t i = 0; i < bytes.size(); i += chunk)
        {
            write (Bytes (bytes.begin() + (long) i, bytes.begin() + (long) std::min (bytes.size(), i + chunk)));
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    /** Raw bytes until count have arrived or the time is up. */
    Bytes readRaw (size_t count, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        while (buffer.size() < count && fill ((int) (end - juce::Time::getMillisecondCounterHiRes())))
        {
        }

        const auto n = std::min (count, buffer.size());
        Bytes out (buffer.begin(), buffer.begin() + (long) n);
        buffer.erase (buffer.begin(), buffer.begin() + (long) n);
        return out;
    }

    /** The next frame, or kind 0 when none arrives in time; skips pings when asked. */
    WireFrame readFrame (int timeoutMs, bool skipPings = true)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        for (;;)
        {
            if (buffer.size() >= 7)
            {
                EXPECT_EQ (buffer[0], 0xB5);
                EXPECT_EQ (buffer[1], 0x1C);
                const auto length = ((juce::uint32) buffer[2] << 24) | ((juce::uint32) buffer[3] << 16)
                                  | ((juce::uint32) buffer[4] << 8) | buffer[5];

                if (buffer.size() >= length + 6)
                {
                    WireFrame frame { buffer[6], Bytes (buffer.begin() + 7, buffer.begin() + 6 + (long) length) };
                    buffer.erase (buffer.begin(), buffer.begin() + 6 + (long) length);

                    if (frame.kind == 127 || (skipPings && frame.kind == 2))
                        continue;

                    return frame;
                }
            }

            if (! fill ((int) (end - juce::Time::getMillisecondCounterHiRes())))
                return {};
        }
    }

    bool isClosedByLink (int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        while (juce::Time::getMillisecondCounterHiRes() < end)
        {
            if (! fill (20) && farEndClosed)
                return true;

            buffer.clear();
        }

        return farEndClosed;
    }

    void closeNow()
    {
        if (fd >= 0)
            ::close (fd);

        if (linkEnd >= 0)
            ::close (linkEnd);

        fd = linkEnd = -1;
    }

private:
    bool fill (int timeoutMs)
    {
        if (timeoutMs <= 0 || fd < 0)
            return false;

        pollfd p { fd, POLLIN, 0 };

        if (::poll (&p, 1, timeoutMs) <= 0)
            return false;

        juce::uint8 chunk[65536];
        const auto n = ::recv (fd, chunk, sizeof (chunk), 0);

        if (n <= 0)
        {
            farEndClosed = true;
            return false;
        }

        buffer.insert (buffer.end(), chunk, chunk + n);
        return true;
    }

    int fd = -1, linkEnd = -1;
    Bytes buffer;
    bool farEndClosed = false;
};

} // namespace usblink_test
