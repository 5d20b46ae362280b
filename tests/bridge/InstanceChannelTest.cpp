#include <InstanceChannel.h>

#include <TestSupport.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
    /** An environment variable put back as it was when the test ends */
    struct Saved
    {
        explicit Saved (const char* n) : name (n), was (std::getenv (n) != nullptr), value (was ? std::getenv (n) : "") {}
        ~Saved()    { was ? ::setenv (name, value.c_str(), 1) : ::unsetenv (name); }
        const char* name;
        bool was;
        std::string value;
    };

    juce::File privateFolder (const tavo_test::TemporaryFolder& folder)
    {
        const auto runtime = folder.getFile().getChildFile ("runtime");
        runtime.createDirectory();
        return runtime;
    }

    /** Writes bytes to the channel's socket as any local program could; returns the reply byte, 0 for none. */
    char sendRaw (const juce::File& socketFile, const std::string& bytes)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy (address.sun_path, socketFile.getFullPathName().toRawUTF8(), sizeof (address.sun_path) - 1);
        const auto fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
        char reply = 0;

        if (::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0)
        {
            [[maybe_unused]] const auto written = ::write (fd, bytes.data(), bytes.size());
            ::shutdown (fd, SHUT_WR);
            timeval wait { 2, 0 };
            ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof (wait));
            [[maybe_unused]] const auto got = ::read (fd, &reply, 1);
        }

        ::close (fd);
        return reply;
    }
}

TEST (InstanceChannel, theFirstHoldsTheLockAndALaterLaunchHandsItItsCommandLine)
{
    tavo_test::TemporaryFolder folder;
    const auto runtime = privateFolder (folder);
    juce::StringArray heard;

    InstanceChannel first (runtime);
    ASSERT_TRUE (first.becomePrimary());
    first.startListening ([&heard] (const juce::String& commandLine) { heard.add (commandLine); });

    InstanceChannel second (runtime);
    EXPECT_TRUE (second.isAnotherInstanceRunning());
    EXPECT_FALSE (second.becomePrimary());
    EXPECT_TRUE (second.sendToPrimary ("--show now"));
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&heard] { return heard.size() == 1; }, 2000));
    EXPECT_EQ (heard, juce::StringArray { "--show now" });

    // The bound: a longer command line is not heard, and gets no answer
    EXPECT_EQ (sendRaw (first.getSocketFile(), std::string (InstanceChannel::maxCommandLineBytes + 1, 'x')), 0);
    EXPECT_EQ (sendRaw (first.getSocketFile(), std::string (InstanceChannel::maxCommandLineBytes, 'y')), 'k');
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&heard] { return heard.size() == 2; }, 2000));
    tavo_test::runMessageLoopFor (100);
    ASSERT_EQ (heard.size(), 2);
    EXPECT_EQ (heard[1].length(), InstanceChannel::maxCommandLineBytes);
}

TEST (InstanceChannel, whatADeadBridgeLeftBlocksNoStart)
{
    tavo_test::TemporaryFolder folder;
    const auto runtime = privateFolder (folder);

    {
        InstanceChannel gone (runtime);
        ASSERT_TRUE (gone.becomePrimary());
    }

    // A lock file and a socket file nobody listens on, as a killed bridge leaves them
    ASSERT_TRUE (runtime.getChildFile ("glimmerdove.lock").existsAsFile());
    ASSERT_TRUE (runtime.getChildFile ("glimmerdove.socket").replaceWithText ("stale"));

    InstanceChannel next (runtime);
    EXPECT_FALSE (next.isAnotherInstanceRunning());
    ASSERT_TRUE (next.becomePrimary());
    auto heard = 0;
    next.startListening ([&heard] (const juce::String&) { ++heard; });

    InstanceChannel later (runtime);
    EXPECT_TRUE (later.sendToPrimary ({}));
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&heard] { return heard == 1; }, 2000));
}

TEST (InstanceChannel, withNobodyListeningASendEndsInBoundedTime)
{
    tavo_test::TemporaryFolder folder;
    InstanceChannel lonely (privateFolder (folder));
    const auto started = juce::Time::getMillisecondCounter();
    EXPECT_FALSE (lonely.sendToPrimary ("--show"));
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, (juce::uint32) InstanceChannel::sendTimeoutMs + 1000);
}

TEST (InstanceChannel, aRuntimeFolderOfAnotherUsersStillAllowsOneBridgeOnly)
{
    // A shell that changed user (su, sudo -E) keeps the first user's XDG_RUNTIME_DIR: the lock was refused in a
    // folder of someone else's, and with no lock at all every launch ran a bridge of its own
    tavo_test::TemporaryFolder folder;
    const auto foreign = folder.getFile().getChildFile ("foreign-runtime");
    const auto temp = folder.getFile().getChildFile ("tmp");
    foreign.createDirectory();
    temp.createDirectory();

    constexpr uid_t otherUser = 65534;

    if (::getuid() == otherUser || ::chown (foreign.getFullPathName().toRawUTF8(), otherUser, (gid_t) -1) != 0)
        GTEST_SKIP() << "no folder of another user's can be made here";

    const Saved runtime ("XDG_RUNTIME_DIR"), tmpdir ("TMPDIR");
    ::setenv ("XDG_RUNTIME_DIR", foreign.getFullPathName().toRawUTF8(), 1);
    ::setenv ("TMPDIR", temp.getFullPathName().toRawUTF8(), 1);

    InstanceChannel first;
    ASSERT_TRUE (first.becomePrimary());

    InstanceChannel second;
    EXPECT_TRUE (second.isAnotherInstanceRunning());
    EXPECT_FALSE (second.becomePrimary());
    EXPECT_FALSE (foreign.getChildFile ("glimmerdove.lock").exists());
}

TEST (InstanceChannel, aTemporaryFolderThatIsMissingStillAllowsOneBridgeOnly)
{
    // Without a runtime folder the lock lies in the temporary folder; a TMPDIR that names a folder that is not
    // there left no folder for it, and with no lock at all every launch ran a bridge of its own
    tavo_test::TemporaryFolder folder;
    const auto missing = folder.getFile().getChildFile ("missing/tmp");

    const Saved runtime ("XDG_RUNTIME_DIR"), tmpdir ("TMPDIR");
    ::unsetenv ("XDG_RUNTIME_DIR");
    ::setenv ("TMPDIR", missing.getFullPathName().toRawUTF8(), 1);

    InstanceChannel first;

    if (! first.becomePrimary())
        GTEST_SKIP() << "a bridge of this user's runs on this machine and holds the lock";

    InstanceChannel second;
    EXPECT_TRUE (second.isAnotherInstanceRunning());
    EXPECT_FALSE (second.becomePrimary());
    EXPECT_FALSE (missing.exists());
}
