#include <gd_networking/JuceTcpSocket.h>
#include <gd_networking/TcpSocket.h>

#include "NetTestHelpers.h"

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

using namespace gd_networking;

namespace
{
    // UndefinedBehaviorSanitizer, built in with AddressSanitizer here, tests the memory it checks through a pipe of
    // its own: with no descriptor free it takes sound objects for broken ones (the framework's first thread's)
   #if defined (__SANITIZE_ADDRESS__)
    constexpr bool sanitizerNeedsDescriptors = true;
   #elif defined (__has_feature)
    constexpr bool sanitizerNeedsDescriptors = __has_feature (address_sanitizer) || __has_feature (undefined_behavior_sanitizer);
   #else
    constexpr bool sanitizerNeedsDescriptors = false;
   #endif

    /** While it lives, this process can open no descriptor more: the soft limit is set to the lowest free number */
    class NoDescriptorsToBeHad
    {
    public:
        NoDescriptorsToBeHad()
        {
            ::getrlimit (RLIMIT_NOFILE, &saved);
            const auto lowestFree = ::dup (0);
            ::close (lowestFree);
            rlimit low = saved;
            low.rlim_cur = (rlim_t) lowestFree;
            set = lowestFree > 0 && ::setrlimit (RLIMIT_NOFILE, &low) == 0;
        }

        ~NoDescriptorsToBeHad()
        {
            if (set)
                ::setrlimit (RLIMIT_NOFILE, &saved);
        }

        bool set = false;

    private:
        rlimit saved {};
    };
}

// A host with many instances and samples reaches its descriptor limit: a connection that arrives then cannot be
// accepted and waits in the listener's queue, which stays readable. The manager tells it, rests instead of turning
// on the listener without a pause, and takes the connection once descriptors are free again.
TEST (TcpSocketOnTheNetwork, aConnectionArrivingWithNoDescriptorFreeIsToldAndAcceptedOnceOneIs)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    if (sanitizerNeedsDescriptors)
        GTEST_SKIP() << "the sanitizer's own checks need descriptors";

    TcpSocket receiver (std::make_unique<TcpSocketFactory<JuceTcpSocket>>());
    std::atomic<int> told { 0 };
    receiver.onError = [&] (const TcpSocketError& e) { if (e.osError == EMFILE) ++told; };

    const auto port = net_test::findFreePort (SOCK_STREAM);
    ASSERT_TRUE (receiver.createListener (port));

    const auto client = ::socket (AF_INET, SOCK_STREAM, 0);
    ASSERT_GE (client, 0);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons ((uint16_t) port);
    to.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    constexpr int clientPort = 40123;
    juce::uint64 passes = 0;

    {
        const NoDescriptorsToBeHad limit;
        ASSERT_TRUE (limit.set);
        ASSERT_EQ (::connect (client, reinterpret_cast<const sockaddr*> (&to), sizeof (to)), 0);

        // The frame that says which port the connection's peer listens on
        const unsigned char portFrame[] = { 0, 0, 0, 4, (unsigned char) (clientPort & 0xff), (unsigned char) (clientPort >> 8), 0, 0 };
        ASSERT_EQ (::write (client, portFrame, sizeof (portFrame)), (ssize_t) sizeof (portFrame));

        const auto before = receiver.getNumLoopPasses();
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
        passes = receiver.getNumLoopPasses() - before;
    }

    // Resting between tries makes about ten passes in that time; turning on the listener makes hundreds of thousands
    EXPECT_LT (passes, 100u);
    EXPECT_EQ (told.load(), 1);
    EXPECT_TRUE (net_test::waitUntil ([&] { return receiver.hasConnectionTo ({ "127.0.0.1", clientPort }); }, 3000))
        << "the waiting connection was never accepted";
    EXPECT_TRUE (receiver.isManagerThreadRunning());

    ::close (client);
}
