/*
 * Tests the pool that sorts library files by type and draws one sample path per slot for a random
 * roll. Some tests feed hand-made candidates straight to the static functions, which need no
 * thread; others build a real pool over a fake library whose file list and revision counters the
 * test controls. There, a rebuild turns files in switched-on folders into a snapshot, and a new
 * revision or folder list makes getSnapshot return null until the next build. The library must
 * outlive the pool, whose thread calls back into it, so it is declared first.
 */
#include <model/DicePool.h>
#include <model/SampleNames.h>
#include <TestSupport.h>
#include <HeapCalls.h>

#include <atomic>
#include <mutex>

using tavo::DicePool;

namespace
{
    constexpr int rebuildTimeoutMs = 10000;

    struct FakeLibrary
    {
        DicePool::Providers providers()
        {
            // The lambdas capture this, so the library must stay in place while a pool uses them.
            // The file list is returned by value under the lock, a copy that a later addFile
            // cannot change.
            return { [this] { const std::lock_guard<std::mutex> lock (filesLock); return files; },
                     [] (const juce::File& file) { return guessCategoryFromPath (file); },
                     [this] { return indexRevision.load(); },
                     [this] { return typesRevision.load(); } };
        }

        void addFile (const juce::File& file)
        {
            const std::lock_guard<std::mutex> lock (filesLock);
            files.add (file);
        }

        std::mutex filesLock;
        juce::Array<juce::File> files;   // set before the pool starts, else through addFile
        std::atomic<juce::uint64> indexRevision { 0 }, typesRevision { 0 };
    };

    RollSource foldersSource (juce::StringArray folders, juce::StringArray off = {})
    {
        RollSource source;
        source.mode = RollSource::foldersMode;
        source.folders = std::move (folders);
        source.foldersOff = std::move (off);
        return source;
    }

    juce::StringArray pathsOf (const std::vector<DicePool::Candidate>& candidates)
    {
        juce::StringArray paths;

        for (const auto& c : candidates)
            paths.add (c.path);

        return paths;
    }

    // Takes the category as given instead of guessing it, but derives the word lists and the
    // folder from the path, so the scores in the tests follow from how the path is spelled.
    DicePool::Candidate candidate (const juce::String& path, const juce::String& category)
    {
        const juce::File file (path);
        const auto keywords = sampleKeywordsFromPath (file);
        return { path, category, keywords.nameWords, keywords.folderWords, keywords.folder.getFullPathName() };
    }

    // Tests the condition before the clock, so one that already holds costs no sleep. The
    // condition runs repeatedly and must bear that; on a time-out the result is false and the
    // caller's ASSERT_TRUE ends the test.
    bool waitFor (const std::function<bool()>& condition)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) rebuildTimeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            juce::Thread::sleep (5);
        }

        return true;
    }
}

TEST (DicePool, buildsNothingFromSavedKits)
{
    FakeLibrary library;
    library.files = { juce::File ("/lib/Kick 1.wav") };
    RollSource source = foldersSource ({ "/lib" });
    source.mode = RollSource::savedKitsMode;

    DicePool pool (library.providers(), source);
    EXPECT_FALSE (pool.isRunning());

    const auto snapshot = pool.rebuildSnapshot();
    ASSERT_NE (snapshot, nullptr);
    EXPECT_TRUE (snapshot->empty());
    EXPECT_TRUE (DicePool::pickCandidates (*snapshot, { "kick" }).empty());
}

// The deepest listed folder above a file decides. /lib/off and /other are off, which drops Kick 2
// and Kick 4, while /other/on brings Kick 3 back in although its parent is off. Kick 5 lies under
// no listed folder.
TEST (DicePool, takesFilesFromTheirOwnFolderSwitch)
{
    FakeLibrary library;
    library.files = { juce::File ("/lib/a/Kick 1.wav"), juce::File ("/lib/off/Kick 2.wav"),
                      juce::File ("/other/on/Kick 3.wav"), juce::File ("/other/Kick 4.wav"),
                      juce::File ("/none/Kick 5.wav"), juce::File ("/lib/a/Untitled.wav"),
                      juce::File ("/lib/a/Snare 1.wav") };

    DicePool pool (library.providers(), foldersSource ({ "/lib", "/lib/off", "/other", "/other/on" },
                                                       { "/lib/off", "/other" }));
    const auto snapshot = pool.rebuildSnapshot();

    EXPECT_EQ (pathsOf (DicePool::pickCandidates (*snapshot, { "kick" })),
               juce::StringArray ("/lib/a/Kick 1.wav", "/other/on/Kick 3.wav"));
    // The size counts types, not files: three files got in, but under two keys, kick and snare.
    // Untitled.wav sits in a switched-on folder and still adds no entry.
    EXPECT_EQ (snapshot->size(), 2u);
    // Requested types are trimmed and compared without case, so " KICK " and "kick" give the kicks
    // once, and the empty type gives nothing. The result follows the order of the request.
    EXPECT_EQ (pathsOf (DicePool::pickCandidates (*snapshot, { " KICK ", "kick", "snare", "" })),
               juce::StringArray ("/lib/a/Kick 1.wav", "/other/on/Kick 3.wav", "/lib/a/Snare 1.wav"));
}

TEST (DicePool, usesEachSampleOnceBeforeRepeatingIt)
{
    const std::vector<DicePool::Candidate> candidates { candidate ("/lib/Kick A.wav", "kick"),
                                                        candidate ("/lib/Kick B.wav", "kick") };

    // Several seeds are tried because two independent draws from two samples would differ by luck
    // about half the time.
    for (int seed = 0; seed < 20; ++seed)
    {
        juce::Random random (seed);
        const auto result = DicePool::buildCandidates ({ "kick", "Kick", "kick" }, candidates, random, {});
        ASSERT_EQ (result.size(), 3);
        EXPECT_NE (result[0], result[1]) << seed;
        EXPECT_TRUE (result[2].isNotEmpty());
    }
}

TEST (DicePool, prefersSamplesThatBelongWithTheFirst)
{
    const auto anchor = candidate ("/lib/Dusty Tape/Kick Dusty.wav", "kick");

    // the anchor's folder spelled in another case still earns the folder bonus on top of the shared folder words
    EXPECT_EQ (DicePool::scoreAgainstAnchor (anchor, candidate ("/lib/dusty tape/Snare.wav", "snare")), 2 * 2 + 2 + 2);

    const auto sharesName = candidate ("/x/Bright/Snare Dusty.wav", "snare");
    const auto sharesFolderName = candidate ("/x/Other Tape/Snare Bright.wav", "snare");
    EXPECT_EQ (DicePool::scoreAgainstAnchor (anchor, sharesName), 3 + 2);
    EXPECT_EQ (DicePool::scoreAgainstAnchor (anchor, sharesFolderName), 2);

    for (int seed = 0; seed < 20; ++seed)
    {
        juce::Random random (seed);
        // The anchor is the only kick, so it must fill the first slot. The weaker snare is listed
        // before the stronger one, so taking the first match would fail the test.
        const auto result = DicePool::buildCandidates ({ "kick", "snare" }, { anchor, sharesFolderName, sharesName },
                                                       random, {});
        EXPECT_EQ (result[0], anchor.path);
        EXPECT_EQ (result[1], sharesName.path);
    }
}

TEST (DicePool, aRollPastThousandsOfFilesGoneSinceTheScanDoesNoMoreWorkPerFileThanPastAHundred)
{
    // heap calls stand for the work: a roll that builds its lists of candidates anew for each refused file makes
    // some with each, and is quadratic in the files gone
    TAVO_SKIP_UNLESS_COUNTING_HEAP_CALLS();

    const auto anchor = candidate ("/lib/Dusty Tape/Kick Dusty.wav", "kick");
    // Shares no word with the anchor, while the gone snares share Dusty and Tape. They score
    // higher, so a roll has to refuse them all before it falls back to this one.
    const auto kept = candidate ("/elsewhere/Snare.wav", "snare");
    const juce::String goneFolder ("/unplugged/");

    struct Case
    {
        int gone;
        int snareSlots;
        int heapCalls = 0;
    };

    // Several pads of the kind as well: a file refused for one of them is not asked after again for the next
    Case cases[] = { { 100, 1 }, { 3000, 1 }, { 3000, 16 } };

    for (auto& c : cases)
    {
        std::vector<DicePool::Candidate> pool { anchor };

        for (int i = 0; i < c.gone; ++i)
            pool.push_back (candidate (goneFolder + "Dusty Tape/Snare Dusty " + juce::String (i) + ".wav", "snare"));

        pool.push_back (kept);

        juce::StringArray refused;
        // Room is reserved up front so that growing this list during the roll adds no heap calls
        // that rise with the number of files gone.
        refused.ensureStorageAllocated (c.gone + 1);
        const std::function<bool (const juce::String&)> isUsable = [&] (const juce::String& path)
        {
            if (! path.startsWith (goneFolder))
                return true;

            refused.add (path);
            return false;
        };

        juce::Random random (3);
        juce::StringArray slots ("kick"), expected (anchor.path);

        for (int i = 0; i < c.snareSlots; ++i)
        {
            slots.add ("snare");
            expected.add (kept.path);
        }

        juce::StringArray result;

        {
            heap_calls::Counter counter;
            result = DicePool::buildCandidates (slots, pool, random, {}, isUsable);
            c.heapCalls = counter.count();
        }

        SCOPED_TRACE (juce::String (c.gone) + " gone, " + juce::String (c.snareSlots) + " snare slots");
        EXPECT_EQ (result, expected);

        // each file gone is asked after once, and only once
        EXPECT_EQ (refused.size(), c.gone);
        // The total could also match if some files were asked after twice and others not at all;
        // dropping duplicates rules that out. With 16 slots this means 3000 questions, not 48000.
        refused.removeDuplicates (false);
        EXPECT_EQ (refused.size(), c.gone);
    }

    // Guards the next check: a counter that counted nothing would compare 0 with 64 and pass.
    EXPECT_GT (cases[0].heapCalls, 0);
    // 2900 more files gone may cost at most 64 more heap calls, which leaves room for lists that
    // grow in steps but not for one call per file.
    EXPECT_LE (cases[1].heapCalls, cases[0].heapCalls + 64) << cases[0].heapCalls;
}

TEST (DicePool, keepsAHatSlotToItsOpenness)
{
    const std::vector<DicePool::Candidate> hats { candidate ("/lib/Hat Open 1.wav", "hat"),
                                                  candidate ("/lib/Hat Closed 1.wav", "hat") };
    juce::Random random (1);

    for (int i = 0; i < 10; ++i)
    {
        // Mode 0 asks for a closed hat and mode 1 for an open one.
        EXPECT_EQ (DicePool::buildCandidates ({ "hat" }, hats, random, { 0 })[0], "/lib/Hat Closed 1.wav");
        EXPECT_EQ (DicePool::buildCandidates ({ "hat" }, hats, random, { 1 })[0], "/lib/Hat Open 1.wav");
    }

    // Only an open hat is on offer, so the closed slot stays empty instead of taking the wrong
    // kind. The slot without a type, which has no mode of its own in the shorter list, also yields
    // an empty string.
    EXPECT_EQ (DicePool::buildCandidates ({ "hat", "" }, { hats[0] }, random, { 0 }),
               juce::StringArray ("", ""));
    EXPECT_EQ (DicePool::buildCandidates ({ "tom" }, hats, random, { 0 }), juce::StringArray (""));
}

TEST (DicePool, rebuildsOnItsOwnAfterTheLibraryChanges)
{
    FakeLibrary library;
    library.files = { juce::File ("/lib/Kick 1.wav") };
    DicePool pool (library.providers(), foldersSource ({ "/lib" }));
    ASSERT_TRUE (waitFor ([&pool] { return pool.getSnapshot() != nullptr; }));

    library.addFile (juce::File ("/lib/Kick 2.wav"));
    // The file goes in before the revision rises; the other way round the thread could build the
    // new revision from the old list and leave Kick 2 out.
    ++library.typesRevision;
    // getSnapshot compares revisions itself, so the old snapshot is withheld at once, without
    // waiting for the thread to notice.
    EXPECT_EQ (pool.getSnapshot(), nullptr);

    ASSERT_TRUE (waitFor ([&pool] { return pool.getSnapshot() != nullptr; }));
    EXPECT_EQ (DicePool::pickCandidates (*pool.getSnapshot(), { "kick" }).size(), 2u);
}

TEST (DicePool, startsRollingFromFoldersWhenTheSourceSaysSo)
{
    FakeLibrary library;
    library.files = { juce::File ("/lib/Kick 1.wav") };
    RollSource kits;
    DicePool pool (library.providers(), kits);
    EXPECT_FALSE (pool.isRunning());

    pool.setSource (kits);
    EXPECT_FALSE (pool.isRunning());

    pool.setSource (foldersSource ({ "/lib" }));
    ASSERT_TRUE (waitFor ([&pool] { return pool.getSnapshot() != nullptr; }));
    EXPECT_EQ (pool.getSnapshot()->size(), 1u);

    // a snapshot built for an older source is not handed out
    pool.setSource (foldersSource ({ "/elsewhere" }));
    // Only a build for the new folder can satisfy this, because the earlier snapshot holds a kick.
    // The pointer is fetched once so that both checks look at the same snapshot.
    ASSERT_TRUE (waitFor ([&pool] { auto s = pool.getSnapshot(); return s != nullptr && s->empty(); }));
}

TEST (DicePool, aSnapshotIsFreshOnlyForTheRevisionsItWasBuiltFrom)
{
    // In saved-kits mode the thread builds nothing of its own, so only this test's builds publish
    FakeLibrary library;
    RollSource kits;
    kits.folders = { "/lib" };
    DicePool pool (library.providers(), kits);

    struct Change
    {
        const char* what;
        std::function<void()> apply;
        bool staysFresh;
    };

    auto listedOnly = kits;
    listedOnly.listed = ! kits.listed;
    auto otherFolders = kits;
    otherFolders.folders = { "/lib", "/more" };
    auto foldersOff = otherFolders;
    foldersOff.foldersOff = { "/more" };

    // The rows run in order on one pool and build on each other: "the same source again" is the
    // same only because the row before it set foldersOff.
    const std::vector<Change> changes {
        { "sample index", [&] { ++library.indexRevision; }, false },
        { "sample types", [&] { ++library.typesRevision; }, false },
        { "source folders", [&] { pool.setSource (otherFolders); }, false },
        { "switched-off folders", [&] { pool.setSource (foldersOff); }, false },
        { "the same source again", [&] { pool.setSource (foldersOff); }, true },
        { "the list mark alone", [&] { auto s = foldersOff; s.listed = ! s.listed; pool.setSource (s); }, true },
    };

    for (const auto& change : changes)
    {
        const auto built = pool.rebuildSnapshot();
        ASSERT_EQ (pool.getSnapshot(), built) << change.what;

        change.apply();
        EXPECT_EQ (pool.getSnapshot() != nullptr, change.staysFresh) << change.what;
    }
}

TEST (DicePool, hatModesKeepOpenOrClosedHatsOnlyInHatSlots)
{
    const std::vector<DicePool::Candidate> pool { candidate ("/lib/Hat Open 1.wav", "hat"),
                                                  candidate ("/lib/Hat Closed 1.wav", "hat"),
                                                  candidate ("/lib/Ride Open.wav", "ride"),
                                                  candidate ("/lib/Ride Closed.wav", "ride") };
    struct Case
    {
        juce::String type;
        int hatMode;
        juce::StringArray possible;
    };

    // Mode -1 sets no limit, so both hats may come up. The ride row uses mode 0 and still expects
    // the open ride, since the mode counts only for the hat type.
    const std::vector<Case> cases {
        { "hat", 1, { "/lib/Hat Open 1.wav" } },
        { "hat", 0, { "/lib/Hat Closed 1.wav" } },
        { " HAT\t", 0, { "/lib/Hat Closed 1.wav" } },
        { "hat", -1, { "/lib/Hat Open 1.wav", "/lib/Hat Closed 1.wav" } },
        { "ride", 0, { "/lib/Ride Open.wav", "/lib/Ride Closed.wav" } },
    };

    for (const auto& c : cases)
    {
        juce::StringArray seen;
        juce::Random random (1234);

        for (int draw = 0; draw < 40; ++draw)
        {
            seen.addIfNotAlreadyThere (DicePool::buildCandidates ({ c.type }, pool, random, { c.hatMode })[0]);
        }

        seen.sort (false);
        auto expected = c.possible;
        expected.sort (false);
        EXPECT_EQ (seen, expected) << c.type << " " << c.hatMode;
    }
}

TEST (DicePool, theThreadNoticesALibraryChangeWithinItsPollInterval)
{
    // waitFor alone would allow ten seconds; checking against the sum of these two, 2500 ms, is
    // what holds the thread to its interval.
    constexpr int pollMs = 2000;
    constexpr int schedulingSlackMs = 500;

    FakeLibrary library;
    library.files = { juce::File ("/lib/Kick 1.wav") };
    DicePool pool (library.providers(), foldersSource ({ "/lib" }));
    ASSERT_TRUE (waitFor ([&pool] { return pool.getSnapshot() != nullptr; }));

    for (int round = 0; round < 2; ++round)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        ++(round == 0 ? library.indexRevision : library.typesRevision);
        ASSERT_TRUE (waitFor ([&pool] { return pool.getSnapshot() != nullptr; }));
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, pollMs + schedulingSlackMs) << round;
    }
}

TEST (DicePool, stopsWithinItsStopTimeOutEvenInTheMiddleOfABuild)
{
    constexpr double stopTimeoutMs = 3000.0;

    // A library that takes about ten seconds to classify
    std::atomic<int> typed { 0 };
    juce::Array<juce::File> files;

    for (int i = 0; i < 5000; ++i)
        files.add (juce::File ("/lib/Kick " + juce::String (i) + ".wav"));

    // typed is captured by reference, so it must outlive the pool's thread. The two revision
    // functions are left empty, and the pool has to build without them.
    DicePool::Providers providers { [files] { return files; },
                                    [&typed] (const juce::File&) { ++typed; juce::Thread::sleep (2); return juce::String ("kick"); },
                                    {}, {} };

    auto pool = std::make_unique<DicePool> (providers, foldersSource ({ "/lib" }));
    ASSERT_TRUE (waitFor ([&typed] { return typed.load() > 10; }));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    pool.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, stopTimeoutMs);

    // The thread ended on its own: nothing classifies any more
    const auto typedAtStop = typed.load();
    juce::Thread::sleep (50);
    EXPECT_EQ (typed.load(), typedAtStop);
    // Fewer than 5000 typed files shows that the build was cut short and did not just finish.
    EXPECT_LT (typedAtStop, files.size());
}
