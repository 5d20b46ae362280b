/*
 * Checks how a roll source is written to its text file and read back, and which listed folder a
 * path belongs to. The file holds one tab-separated key and value per line. Fixture tests put text
 * or a written source into a temporary file and read it through readRollSource, which also gets a
 * factory folder and default folders. Those two matter only when the file is missing or lists
 * nothing: the factory fills a list that has no folder and no list mark, and the defaults join in
 * for a missing file.
 */
#include <model/RollSource.h>
#include <TestSupport.h>

namespace
{
    struct RollSourceFixture : public ::testing::Test
    {
        // Replaces the whole file on each call, so the cases of a table don't see each other's
        // lines.
        RollSource readText (const juce::String& text, juce::StringArray defaults = {})
        {
            file.replaceWithText (text);
            return readRollSource (file, factory, defaults);
        }

        // Has to be declared before file, which is built from it: members are initialised in the
        // order they are declared.
        tavo_test::TemporaryFolder temp;
        juce::File file = temp.getFile().getChildFile ("rollSource.txt");
        juce::File factory { "/lib/Factory Samples" };
    };
}

TEST_F (RollSourceFixture, readsBackWhatItWrote)
{
    RollSource source;
    source.mode = RollSource::foldersMode;
    source.instruments = false;
    // The space at the end of "/b/Loops " is part of the folder's name and has to survive both
    // writing and reading.
    source.folders = { "/a/Drums", "/b/Loops ", "/c/Perc" };
    source.foldersOff = { "/b/Loops " };

    ASSERT_TRUE (writeRollSource (file, source));

    // Read as raw bytes so that the line ends are checked too. An off folder is written once, as
    // folderoff at its place in the folders order, and the list mark is written although the
    // source did not set it.
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    EXPECT_EQ (bytes.toString(), "mode\tfolders\r\ninstruments\t0\r\nlist\t1\r\nfolder\t/a/Drums\r\n"
                                 "folderoff\t/b/Loops \r\nfolder\t/c/Perc\r\n");

    const auto read = readRollSource (file, factory, { "/x" });
    // Equality leaves out listed, so the next line checks it by itself.
    EXPECT_EQ (read, source);
    EXPECT_TRUE (read.listed);
}

TEST_F (RollSourceFixture, readsModesSwitchesAndDefaultsAsTheTextSays)
{
    struct Case
    {
        const char* text;
        // 1 is folders mode and 0 saved kits mode.
        int mode;
        bool instruments;
        juce::StringArray folders;
        juce::StringArray off;
    };

    // Folders mode with all folders off reads as 0, also where a later folderoff line turns off a
    // folder listed before it. Keys and values are matched with case, so "Folders" gives 0 and
    // "FOLDER" lists nothing. Without a folder the factory is filled in, unless the list mark says
    // that the list is empty on purpose. Repeated and empty folders are dropped, and LF, CR LF and
    // a lone CR each end a line.
    const Case cases[] = {
        { "mode\tfolders\nfolderoff\t/a\nfolderoff\t/b\n",       0, true,  { "/a", "/b" }, { "/a", "/b" } },
        { "list\t1\n",                                           0, true,  {}, {} },
        { "mode\tfolders\n",                                     1, true,  { "/lib/Factory Samples" }, {} },
        { "",                                                    0, true,  { "/lib/Factory Samples" }, {} },
        { "mode\tfactory\nfolder\t/f\n",                         1, true,  { "/f" }, {} },
        { "mode\tanywhere\r\nfolder\t/f\r\n",                    1, true,  { "/f" }, {} },
        { "mode\tFolders\nfolder\t/f\n",                         0, true,  { "/f" }, {} },
        { "instruments\t\nlist\t1\n",                            0, true,  {}, {} },
        { "instruments\t1\nlist\t1\n",                           0, true,  {}, {} },
        { "instruments\t0\rlist\t1\r",                           0, false, {}, {} },
        { "folder\t/f \nfolder\t/f \nfolder\t\nfolder\nother\t/x\n", 0, true, { "/f " }, {} },
        { "folder\t/a\nfolderoff\t/a\nmode\tfolders\n",          0, true,  { "/a" }, { "/a" } },
        { "FOLDER\t/a\nlist\t1\n",                               0, true,  {}, {} },
    };

    for (const auto& c : cases)
    {
        // The file exists here, even when it is empty, so the default folder must not turn up in a
        // result.
        const auto read = readText (c.text, { "/never" });
        EXPECT_EQ (read.mode, c.mode) << c.text;
        EXPECT_EQ (read.instruments, c.instruments) << c.text;
        EXPECT_EQ (read.folders, c.folders) << c.text;
        EXPECT_EQ (read.foldersOff, c.off) << c.text;
        EXPECT_TRUE (read.listed) << c.text;
    }
}

TEST_F (RollSourceFixture, writesFactoryAndAnywhereBackAsFolders)
{
    const auto read = readText ("mode\tanywhere\nfolder\t/f\n");
    ASSERT_TRUE (writeRollSource (file, read));
    EXPECT_TRUE (file.loadFileAsString().startsWith ("mode\tfolders\r\n"));
}

TEST_F (RollSourceFixture, startsAMissingFileFromTheFactoryAndTheUsersFolders)
{
    // The file has only been named, not created. The factory goes first, and its second mention
    // among the defaults is dropped.
    const auto read = readRollSource (file, factory, { "/u/One", "/lib/Factory Samples", "/u/Two" });
    EXPECT_EQ (read.mode, RollSource::foldersMode);
    EXPECT_EQ (read.folders, juce::StringArray ("/lib/Factory Samples", "/u/One", "/u/Two"));
    EXPECT_TRUE (read.foldersOff.isEmpty());

    // Without a factory folder the defaults are not taken either, so there is nothing to be on and
    // the mode is saved kits.
    const auto withoutFactory = readRollSource (file, {}, { "/u/One" });
    EXPECT_EQ (withoutFactory.mode, RollSource::savedKitsMode);
    EXPECT_TRUE (withoutFactory.folders.isEmpty());
}

TEST_F (RollSourceFixture, leavesTheOldFileWhenItsFolderIsMissing)
{
    RollSource source;
    // A missing parent folder makes the write fail; it is not created on the way.
    EXPECT_FALSE (writeRollSource (temp.getFile().getChildFile ("gone/rollSource.txt"), source));
    EXPECT_FALSE (temp.getFile().getChildFile ("gone").exists());
}

TEST (RollSource, givesAFileToTheLongestListedFolderThatHoldsIt)
{
    RollSource source;
    source.mode = RollSource::foldersMode;
    source.folders = { "/Samples", "/Samples/Drums" };

    EXPECT_EQ (source.findOwningFolder ("/Samples/Drums/Kicks/k.wav"), "/Samples/Drums");
    EXPECT_EQ (source.findOwningFolder ("/Samples/Loops/l.wav"), "/Samples");
    // A listed folder holds its own path too. The match ignores case, and the answer has the
    // spelling of the list.
    EXPECT_EQ (source.findOwningFolder ("/samples/drums"), "/Samples/Drums");
    // Only whole folder names count: "/SamplesX" begins with "/Samples" but does not lie inside
    // it.
    EXPECT_EQ (source.findOwningFolder ("/SamplesX/a.wav"), "");
    EXPECT_EQ (source.findOwningFolder ("/Other/a.wav"), "");

    EXPECT_TRUE (source.isPathActive ("/Samples/Drums/Kicks/k.wav"));
    // The folder stays in folders and so goes on owning its files, now as an off folder. Taken out
    // of the list instead, it would leave them to /Samples, which is on.
    source.foldersOff.add ("/Samples/Drums");
    EXPECT_FALSE (source.isPathActive ("/Samples/Drums/Kicks/k.wav"));
    EXPECT_TRUE (source.isPathActive ("/Samples/Loops/l.wav"));
    EXPECT_FALSE (source.isPathActive ("/Other/a.wav"));
}

TEST (RollSource, comparesEverythingButTheListMark)
{
    RollSource a, b;
    a.folders = { "/x" };
    b.folders = { "/x" };
    b.listed = true;
    EXPECT_EQ (a, b);

    b.foldersOff = { "/x" };
    EXPECT_NE (a, b);
    // Emptied again so that instruments is the one difference left for the last check.
    b.foldersOff.clear();
    b.instruments = false;
    EXPECT_NE (a, b);
}
