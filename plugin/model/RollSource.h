#pragma once

#include <juce_core/juce_core.h>

/** What the dice roll draws from: sample folders (mode 1) or the user's saved kits (mode 0), which folders, and
    which of them are switched off. Kept in "rollSource.txt" in the application-data folder. */
struct RollSource
{
    static constexpr int savedKitsMode = 0;
    static constexpr int foldersMode = 1;

    int mode = savedKitsMode;
    bool instruments = true;
    juce::StringArray folders;      // full paths, no duplicates
    juce::StringArray foldersOff;   // members of folders that are switched off
    bool listed = false;            // the folder list is an explicit choice

    /** The listed folder that holds the path (or is it): the longest such folder, the first of equal length; an
        empty text when none does. */
    juce::String findOwningFolder (const juce::String& path) const;

    /** The path lies in a listed folder that is switched on */
    bool isPathActive (const juce::String& path) const;

    // The library's folder tree edits the source through these. Each takes the record and answers the edited one,
    // listing a folder only where its state differs from what it inherits from the folders above it.

    /** 0 off, 2 on, 1 mixed: some listed folder inside it has the other state. */
    static int getFolderCheckState (const RollSource& source, const juce::String& folder);

    /** The folder and everything inside it on or off; a folders-mode record left without an on folder falls back
        to saved kits. */
    static RollSource withFolderState (RollSource source, const juce::String& folder, bool on);

    /** Off and mixed folders on, fully on folders off. */
    static RollSource withFolderToggled (RollSource source, const juce::String& folder);

    /** The folder on, the mode as it was. */
    static RollSource withFolderSwitchedOn (RollSource source, const juce::String& folder);

    /** No folders, saved kits. */
    static RollSource cleared (RollSource source);

    /** Exactly these folders on, in saved-kits mode until the mode is switched. */
    static RollSource withFolders (RollSource source, const juce::StringArray& foldersToList);

    /** Folders mode to saved kits (the lists kept for the way back); saved kits to folders, listing the default
        folder when none is listed and switching every folder on when none is. */
    static RollSource withModeToggled (RollSource source, const juce::String& defaultFolder);

    /** Mode, switch and both lists equal, element by element (listed is not compared) */
    bool operator== (const RollSource& other) const;
    bool operator!= (const RollSource& other) const { return ! operator== (other); }
};

/** Reads "rollSource.txt". A missing file rolls from the default folder followed by the default folders (the user's
    indexed folders); a file with neither a list line nor a folder gives the default folder alone. */
RollSource readRollSource (const juce::File& file, const juce::File& defaultFolder, const juce::StringArray& defaultFolders);

/** Writes the text form (CR LF line ends) through a temporary file; false when it could not be written. */
bool writeRollSource (const juce::File& file, const RollSource& source);

/** The text that writeRollSource writes, with LF line ends */
juce::String rollSourceToText (const RollSource& source);

/** Moves the source into the destination; folder mode needs at least one listed folder that is switched on, else
    the mode becomes saved kits. */
void normaliseRollSource (RollSource& destination, RollSource&& source);

juce::File getRollSourceFile();

/** The library header's caption: "FACTORY" for the factory samples folder alone, "2 FOLDERS", or "KITS". */
juce::String describeLibrarySection (const RollSource& source, const juce::File& factoryFolder);
