// The dice pool over a library of 10,000 generated sample files in 100 folders: the sample index's scan of the
// folder, the pool's snapshot (every file's type looked up and its words split) that its thread builds after a
// change, and one roll of an eight-sound kit from a ready snapshot, which is all the dice button costs; and a
// roll whose snapshot still lists thousands of files gone since the scan (a drive unplugged), each one asked after.
#include <model/DicePool.h>
#include <model/SampleNames.h>
#include <model/SampleIndex.h>
#include <model/SampleTypes.h>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace
{
    // fileCount is a multiple of folderCount, so the folders come out even, at 10,000 / 100 = 100
    // files each.
    constexpr int fileCount = 10000;
    constexpr int folderCount = 100;
    // One minute, the limit for the index's scan and also for the pool's first snapshot.
    constexpr int scanWaitMs = 60000;

    // GeneratedLibrary picks from these with i % 10, so a changed number of names needs that
    // modulus changed too. The gone-files benchmark also relies on "Kick" and "Snare" being first
    // and second.
    const char* const kinds[] = { "Kick", "Snare", "Clap", "Tom", "Hat Open", "Hat Closed", "Ride", "Crash",
                                  "Shaker", "Perc" };

    /** The generated library, made once: empty WAV-named files, since neither the index nor the types read them */
    struct GeneratedLibrary
    {
        GeneratedLibrary()
        {
            // A run that was killed never reaches the destructor, and its leftovers would add to
            // the files the index finds.
            root.deleteRecursively();

            for (int i = 0; i < fileCount; ++i)
            {
                const auto folder = root.getChildFile ("Pack " + juce::String (i % folderCount));
                folder.createDirectory();
                // File 1234 becomes "Pack 34/Hat Open 1234.wav": 1234 % 100 = 34 and kinds[1234 %
                // 10] is the fifth name. As 10 divides 100, each folder holds a single kind.
                folder.getChildFile (juce::String (kinds[i % 10]) + " " + juce::String (i) + ".wav").create();
            }

            appData.createDirectory();
        }

        ~GeneratedLibrary()
        {
            root.deleteRecursively();
            appData.deleteRecursively();
        }

        // temp must stay declared before root and appData, whose initialisers read it. All three
        // are set before the constructor's body runs.
        const juce::File temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
        const juce::File root = temp.getChildFile ("tavo-bench-dice-library");
        const juce::File appData = temp.getChildFile ("tavo-bench-dice-appdata");
    };

    // Built on the first call, shared by the benchmarks that follow, and deleted from disk when
    // the program exits normally.
    GeneratedLibrary& library()
    {
        static GeneratedLibrary made;
        return made;
    }

    // Returns true once the index is idle and lists at least fileCount files, or false after
    // scanWaitMs. Idle alone is not enough: an index that isn't scanning but still has a shorter
    // list keeps the wait going.
    bool waitForScan (const tavo::SampleIndex& index)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) scanWaitMs;

        while (index.isScanning() || index.getFiles().size() < fileCount)
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            juce::Thread::sleep (1);
        }

        return true;
    }

    // Names the same root folder that the benchmarks give their index, so the pool draws from the
    // files that were indexed.
    RollSource libraryFolders()
    {
        RollSource source;
        source.mode = RollSource::foldersMode;
        source.folders = { library().root.getFullPathName() };
        return source;
    }

    void BM_SampleIndexScan (benchmark::State& state)
    {
        for (auto _ : state)
        {
            // Without its saved index the index scans the folder on its own thread
            library().appData.deleteRecursively();
            library().appData.createDirectory();

            // Local to the iteration, so that the index is destroyed before the next round deletes
            // appData.
            tavo::SampleIndex index (library().appData, { library().root.getFullPathName() });

            if (! waitForScan (index))
            {
                state.SkipWithError ("the scan did not finish");
                return;
            }
        }

        state.counters["files"] = fileCount;
        state.counters["files/s"] = benchmark::Counter ((double) fileCount * (double) state.iterations(), benchmark::Counter::kIsRate);
    }

    void BM_DicePoolSnapshot (benchmark::State& state)
    {
        // appData is not cleared here, so an index saved by an earlier benchmark may be found. The
        // wait below covers both a fresh scan and a loaded list.
        tavo::SampleIndex index (library().appData, { library().root.getFullPathName() });

        if (! waitForScan (index))
        {
            state.SkipWithError ("the scan did not finish");
            return;
        }

        // index and types must be declared before the pool: its callbacks hold references to them
        // and its thread may call these until the pool is destroyed, which happens first.
        tavo::SampleTypes types (library().appData);
        tavo::DicePool pool ({ [&index] { return index.getFiles(); },
                               [&types] (const juce::File& file) { return types.getType (file).type; }, {}, {} },
                             libraryFolders());

        // Once the pool's thread has its snapshot it only compares revisions, which stay put: the measured builds
        // run on this thread alone
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) scanWaitMs;

        while (pool.getSnapshot() == nullptr && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (1);

        size_t candidates = 0;

        for (auto _ : state)
        {
            auto snapshot = pool.rebuildSnapshot();
            // Reset in each round, so the counter reports the size of one snapshot and not a sum
            // over the iterations.
            candidates = 0;

            for (const auto& [category, list] : *snapshot)
                candidates += list.size();

            benchmark::DoNotOptimize (candidates);
        }

        state.counters["candidates"] = (double) candidates;
        // kIsRate divides the total by the measured seconds: 5 iterations in 2 s give 50,000 / 2 =
        // 25,000 files/s.
        state.counters["files/s"] = benchmark::Counter ((double) fileCount * (double) state.iterations(), benchmark::Counter::kIsRate);
    }

    void BM_DicePoolRollFromSnapshot (benchmark::State& state)
    {
        tavo::SampleIndex index (library().appData, { library().root.getFullPathName() });

        if (! waitForScan (index))
        {
            state.SkipWithError ("the scan did not finish");
            return;
        }

        tavo::SampleTypes types (library().appData);
        tavo::DicePool pool ({ [&index] { return index.getFiles(); },
                               [&types] (const juce::File& file) { return types.getType (file).type; }, {}, {} },
                             libraryFolders());
        // Built once, ahead of the timed loop, so only picking and rolling are measured.
        const auto snapshot = pool.rebuildSnapshot();
        // "kick" stands twice, so a roll has to fill two slots from one category.
        const juce::StringArray slots { "kick", "snare", "clap", "tom", "ride", "shaker", "perc", "kick" };
        // The fixed seed repeats the same sequence in every run. The generator lives outside the
        // loop, so successive rolls still draw different numbers.
        juce::Random random (7);

        for (auto _ : state)
        {
            const auto candidates = tavo::DicePool::pickCandidates (*snapshot, slots);
            auto picks = tavo::DicePool::buildCandidates (slots, candidates, random, {});
            benchmark::DoNotOptimize (picks);
        }
    }

    void BM_DicePoolRollPastGoneFiles (benchmark::State& state)
    {
        const auto gone = (int) state.range (0);
        std::vector<tavo::DicePool::Candidate> candidates;

        // Makes a candidate by hand from a path, with no index or pool: the words come from the
        // path, the category straight from the caller.
        const auto add = [&candidates] (const juce::String& path, const juce::String& category)
        {
            const juce::File file (path);
            const auto keywords = sampleKeywordsFromPath (file);
            candidates.push_back ({ path, category, keywords.nameWords, keywords.folderWords,
                                    keywords.folder.getFullPathName() });
        };

        // This path and "Pack 1/Snare 1.wav" below must match what GeneratedLibrary writes for i =
        // 0 and i = 1.
        add (library().root.getChildFile ("Pack 0/Kick 0.wav").getFullPathName(), "kick");

        for (int i = 0; i < gone; ++i)
            add ("/nonexistent/tavo-bench-drive/Pack 0/Snare " + juce::String (i) + ".wav", "snare");

        // The one snare that exists, listed last: with an argument of 1000 there are 1,001 snares,
        // 1,000 of them gone.
        add (library().root.getChildFile ("Pack 1/Snare 1.wav").getFullPathName(), "snare");
        const juce::StringArray slots { "kick", "snare" };
        juce::Random random (7);

        for (auto _ : state)
        {
            // Unlike the roll from a ready snapshot, this one passes a check on the path, which is
            // how the gone files come to cost time.
            auto picks = tavo::DicePool::buildCandidates (slots, candidates, random, {}, [] (const juce::String& path)
            {
                return tavo::SampleIndex::isSampleFile (juce::File (path));
            });
            benchmark::DoNotOptimize (picks);
        }

        state.counters["gone files"] = gone;
    }
}

// Three rounds are fixed because each one is a whole scan of the library. The other benchmarks
// leave the count to the framework.
BENCHMARK (BM_SampleIndexScan)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_DicePoolSnapshot)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DicePoolRollFromSnapshot)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_DicePoolRollPastGoneFiles)->Unit (benchmark::kMillisecond)->Arg (1000)->Arg (20000);
