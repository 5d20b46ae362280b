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
