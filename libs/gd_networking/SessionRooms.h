#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace gd_networking
{

/** The session-rooms switch: one flag file per computer and user, shared by every program of the system, so
    that switching rooms off anywhere brings every instance back into the one shared room. */
class SessionRooms
{
public:
    /** The user's application-data folder: $XDG_CONFIG_HOME, else $HOME/.config; none (an empty file)
        when neither names an absolute folder. */
    static juce::File getSettingsFolder();

    /** "session rooms enabled.txt" in the "GLIMMERDOVE" folder of the settings folder; an empty file when
        there is no settings folder, and then the switch reads as off and setEnabled writes nothing. */
    static juce::File getFlagFile();

    /** Tests point the flag file elsewhere; an empty file puts it back. */
    static void setFlagFileForTesting (const juce::File& file);

    /** The file holds "1" (white space around it allowed); anything else, or no file, is off */
    static bool isEnabled();

    /** Writes "1" or "0" through a temporary file beside the flag file, creating its folder when
        missing. False when the file could not be written; the old file then stays as it was. */
    static bool setEnabled (bool on);

    /** Polls the flag every second on the message thread and calls onChange once per change */
    class Watcher : private juce::Timer
    {
    public:
        static constexpr int pollIntervalMs = 1000;

        explicit Watcher (std::function<void (bool)> callback);
        ~Watcher() override;

        bool getLastKnown() const noexcept     { return lastKnown; }

        /** The timer's work, also for tests that don't wait a second */
        void poll();

    private:
        void timerCallback() override          { poll(); }

        std::function<void (bool)> onChange;
        bool lastKnown = false;
    };
};

} // namespace gd_networking
