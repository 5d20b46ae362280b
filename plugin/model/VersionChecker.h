#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

/** The update check: one GET of the release notes on its own thread ("versionChecker"), so that the editor can
    announce a newer version and the settings room can list what each release brought.

    The result is published under a mutex once the thread has it; hasResult() and isFinished() are atomics, so the
    message thread may poll them while the thread runs. No request is made when the user has switched update checks
    off. */
class VersionChecker : public juce::Thread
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

    /** The release-notes body, or nothing when it could not be fetched. Runs on the checker's thread. */
    using Fetch = std::function<std::optional<juce::String> (juce::Thread&)>;

    /** Starts the check at once, fetching the build's release-notes address when update checks are on. */
    VersionChecker();

    /** Starts the check with another fetch (tests), or the network fetch when it is empty; requestAllowed false
        makes no request at all. */
    VersionChecker (Fetch fetch, bool requestAllowed);

    /** Stops the thread as stop() does */
    ~VersionChecker() override;

    /** Cancels a request in progress and stops the thread, waiting up to 2000 ms. A request left waiting for its
        connection's time-out would outlast the wait, and the thread would be stopped by force. */
    void stop();

    static ReleaseNotes parseReleaseNotes (const juce::String& json);

    /** The newest release is newer than this build (compared as numbers) */
    bool isNewerVersionAvailable() const;

    /** The newest release's version as major.minor.patch ("0.0.0" for an empty list), empty without a result */
    juce::String getLatestVersionText() const;

    ReleaseNotes getReleases() const;

    bool hasResult() const noexcept   { return resultPresent.load (std::memory_order_acquire); }
    bool isFinished() const noexcept  { return finished.load (std::memory_order_acquire); }

    /** Whether the notice may be shown now: update checks are on and the last notice is at least a day old.
        Reads the shared settings without changing them (message thread). */
    static bool shouldCheck();

    /** Records now as the time of the last notice; the processor calls it when it shows the notice. */
    static void recordCheck();

    /** The two rules of shouldCheck on given values (lastCheckText as stored in the settings) */
    static bool isCheckDue (bool checksEnabled, const juce::String& lastCheckText, juce::Time now);

private:
    void run() override;
    std::optional<juce::String> fetchOverNetwork();

    const Fetch fetch;
    const bool requestAllowed;

    mutable std::mutex releasesLock;
    std::optional<ReleaseNotes> releases;   // guarded by releasesLock

    // The request in progress, so that stop() can cancel a connection that waits for its time-out
    std::mutex streamLock;
    juce::WebInputStream* activeStream = nullptr;   // guarded by streamLock
    bool cancelled = false;                         // guarded by streamLock

    std::atomic<bool> resultPresent { false };
    std::atomic<bool> finished { false };

    JUCE_DECLARE_NON_COPYABLE (VersionChecker)
};
