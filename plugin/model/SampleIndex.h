#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace tavo
{
    /** Every sample file in the folders the library shows (factory samples, imported samples, dice picks and the
        user's own folders), sorted by name. A scan runs on the index's own low-priority thread ("tavo sample index")
        only when the saved "sampleIndex.txt" is missing or stale or the folders change; its result is kept in that
        file for the next start.

        Folder lists are used on the message thread, and only changed while no scan runs. The entries are swapped in
        under the mutex; getEntries, getFiles and getRevision may be called from any thread. */
    class SampleIndex : private juce::Thread,
                        private juce::AsyncUpdater
    {
    public:
        struct Entry
        {
            juce::String path;   // full path
            juce::String name;   // file name without extension
        };

        static constexpr int maximumEntries = 50000;

        /** Reads the user's folders and the saved index from the library folder and starts a scan when needed */
        SampleIndex (const juce::File& libraryFolder, const juce::StringArray& baseFolders);

        /** Stops a running scan (up to 2000 ms) and cancels a pending change notice */
        ~SampleIndex() override;

        /** The existing base folders followed by the user's folders */
        juce::StringArray getFolders() const;

        std::vector<Entry> getEntries() const;

        /** The indexed files in index order (a copy) */
        juce::Array<juce::File> getFiles() const;

        /** Grows by one every time the entries are replaced */
        juce::uint64 getRevision() const noexcept { return generation.load(); }

        /** Adds an existing folder that is not yet listed to the user's folders and rescans; false otherwise */
        bool addFolder (const juce::File& folder);

        /** Replaces one of the user's folders by an existing folder that is not yet listed and rescans */
        bool replaceFolder (const juce::String& oldFolder, const juce::File& newFolder);

        /** Stops a scan, looks again at which base folders exist and rescans (or clears the index when there is no
            folder left) */
        void restart();

        bool isScanning() const { return isThreadRunning(); }

        juce::File getFoldersFile() const;
        juce::File getIndexFile() const;

        /** A regular file (or a link to one) with a sample's extension */
        static bool isSampleFile (const juce::File& file);
        static bool folderHasAudioFiles (const juce::File& folder);

        /** Called on the message thread after the entries changed */
        std::function<void()> onChange;

        juce::StringArray baseFolders;
        juce::StringArray existingBaseFolders;
        juce::StringArray userFolders;

    private:
        void run() override;
        void handleAsyncUpdate() override;

        struct LoadedIndex
        {
            std::vector<Entry> entries;
            bool stale = false;
        };

        LoadedIndex loadIndexFile() const;
        bool saveIndexFile() const;
        void refreshExistingBaseFolders();
        bool needsScanAtStart() const;
        void startScan();
        void readUserFolders();
        void takeUserFoldersFromFile();
        bool saveUserFolders() const;

        const juce::File libraryFolder;
        juce::StringArray scanFolders;   // what the running scan walks, set before it starts

        mutable std::mutex mutex;
        std::atomic<juce::uint64> generation { 0 };
        std::vector<Entry> entries;   // guarded by mutex

        JUCE_DECLARE_NON_COPYABLE (SampleIndex)
    };
}
