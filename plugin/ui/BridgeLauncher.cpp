#include "BridgeLauncher.h"

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>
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
    return launchDetachedProgram (program, {});
}

juce::File findProgramOnPath (const juce::String& name)
{
    if (name.isEmpty() || name.containsChar ('/'))
        return {};

    for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
    {
        if (! juce::File::isAbsolutePath (folder) || folder.startsWithChar ('~'))
            continue;

        const auto candidate = juce::File (folder).getChildFile (name);

        if (candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate;
    }

    return {};
}

bool launchDetachedProgram (const juce::File& program, const juce::StringArray& arguments)
{
    const auto path = program.getFullPathName();

    if (! juce::File::isAbsolutePath (path) || ! program.existsAsFile())
        return false;

    const std::string pathText = path.toStdString();

    // Made before the fork: the child may not allocate
    std::vector<std::string> argumentTexts;

    for (const auto& argument : arguments)
        argumentTexts.push_back (argument.toStdString());

    std::vector<char*> argv { const_cast<char*> (pathText.c_str()) };

    for (auto& text : argumentTexts)
        argv.push_back (text.data());

    argv.push_back (nullptr);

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

        const auto grandchild = ::fork();

        // No process to be had for the program (the host at its process limit) is told as a failed exec is: the
        // pipe closing without a word would count as a start
        if (grandchild < 0)
        {
            const int error = errno;
            [[maybe_unused]] const auto written = ::write (report[1], &error, sizeof (error));
            ::_exit (127);
        }

        if (grandchild != 0)
            ::_exit (0);

        // In a host started with a standard file closed the pipe may have taken its number: moved out of the
        // way first, or /dev/null would replace it there and a failed exec would go unheard
        auto reportFd = report[1];

        if (reportFd <= 2)
            reportFd = ::fcntl (report[1], F_DUPFD, 3);

        const auto devNull = ::open ("/dev/null", O_RDWR);

        if (devNull >= 0)
        {
            ::dup2 (devNull, 0);
            ::dup2 (devNull, 1);
            ::dup2 (devNull, 2);
        }

        // The host's signals are not the program's: one ignored would stay ignored across exec, and one the
        // host's thread blocks would stay blocked, so that the session's SIGTERM would never end it
        for (int number = 1; number < NSIG; ++number)
            ::signal (number, SIG_DFL);

        sigset_t none;
        ::sigemptyset (&none);
        ::sigprocmask (SIG_SETMASK, &none, nullptr);

        ::dup2 (reportFd, 3);
        ::fcntl (3, F_SETFD, FD_CLOEXEC);
        closeFilesFrom (4);

        ::execv (pathText.c_str(), argv.data());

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
