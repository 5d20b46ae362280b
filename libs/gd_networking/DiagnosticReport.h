#pragma once

#include <gd_networking/PeerContext.h>

#include <juce_core/juce_core.h>

#include <map>

namespace gd_networking
{

class Peer;
struct PeerAddress;

/** Everything the program knows at the moment a user asks for a diagnostic report: one entry per file of the
    report's ZIP, ordered by its path (code point order, case-sensitive), which the ZIP and the summary's
    contents list follow.

    Made on the message thread once per request and shared between the request and the save dialog's callback.
*/
class DiagnosticReport : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<DiagnosticReport>;

    /** Text entries carry their content; log entries name a file, read when the ZIP is written. */
    struct Entry
    {
        juce::String text;
        juce::File file;
    };

    struct PathOrder
    {
        bool operator() (const juce::String& a, const juce::String& b) const noexcept    { return a.compare (b) < 0; }
    };

    using Entries = std::map<juce::String, Entry, PathOrder>;

    /** Writing an entry twice replaces it. */
    void setText (const juce::String& path, const juce::String& text);
    void setFile (const juce::String& path, const juce::File& file);

    const Entries& getEntries() const noexcept    { return entries; }
    bool contains (const juce::String& path) const { return entries.find (path) != entries.end(); }

private:
    Entries entries;
};

/** The name, "Unnamed peer" when it is empty, then " (track)" when the context names a track. */
juce::String peerDisplayName (const juce::String& name, const PeerContext& context);

/** peerDisplayName, then " in " and the DAW when known, then " on " and the context's host name, or the
    address's host when the context names none. */
juce::String describePeer (const juce::String& name, const PeerContext& context, const PeerAddress& address);

/** A new report: the peer's entries (writeDiagnosticReport), the diagnostics logs under "logs/" and the
    summary "report.txt". Message thread. */
DiagnosticReport::Ptr buildDiagnosticReport (Peer& peer);

/** The summary of a report that holds entries already, made at the local time `now`. */
juce::String makeReportSummary (Peer& peer, const DiagnosticReport& report, juce::Time now);

/** "Z" at UTC, else "+01:00", "-03:30": the offset of local time from UTC in seconds, as the summary writes it. */
juce::String formatUtcOffset (int offsetSeconds);

/** Writes the report as one ZIP. The bytes go to a temporary file beside the target that is moved over it only
    once it is complete, so a failure never leaves a half-written report nor loses the file that was there.
    Log entries whose file has gone are left out. True when the report is in place. */
bool writeReportZip (const DiagnosticReport& report, const juce::File& target);

/** The file a new report is proposed as: "<program> diagnostics <%Y-%m-%d %H-%M>.zip" in the desktop folder. */
juce::File proposedReportFile (const juce::String& programName, juce::Time now);

} // namespace gd_networking
