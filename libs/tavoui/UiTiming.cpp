/*
 * Measures named scopes and writes one line for each to a log chosen by an environment variable. A
 * ScopedUiTimer takes the time when it is made and hands label, start and end to the process log
 * when it is destroyed, so a nested scope is written before the one around it.
 */
#include "UiTiming.h"

#include <sys/stat.h>

namespace tavoui
{
    namespace
    {
        constexpr size_t logBufferBytes = 32768;
        constexpr int linesPerFlush = 64;

        // A log replaces a regular file or makes a new one; it never follows a link nor writes into a device or
        // a folder, whatever the variable names
        bool isUsableLogPath (const juce::File& file)
        {
            struct stat info {};
            // lstat looks at a link itself, so even a dangling one is refused below. Failures
            // other than a missing file also refuse the path.
            if (lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
                return errno == ENOENT;
            return S_ISREG (info.st_mode);
        }
    }

    UiTimingLog::UiTimingLog (std::unique_ptr<juce::FileOutputStream> stream, double start)
        : out (std::move (stream)), startMs (start)
    {
    }

    std::unique_ptr<UiTimingLog> UiTimingLog::open (const juce::File& file)
    {
        if (! isUsableLogPath (file))
            return nullptr;

        const auto start = juce::Time::getMillisecondCounterHiRes();
        // The stream opens an existing file at its end, and truncate cuts at the current position,
        // hence the move to 0 first.
        auto stream = std::make_unique<juce::FileOutputStream> (file, logBufferBytes);

        // Each process starts a fresh log
        if (! stream->openedOk() || ! stream->setPosition (0) || ! stream->truncate().wasOk())
            return nullptr;

        return std::unique_ptr<UiTimingLog> (new UiTimingLog (std::move (stream), start));
    }

    UiTimingLog* UiTimingLog::get()
    {
        // The variable is read once; a failed open is remembered as well, so timing then stays
        // off.
        static const std::unique_ptr<UiTimingLog> log = []() -> std::unique_ptr<UiTimingLog>
        {
            const auto path = juce::SystemStats::getEnvironmentVariable ("TAVO_UI_TIMING", {});
            if (path.isEmpty())
                return nullptr;
            return open (juce::File::getCurrentWorkingDirectory().getChildFile (path));
        }();

        return log.get();
    }

    // With the log started at 1000 ms, a scope from 1012.34 to 1015.5 gives "12.3 label 3.160".
    void UiTimingLog::write (const char* label, double start, double end)
    {
        *out << juce::String (start - startMs, 1) << " " << label << " " << juce::String (end - start, 3) << "\n";

        if (++linesSinceFlush >= linesPerFlush)
        {
            out->flush();
            linesSinceFlush = 0;
        }
    }

    // Only the pointer is kept, so the label must outlive the scope, as a literal does.
    ScopedUiTimer::ScopedUiTimer (const char* name)
        : label (name)
    {
        if (UiTimingLog::get() != nullptr)
            startMs = juce::Time::getMillisecondCounterHiRes();
    }

    ScopedUiTimer::~ScopedUiTimer()
    {
        if (auto* log = UiTimingLog::get())
            log->write (label, startMs, juce::Time::getMillisecondCounterHiRes());
    }
}
