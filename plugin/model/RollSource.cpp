/*
 * Keeps the choice of what a roll draws from as a small record, reads and writes it as
 * tab-separated lines, and edits it for the folder tree. A path's state comes from the longest
 * listed folder holding it, so an entry for an inner folder overrides the outer one. Most folder
 * edits go through withFolderState, which keeps the list down to the places where the state
 * changes. Both it and the reader finish with normaliseRollSource, so folder mode does not survive
 * there without a folder that is on.
 */
#include "RollSource.h"
#include "FileWriting.h"

#include <core/ApplicationFolders.h>

namespace
{
    // These words are the file format: the reader passes over a line whose key it does not know,
    // so renaming a key drops that setting from existing files.
    const juce::String modeKey        { "mode" };
    const juce::String instrumentsKey { "instruments" };
    const juce::String listKey        { "list" };
    const juce::String folderKey      { "folder" };
    const juce::String folderOffKey   { "folderoff" };

    const juce::String foldersWord    { "folders" };
    const juce::String savedKitsWord  { "saved kits" };

    // Folders are compared as the user typed or picked them, without regard to case
    bool liesInOrIs (const juce::String& path, const juce::String& folderPath)
    {
        // An empty folder would become a bare separator below and match every path that begins
        // with one.
        if (folderPath.isEmpty())
            return false;

        if (path.equalsIgnoreCase (folderPath))
            return true;

        const auto separator = juce::File::getSeparatorString();
        // The closing separator keeps "/S/Kit" from claiming "/S/Kits/a.wav"; a root such as "/"
        // has it already.
        const auto withSeparator = folderPath.endsWith (separator) ? folderPath : folderPath + separator;
        return path.startsWithIgnoreCase (withSeparator);
    }

    bool liesInside (const juce::String& path, const juce::String& folderPath)
    {
        return liesInOrIs (path, folderPath) && ! path.equalsIgnoreCase (folderPath);
    }

    /** The folder above; the path itself for a root (or a path that names no place on this computer) */
    juce::String parentOf (const juce::String& folder)
    {
        // juce::File expects an absolute path, so other text is answered unchanged, which
        // withFolderState takes as having no parent.
        if (! juce::File::isAbsolutePath (folder))
            return folder;

        return juce::File (folder).getParentDirectory().getFullPathName();
    }

    juce::StringArray onFolders (const RollSource& source)
    {
        juce::StringArray on;

        // The off list is matched by exact text, case included, so its entries must be spelled as
        // in the folder list.
        for (const auto& folder : source.folders)
            if (! source.foldersOff.contains (folder))
                on.add (folder);

        return on;
    }
}

juce::String RollSource::findOwningFolder (const juce::String& path) const
{
    juce::String owner;

    // With "/S" and "/S/Drums" listed, "/S/Drums/a.wav" belongs to "/S/Drums". The strict
    // comparison keeps the first of two equally long matches.
    for (const auto& folder : folders)
        if (folder.length() > owner.length() && liesInOrIs (path, folder))
            owner = folder;

    return owner;
}

bool RollSource::isPathActive (const juce::String& path) const
{
    const auto owner = findOwningFolder (path);
    // A path outside the listed folders counts as off.
    return owner.isNotEmpty() && ! foldersOff.contains (owner);
}

bool RollSource::operator== (const RollSource& other) const
{
    return mode == other.mode && instruments == other.instruments
        && folders == other.folders && foldersOff == other.foldersOff;
}

void normaliseRollSource (RollSource& destination, RollSource&& source)
{
    if (source.mode == RollSource::foldersMode)
    {
        auto anyOn = false;

        for (const auto& folder : source.folders)
            anyOn = anyOn || ! source.foldersOff.contains (folder);

        // Only the mode changes; the lists stay, so the folders that are off remain known.
        if (! anyOn)
            source.mode = RollSource::savedKitsMode;
    }

    destination = std::move (source);
}

RollSource readRollSource (const juce::File& file, const juce::File& defaultFolder, const juce::StringArray& defaultFolders)
{
    RollSource read;
    const auto missing = file == juce::File() || ! file.existsAsFile();
    auto sawList = false;

    if (! missing)
    {
        juce::StringArray lines;
        lines.addLines (file.loadFileAsString());

        for (const auto& line : lines)
        {
            // A line without a tab gives the whole line as key and an empty value, which the
            // folder branches ignore.
            const auto key = line.upToFirstOccurrenceOf ("\t", false, false);
            const auto value = line.fromFirstOccurrenceOf ("\t", false, false);
            // Only the keywords and switches are compared trimmed; folder paths are taken from the
            // untrimmed value, since spaces may belong to a name.
            const auto trimmed = value.trim();

            // Two further words also select folder mode; any other text selects saved kits.
            if (key == modeKey)
                read.mode = (trimmed == foldersWord || trimmed == "factory" || trimmed == "anywhere")
                                ? RollSource::foldersMode : RollSource::savedKitsMode;
            else if (key == instrumentsKey)
                read.instruments = trimmed != "0";
            else if (key == listKey)
                sawList = trimmed == "1";
            else if (key == folderKey && value.isNotEmpty())
                read.folders.addIfNotAlreadyThere (value);
            else if (key == folderOffKey && value.isNotEmpty())
            {
                // A switched-off folder has one line in the file but belongs in both lists,
                // because the off list holds members of the folder list.
                read.folders.addIfNotAlreadyThere (value);
                read.foldersOff.addIfNotAlreadyThere (value);
            }
        }
    }

    // The list line tells a deliberately empty list from a file that never had one: with "list" at
    // 1 and no folders, the list stays empty and no default is added.
    const auto usesWhatWasRead = ! missing && (sawList || ! read.folders.isEmpty());

    if (! usesWhatWasRead && defaultFolder != juce::File())
    {
        read.folders.addIfNotAlreadyThere (defaultFolder.getFullPathName());

        if (missing)
        {
            // The default folder went in first, so it leads the list and a repeat of it here is
            // dropped. A file that exists keeps the mode it gave.
            for (const auto& folder : defaultFolders)
                read.folders.addIfNotAlreadyThere (folder);

            read.mode = RollSource::foldersMode;
        }
    }

    read.listed = true;

    RollSource result;
    normaliseRollSource (result, std::move (read));
    return result;
}

juce::String rollSourceToText (const RollSource& source)
{
    juce::String text;
    // The list line is written even when no folders follow, so an emptied list reads back as empty
    // instead of gaining the default folder.
    text << modeKey << "\t" << (source.mode == RollSource::foldersMode ? foldersWord : savedKitsWord) << "\n"
         << instrumentsKey << "\t" << (source.instruments ? "1" : "0") << "\n"
         << listKey << "\t1\n";

    for (const auto& folder : source.folders)
        text << (source.foldersOff.contains (folder) ? folderOffKey : folderKey) << "\t" << folder << "\n";

    return text;
}

bool writeRollSource (const juce::File& file, const RollSource& source)
{
    // The folder is not created: the application-data folder exists whenever the plug-in runs
    if (! file.getParentDirectory().isDirectory())
        return false;

    return FileWriting::replaceFileWithText (file, rollSourceToText (source));
}

juce::File getRollSourceFile()
{
    return ApplicationFolders::getAppDataFolder().getChildFile ("rollSource.txt");
}

//==============================================================================
int RollSource::getFolderCheckState (const RollSource& source, const juce::String& folder)
{
    const auto on = source.isPathActive (folder);

    // Looks for a listed folder strictly inside whose state is the opposite: with "/S" on and
    // "/S/Drums" off, "/S" gives 1 and "/S/Drums" gives 0.
    for (const auto& listed : source.folders)
        if (liesInside (listed, folder) && source.foldersOff.contains (listed) == on)
            return 1;

    return on ? 2 : 0;
}

RollSource RollSource::withFolderState (RollSource source, const juce::String& folder, bool on)
{
    // Entries at or below the folder go first, so that none of them overrides the new state. The
    // loop runs backwards because removal shifts later entries, and the entry is copied because
    // its text is still needed for the off list.
    for (int i = source.folders.size(); --i >= 0;)
    {
        if (const auto listed = source.folders[i]; liesInOrIs (listed, folder))
        {
            source.folders.remove (i);
            source.foldersOff.removeString (listed);
        }
    }

    const auto parent = parentOf (folder);
    // A root is its own parent and inherits nothing, which counts as off.
    const auto inherited = parent != folder && source.isPathActive (parent);

    // With only "/S" listed and on, switching "/S/Drums" off lists it in both lists. Switching it
    // on again removes that entry above and adds none, as "/S" already gives the state, leaving
    // "/S" alone.
    if (on != inherited)
    {
        source.folders.add (folder);

        if (! on)
            source.foldersOff.add (folder);
    }

    RollSource result;
    normaliseRollSource (result, std::move (source));
    return result;
}

RollSource RollSource::withFolderToggled (RollSource source, const juce::String& folder)
{
    // The state is read before the record is moved from on the next line.
    const auto on = getFolderCheckState (source, folder) != 2;
    return withFolderState (std::move (source), folder, on);
}

RollSource RollSource::withFolderSwitchedOn (RollSource source, const juce::String& folder)
{
    // Copied first, because the record is moved from in the next call.
    const auto mode = source.mode;
    auto result = withFolderState (std::move (source), folder, true);
    result.mode = mode;
    return result;
}

RollSource RollSource::cleared (RollSource source)
{
    // The instruments switch and the listed flag are kept.
    source.folders.clear();
    source.foldersOff.clear();
    source.mode = savedKitsMode;
    return source;
}

RollSource RollSource::withFolders (RollSource source, const juce::StringArray& foldersToList)
{
    auto result = cleared (std::move (source));

    // Adding one at a time drops nested folders: "/S" and "/S/Drums", in either order, end as "/S"
    // alone.
    for (const auto& folder : foldersToList)
        result = withFolderState (std::move (result), folder, true);

    result.mode = savedKitsMode;
    return result;
}

RollSource RollSource::withModeToggled (RollSource source, const juce::String& defaultFolder)
{
    if (source.mode == foldersMode)
    {
        source.mode = savedKitsMode;
        return source;
    }

    if (source.folders.isEmpty() && defaultFolder.isNotEmpty())
        source.folders.add (defaultFolder);

    // With every listed folder off, folder mode would have nothing to draw from, so all are
    // switched on; if at least one is on, the off list is left as it is.
    if (onFolders (source).isEmpty())
        source.foldersOff.clear();

    // Without a listed or default folder the mode stays at saved kits.
    source.mode = source.folders.isEmpty() ? savedKitsMode : foldersMode;
    return source;
}

juce::String describeLibrarySection (const RollSource& source, const juce::File& factoryFolder)
{
    // Counts list entries that are on, not the folders inside them, so "/S" with an off "/S/Drums"
    // counts as one.
    const auto on = onFolders (source);

    if (source.mode == RollSource::savedKitsMode || on.isEmpty())
        return "KITS";

    // Both paths go through juce::File so that they compare in the same form; text that is no
    // absolute path is kept away from it and falls through to the count.
    if (on.size() == 1 && factoryFolder != juce::File() && juce::File::isAbsolutePath (on[0])
        && juce::File (on[0]).getFullPathName().equalsIgnoreCase (factoryFolder.getFullPathName()))
        return "FACTORY";

    return juce::String (on.size()) + (on.size() == 1 ? " FOLDER" : " FOLDERS");
}
