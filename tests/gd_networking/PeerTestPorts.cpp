#include <gd_networking/Peer.h>
#include <gd_networking/PortAvailability.h>

#include <TestSupport.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>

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

    /** Points the framework's temporary folder at another folder while it lives */
    struct SearchesInFolder
    {
        explicit SearchesInFolder (const juce::File& folder)
        {
            if (const auto* previous = std::getenv ("TMPDIR"))
                saved = previous;

            ::setenv ("TMPDIR", folder.getFullPathName().toRawUTF8(), 1);
        }

        ~SearchesInFolder()
        {
            if (saved.has_value())
                ::setenv ("TMPDIR", saved->c_str(), 1);
            else
                ::unsetenv ("TMPDIR");
        }

        std::optional<std::string> saved;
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

TEST (PeerTestPorts, theSearchLockKeepsPeersOfEveryUserApart)
{
    // The lock file is one per machine, made by whoever searched first, with its mode: for every other user it
    // could only be read, and a lock that was asked for with a file opened for writing was never had, so their
    // peers searched unguarded, and two of them starting together took the same port
    tavo_test::TemporaryFolder folder;
    const auto temp = folder.getFile().getChildFile ("tmp");
    temp.createDirectory();
    ::chmod (temp.getFullPathName().toRawUTF8(), 01777);

    const auto lockFile = temp.getChildFile ("gd_networking port search.lock");
    ASSERT_TRUE (lockFile.replaceWithText ({}));
    ::chmod (lockFile.getFullPathName().toRawUTF8(), 0644);

    constexpr uid_t otherUser = 65534;

    if (::getuid() != 0)
        GTEST_SKIP() << "only root can run a search as another user";

    const SearchesInFolder scoped (temp);

    // The other user's search, in a process of its own: its exit code says whether it had the lock
    const auto searchAsOtherUser = []
    {
        const auto child = ::fork();

        if (child == 0)
        {
            if (::setgid (otherUser) != 0 || ::setuid (otherUser) != 0)
                ::_exit (2);

            const std::atomic<bool> cancelled { false };
            const gd_networking::PortSearchLock lock (0, cancelled);
            ::_exit (lock.isHeld() ? 0 : 1);
        }

        int status = -1;
        ::waitpid (child, &status, 0);
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    };

    EXPECT_EQ (searchAsOtherUser(), 0) << "no other search runs: the lock is free";

    {
        const std::atomic<bool> cancelled { false };
        const gd_networking::PortSearchLock ours (0, cancelled);
        ASSERT_TRUE (ours.isHeld());
        EXPECT_EQ (searchAsOtherUser(), 1) << "our search holds the lock";
    }

    // The first search of the machine made under a umask of 077: the file is for every user all the same
    ASSERT_TRUE (lockFile.deleteFile());
    const auto oldMask = ::umask (077);

    {
        const std::atomic<bool> cancelled { false };
        const gd_networking::PortSearchLock first (0, cancelled);
        EXPECT_TRUE (first.isHeld());
    }

    ::umask (oldMask);
    EXPECT_EQ (searchAsOtherUser(), 0) << "a lock file made under a umask of 077";
}

TEST (PeerTestPorts, aTemporaryFolderThatIsMissingStillGivesTheSearchLock)
{
    // A TMPDIR that names a folder that is not there had no place for the lock file, and every search of the
    // machine's peers went unguarded
    tavo_test::TemporaryFolder folder;
    const auto missing = folder.getFile().getChildFile ("missing/tmp");
    const SearchesInFolder scoped (missing);

    // Another program's search may hold the machine's lock for a moment
    constexpr int waitMs = 5000;
    const std::atomic<bool> cancelled { false };
    const gd_networking::PortSearchLock first (waitMs, cancelled);
    EXPECT_TRUE (first.isHeld());

    const gd_networking::PortSearchLock second (0, cancelled);
    EXPECT_FALSE (second.isHeld());
    EXPECT_FALSE (missing.exists());
}
