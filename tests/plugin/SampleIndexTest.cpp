#include "NamedPipeSupport.h"

#include <model/SampleIndex.h>
#include <model/LineFiles.h>
#include <model/RollSource.h>
#include <TestSupport.h>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

using tavo::SampleIndex;

namespace
{
    constexpr int scanTimeoutMs = 20000;

    struct SampleIndexFixture : public ::testing::Test
    {
        juce::File make (const juce::String& relative, const juce::String& content = "x")
        {
            const auto file = temp.getFile().getChildFile (relative);
            file.getParentDirectory().createDirectory();
            file.replaceWithText (content);
            return file;
        }

        juce::File folder (const juce::String& relative)
        {
            const auto f = temp.getFile().getChildFile (relative);
            f.createDirectory();
            return f;
        }

        juce::StringArray names (const SampleIndex& index)
        {
            juce::StringArray result;

            for (const auto& entry : index.getEntries())
                result.add (entry.name);

            return result;
        }

        // Empty files of a sample's name, as many as the index holds at most, made through the system's calls: the
        // framework's writes take seconds for so many
        juce::StringArray makeFullLibrary()
        {
            juce::StringArray made;
            const auto folderBytes = factory.getFullPathName().toStdString() + "/";

            for (int i = 0; i < SampleIndex::maximumEntries; ++i)
            {
                const auto path = folderBytes + "s" + std::to_string (i) + ".wav";
                const auto fd = ::open (path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                EXPECT_GE (fd, 0);
                ::close (fd);
                made.add (juce::String (path));
            }

            return made;
        }

        juce::String bytesOf (const juce::File& file)
        {
            juce::MemoryBlock block;
            file.loadFileAsData (block);
            return block.toString();
        }

        tavo_test::TemporaryFolder temp;
        juce::File library = folder ("app");
        juce::File factory = folder ("Factory Samples");
        juce::File imported = temp.getFile().getChildFile ("app/Imported Samples");
        juce::File dicePicks = temp.getFile().getChildFile ("app/Dice Picks");
        juce::StringArray bases { factory.getFullPathName(), imported.getFullPathName(), dicePicks.getFullPathName() };
    };
}

TEST_F (SampleIndexFixture, indexesEachSampleOnceSortedByName)
{
    make ("Factory Samples/Kick.WAV");
    make ("Factory Samples/b/kick.flac");
    make ("Factory Samples/Snare.aif");
    make ("Factory Samples/notes.txt");
    folder ("Factory Samples/Loop.wav");
    make ("app/Imported Samples/Sub/Clap.ogg");
    make ("app/Imported Samples/Sub/.hidden.wav");

    writeLinesToFile (library.getChildFile ("sampleFolders.txt"), { imported.getChildFile ("Sub").getFullPathName() });

    std::atomic<int> changes { 0 };
    SampleIndex index (library, bases);
    index.onChange = [&changes] { ++changes; };

    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return changes.load() > 0; }, scanTimeoutMs));

    EXPECT_EQ (names (index), juce::StringArray (".hidden", "Clap", "Kick", "kick", "Snare"));
    EXPECT_EQ (index.getRevision(), 1u);
    EXPECT_EQ (index.getFiles().size(), 5);

    const auto text = bytesOf (library.getChildFile ("sampleIndex.txt"));
    EXPECT_EQ (text.indexOf ("\r\n"), text.indexOf ("\n") - 1);
    EXPECT_FALSE (text.endsWith ("\n"));
    EXPECT_EQ (juce::StringArray::fromLines (text).size(), 5);
}

// In the "C" locale a host starts in unless it sets another, as this program does
TEST_F (SampleIndexFixture, namesThatDifferInTheCaseOfAnAccentedLetterSortNextToEachOther)
{
    make (juce::CharPointer_UTF8 ("Factory Samples/\xc3\x89" "cho.wav"));
    make (juce::CharPointer_UTF8 ("Factory Samples/\xc3\x91u.wav"));
    make (juce::CharPointer_UTF8 ("Factory Samples/\xc3\xa9" "cho.flac"));

    std::atomic<int> changes { 0 };
    SampleIndex index (library, bases);
    index.onChange = [&changes] { ++changes; };

    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return changes.load() > 0; }, scanTimeoutMs));
    EXPECT_EQ (names (index).joinIntoString (", "),
               juce::String (juce::CharPointer_UTF8 ("\xc3\x89" "cho, \xc3\xa9" "cho, \xc3\x91u")));
}

TEST_F (SampleIndexFixture, dropsUserFoldersThatAreBaseFolders)
{
    writeLinesToFile (library.getChildFile ("sampleFolders.txt"),
                      { factory.getFullPathName(), factory.getFullPathName().toUpperCase(), "   ", "/some/where" });
    SampleIndex index (library, bases);
    EXPECT_EQ (index.userFolders, juce::StringArray (factory.getFullPathName().toUpperCase(), "/some/where"));
    EXPECT_EQ (index.existingBaseFolders, juce::StringArray (factory.getFullPathName()));
}

TEST_F (SampleIndexFixture, trustsAFreshSavedIndexAndRescansAStaleOne)
{
    const auto kick = make ("Factory Samples/Kick.wav");
    const auto snare = make ("Factory Samples/Snare.wav");
    writeLinesToFile (library.getChildFile ("sampleIndex.txt"), { kick.getFullPathName(), snare.getFullPathName() });

    {
        SampleIndex index (library, bases);
        EXPECT_FALSE (index.isScanning());
        EXPECT_EQ (names (index), juce::StringArray ("Kick", "Snare"));
        EXPECT_EQ (index.getRevision(), 0u);
    }

    snare.deleteFile();

    std::atomic<int> changes { 0 };
    SampleIndex index (library, bases);
    index.onChange = [&changes] { ++changes; };
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return changes.load() > 0; }, scanTimeoutMs));
    EXPECT_EQ (names (index), juce::StringArray ("Kick"));
    EXPECT_EQ (bytesOf (library.getChildFile ("sampleIndex.txt")), kick.getFullPathName());
}

TEST_F (SampleIndexFixture, startsFromItsSavedIndexBesideASampleAThousandFoldersDown)
{
    // The one sample of "Imported Samples" lies a thousand folders down: to see that the saved index covers that
    // folder, the start walks down to it, on the host's message thread (bench_deep_folders times it)
    auto deep = imported;

    for (int level = 0; level < 1000; ++level)
        deep = deep.getChildFile ("d");

    ASSERT_TRUE (deep.createDirectory());
    const auto kick = make (deep.getRelativePathFrom (temp.getFile()) + "/Kick.wav");
    writeLinesToFile (library.getChildFile ("sampleIndex.txt"), { kick.getFullPathName() });

    SampleIndex index (library, bases);

    EXPECT_FALSE (index.isScanning());
    EXPECT_EQ (names (index), juce::StringArray ("Kick"));
}

TEST_F (SampleIndexFixture, onlyRegularFilesWithASamplesExtensionAreIndexedOrTakenFromTheSavedIndex)
{
    const auto kick = make ("Factory Samples/Kick.wav");
    const auto notes = make ("Factory Samples/Kick notes.txt");
    const auto folderNamedLikeASample = folder ("Factory Samples/Snare.wav");
    tavo_test::PipeNamedLikeASample pipe (factory.getChildFile ("Hat.wav"));
    ASSERT_TRUE (pipe.wasMade());

    // What a scan finds
    {
        std::atomic<int> changes { 0 };
        SampleIndex index (library, bases);
        index.onChange = [&changes] { ++changes; };
        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return changes.load() > 0; }, scanTimeoutMs));
        EXPECT_EQ (names (index).joinIntoString ("|"), "Kick");
        EXPECT_EQ (bytesOf (library.getChildFile ("sampleIndex.txt")), kick.getFullPathName());
    }

    // What a saved index lists that is no sample is dropped, and the index scanned again
    for (const auto& listed : { notes, pipe.file, folderNamedLikeASample })
    {
        SCOPED_TRACE (listed.getFullPathName());
        writeLinesToFile (library.getChildFile ("sampleIndex.txt"), { kick.getFullPathName(), listed.getFullPathName() });

        std::atomic<int> changes { 0 };
        SampleIndex index (library, bases);
        index.onChange = [&changes] { ++changes; };
        EXPECT_EQ (names (index).joinIntoString ("|"), "Kick");
        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return changes.load() > 0; }, scanTimeoutMs));
        EXPECT_EQ (names (index).joinIntoString ("|"), "Kick");
        EXPECT_EQ (bytesOf (library.getChildFile ("sampleIndex.txt")), kick.getFullPathName());
    }
}

TEST_F (SampleIndexFixture, scansABaseFolderWithSamplesButNoEntry)
{
    const auto kick = make ("Factory Samples/Kick.wav");
    make ("app/Imported Samples/New.wav");
    writeLinesToFile (library.getChildFile ("sampleIndex.txt"), { kick.getFullPathName() });

    std::atomic<int> changes { 0 };
    SampleIndex index (library, bases);
    index.onChange = [&changes] { ++changes; };
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return changes.load() > 0; }, scanTimeoutMs));
    EXPECT_EQ (names (index), juce::StringArray ("Kick", "New"));
}

TEST_F (SampleIndexFixture, aUserFolderThatWasAwayDuringAScanIsIndexedAgainWhenItIsBack)
{
    const auto kick = make ("Factory Samples/Kick.wav");
    const auto loop = make ("Drive/Loops/Loop.wav");
    const auto drive = loop.getParentDirectory().getParentDirectory();
    writeLinesToFile (library.getChildFile ("sampleFolders.txt"), { loop.getParentDirectory().getFullPathName() });
    writeLinesToFile (library.getChildFile ("sampleIndex.txt"), { kick.getFullPathName(), loop.getFullPathName() });

    const auto scanned = [this]
    {
        std::atomic<int> changes { 0 };
        SampleIndex index (library, bases);
        index.onChange = [&changes] { ++changes; };

        if (index.isScanning())
            EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return changes.load() > 0; }, scanTimeoutMs));

        return names (index).joinIntoString (", ");
    };

    // A drive that is not plugged in at a start: its samples leave the index
    const auto away = temp.getFile().getChildFile ("Drive away");
    ASSERT_TRUE (drive.moveFileTo (away));
    EXPECT_EQ (scanned(), juce::String ("Kick"));

    ASSERT_TRUE (away.moveFileTo (drive));
    EXPECT_EQ (scanned(), juce::String ("Kick, Loop"));
}

// A folder line written by hand names its folder as the system reads it: the scan walked the folder the line
// names, but its samples were looked for under the line's own text, so each start took the folder for one the
// index had missed and scanned the whole library again, and the dice, listing the line as it stood, never drew
// from it
TEST_F (SampleIndexFixture, aUserFolderSpelledAnotherWayIsKnownByItsFullPath)
{
    const auto loop = make ("Drive/Loops/Loop.wav");
    const auto loops = loop.getParentDirectory();
    const auto drive = temp.getFile().getChildFile ("Drive").getFullPathName();
    const juce::String spellings[] = { drive + "//Loops", drive + "/./Loops", drive + "/Other/../Loops" };

    for (const auto& spelling : spellings)
    {
        library.getChildFile ("sampleIndex.txt").deleteFile();
        writeLinesToFile (library.getChildFile ("sampleFolders.txt"), { spelling });

        {
            std::atomic<int> changes { 0 };
            SampleIndex index (library, bases);
            index.onChange = [&changes] { ++changes; };
            ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return changes.load() > 0; }, scanTimeoutMs));
            EXPECT_EQ (names (index), juce::StringArray ("Loop")) << spelling;
        }

        SampleIndex index (library, bases);
        EXPECT_FALSE (index.isScanning()) << spelling;
        EXPECT_EQ (index.userFolders.joinIntoString ("|"), loops.getFullPathName()) << spelling;

        const auto source = readRollSource (temp.getFile().getChildFile ("rollSource.txt"), factory, index.getFolders());
        EXPECT_TRUE (source.isPathActive (loop.getFullPathName())) << spelling;
    }
}

TEST_F (SampleIndexFixture, aFullSavedIndexIsUsedBesideAFolderItHadNoRoomFor)
{
    // The scan ends at the cap, so a folder walked after it has no entry however often it runs again
    const auto listed = makeFullLibrary();
    make ("app/Dice Picks/Picked.wav");
    const auto loop = make ("Loops/Loop.wav");
    writeLinesToFile (library.getChildFile ("sampleFolders.txt"), { loop.getParentDirectory().getFullPathName() });
    ASSERT_TRUE (library.getChildFile ("sampleIndex.txt").replaceWithText (listed.joinIntoString ("\r\n")));

    SampleIndex index (library, bases);
    EXPECT_FALSE (index.isScanning());
    EXPECT_EQ ((int) index.getEntries().size(), SampleIndex::maximumEntries);
}

TEST_F (SampleIndexFixture, scansNothingWithoutFolders)
{
    factory.deleteRecursively();
    SampleIndex index (library, bases);
    EXPECT_FALSE (index.isScanning());
    EXPECT_TRUE (index.getFolders().isEmpty());
    EXPECT_FALSE (library.getChildFile ("sampleIndex.txt").exists());
}

TEST_F (SampleIndexFixture, keepsTheOldIndexWhenStoppedDuringAScan)
{
    constexpr int manyFiles = 4000;

    for (int i = 0; i < manyFiles; ++i)
        make ("Factory Samples/many/s" + juce::String (i) + ".wav");

    const auto indexFile = library.getChildFile ("sampleIndex.txt");
    const juce::String oldText = "/missing/one.wav";
    indexFile.replaceWithText (oldText);

    std::atomic<int> changes { 0 };

    {
        SampleIndex index (library, bases);
        index.onChange = [&changes] { ++changes; };
        EXPECT_TRUE (index.getEntries().empty());
    }

    tavo_test::runMessageLoopFor (50);
    EXPECT_EQ (changes.load(), 0);
    EXPECT_EQ (indexFile.loadFileAsString(), oldText);
}

TEST_F (SampleIndexFixture, aScanThroughManyFoldersAndFewFilesStopsSoonWhenAsked)
{
    // A user's folder of 300 folders of 200 empty folders each, and one sample. In memory where the system has a
    // folder there: on a disk, making and removing so many folders takes seconds
    struct Tree
    {
        Tree()
        {
            const juce::File shared ("/dev/shm");
            root = (shared.isDirectory() && shared.hasWriteAccess() ? shared : juce::File::getSpecialLocation (juce::File::tempDirectory))
                       .getChildFile ("tavo-test-folders-" + juce::Uuid().toString());
        }

        ~Tree()
        {
            const auto removeEntry = [] (const char* path, const struct stat*, int, struct FTW*) { return ::remove (path); };
            ::nftw (root.getFullPathName().toRawUTF8(), removeEntry, 64, FTW_DEPTH | FTW_PHYS);
        }

        juce::File root;
    } tree;

    for (int i = 0; i < 300; ++i)
    {
        const auto outer = tree.root.getChildFile ("d" + juce::String (i));
        ASSERT_TRUE (outer.createDirectory());

        for (int j = 0; j < 200; ++j)
            ASSERT_EQ (::mkdir (outer.getChildFile ("e" + juce::String (j)).getFullPathName().toRawUTF8(), 0700), 0);
    }

    tree.root.getChildFile ("one.wav").replaceWithText ("x");
    library.getChildFile ("sampleFolders.txt").replaceWithText (tree.root.getFullPathName());

    auto index = std::make_unique<SampleIndex> (library, bases);
    ASSERT_TRUE (index->isScanning());
    juce::Thread::sleep (100);
    ASSERT_TRUE (index->isScanning()) << "the walk ended before it could be stopped";

    const auto started = juce::Time::getMillisecondCounterHiRes();
    index.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 300.0) << "the walk went on after the stop";
}

TEST_F (SampleIndexFixture, addsOnlyExistingFoldersNotYetListed)
{
    const auto file = make ("elsewhere.wav");
    const auto extra = folder ("Extra");

    SampleIndex index (library, bases);
    EXPECT_FALSE (index.addFolder (file));
    EXPECT_FALSE (index.addFolder (temp.getFile().getChildFile ("missing")));
    EXPECT_FALSE (index.addFolder (factory));
    EXPECT_FALSE (library.getChildFile ("sampleFolders.txt").exists());

    EXPECT_TRUE (index.addFolder (extra));
    EXPECT_EQ (readLines (library.getChildFile ("sampleFolders.txt")), juce::StringArray (extra.getFullPathName()));

    const auto other = folder ("Other");
    EXPECT_FALSE (index.replaceFolder ("/not/listed", other));
    EXPECT_TRUE (index.replaceFolder (extra.getFullPathName(), other));
    EXPECT_EQ (index.userFolders, juce::StringArray (other.getFullPathName()));
}

// Each instance keeps its own index of the one library folder: a folder one instance added is still listed after
// another instance adds or replaces one of its own
TEST_F (SampleIndexFixture, foldersEditedThroughTwoInstancesAreAllKept)
{
    const auto one = folder ("One");
    const auto two = folder ("Two");
    const auto three = folder ("Three");
    const auto foldersFile = library.getChildFile ("sampleFolders.txt");

    SampleIndex first (library, bases);
    SampleIndex second (library, bases);

    ASSERT_TRUE (first.addFolder (one));
    ASSERT_TRUE (second.addFolder (two));
    const auto oneAndTwo = one.getFullPathName() + "\n" + two.getFullPathName();
    EXPECT_EQ (readLines (foldersFile).joinIntoString ("\n"), oneAndTwo);
    EXPECT_EQ (second.userFolders.joinIntoString ("\n"), oneAndTwo);

    ASSERT_TRUE (first.replaceFolder (two.getFullPathName(), three));
    EXPECT_FALSE (second.addFolder (three));   // listed by the other instance meanwhile

    const SampleIndex next (library, bases);
    EXPECT_EQ (next.userFolders.joinIntoString ("\n"), one.getFullPathName() + "\n" + three.getFullPathName());
}

TEST_F (SampleIndexFixture, restartWithoutFoldersLeavesAnEmptyIndex)
{
    const auto kick = make ("Factory Samples/Kick.wav");
    writeLinesToFile (library.getChildFile ("sampleIndex.txt"), { kick.getFullPathName() });

    SampleIndex index (library, bases);
    ASSERT_EQ (index.getEntries().size(), 1u);

    factory.deleteRecursively();
    auto called = false;
    index.onChange = [&called] { called = true; };
    index.restart();

    EXPECT_TRUE (called);
    EXPECT_TRUE (index.getEntries().empty());
    EXPECT_EQ (index.getRevision(), 1u);
    EXPECT_TRUE (library.getChildFile ("sampleIndex.txt").existsAsFile());
    EXPECT_EQ (library.getChildFile ("sampleIndex.txt").getSize(), 0);
}

TEST_F (SampleIndexFixture, aLinkInASampleFolderToAFolderAroundItIndexesEachSampleOnce)
{
    make ("Factory Samples/Kick.wav");
    make ("app/Imported Samples/Snare.wav");

    // Two links to the folder that holds every sample folder: through either, each folder holds itself again,
    // and both links again
    ASSERT_TRUE (temp.getFile().createSymbolicLink (factory.getChildFile ("Everything"), false));
    ASSERT_TRUE (temp.getFile().createSymbolicLink (imported.getChildFile ("Up"), false));

    std::atomic<int> changes { 0 };
    SampleIndex index (library, bases);
    index.onChange = [&changes] { ++changes; };

    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return changes.load() > 0; }, scanTimeoutMs));
    const auto listed = names (index);
    EXPECT_EQ (listed, juce::StringArray ("Kick", "Snare")) << listed.size() << " entries";
}

TEST_F (SampleIndexFixture, aSampleFolderHoldingNamesInAnotherEncodingIsScannedWithoutWritingPastANamesEnd)
{
    make ("Factory Samples/Kick.wav");
    make ("Factory Samples/Caf\xc3\xa9/Snare.wav");

    // Names as an old archive unpacks them, in Latin-1 rather than UTF-8: an "\xe0" (a grave) before a space, an
    // "\xf0" (eth) at a name's end, and a folder of such a name; and an overlong zero. Each decoded to the end of
    // the text early, and the listing copied the rest of the name past the room it had counted for it
    const auto longTail = std::string (200, 'x');
    const std::string oddNames[] = { "Caisse \xe0 ressort " + longTail + ".wav", "Tambour\xf0", "Pad\xc0\x80" + longTail + ".wav" };
    const auto folderBytes = factory.getFullPathName().toStdString() + "/";

    for (const auto& name : oddNames)
    {
        const auto fd = ::open ((folderBytes + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE (fd, 0);
        ::close (fd);
    }

    const auto latinFolder = folderBytes + "Pi\xe0 " + longTail;
    ASSERT_EQ (::mkdir (latinFolder.c_str(), 0755), 0);
    ::close (::open ((latinFolder + "/Hat.wav").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));

    std::atomic<int> changes { 0 };
    SampleIndex index (library, bases);
    index.onChange = [&changes] { ++changes; };

    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return changes.load() > 0; }, scanTimeoutMs));
    EXPECT_EQ (names (index), juce::StringArray ("Kick", "Snare"));
}

// The index is closed (the host closes the plug-in, the user adds a folder) while it is saved: it waits two seconds
struct SampleIndexSaving : public SampleIndexFixture {};

TEST_F (SampleIndexSaving, aLibraryAtTheCapIsSavedBeforeTheIndexClosesRightAfterItsScan)
{
    makeFullLibrary();

    auto index = std::make_unique<SampleIndex> (library, juce::StringArray (factory.getFullPathName()));
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return index->getRevision() > 0; }, scanTimeoutMs));
    index.reset();

    EXPECT_EQ (readLines (library.getChildFile ("sampleIndex.txt")).size(), SampleIndex::maximumEntries);
}
