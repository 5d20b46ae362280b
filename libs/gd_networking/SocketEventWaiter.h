#pragma once

#include <juce_core/juce_core.h>

#include <poll.h>

#include <mutex>
#include <vector>

namespace gd_networking
{

/** What a socket manager thread sleeps in: readiness of its sockets, or a wake from
    another thread. An idle manager sleeps until one of them comes; one with a deadline
    to keep gives the time it may sleep at most.

    update, wait and clear belong to the manager thread (or to the owner once that thread has
    stopped); wake may be called from any thread. The wake stays set until the caller resets
    it after wait has returned, so a wake that comes in between is never lost.
*/
class SocketEventWaiter
{
public:
    enum Condition
    {
        acceptable = 1,
        readable = 2,
        writable = 4,
        closed = 8
    };

    struct Registration
    {
        int handle = -1;
        int conditions = 0;
    };

    static constexpr int maxRegistrations = 63;  // plus the wake: 64 objects at most
    static constexpr int untilActivity = -1;

    SocketEventWaiter();
    ~SocketEventWaiter();

    /** Makes the registrations match the list; handles of -1 are skipped, and past 63
        registrations the rest of the list is ignored. */
    void update (const std::vector<Registration>& wanted);

    /** Sleeps until a registered condition holds or the wake is set, and at most timeoutMs
        unless that is untilActivity. With no socket registered it sleeps 50 ms at most: a
        socket that offers no handle is looked at again that often. */
    void wait (int timeoutMs = untilActivity);

    /** Removes every registration. */
    void clear();

    /** Sets the wake; any thread. */
    void wake();

    /** Resets the wake; called by the manager after wait has returned. */
    void resetWake();

    /** What the last wait saw of a handle: ready to read or accept (or closed, or in error), not
        ready, or unknown (not watched, or no readiness was asked of the system). Until its owner
        reads or accepts, a handle seen ready stays ready. Manager thread. */
    enum class Readiness
    {
        unknown,
        notReady,
        ready
    };

    Readiness readinessAfterWait (int handle) const;

    /** False only when the last wait saw the wake unset: resetting it then is not needed. */
    bool mayHaveBeenWoken() const { return wokenOrUnknown; }

    std::vector<Registration> getRegistrations() const { return registrations; }

private:
    int wakeHandle = -1;
    std::vector<Registration> registrations;

    // The last wait's poll: the wake first, then the watched handles with what came back for each
    pollfd polled[maxRegistrations + 1] {};
    int numPolled = 0;
    bool wokenOrUnknown = true;

    JUCE_DECLARE_NON_COPYABLE (SocketEventWaiter)
};

} // namespace gd_networking
