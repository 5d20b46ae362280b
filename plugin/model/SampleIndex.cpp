#include "SampleIndex.h"
#include "FolderEntries.h"
#include "LineFiles.h"
#include "RealPaths.h"
#include "SampleNames.h"

#include <core/SampleDecoder.h>

#include <algorithm>
#include <set>

namespace tavo
{
    namespace
    {
        const juce::String foldersFileName { "sampleFolders.txt" };
        const juce::String indexFileName { "sampleIndex.txt" };
        const juce::StringArray sampleExtensions { "wav", "aif", "aiff", "flac", "ogg", "mp3", "m4a" };

        constexpr int scanStopTimeoutMs = 2000;

        // The scan gives way for 4 ms after every 256 files so that it never competes with audio or the editor
        constexpr int filesPerPause = 256;
        constexpr int pauseMs = 4;

        SampleIndex::Entry makeEntry (const juce::File& file)
        {
            return { file.getFullPathName(), file.getFileNameWithoutExtension() };
        }

        bool liesUnder (const juce::String& path, const juce::String& folder)
        {
            const auto withSeparator = folder.endsWithChar (juce::File::getSeparatorChar())
                                           ? folder : folder + juce::File::getSeparatorString();
            return path.startsWithIgnoreCase (withSeparator);
        }

        // Hands each file below the folder to visit, hidden ones and those behind links included, entering each
        // folder once, known by its device and node; false once visit returned false. A link to a folder around the walked one
        // holds the walked folder again, and the link again: the framework's guard against cycles compares a
        // link's target with the folders entered by the names they were reached by, and let such a walk list
        // every file once more at each level, with two such links twice as many times, as deep as paths may go.
        // enter is asked before each folder is entered, and false ends the walk there: a tree of many folders and
        // few files would otherwise never give the walk's owner a say
        template <typename Visit, typename Enter>
        bool visitFilesBelow (const juce::File& folder, std::set<juce::String>& entered, Visit& visit, Enter& enter)
        {
            if (! enter())
                return false;

            if (! entered.insert (RealPaths::folderIdentityOf (folder)).second)
                return true;

            for (const auto& found : FolderEntries::list (folder))
            {
                const auto ok = found.isDirectory ? visitFilesBelow (found.file, entered, visit, enter)
                                                  : visit (found.file);

                if (! ok)
                    return false;
            }

            return true;
        }
    }

    SampleIndex::SampleIndex (const juce::File& folder, const juce::StringArray& givenBaseFolders)
        : juce::Thread ("tavo sample index"),
          libraryFolder (folder)
    {
        for (const auto& base : givenBaseFolders)
            baseFolders.addIfNotAlreadyThere (base);

        readUserFolders();
        refreshExistingBaseFolders();

        const auto loaded = loadIndexFile();
        entries = loaded.entries;

        if (getFolders().isEmpty())
            return;

        if (entries.empty() || loaded.stale || needsScanAtStart())
            startScan();
    }

    SampleIndex::~SampleIndex()
    {
        stopThread (scanStopTimeoutMs);
        cancelPendingUpdate();
    }

    juce::File SampleIndex::getFoldersFile() const  { return libraryFolder.getChildFile (foldersFileName); }
    juce::File SampleIndex::getIndexFile() const    { return libraryFolder.getChildFile (indexFileName); }

    juce::StringArray SampleIndex::getFolders() const
    {
        auto folders = existingBaseFolders;
        folders.addArray (userFolders);
        return folders;
    }

    std::vector<SampleIndex::Entry> SampleIndex::getEntries() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return entries;
    }

    juce::Array<juce::File> SampleIndex::getFiles() const
    {
        juce::Array<juce::File> files;
        const std::lock_guard<std::mutex> lock (mutex);
        files.ensureStorageAllocated ((int) entries.size());

        for (const auto& entry : entries)
            files.add (juce::File (entry.path));

        return files;
    }

    bool SampleIndex::isSampleFile (const juce::File& file)
    {
        // Only a regular file plays as a sample: a named pipe of a sample's name would be opened and waited on
        return sampleExtensions.contains (file.getFileExtension().trimCharactersAtStart ("."), true)
            && SampleDecoder::isRegularFile (file);
    }

    bool SampleIndex::folderHasAudioFiles (const juce::File& folder)
    {
        std::set<juce::String> entered;
        auto noSampleYet = [] (const juce::File& file) { return ! isSampleFile (file); };
        auto always = [] { return true; };
        return ! visitFilesBelow (folder, entered, noSampleYet, always);
    }

    void SampleIndex::refreshExistingBaseFolders()
    {
        existingBaseFolders.clear();

        for (const auto& base : baseFolders)
            if (juce::File::isAbsolutePath (base) && juce::File (base).isDirectory())
                existingBaseFolders.add (base);
    }

    SampleIndex::LoadedIndex SampleIndex::loadIndexFile() const
    {
        LoadedIndex loaded;

        for (const auto& line : readLines (getIndexFile()))
        {
            if (! juce::File::isAbsolutePath (line) || ! isSampleFile (juce::File (line)))
            {
                loaded.stale = true;
                continue;
            }

            loaded.entries.push_back (makeEntry (juce::File (line)));
        }

        return loaded;
    }

    bool SampleIndex::saveIndexFile() const
    {
        juce::StringArray paths;

        {
            const std::lock_guard<std::mutex> lock (mutex);

            for (const auto& entry : entries)
                paths.add (entry.path);
        }

        return writeLinesToFile (getIndexFile(), paths);
    }

    // A folder with samples and no entry calls for a scan, the user's folders as well as the base folders: a
    // scan while a user's drive was not plugged in left its samples out of the saved index, and with every listed
    // file still there, no later start scanned again, so they stayed out for good once the drive was back
    bool SampleIndex::needsScanAtStart() const
    {
        // A scan ends at the cap, so that a folder walked after it has no entry however often the scan runs
        if ((int) entries.size() >= maximumEntries)
            return false;

        auto folders = baseFolders;
        folders.addArray (userFolders);

        for (const auto& listed : folders)
        {
            const juce::File folder (listed);

            if (! juce::File::isAbsolutePath (listed) || ! folder.isDirectory() || ! folderHasAudioFiles (folder))
                continue;

            const auto covered = std::any_of (entries.begin(), entries.end(), [&listed] (const Entry& entry)
            {
                return liesUnder (entry.path, listed);
            });

            if (! covered)
                return true;
        }

        return false;
    }

    void SampleIndex::startScan()
    {
        scanFolders = getFolders();
        startThread (juce::Thread::Priority::low);
    }

    void SampleIndex::run()
    {
        std::vector<Entry> result;
        std::set<juce::String> met;
        // Shared by the folders: a file reached through two of them, one inside the other, is listed once
        std::set<juce::String> entered;
        int filesSincePause = 0;
        auto stopped = false;
        auto full = false;

        auto take = [&] (const juce::File& file)
        {
            if (threadShouldExit())
            {
                stopped = true;
                return false;
            }

            const auto path = file.getFullPathName();

            if (isSampleFile (file) && met.insert (path).second)
                result.push_back (makeEntry (file));

            if (++filesSincePause >= filesPerPause)
            {
                filesSincePause = 0;

                if (wait (pauseMs) || threadShouldExit())
                {
                    stopped = true;
                    return false;
                }
            }

            if ((int) result.size() >= maximumEntries)
            {
                full = true;
                return false;
            }

            return true;
        };

        auto enter = [&]
        {
            if (threadShouldExit())
                stopped = true;

            return ! stopped;
        };

        for (const auto& folderPath : scanFolders)
        {
            if (full)
                break;

            if (! juce::File::isAbsolutePath (folderPath) || ! juce::File (folderPath).isDirectory())
                continue;

            visitFilesBelow (juce::File (folderPath), entered, take, enter);

            if (stopped)
                return;
        }

        // By name without regard to case in every script: the framework's comparison without case follows the
        // locale, which in the "C" locale knows ASCII only, so an Écho and an écho sorted apart with every Ñ
        // between them. Compared in upper case, as the framework compares, so that names in ASCII keep their order
        std::vector<juce::String> keys;
        std::vector<size_t> order;

        for (const auto& entry : result)
        {
            order.push_back (keys.size());
            keys.push_back (upperCaseText (entry.name));
        }

        std::sort (order.begin(), order.end(), [&] (size_t a, size_t b)
        {
            const auto byName = keys[a].compare (keys[b]);
            return byName != 0 ? byName < 0 : result[a].path < result[b].path;
        });

        std::vector<Entry> sorted;
        sorted.reserve (result.size());

        for (const auto i : order)
            sorted.push_back (std::move (result[i]));

        {
            const std::lock_guard<std::mutex> lock (mutex);
            entries = std::move (sorted);
            ++generation;
        }

        saveIndexFile();
        triggerAsyncUpdate();
    }

    void SampleIndex::handleAsyncUpdate()
    {
        if (onChange != nullptr)
            onChange();
    }

    // A folder is kept by the full path of the folder the scan walks for it: a line written by hand as
    // "/Drive//Loops" or "/Drive/Other/../Loops" walked /Drive/Loops, whose samples then lay under no folder of the
    // text as written, so every start scanned again for them and the dice, which took the text for the folder,
    // drew none of them. A line that is no full path is never walked and stays as it is
    void SampleIndex::readUserFolders()
    {
        userFolders.clear();

        for (const auto& line : readLines (getFoldersFile()))
            userFolders.add (juce::File::isAbsolutePath (line) ? juce::File (line).getFullPathName() : line);

        for (const auto& base : baseFolders)
            userFolders.removeString (base);
    }

    // Every instance keeps an index of the one library folder: an edit starts from the folders the file lists now,
    // or it would write back the list this instance read at its start, without the folders another instance
    // added or replaced since
    void SampleIndex::takeUserFoldersFromFile()
    {
        if (const auto file = getFoldersFile(); file.existsAsFile() && file.hasReadAccess())
            readUserFolders();
    }

    bool SampleIndex::saveUserFolders() const
    {
        return writeLinesToFile (getFoldersFile(), userFolders);
    }

    bool SampleIndex::addFolder (const juce::File& folder)
    {
        takeUserFoldersFromFile();

        if (! folder.isDirectory() || getFolders().contains (folder.getFullPathName()))
            return false;

        userFolders.add (folder.getFullPathName());
        saveUserFolders();
        restart();
        return true;
    }

    bool SampleIndex::replaceFolder (const juce::String& oldFolder, const juce::File& newFolder)
    {
        takeUserFoldersFromFile();
        const auto index = userFolders.indexOf (oldFolder);

        if (index < 0 || ! newFolder.isDirectory() || getFolders().contains (newFolder.getFullPathName()))
            return false;

        userFolders.set (index, newFolder.getFullPathName());
        saveUserFolders();
        restart();
        return true;
    }

    void SampleIndex::restart()
    {
        stopThread (scanStopTimeoutMs);
        refreshExistingBaseFolders();

        if (! getFolders().isEmpty())
        {
            startScan();
            return;
        }

        {
            const std::lock_guard<std::mutex> lock (mutex);
            entries.clear();
            ++generation;
        }

        saveIndexFile();

        if (onChange != nullptr)
            onChange();
    }
}
