#include "RollSource.h"
#include "FileWriting.h"

#include <core/ApplicationFolders.h>

namespace
{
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
        if (folderPath.isEmpty())
            return false;

        if (path.equalsIgnoreCase (folderPath))
            return true;

        const auto separator = juce::File::getSeparatorString();
        const auto withSeparator = folderPath.endsWith (separator) ? folderPath : folderPath + separator;
        return path.startsWithIgnoreCase (withSeparator);
    }
}

juce::String RollSource::findOwningFolder (const juce::String& path) const
{
    juce::String owner;

    for (const auto& folder : folders)
        if (folder.length() > owner.length() && liesInOrIs (path, folder))
            owner = folder;

    return owner;
}

bool RollSource::isPathActive (const juce::String& path) const
{
    const auto owner = findOwningFolder (path);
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
            const auto key = line.upToFirstOccurrenceOf ("\t", false, false);
            const auto value = line.fromFirstOccurrenceOf ("\t", false, false);
            const auto trimmed = value.trim();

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
                read.folders.addIfNotAlreadyThere (value);
                read.foldersOff.addIfNotAlreadyThere (value);
            }
        }
    }

    const auto usesWhatWasRead = ! missing && (sawList || ! read.folders.isEmpty());

    if (! usesWhatWasRead && defaultFolder != juce::File())
    {
        read.folders.addIfNotAlreadyThere (defaultFolder.getFullPathName());

        if (missing)
        {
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
