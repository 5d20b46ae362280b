#pragma once

#include <TestSupport.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace net_test
{

/** Waits without the message loop, for threads that report by themselves. */
inline bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;

        juce::Thread::sleep (2);
    }

    return true;
}

/** A port nobody uses right now, of the given type (SOCK_STREAM or SOCK_DGRAM). */
inline int findFreePort (int type)
{
    const auto h = ::socket (AF_INET, type, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // Every address, as the listeners under test bind: a port that another socket holds on any address (a client
    // connection from a second host address, say) is not free for them
    address.sin_addr.s_addr = htonl (INADDR_ANY);
    ::bind (h, reinterpret_cast<sockaddr*> (&address), sizeof (address));
    socklen_t length = sizeof (address);
    ::getsockname (h, reinterpret_cast<sockaddr*> (&address), &length);
    ::close (h);
    return ntohs (address.sin_port);
}

/** The file descriptors this process holds open: a socket that leaks one shows here. */
inline int countOpenFiles()
{
    int count = 0;

    if (auto* dir = ::opendir ("/proc/self/fd"))
    {
        while (::readdir (dir) != nullptr)
            ++count;

        ::closedir (dir);
    }

    return count;
}

} // namespace net_test
