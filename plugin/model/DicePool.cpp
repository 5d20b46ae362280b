/*
 * Builds the per-type lists that a dice roll draws from, and makes the draws. A new source bumps a
 * revision under the mutex and wakes the thread, whose loop rebuilds when getSnapshot finds
 * nothing current. rebuildSnapshot stamps what it publishes with the revisions it read beforehand,
 * and getSnapshot compares those stamps with the present ones. The drawing side is static and
 * works only on its arguments: pickCandidates flattens the wanted types out of a snapshot, and
 * buildCandidates fills the slots in order, ranking by scoreAgainstAnchor.
 */
#include "DicePool.h"
#include "SampleNames.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace tavo
{
    namespace
    {
        constexpr int dicePoolStopTimeoutMs = 3000;
        constexpr int revisionPollMs = 2000;

        const juce::String hatType { "hat" };

        // Counts entries of words, not distinct ones: a word listed twice there counts twice when
        // in holds it. The match is case-sensitive.
        int countIn (const juce::StringArray& words, const juce::StringArray& in)
        {
            int count = 0;

            for (const auto& word : words)
                if (in.contains (word))
                    ++count;

            return count;
        }

        bool containsPathIgnoringCase (const juce::StringArray& paths, const juce::String& path)
        {
            return paths.contains (path, true);
        }
    }

    DicePool::DicePool (Providers providersToUse, const RollSource& initialSource)
        : juce::Thread ("tavo dice pool"),
          providers (std::move (providersToUse)),
          source (initialSource)
    {
        if (initialSource.mode == RollSource::foldersMode)
            startThread();
    }

    DicePool::~DicePool()
    {
        stopThread (dicePoolStopTimeoutMs);
    }

    juce::String DicePool::normaliseType (const juce::String& type)
    {
        return toSingleLine (type);
    }

    juce::uint64 DicePool::readIndexRevision() const
    {
        // Without a provider the revision stays 0, so it never makes a snapshot stale.
        return providers.indexRevision != nullptr ? providers.indexRevision() : 0;
    }

    juce::uint64 DicePool::readTypesRevision() const
    {
        return providers.typesRevision != nullptr ? providers.typesRevision() : 0;
    }

    void DicePool::setSource (const RollSource& newSource)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);

            // An equal source leaves the revision alone, so the published snapshot stays valid and
            // nothing is rebuilt.
            if (newSource == source)
                return;

            source = newSource;
            // From here getSnapshot returns null until a build from the new source is published.
            ++sourceRevision;
        }

        // Done after the lock is released, since the woken thread takes the same mutex in
        // getSource.
        if (isThreadRunning())
            notify();
        else
            startThread();
    }

    void DicePool::requestRebuild()
    {
        if (isThreadRunning())
            notify();
        else
            startThread();
    }

    RollSource DicePool::getSource() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return source;
    }

    DicePool::SnapshotPtr DicePool::getSnapshot() const
    {
        // The providers are called before the mutex is taken, so that outside code never runs
        // under it.
        const auto indexRevision = readIndexRevision();
        const auto typesRevision = readTypesRevision();

        const std::lock_guard<std::mutex> lock (mutex);

        // Any one differing revision is enough to refuse the snapshot; a caller gets null rather
        // than a stale list.
        if (published == nullptr || publishedSourceRevision != sourceRevision
            || publishedIndexRevision != indexRevision || publishedTypesRevision != typesRevision)
            return nullptr;

        return published;
    }

    DicePool::SnapshotPtr DicePool::rebuildSnapshot()
    {
        RollSource copied;
        juce::uint64 copiedRevision = 0;

        {
            const std::lock_guard<std::mutex> lock (mutex);
            copied = source;
            copiedRevision = sourceRevision;
        }

        // Read before the files are listed: if the library changes during the walk, the stamps are
        // already behind the new revisions, so getSnapshot refuses the result and the thread
        // builds again. Read afterwards, they would pass off an old list as current.
        const auto indexRevision = readIndexRevision();
        const auto typesRevision = readTypesRevision();

        auto snapshot = std::make_shared<Snapshot>();

        if (copied.mode == RollSource::foldersMode && providers.listFiles != nullptr)
        {
            // On the pool's own thread a stop request abandons the walk: the owner waits for it only so long
            const auto onPoolThread = juce::Thread::getCurrentThreadId() == getThreadId();

            for (const auto& file : providers.listFiles())
            {
                if (onPoolThread && threadShouldExit())
                    return nullptr;

                const auto path = file.getFullPathName();

                if (! copied.isPathActive (path))
                    continue;

                const auto category = normaliseType (providers.getType != nullptr ? providers.getType (file)
                                                                                  : juce::String());

                // A file without a type is left out, as no slot could draw it: buildCandidates
                // skips slots of empty type.
                if (category.isEmpty())
                    continue;

                const auto keywords = sampleKeywordsFromPath (file);
                (*snapshot)[category].push_back ({ path, category, keywords.nameWords, keywords.folderWords,
                                                   keywords.folder.getFullPathName() });
            }
        }

        SnapshotPtr result = std::move (snapshot);

        const std::lock_guard<std::mutex> lock (mutex);

        // If setSource ran during the build, the caller still gets the result but it is not
        // published, so it cannot replace a snapshot of the newer source.
        if (sourceRevision == copiedRevision)
        {
            published = result;
            publishedSourceRevision = copiedRevision;
            publishedIndexRevision = indexRevision;
            publishedTypesRevision = typesRevision;
        }

        return result;
    }

    void DicePool::run()
    {
        while (! threadShouldExit())
        {
            const auto current = getSource();
            const auto rollsFromFolders = current.mode == RollSource::foldersMode;

            // Another thread may have published a current snapshot through rebuildSnapshot; then
            // there is nothing to build.
            if (rollsFromFolders && getSnapshot() == nullptr)
                rebuildSnapshot();

            if (threadShouldExit())
                break;

            // The revisions have to be polled only while rolling from folders. In other modes -1
            // sleeps until setSource, requestRebuild or the stop wakes the thread. A notify that
            // arrives during a build is kept by the event, so this wait then returns at once.
            wait (rollsFromFolders ? revisionPollMs : -1);
        }
    }

    std::vector<DicePool::Candidate> DicePool::pickCandidates (const Snapshot& snapshot, const juce::StringArray& types)
    {
        std::vector<Candidate> picked;
        juce::StringArray seen;

        for (const auto& type : types)
        {
            const auto normalised = normaliseType (type);

            // Types are compared after normalising, so two spellings of one type do not add its
            // candidates twice, which would double their chance in a draw.
            if (normalised.isEmpty() || seen.contains (normalised))
                continue;

            seen.add (normalised);

            if (const auto found = snapshot.find (normalised); found != snapshot.end())
                picked.insert (picked.end(), found->second.begin(), found->second.end());
        }

        return picked;
    }

    // Shared name words weigh 3, the other word matches 2, and the same folder adds 2. An anchor
    // with name words deep, kick and folder word house, against a candidate in the same folder
    // with name word deep and folder word house, scores 2 + 0 + 0 + 3 + 2 = 7.
    int DicePool::scoreAgainstAnchor (const Candidate& anchor, const Candidate& candidate)
    {
        constexpr int folderBonus = 2;

        auto score = 2 * countIn (anchor.folderWords, candidate.folderWords)
                   + 2 * countIn (anchor.nameWords, candidate.folderWords)
                   + 2 * countIn (anchor.folderWords, candidate.nameWords)
                   + 3 * countIn (anchor.nameWords, candidate.nameWords);

        if (candidate.folder.equalsIgnoreCase (anchor.folder))
            score += folderBonus;

        return score;
    }

    // Each slot narrows the candidates to its type and hat mode, then draws at random among the
    // best-scoring ones not yet used, until isUsable accepts one. The first sample drawn becomes
    // the anchor that later slots are scored against.
    juce::StringArray DicePool::buildCandidates (const juce::StringArray& slotTypes,
                                                 const std::vector<Candidate>& candidates,
                                                 juce::Random& random,
                                                 const juce::Array<int>& hatModes,
                                                 const std::function<bool (const juce::String&)>& isUsable)
    {
        juce::StringArray results;
        juce::StringArray chosen;
        std::optional<Candidate> anchor;

        // A file refused for one slot is refused for the rest of the roll: a kit of sixteen pads of one kind asked
        // after each file gone or broken sixteen times
        std::vector<char> refused (candidates.size(), 0);
        // Turns a pointer into its index in candidates, so it must point at an element of that
        // vector and not at a copy.
        const auto placeOf = [&] (const Candidate* candidate) { return (size_t) (candidate - candidates.data()); };

        for (int slot = 0; slot < slotTypes.size(); ++slot)
        {
            // The empty entry goes in first, so results keeps one entry per slot even when the
            // slot is skipped below.
            results.add ({});
            const auto type = normaliseType (slotTypes[slot]);

            if (type.isEmpty())
                continue;

            // -1 means no open or closed filter: for types other than hat, and for slots beyond
            // the end of hatModes.
            const auto hatMode = type == hatType && slot < hatModes.size() ? hatModes[slot] : -1;

            std::vector<const Candidate*> all;

            for (const auto& candidate : candidates)
            {
                if (candidate.category != type || refused[placeOf (&candidate)] != 0)
                    continue;

                // With mode 0 an open hat gives true != false and is skipped; with mode 1 a closed
                // one gives false != true and is skipped.
                if ((hatMode == 0 || hatMode == 1) && isOpenHat (juce::File (candidate.path)) != (hatMode == 1))
                    continue;

                all.push_back (&candidate);
            }

            // The candidates a draw takes from are worked out once, and again only when every one of them has
            // been refused: a folder of thousands of files that are gone since the scan (a drive unplugged, a
            // pack deleted) scored and copied the whole kind once per refused file, and held the message thread
            // for seconds to minutes
            std::vector<size_t> fresh, kept;   // places in all
            fresh.reserve (all.size());
            kept.reserve (all.size());
            const Candidate* drawn = nullptr;

            while (drawn == nullptr)
            {
                if (kept.empty())
                {
                    fresh.clear();

                    for (size_t i = 0; i < all.size(); ++i)
                        if (refused[placeOf (all[i])] == 0 && ! containsPathIgnoringCase (chosen, all[i]->path))
                            fresh.push_back (i);

                    // Every sample left has been used in this roll, so repeats are now allowed.
                    if (fresh.empty())
                        for (size_t i = 0; i < all.size(); ++i)
                            if (refused[placeOf (all[i])] == 0)
                                fresh.push_back (i);

                    // All of them were refused, or none fitted: the slot keeps its empty path.
                    if (fresh.empty())
                        break;

                    if (anchor.has_value())
                    {
                        auto best = std::numeric_limits<int>::min();

                        // Only candidates tied for the best score are kept. Once all of those are
                        // refused, the next pass finds the best among the rest.
                        for (const auto i : fresh)
                            best = std::max (best, scoreAgainstAnchor (*anchor, *all[i]));

                        for (const auto i : fresh)
                            if (scoreAgainstAnchor (*anchor, *all[i]) == best)
                                kept.push_back (i);
                    }
                    else
                    {
                        kept = fresh;
                    }
                }

                // kept cannot be empty here, which nextInt needs: fresh held at least one place,
                // and the best score belongs to one of them.
                const auto draw = (size_t) random.nextInt ((int) kept.size());
                const auto* candidate = all[kept[draw]];

                if (isUsable == nullptr || isUsable (candidate->path))
                {
                    drawn = candidate;
                }
                else
                {
                    // The mark keeps the file out of later refills and slots, and also ends the
                    // loop: each refusal leaves one candidate fewer.
                    refused[placeOf (candidate)] = 1;
                    // Overwriting with the last place and popping removes the entry without
                    // shifting the others; order does not matter to a random draw.
                    kept[draw] = kept.back();
                    kept.pop_back();
                }
            }

            if (drawn == nullptr)
                continue;

            results.set (slot, drawn->path);
            chosen.add (drawn->path);

            // The anchor comes from the first slot that got a sample, which need not be slot 0.
            if (! anchor.has_value())
                anchor = *drawn;
        }

        return results;
    }
}
