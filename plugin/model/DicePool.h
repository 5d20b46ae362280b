#pragma once

#include "RollSource.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tavo
{
    /** The roll candidates of one plug-in instance: every library sample that the roll source allows, grouped by
        sample type, kept ready by its own thread ("tavo dice pool") so that a roll does not walk the library on the
        message thread. The thread rebuilds the snapshot when the source, the sample index or the sample types
        change; in folder mode it compares their revisions every 2000 ms.

        One mutex guards the source, its revision and the published snapshot; it is never held while files are
        listed or classified. A snapshot never changes once built. */
    class DicePool : private juce::Thread
    {
    public:
        struct Candidate
        {
            juce::String path;
            juce::String category;
            juce::StringArray nameWords;
            juce::StringArray folderWords;
            juce::String folder;
        };

        /** Category to its candidates, in the order the sample index lists the files */
        using Snapshot = std::map<juce::String, std::vector<Candidate>>;
        using SnapshotPtr = std::shared_ptr<const Snapshot>;

        /** What the pool reads of the sample library; called on the pool's thread and on the message thread */
        struct Providers
        {
            std::function<juce::Array<juce::File>()> listFiles;
            std::function<juce::String (const juce::File&)> getType;
            std::function<juce::uint64()> indexRevision;   // missing: 0
            std::function<juce::uint64()> typesRevision;   // missing: 0
        };

        /** Starts the thread when the source rolls from folders */
        DicePool (Providers providers, const RollSource& initialSource);

        /** Stops the thread, waiting at most 3000 ms */
        ~DicePool() override;

        /** Message thread: takes a new source when it differs from the current one, and has the thread rebuild */
        void setSource (const RollSource& source);

        RollSource getSource() const;

        /** Any thread: the published snapshot when it was built from the current source and library revisions */
        SnapshotPtr getSnapshot() const;

        /** Any thread: builds a snapshot now, publishes it unless the source changed meanwhile, and returns it.
            On the pool's thread a stop request ends the build early, with nothing published or returned. */
        SnapshotPtr rebuildSnapshot();

        /** Any thread: has the pool's thread build a fresh snapshot now instead of at its next look */
        void requestRebuild();

        /** The candidates of the listed types (normalised, each once), in list order */
        static std::vector<Candidate> pickCandidates (const Snapshot& snapshot, const juce::StringArray& types);

        /** One sample path per kit slot ("" where none fits). The first slot draws freely; the later ones prefer
            samples that share folder and name words with the first, and a sample is used twice only when its kind
            offers nothing else. A hat mode of 1 or 0 keeps only open or closed hats for that slot. A drawn sample
            that isUsable (when given) refuses is put aside for the whole roll and another drawn: the snapshot may
            list a file that is gone since. */
        static juce::StringArray buildCandidates (const juce::StringArray& slotTypes,
                                                  const std::vector<Candidate>& candidates,
                                                  juce::Random& random,
                                                  const juce::Array<int>& hatModes,
                                                  const std::function<bool (const juce::String& path)>& isUsable = nullptr);

        /** How well a candidate fits the first sample of a roll */
        static int scoreAgainstAnchor (const Candidate& anchor, const Candidate& candidate);

        static juce::String normaliseType (const juce::String& type);

        bool isRunning() const { return isThreadRunning(); }

    private:
        void run() override;
        juce::uint64 readIndexRevision() const;
        juce::uint64 readTypesRevision() const;

        const Providers providers;

        mutable std::mutex mutex;
        RollSource source;                    // guarded by mutex
        juce::uint64 sourceRevision = 1;      // guarded by mutex
        SnapshotPtr published;                // guarded by mutex
        juce::uint64 publishedSourceRevision = 0, publishedIndexRevision = 0, publishedTypesRevision = 0;

        JUCE_DECLARE_NON_COPYABLE (DicePool)
    };
}
