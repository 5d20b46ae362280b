#include "BridgeLauncher.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    // Between fork and exec only calls that are safe in a child of a threaded process
    void closeFilesFrom (int first)
    {
#ifdef SYS_close_range
        if (::syscall (SYS_close_range, (unsigned int) first, ~0u, 0u) == 0)
            return;
#endif
        const auto limit = ::sysconf (_SC_OPEN_MAX);

        for (int fd = first; fd < (limit > 0 ? (int) limit : 65536); ++fd)
            ::close (fd);
    }
}

bool launchDetachedProgram (const juce::File& program)
{
    const auto path = program.getFullPathName();

    if (! juce::File::isAbsolutePath (path) || ! program.existsAsFile())
        return false;

    const std::string pathText = path.toStdString();
    int report[2];

    // The grandchild tells through this pipe why exec failed; a pipe closed without a word means it runs
    if (::pipe2 (report, O_CLOEXEC) != 0)
        return false;

    const auto child = ::fork();

    if (child < 0)
    {
        ::close (report[0]);
        ::close (report[1]);
        return false;
    }

    if (child == 0)
    {
        ::setsid();

        if (::fork() != 0)
            ::_exit (0);

        const auto devNull = ::open ("/dev/null", O_RDWR);

        if (devNull >= 0)
        {
            ::dup2 (devNull, 0);
            ::dup2 (devNull, 1);
            ::dup2 (devNull, 2);
        }

        ::dup2 (report[1], 3);
        ::fcntl (3, F_SETFD, FD_CLOEXEC);
        closeFilesFrom (4);

        char* const argv[] = { const_cast<char*> (pathText.c_str()), nullptr };
        ::execv (pathText.c_str(), argv);

        const int error = errno;
        [[maybe_unused]] const auto written = ::write (3, &error, sizeof (error));
        ::_exit (127);
    }

    ::close (report[1]);
    int status = 0;
    ::waitpid (child, &status, 0);

    int error = 0;
    ssize_t got;

    do
        got = ::read (report[0], &error, sizeof (error));
    while (got < 0 && errno == EINTR);

    ::close (report[0]);
    return got == 0;
}
