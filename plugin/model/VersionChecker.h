#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

/** The update check: one GET of the release notes on its own thread ("versionChecker"), so that the editor can
    announce a newer version and the settings room can list what each release brought.

    The result is published under a mutex once the thread has it; hasResult() and isFinished() are atomics, so the
    message thread may poll them while the thread runs. No request is made when the user has switched update checks
    off.

    The thread and what it publishes live in an object of their own, shared with a process-wide keeper when a stop
    outlasts its wait: the framework's request cannot be woken while it waits for a connection that nothing
    answers, and a thread stopped by force there ends the host. The keeper lets it end by itself, within the
    connection's time-out, and waits for it at the latest when the module goes. */
class VersionChecker
{
public:
    struct ReleaseNote
    {
        int major = 0, minor = 0, patch = 0;
        juce::StringArray newFeatures, fixes, notes;
        juce::URL urlMac, urlWin;

        juce::String getVersionText() const;
    };

    using ReleaseNotes = juce::Array<ReleaseNote>;

    /** The release-notes body, or nothing when it could not be fetched. Runs on the checker's thread, which may
        outlive the checker when the fetch outlasts the stop's wait. */
    using Fetch = std::function<std::optional<juce::String> (juce::Thread&)>;

    /** Starts the check at once, fetching the build's release-notes address when update checks are on. */
    VersionChecker();

    /** Starts the check with another fetch (tests), or the network fetch when it is empty; requestAllowed false
        makes no request at all. */
    VersionChecker (Fetch fetch, bool requestAllowed);

    /** Stops the thread as stop() does */
    ~VersionChecker();

    /** Cancels a request in progress and waits up to 2000 ms for the thread to end, the first time only. A
        request that still waits for its connection then is left to end by itself; nothing it gets counts. */
    void stop();

    /** The check's thread still runs */
    bool isThreadRunning() const;

    static ReleaseNotes parseReleaseNotes (const juce::String& json);

    /** The newest release is newer than this build (compared as numbers) */
    bool isNewerVersionAvailable() const;

    /** The newest release's version as major.minor.patch ("0.0.0" for an empty list), empty without a result */
    juce::String getLatestVersionText() const;

    ReleaseNotes getReleases() const;

    bool hasResult() const noexcept;
    bool isFinished() const noexcept;

    /** The check asked for the release notes and ended without them: no answer, an error page, a time-out, or an
        answer that is no release list (a network's sign-in page, a body cut short) */
    bool hasFailed() const noexcept;

    /** Whether the notice may be shown now: update checks are on and the last notice is at least a day old (or
        after now). Reads the shared settings without changing them (message thread). */
    static bool shouldCheck();

    /** Records now as the time of the last notice; the processor calls it when it shows the notice. */
    static void recordCheck();

    /** The two rules of shouldCheck on given values (lastCheckText as stored in the settings); a last notice after
        now leaves the notice due */
    static bool isCheckDue (bool checksEnabled, const juce::String& lastCheckText, juce::Time now);

private:
    class Check;

    /** The release list of a body, or nothing when the body is no JSON array */
    static std::optional<ReleaseNotes> readReleaseList (const juce::String& json);

    const std::shared_ptr<Check> check;
    bool stopped = false;

    JUCE_DECLARE_NON_COPYABLE (VersionChecker)
};
