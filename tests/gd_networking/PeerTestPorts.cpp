#include <gd_networking/Peer.h>
#include <gd_networking/PortAvailability.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using gd_networking::Peer;

namespace
{
    bool inPrivateNetwork()
    {
        return juce::SystemStats::getEnvironmentVariable ("TAVO_PRIVATE_NET", {}) == "1";
    }

    /** A socket held open for the length of a test, bound the way the peer's
        own sockets bind. */
    struct HeldSocket
    {
        HeldSocket (int type, int port, bool reuse)
        {
            fd = ::socket (AF_INET, type, 0);
            const int flag = reuse ? 1 : 0;
            ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &flag, sizeof (flag));
            sockaddr_in a {};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl (INADDR_ANY);
            a.sin_port = htons ((uint16_t) port);
            bound = ::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)) == 0;

            if (bound && type == SOCK_STREAM)
                bound = ::listen (fd, SOMAXCONN) == 0;
        }

        ~HeldSocket()   { ::close (fd); }

        int fd = -1;
        bool bound = false;
    };

    struct PortCase
    {
        const char* text;
        int expected;
    };
}

TEST (PeerTestPorts, discoveryPortFollowsTheEnvironmentText)
{
    const PortCase cases[] = {
        { nullptr, 17606 },
        { "0", 17606 },
        { "65536", 17606 },
        { "-5", 17606 },
        { "abc", 17606 },
        { "", 17606 },
        { "20000", 20000 },
        { "  20000", 20000 },
        { "+20000", 20000 },
        { "20000abc", 20000 },
        { "65535", 65535 },
        { "1", 1 },
        { "99999999999999999999", 17606 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.expected, Peer::broadcastPortFromText (c.text)) << (c.text != nullptr ? c.text : "(unset)");
}

TEST (PeerTestPorts, udpPortHeldByAPeerSocketIsNotFree)
{
    if (! inPrivateNetwork())
        GTEST_SKIP() << "needs the private network namespace";

    constexpr int port = 23111;
    EXPECT_TRUE (gd_networking::isUdpPortFree (port));

    HeldSocket held (SOCK_DGRAM, port, true);
    ASSERT_TRUE (held.bound);
    EXPECT_FALSE (gd_networking::isUdpPortFree (port));
}

TEST (PeerTestPorts, udpPortHeldWithoutReuseIsNotFree)
{
    if (! inPrivateNetwork())
        GTEST_SKIP() << "needs the private network namespace";

    constexpr int port = 23112;
    HeldSocket held (SOCK_DGRAM, port, false);
    ASSERT_TRUE (held.bound);
    EXPECT_FALSE (gd_networking::isUdpPortFree (port));
}

TEST (PeerTestPorts, tcpListenerMakesOnlyTheTcpPortTaken)
{
    if (! inPrivateNetwork())
        GTEST_SKIP() << "needs the private network namespace";

    constexpr int port = 23113;
    EXPECT_TRUE (gd_networking::isTcpPortFree (port));

    HeldSocket held (SOCK_STREAM, port, true);
    ASSERT_TRUE (held.bound);
    EXPECT_FALSE (gd_networking::isTcpPortFree (port));
    EXPECT_TRUE (gd_networking::isUdpPortFree (port));
}

TEST (PeerTestPorts, outOfRangePortsAreNeverFree)
{
    for (auto port : { -1, 0, 65536 })
    {
        EXPECT_FALSE (gd_networking::isUdpPortFree (port));
        EXPECT_FALSE (gd_networking::isTcpPortFree (port));
    }
}
