#include "VersionChecker.h"
#include <gd_networking/ReceivedJson.h>
#include "Settings.h"

#include <core/Constants.h>
#include <core/Identifiers.h>

#include <algorithm>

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

        return { parts[0].getIntValue(), parts[1].getIntValue(), parts[2].getIntValue() };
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

VersionChecker::VersionChecker()
    : VersionChecker ({}, getSharedSettings()->isUpdateCheckEnabled())
{
}

VersionChecker::VersionChecker (Fetch fetchToUse, bool allowed)
    : juce::Thread ("versionChecker"),
      fetch (std::move (fetchToUse)),
      requestAllowed (allowed)
{
    startThread();
}

VersionChecker::~VersionChecker()
{
    stop();
}

void VersionChecker::stop()
{
    signalThreadShouldExit();

    {
        const std::lock_guard<std::mutex> lock (streamLock);
        cancelled = true;

        if (activeStream != nullptr)
            activeStream->cancel();
    }

    stopThread (checkStopTimeoutMs);
}

std::optional<juce::String> VersionChecker::fetchOverNetwork()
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

        // Bytes that are not UTF-8 would make a string whose reading runs past its end: decoded as the framework
        // decodes a file of unknown text, they read as 8-bit text instead
        body = juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());
    }

    const std::lock_guard<std::mutex> lock (streamLock);
    activeStream = nullptr;
    return body;
}

void VersionChecker::run()
{
    if (requestAllowed)
    {
        const auto body = fetch != nullptr ? fetch (*this) : fetchOverNetwork();

        if (body.has_value() && ! threadShouldExit())
        {
            auto parsed = parseReleaseNotes (*body);

            {
                const std::lock_guard<std::mutex> lock (releasesLock);
                releases = std::move (parsed);
            }

            resultPresent.store (true, std::memory_order_release);
        }
    }

    finished.store (true, std::memory_order_release);
}

VersionChecker::ReleaseNotes VersionChecker::parseReleaseNotes (const juce::String& json)
{
    ReleaseNotes notes;
    juce::var parsed;

    if (received_json::parse (json.trim(), parsed).failed())
        return notes;

    const auto* elements = parsed.getArray();

    if (elements == nullptr)
        return notes;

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
    const std::lock_guard<std::mutex> lock (releasesLock);

    if (! releases.has_value() || releases->isEmpty())
        return false;

    return isBuildOlderThan (versionOf (releases->getReference (0)));
}

juce::String VersionChecker::getLatestVersionText() const
{
    const std::lock_guard<std::mutex> lock (releasesLock);

    if (! releases.has_value())
        return {};

    return releases->isEmpty() ? ReleaseNote().getVersionText() : releases->getReference (0).getVersionText();
}

VersionChecker::ReleaseNotes VersionChecker::getReleases() const
{
    const std::lock_guard<std::mutex> lock (releasesLock);
    return releases.value_or (ReleaseNotes());
}

bool VersionChecker::isCheckDue (bool checksEnabled, const juce::String& lastCheckText, juce::Time now)
{
    if (! checksEnabled)
        return false;

    const auto last = lastCheckText.isEmpty() ? juce::Time() : juce::Time::fromISO8601 (lastCheckText);
    return last.toMilliseconds() + checkIntervalMs < now.toMilliseconds();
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
