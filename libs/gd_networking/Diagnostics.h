#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace gd_networking
{

class Peer;

/** The process-wide diagnostics log.

    A line is stamped when it is logged and queued; the log's own thread writes it, so that no caller, a socket
    thread holding a lock least of all, ever waits for the disk. The queue is bounded: lines that come faster
    than the disk takes them are dropped, counted, and the count is written into the log. Lines still queued
    when the program ends are written before it goes.

    Each launch writes one file named after the program and its start time into the logs
    folder; a log stops at 5 MiB with a last line that says so; at start-up only the nine
    newest logs younger than 14 days are kept, and beside them the logs that
    other launches of the program are still writing. Logging is on unless the user switched it off
    in the setting file beside the logs, here or in another launch of the program. Callers test isEnabled before they build a line:

        if (Diagnostics::isEnabled())
            Diagnostics::log ("Peer " + uuid.toString() + " started");
*/
class Diagnostics
{
public:
    static constexpr juce::int64 maxLogBytes = 0x500000;               // 5 MiB
    static constexpr int keptLogCount = 9;
    static constexpr juce::int64 maxLogAgeMs = 14LL * 24 * 3600 * 1000; // 14 days

    /** Any thread. True unless logging was switched off. */
    static bool isEnabled() noexcept;

    /** Start-up: names the program and its logs folder, reads the setting and prunes old
        logs. Only the first call counts. */
    static void initialise (const juce::String& appName, const juce::File& logsFolder);

    /** True once initialise has run in this process. */
    static bool isInitialised() noexcept;

    /** The settings switch: stores the choice; switching off deletes this program's logs.
        The choice holds for this launch either way; the result tells whether the setting file
        was written (true before initialise, when there is no file to write). A failed write
        leaves the old setting file as it was. */
    static bool setEnabled (bool shouldBeEnabled);

    /** Queues one line; any thread, and never waits for the disk. Dropped when off, before initialise, once
        the log is full, or when the queue is full (counted). */
    static void log (const juce::String& text);

    /** Lines the queue could hold at once, and their bytes. */
    static constexpr int maxQueuedLines = 8192;
    static constexpr juce::int64 maxQueuedBytes = 8 * 1024 * 1024;

    /** Waits until every line queued before the call is written (at once while writes are held). */
    static void flush();

    /** Lines dropped because the queue was full, since the start or the last reset. */
    static juce::int64 getDroppedLineCount() noexcept;

    /** This program's logs, newest first, once the queued lines are written. */
    static juce::Array<juce::File> findLogFiles();

    /** The log of this launch, once the queued lines are written; empty until its first line. */
    static juce::File getCurrentLogFile();

    static juce::File getLogsFolder();

    /** Received text (a peer's program name, anything another program chose) made fit for one
        log line: backslash, control characters (below 0x20, 0x7F to 0x9F) and the Unicode line
        and paragraph separators are written as escapes (\n, \x1b, \u2028), and a text
        longer than maxReceivedTextLength characters is cut there and marked with receivedTextCutMark. */
    static juce::String receivedText (const juce::String& text);

    static constexpr int maxReceivedTextLength = 64;
    static constexpr const char* receivedTextCutMark = "...(cut)";

    /** Replaces file's whole content with text through a temporary file beside it that is
        then moved over it, so a reader sees the old or the new content, never a mix. Creates
        the folder when missing. False, with the old file untouched, when anything fails. */
    static bool replaceFileContent (const juce::File& file, const juce::String& text);

    /** Told how a diagnostic report's save went: title, message, and whether it is an error. */
    using ReportResultCallback = std::function<void (const juce::String& title, const juce::String& message, bool isError)>;

    /** Message thread. Builds a diagnostic report of the peer at once, then asks the user where to save it and
        writes it there; returns immediately. Without a callback the result shows in a message box. A
        cancelled dialog reports nothing. */
    static void chooseAndSaveReport (Peer& peer, ReportResultCallback onResult);

    /** "2025-03-04 17:05:09.042" in local time. */
    static juce::String formatTimestamp (juce::int64 msSince1970);

    /** Tests only: forgets everything as if the process had just started, and takes its
        time (ms since 1970) from clock, or from the system when clock is empty. */
    static void resetForTesting (std::function<juce::int64()> clock = {});

    /** Tests only: while held, the log's thread writes nothing and lines stay queued, as behind a stalled
        disk. */
    static void holdWritesForTesting (bool shouldHold);

private:
    struct State;
    static State& instance();
};

} // namespace gd_networking
