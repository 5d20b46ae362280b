#include "InstanceChannel.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
    constexpr int acceptPollMs = 100;        // how soon the listener sees that it should stop
    constexpr int readTimeoutMs = 1000;      // a client that connects and says nothing is dropped after this
    constexpr const char* systemTemporaryFolder = "/tmp";

    bool makeAddress (const juce::File& file, sockaddr_un& address)
    {
        const auto path = file.getFullPathName().toStdString();
        address = {};
        address.sun_family = AF_UNIX;

        if (path.size() >= sizeof (address.sun_path))
            return false;

        std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
        return true;
    }

    bool waitFor (int fd, short events, int timeoutMs)
    {
        pollfd p { fd, events, 0 };
        return ::poll (&p, 1, timeoutMs) > 0 && (p.revents & events) != 0;
    }
}

//==============================================================================
class InstanceChannel::Listener final : public juce::Thread
{
public:
    Listener (int fd, std::function<void (const juce::String&)> callback)
        : Thread ("glimmerdove instance channel"), socketFd (fd), onCommandLine (std::move (callback))
    {
    }

    ~Listener() override
    {
        stopThread (2000);
        ::close (socketFd);
    }

    void run() override
    {
        while (! threadShouldExit())
        {
            if (! waitFor (socketFd, POLLIN, acceptPollMs))
                continue;

            const auto client = ::accept4 (socketFd, nullptr, nullptr, SOCK_CLOEXEC);

            if (client < 0)
                continue;

            serve (client);
            ::close (client);
        }
    }

private:
    void serve (int client)
    {
        // Another user's process may reach the socket if the folder's rights were loosened: it is not heard
        ucred credentials {};
        socklen_t length = sizeof (credentials);

        if (::getsockopt (client, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.uid != ::getuid())
            return;

        std::string text;
        char buffer[512];

        while (text.size() <= (size_t) maxCommandLineBytes && waitFor (client, POLLIN, readTimeoutMs))
        {
            const auto got = ::read (client, buffer, sizeof (buffer));

            if (got <= 0)
                break;

            text.append (buffer, (size_t) got);
        }

        if (text.size() > (size_t) maxCommandLineBytes)
            return;

        const char reply = 'k';
        [[maybe_unused]] const auto written = ::write (client, &reply, 1);

        juce::MessageManager::callAsync ([callback = onCommandLine, commandLine = juce::String::fromUTF8 (text.data(), (int) text.size())]
        {
            callback (commandLine);
        });
    }

    int socketFd;
    std::function<void (const juce::String&)> onCommandLine;
};

//==============================================================================
InstanceChannel::InstanceChannel (juce::File f) : folder (std::move (f)) {}

InstanceChannel::~InstanceChannel()
{
    listener.reset();

    if (lockFd >= 0)
    {
        getSocketFile().deleteFile();
        ::close (lockFd);
    }
}

juce::File InstanceChannel::defaultFolder()
{
    const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
    struct stat info {};

    // Only a runtime folder of ours: a shell that changed user keeps the first user's, in which no lock is had
    if (runtime.isNotEmpty() && juce::File::isAbsolutePath (runtime)
         && ::stat (runtime.toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == ::getuid())
        return juce::File (runtime);

    // No runtime folder: one of our own, made private to this user, in the temporary folder; in /tmp when
    // TMPDIR names a folder that is not there or takes no folder of ours, as no lock at all lets every launch run
    const auto ownName = "glimmerdove-" + juce::String ((int) ::getuid());
    const auto own = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (ownName);
    ::mkdir (own.getFullPathName().toRawUTF8(), 0700);

    if (own.isDirectory())
        return own;

    const auto fallback = juce::File (systemTemporaryFolder).getChildFile (ownName);
    ::mkdir (fallback.getFullPathName().toRawUTF8(), 0700);
    return fallback;
}

int InstanceChannel::tryLock()
{
    struct stat info {};

    // A folder of someone else's is no place for our lock
    if (::stat (folder.getFullPathName().toRawUTF8(), &info) != 0 || info.st_uid != ::getuid())
        return -1;

    const auto fd = ::open (getLockFile().getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);

    if (fd < 0)
        return -1;

    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (fd);
        return -2;
    }

    return fd;
}

bool InstanceChannel::becomePrimary()
{
    if (lockFd >= 0)
        return true;

    const auto fd = tryLock();

    // No lock can be had at all (no usable folder): run rather than refuse to
    if (fd == -1)
        return true;

    if (fd < 0)
        return false;

    lockFd = fd;
    return true;
}

bool InstanceChannel::isAnotherInstanceRunning()
{
    if (lockFd >= 0)
        return false;

    const auto fd = tryLock();

    if (fd >= 0)
        ::close (fd);

    return fd == -2;
}

void InstanceChannel::startListening (std::function<void (const juce::String&)> onCommandLine)
{
    if (lockFd < 0 || listener != nullptr)
        return;

    sockaddr_un address;

    if (! makeAddress (getSocketFile(), address))
        return;

    const auto fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (fd < 0)
        return;

    // We hold the lock: a socket file there is a dead bridge's
    ::unlink (address.sun_path);
    const auto oldMask = ::umask (0077);
    const auto bound = ::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
    ::umask (oldMask);

    if (! bound || ::listen (fd, 4) != 0)
    {
        ::close (fd);
        return;
    }

    listener = std::make_unique<Listener> (fd, std::move (onCommandLine));
    listener->startThread();
}

bool InstanceChannel::sendToPrimary (const juce::String& commandLine)
{
    sockaddr_un address;

    if (! makeAddress (getSocketFile(), address))
        return false;

    const auto text = commandLine.toStdString().substr (0, (size_t) maxCommandLineBytes);
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) sendTimeoutMs;

    // The running bridge may be starting and not listen yet: asked again until the deadline
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        const auto fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

        if (fd < 0)
            return false;

        if (::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0)
        {
            auto sent = ::write (fd, text.data(), text.size()) == (ssize_t) text.size();
            ::shutdown (fd, SHUT_WR);

            char reply = 0;
            const auto remaining = (int) (deadline - juce::Time::getMillisecondCounter());
            sent = sent && waitFor (fd, POLLIN, std::max (1, remaining)) && ::read (fd, &reply, 1) == 1 && reply == 'k';
            ::close (fd);
            return sent;
        }

        ::close (fd);
        juce::Thread::sleep (50);
    }

    return false;
}
