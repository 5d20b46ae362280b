#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace tavoui
{
    // How long named UI operations take, one line each, in the file that TAVO_UI_TIMING names. Writes come from the
    // message thread only.
    class UiTimingLog
    {
    public:
        // The process's log, or nullptr when timing is off (the variable unset or empty, or the file unusable)
        static UiTimingLog* get();

        void write (const char* label, double startMs, double endMs);

        // The log of a given file, for the process log and for tests; nullptr when the file cannot be used
        static std::unique_ptr<UiTimingLog> open (const juce::File& file);

    private:
        UiTimingLog (std::unique_ptr<juce::FileOutputStream> stream, double startMs);

        std::unique_ptr<juce::FileOutputStream> out;
        double startMs = 0.0;
        int linesSinceFlush = 0;
    };

    // Times its scope into the UI timing log
    class ScopedUiTimer
    {
    public:
        explicit ScopedUiTimer (const char* label);
        ~ScopedUiTimer();

    private:
        const char* label;
        double startMs = 0.0;   // 0 while the log is off

        JUCE_DECLARE_NON_COPYABLE (ScopedUiTimer)
    };
}
