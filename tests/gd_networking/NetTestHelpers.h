#pragma once

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace net_test
{

/** Sockets that send multicast or broadcast may only be opened in the private network. */
inline bool inPrivateNetwork()
{
    const auto* flag = std::getenv ("TAVO_PRIVATE_NET");
    return flag != nullptr && juce::String (flag) == "1";
}

#define NET_TEST_REQUIRE_PRIVATE_NETWORK()                                                  \
    if (! net_test::inPrivateNetwork())                                                     \
        GTEST_SKIP() << "opens sockets: run inside scripts/in-private-network.sh"

/** Runs the message loop on this (the message) thread for a while. */
inline void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

    while (juce::Time::getMillisecondCounterHiRes() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

/** Runs the message loop until condition holds or timeoutMs pass; returns the condition. */
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }

    return true;
}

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
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ::bind (h, reinterpret_cast<sockaddr*> (&address), sizeof (address));
    socklen_t length = sizeof (address);
    ::getsockname (h, reinterpret_cast<sockaddr*> (&address), &length);
    ::close (h);
    return ntohs (address.sin_port);
}

} // namespace net_test
