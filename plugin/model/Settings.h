#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

/** The user's own settings ("settings.xml" in the application-data folder): update checks, OpenGL, onboarding and
    help progress, window scale and theme. One object is shared by every instance of the process (getSharedSettings);
    it is saved when the last holder lets it go, and by the editor after each change. Message thread. */
class Settings
{
public:
    /** Loads the tree from "settings.xml" */
    Settings();

    /** Saves the tree */
    ~Settings();

    /** The tree stored in "settings.xml" with its legacy keys removed; the defaults (update checks and OpenGL on)
        when there is no file. A file that does not read as XML is set aside as "settings.xml.unreadable" (numbered
        beside those set aside before) and the defaults are used, so that the user's next changes are kept rather than lost with it. */
    static juce::ValueTree load();

    /** Writes the tree to "settings.xml" through a temporary file; false when it could not be written. Only what
        changed in the tree since it was loaded or last saved replaces what the file holds now: settings that
        another program saved in the meantime stay, and so do the tours it marked finished; two programs that save at
        once take turns. A file that holds the very bytes already is left as it is. */
    bool save() const;

    static juce::File getSettingsFile();

    /** Update checks are on unless the user switched them off: an absent key reads as on everywhere */
    bool isUpdateCheckEnabled() const;

    juce::ValueTree tree;

private:
    // The tree as it was when it was loaded or last saved, which tells this object's changes from what others saved
    mutable juce::ValueTree saved;

    JUCE_DECLARE_NON_COPYABLE (Settings)
};

/** What separates the names of the finished tours in the settings' `helpToursDone` */
inline constexpr const char* tourNameSeparator = "|";

/** The process-wide weak reference to the shared settings. A spin lock guards it (20 tries, then it yields between
    attempts); a new object is loaded while the lock is held, so two callers never load two objects. */
struct SettingsHolder
{
    juce::SpinLock lock;
    std::weak_ptr<Settings> settings;
};

/** The holder's settings while anybody still owns them, else newly loaded ones */
std::shared_ptr<Settings> getSettings (SettingsHolder& holder);

/** getSettings on the process's own holder */
std::shared_ptr<Settings> getSharedSettings();

/** The room stored in "lastRoom.txt": its digits (after trimming white space) as a number; 1 when the file is
    missing, empty or holds anything but digits. */
int readLastRoom();

/** Writes the room as decimal digits, with no line end, to "lastRoom.txt"; false when it could not be written. */
bool writeLastRoom (int room);

juce::File getLastRoomFile();

/** The build's version, "1.0.1" */
juce::String getVersionString();
