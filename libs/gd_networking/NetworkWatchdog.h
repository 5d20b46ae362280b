#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace gd_networking
{

/** What the peer's network watchdog found. */
struct NetworkDiagnosis
{
    juce::String reason;
    bool interfacesChanged = false;
    bool needed = false;
};

/** Decides when the peer rebinds its sockets, backing off while a rebind
    does not help.

    The clock is the system millisecond counter (time since start-up), handed
    in by the caller so that the back-off can be checked without waiting.
    Message thread only.
*/
class NetworkWatchdog
{
public:
    static constexpr int tickIntervalMs = 1000;
    static constexpr int minBackoffMs = 1000;
    static constexpr int maxBackoffMs = 30000;

    struct Actions
    {
        std::function<NetworkDiagnosis()> diagnose;
        /** Rebinds: only the discovery socket when the interfaces changed,
            else all sockets. The rebinder calls noteRebind when it binds and
            rebindFinished once the sockets are bound again, which may be
            later, from another tick of the message loop. */
        std::function<void (bool interfacesChanged)> rebind;
        std::function<void (const juce::String& reason)> log;
    };

    /** One watchdog tick at the given counter value. */
    void tick (juce::uint32 now, const Actions& actions);

    void noteRebind (juce::uint32 now) noexcept        { lastRebindTime = now; }

    /** Back to the state after construction, for a peer that starts afresh. */
    void reset() noexcept                               { backoffMs = minBackoffMs; awaitingRebind = false; }

    /** Completes a rebind that tick started, with a fresh diagnosis. */
    void rebindFinished (const NetworkDiagnosis& after);

    bool isAwaitingRebind() const noexcept              { return awaitingRebind; }

    int getBackoffMs() const noexcept                   { return backoffMs; }
    juce::uint32 getLastRebindTime() const noexcept     { return lastRebindTime; }

private:
    juce::uint32 lastRebindTime = 0;
    int backoffMs = minBackoffMs;
    bool awaitingRebind = false;
};

} // namespace gd_networking
