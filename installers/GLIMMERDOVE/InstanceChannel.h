#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

/** One bridge per user. The first launch takes a lock in the user's runtime folder and listens on a private
    socket beside it; a later launch finds the lock taken and hands its command line over that socket. The lock
    goes with the process that holds it, so a bridge that was killed never keeps a new one from starting, and the
    socket it left is replaced.

    The socket accepts connections of this user only, and at most maxCommandLineBytes of command line.
*/
class InstanceChannel
{
public:
    static constexpr int maxCommandLineBytes = 4096;
    static constexpr int sendTimeoutMs = 1500;

    /** The folder that holds the lock and the socket: XDG_RUNTIME_DIR when it is this user's, else a folder of
        this user's own in the temporary folder (in /tmp when TMPDIR allows none). */
    explicit InstanceChannel (juce::File folder = defaultFolder());
    ~InstanceChannel();

    static juce::File defaultFolder();

    /** True when this process now is the one bridge (it holds the lock until it ends). */
    bool becomePrimary();

    /** True when another process holds the lock right now; the lock is not kept. */
    bool isAnotherInstanceRunning();

    /** Primary only: listens for later launches; their command lines reach onCommandLine on the message thread. */
    void startListening (std::function<void (const juce::String& commandLine)> onCommandLine);

    /** A later launch: hands the command line to the running bridge. False when none answered in time. */
    bool sendToPrimary (const juce::String& commandLine);

    juce::File getLockFile() const      { return folder.getChildFile ("glimmerdove.lock"); }
    juce::File getSocketFile() const    { return folder.getChildFile ("glimmerdove.socket"); }

private:
    class Listener;

    int tryLock();

    juce::File folder;
    int lockFd = -1;
    std::unique_ptr<Listener> listener;

    JUCE_DECLARE_NON_COPYABLE (InstanceChannel)
};
