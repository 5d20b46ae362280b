#include "VersionChecker.h"
#include <gd_networking/ReceivedJson.h>
#include "Settings.h"

#include <core/Constants.h>
#include <core/Identifiers.h>
#include <gd_touchfield/LeadingInteger.h>

#include <algorithm>
#include <vector>

namespace
{
    constexpr int connectionTimeoutMs = 10000;
    constexpr int maximumRedirects = 5;
    constexpr int checkStopTimeoutMs = 2000;
    constexpr juce::int64 checkIntervalMs = 24 * 60 * 60 * 1000;

    // The body of the release notes is a few kilobytes; more is not release notes
    constexpr int maximumBodyBytes = 1024 * 1024;

    struct Version
    {
        int major = 0, minor = 0, patch = 0;

        bool isZero() const { return major == 0 && minor == 0 && patch == 0; }

        bool operator< (const Version& other) const
        {
            return std::tie (major, minor, patch) < std::tie (other.major, other.minor, other.patch);
        }
    };

    Version parseVersion (const juce::String& text)
    {
        juce::StringArray parts;
        parts.addTokens (text, ".", {});

        if (parts.size() != 3)
            return {};

        // Each number saturates at the int range: the framework's reading wraps long digits around, so a release
        // numbered 2^32 + 2 passed for 2.0.0 and a negative one for a newer release
        return { gd_touchfield::readLeadingInt (parts[0]), gd_touchfield::readLeadingInt (parts[1]),
                 gd_touchfield::readLeadingInt (parts[2]) };
    }

    Version versionOf (const VersionChecker::ReleaseNote& note)
    {
        return { note.major, note.minor, note.patch };
    }

    juce::StringArray readTextList (const juce::var& value)
    {
        juce::StringArray list;

        if (const auto* array = value.getArray())
            for (const auto& item : *array)
                list.add (item.toString());

        return list;
    }

    bool isBuildOlderThan (const Version& version)
    {
        static const auto build = parseVersion (Constants::pluginVersionText);
        return build < version;
    }
}

juce::String VersionChecker::ReleaseNote::getVersionText() const
{
    return juce::String (major) + "." + juce::String (minor) + "." + juce::String (patch);
}

/** The thread of one check and what it publishes */
class VersionChecker::Check final : public juce::Thread
{
public:
    Check (Fetch fetchToUse, bool allowed)
        : juce::Thread ("versionChecker"),
          fetch (std::move (fetchToUse)),
          requestAllowed (allowed)
    {
    }

    ~Check() override
    {
        // Only the keeper or the checker lets go of a check, and only once its thread has ended
        jassert (! isThreadRunning());
        waitForThreadToExit (-1);
    }

    /** Asks the thread to end and cancels the request in progress */
    void cancel()
    {
        signalThreadShouldExit();

        const std::lock_guard<std::mutex> lock (streamLock);
        cancelled = true;

        if (activeStream != nullptr)
            activeStream->cancel();
    }

    const Fetch fetch;
    const bool requestAllowed;

    mutable std::mutex releasesLock;
    std::optional<ReleaseNotes> releases;   // guarded by releasesLock

    std::atomic<bool> resultPresent { false };
    std::atomic<bool> unreadable { false };     // the answer was no release list; published with resultPresent
    std::atomic<bool> finished { false };

private:
    void run() override
    {
        if (requestAllowed)
        {
            const auto body = fetch != nullptr ? fetch (*this) : fetchOverNetwork();

            if (body.has_value() && ! threadShouldExit())
            {
                auto parsed = readReleaseList (*body);
                unreadable.store (! parsed.has_value(), std::memory_order_relaxed);

                {
                    const std::lock_guard<std::mutex> lock (releasesLock);
                    releases = std::move (parsed).value_or (ReleaseNotes());
                }

                resultPresent.store (true, std::memory_order_release);
            }
        }

        finished.store (true, std::memory_order_release);
    }

    std::optional<juce::String> fetchOverNetwork()
    {
        juce::WebInputStream stream (Constants::getReleaseNotesUrl(), false);
        stream.withConnectionTimeout (connectionTimeoutMs).withNumRedirectsToFollow (maximumRedirects);

        {
            const std::lock_guard<std::mutex> lock (streamLock);

            if (cancelled)
                return std::nullopt;

            activeStream = &stream;
        }

        std::optional<juce::String> body;

        // An error page is no release list
        if (stream.connect (nullptr) && stream.getStatusCode() >= 200 && stream.getStatusCode() <= 299)
        {
            juce::MemoryBlock bytes;
            stream.readIntoMemoryBlock (bytes, maximumBodyBytes);

            // Bytes that are not UTF-8 would make a string whose reading runs past its end: decoded as the
            // framework decodes a file of unknown text, they read as 8-bit text instead
            body = juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());
        }

        const std::lock_guard<std::mutex> lock (streamLock);
        activeStream = nullptr;
        return body;
    }

    // The request in progress, so that a stop can cancel a connection that waits for its time-out
    std::mutex streamLock;
    juce::WebInputStream* activeStream = nullptr;   // guarded by streamLock
    bool cancelled = false;                         // guarded by streamLock

    JUCE_DECLARE_NON_COPYABLE (Check)
};

namespace
{
    /** The checks whose thread outlasted their checker's stop. Each ends by itself once its request gives up;
        an ended one goes with the next one kept, and those left are waited for when the module goes, so that
        no thread runs its code after it. */
    template <typename CheckType>
    class LingeringChecks
    {
    public:
        ~LingeringChecks()
        {
            const std::lock_guard<std::mutex> guard (lock);

            for (auto& check : checks)
                check->waitForThreadToExit (-1);
        }

        void keep (std::shared_ptr<CheckType> check)
        {
            const std::lock_guard<std::mutex> guard (lock);
            checks.erase (std::remove_if (checks.begin(), checks.end(), [] (const auto& kept) { return ! kept->isThreadRunning(); }),
                          checks.end());
            checks.push_back (std::move (check));
        }

    private:
        std::mutex lock;
        std::vector<std::shared_ptr<CheckType>> checks;
    };
}

VersionChecker::VersionChecker()
    : VersionChecker ({}, getSharedSettings()->isUpdateCheckEnabled())
{
}

VersionChecker::VersionChecker (Fetch fetchToUse, bool allowed)
    : check (std::make_shared<Check> (std::move (fetchToUse), allowed))
{
    check->startThread();
}

VersionChecker::~VersionChecker()
{
    stop();
}

void VersionChecker::stop()
{
    // Once is enough: a check that outlasted the first wait is not waited for again
    if (std::exchange (stopped, true))
        return;

    check->cancel();

    // The framework's stop would end a thread that outlasts the wait by force, inside the request
    if (! check->waitForThreadToExit (checkStopTimeoutMs))
    {
        static LingeringChecks<Check> lingering;
        lingering.keep (check);
    }
}

bool VersionChecker::isThreadRunning() const
{
    return check->isThreadRunning();
}

bool VersionChecker::hasResult() const noexcept
{
    return check->resultPresent.load (std::memory_order_acquire);
}

bool VersionChecker::isFinished() const noexcept
{
    return check->finished.load (std::memory_order_acquire);
}

bool VersionChecker::hasFailed() const noexcept
{
    return check->requestAllowed && isFinished() && (! hasResult() || check->unreadable.load (std::memory_order_relaxed));
}

VersionChecker::ReleaseNotes VersionChecker::parseReleaseNotes (const juce::String& json)
{
    return readReleaseList (json).value_or (ReleaseNotes());
}

std::optional<VersionChecker::ReleaseNotes> VersionChecker::readReleaseList (const juce::String& json)
{
    juce::var parsed;

    if (received_json::parse (json.trim(), parsed).failed())
        return std::nullopt;

    const auto* elements = parsed.getArray();

    if (elements == nullptr)
        return std::nullopt;

    ReleaseNotes notes;

    for (const auto& element : *elements)
    {
        const auto version = parseVersion (element.getProperty ("version", {}).toString());

        if (version.isZero())
            continue;

        ReleaseNote note;
        note.major = version.major;
        note.minor = version.minor;
        note.patch = version.patch;
        note.newFeatures = readTextList (element.getProperty ("new-features", {}));
        note.fixes = readTextList (element.getProperty ("fixes", {}));
        note.notes = readTextList (element.getProperty ("notes", {}));
        note.urlMac = juce::URL (element.getProperty ("url_mac", {}).toString());
        note.urlWin = juce::URL (element.getProperty ("url_win", {}).toString());
        notes.add (std::move (note));
    }

    std::stable_sort (notes.begin(), notes.end(), [] (const ReleaseNote& a, const ReleaseNote& b)
    {
        return versionOf (b) < versionOf (a);
    });

    return notes;
}

bool VersionChecker::isNewerVersionAvailable() const
{
    const std::lock_guard<std::mutex> lock (check->releasesLock);
    const auto& releases = check->releases;

    if (! releases.has_value() || releases->isEmpty())
        return false;

    return isBuildOlderThan (versionOf (releases->getReference (0)));
}

juce::String VersionChecker::getLatestVersionText() const
{
    const std::lock_guard<std::mutex> lock (check->releasesLock);
    const auto& releases = check->releases;

    if (! releases.has_value())
        return {};

    return releases->isEmpty() ? ReleaseNote().getVersionText() : releases->getReference (0).getVersionText();
}

VersionChecker::ReleaseNotes VersionChecker::getReleases() const
{
    const std::lock_guard<std::mutex> lock (check->releasesLock);
    return check->releases.value_or (ReleaseNotes());
}

bool VersionChecker::isCheckDue (bool checksEnabled, const juce::String& lastCheckText, juce::Time now)
{
    if (! checksEnabled)
        return false;

    // A last notice after now was shown by a clock that ran ahead, or is a file's say: it was shown at no time
    // that has passed, and must not hold the notice back until its time comes
    const auto last = lastCheckText.isEmpty() ? juce::Time() : juce::Time::fromISO8601 (lastCheckText);
    return last > now || last.toMilliseconds() + checkIntervalMs < now.toMilliseconds();
}

bool VersionChecker::shouldCheck()
{
    const auto settings = getSharedSettings();
    return isCheckDue (settings->isUpdateCheckEnabled(),
                       settings->tree.getProperty (StateIds::lastUpdateCheck).toString(),
                       juce::Time::getCurrentTime());
}

void VersionChecker::recordCheck()
{
    const auto settings = getSharedSettings();
    settings->tree.setProperty (StateIds::lastUpdateCheck, juce::Time::getCurrentTime().toISO8601 (true), nullptr);
}
