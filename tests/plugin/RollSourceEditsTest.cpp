// The library's folder tree editing the roll source: a folder is listed only where its state differs from what it
// inherits, folders mode needs an on folder, and the library header's caption.

#include <model/RollSource.h>

#include <gtest/gtest.h>

namespace
{
    // Sets instruments to false and listed to true on purpose: expectLists checks both after an
    // edit, so an edit that built its result from a fresh RollSource, where instruments starts as
    // true, would be caught.
    RollSource inFolders (const juce::StringArray& folders, const juce::StringArray& off = {})
    {
        RollSource source;
        source.mode = RollSource::foldersMode;
        source.folders = folders;
        source.foldersOff = off;
        source.instruments = false;
        source.listed = true;
        return source;
    }

    // Compares the lists as they stand, in order and with case, so the expected values also fix
    // where an edit puts a folder: a newly listed one goes to the end.
    void expectLists (const RollSource& source, const juce::StringArray& folders, const juce::StringArray& off,
                      int mode, const char* what)
    {
        EXPECT_EQ (source.folders, folders) << what << ": " << source.folders.joinIntoString (", ");
        EXPECT_EQ (source.foldersOff, off) << what << ": " << source.foldersOff.joinIntoString (", ");
        EXPECT_EQ (source.mode, mode) << what;
        EXPECT_FALSE (source.instruments) << what << ": passed through";
        EXPECT_TRUE (source.listed) << what << ": passed through";
    }
}

TEST (RollSourceEdits, foldersAreListedOnlyWhereTheyOverrideWhatTheyInherit)
{
    struct Case
    {
        const char* what;
        RollSource source;
        const char* folder;
        bool on;
        juce::StringArray folders, off;
        // The mode follows from the lists: folders mode as long as one listed folder is on, saved
        // kits mode once none is, as in the row that switches off the only folder.
        int mode;
    };

    const auto folders = RollSource::foldersMode;
    const auto kits = RollSource::savedKitsMode;

    // An off folder stands in both lists, as folders holds what is listed and foldersOff marks
    // which of those are off. In the third row, switching /S on drops /S/a and /S/b, which now
    // inherit from it, and puts /S behind /T. In the fourth, /s/drums finds /S/DRUMS; with no
    // listed parent it inherits off, so its entry goes and no off entry is added.
    const Case cases[] {
        { "on inside an on folder",   inFolders ({ "/S" }), "/S/Drums", true,  { "/S" }, {}, folders },
        { "off inside an on folder",  inFolders ({ "/S" }), "/S/Drums", false, { "/S", "/S/Drums" }, { "/S/Drums" }, folders },
        { "on over two inside",       inFolders ({ "/S/a", "/S/b", "/T" }, { "/S/b" }), "/S", true, { "/T", "/S" }, {}, folders },
        { "case does not matter",     inFolders ({ "/S/DRUMS", "/T" }), "/s/drums", false, { "/T" }, {}, folders },
        { "the only folder off",      inFolders ({ "/S" }), "/S", false, {}, {}, kits },
        { "off where nothing is on",  inFolders ({ "/T" }), "/S", false, { "/T" }, {}, folders },
        { "back on after off",        inFolders ({ "/S", "/S/x" }, { "/S/x" }), "/S/x", true, { "/S" }, {}, folders },
    };

    for (const auto& c : cases)
        expectLists (RollSource::withFolderState (c.source, c.folder, c.on), c.folders, c.off, c.mode, c.what);
}

TEST (RollSourceEdits, checkStatesAndTogglesFollowTheFoldersInside)
{
    // Gives all three check states: /S is on but holds the off folder /S/x, which makes it mixed
    // (1), /S/x is off (0), and /U is on with nothing off inside (2).
    const auto source = inFolders ({ "/S", "/S/x", "/U" }, { "/S/x" });

    EXPECT_EQ (RollSource::getFolderCheckState (source, "/S"), 1) << "on, with an off folder inside";
    EXPECT_EQ (RollSource::getFolderCheckState (source, "/S/x"), 0);
    EXPECT_EQ (RollSource::getFolderCheckState (source, "/S/y"), 2) << "inherits on";
    EXPECT_EQ (RollSource::getFolderCheckState (source, "/U"), 2);
    // The root is not listed and so is off itself; the listed folders /S and /U below it make it
    // mixed.
    EXPECT_EQ (RollSource::getFolderCheckState (source, "/"), 1) << "off, with on folders inside";
    EXPECT_EQ (RollSource::getFolderCheckState (source, "/V"), 0);

    // Mixed and off folders switch on, fully on ones off
    expectLists (RollSource::withFolderToggled (source, "/S"), { "/U", "/S" }, {}, RollSource::foldersMode, "mixed");
    // /S/x would inherit on from /S, so switching it on takes its entry out of both lists and does
    // not keep it as an on folder.
    expectLists (RollSource::withFolderToggled (source, "/S/x"), { "/S", "/U" }, {}, RollSource::foldersMode, "off");
    // /U has no listed parent, so off is what it inherits and its entry simply goes. The off mark
    // of /S/x is not touched.
    expectLists (RollSource::withFolderToggled (source, "/U"), { "/S", "/S/x" }, { "/S/x" }, RollSource::foldersMode, "on");
}

TEST (RollSourceEdits, switchingOnKeepsTheModeAndClearingEmptiesTheLists)
{
    auto savedKits = inFolders ({ "/S" }, { "/S" });
    savedKits.mode = RollSource::savedKitsMode;
    // Switching on /S only takes it out of foldersOff. An on folder in the list does not by itself
    // turn saved kits mode into folders mode.
    expectLists (RollSource::withFolderSwitchedOn (savedKits, "/S"), { "/S" }, {}, RollSource::savedKitsMode, "stays in kits");
    // The new folder goes to the end, and /S stays off: switching one folder on leaves its
    // neighbours as they are.
    expectLists (RollSource::withFolderSwitchedOn (savedKits, "/T"), { "/S", "/T" }, { "/S" }, RollSource::savedKitsMode, "added");

    // The source starts in folders mode; with the lists empty there is no on folder left to keep
    // it there, so it ends in saved kits mode.
    expectLists (RollSource::cleared (inFolders ({ "/S", "/T" }, { "/T" })), {}, {}, RollSource::savedKitsMode, "cleared");
    // The given folders replace the old list, so /Old is gone. /A/b is dropped because it inherits
    // on from /A, and the mode ends as saved kits although the source was in folders mode and on
    // folders are listed.
    expectLists (RollSource::withFolders (inFolders ({ "/Old" }), { "/A", "/A/b", "/C" }), { "/A", "/C" }, {},
                 RollSource::savedKitsMode, "with folders");
}

TEST (RollSourceEdits, theModeSwitchListsTheFactoryFolderOrSwitchesEverythingOn)
{
    const juce::String factory ("/lib/Factory Samples");
    auto empty = inFolders ({});
    empty.mode = RollSource::savedKitsMode;
    // With nothing listed, the default folder is added so that folders mode has an on folder to
    // draw from.
    expectLists (RollSource::withModeToggled (empty, factory), { factory }, {}, RollSource::foldersMode, "empty list");
    // Without a default folder the empty list can't be given an on folder, so the switch leaves
    // the mode at saved kits.
    expectLists (RollSource::withModeToggled (empty, {}), {}, {}, RollSource::savedKitsMode, "no default folder");

    auto allOff = inFolders ({ "/A", "/B" }, { "/A", "/B" });
    allOff.mode = RollSource::savedKitsMode;
    // Folders are listed but none is on, so the off marks are cleared for all of them. The factory
    // folder is not added, as the list is not empty.
    expectLists (RollSource::withModeToggled (allOff, factory), { "/A", "/B" }, {}, RollSource::foldersMode, "all off");

    auto someOff = inFolders ({ "/A", "/B" }, { "/A" });
    someOff.mode = RollSource::savedKitsMode;
    // One on folder, /B, is enough for folders mode, so /A keeps its off mark.
    expectLists (RollSource::withModeToggled (someOff, factory), { "/A", "/B" }, { "/A" }, RollSource::foldersMode, "one on");

    expectLists (RollSource::withModeToggled (RollSource::withModeToggled (someOff, factory), factory), { "/A", "/B" }, { "/A" },
                 RollSource::savedKitsMode, "back to kits, lists kept");
}

TEST (RollSourceEdits, theLibraryCaptionNamesTheFactoryTheFolderCountOrKits)
{
    const juce::File factory ("/lib/Factory Samples");

    // The count takes in on folders only: three listed with /B off give 2. The factory is named
    // when it is the single on folder, compared without case or a trailing slash, so an off /A
    // beside it changes nothing. A folder inside the factory counts as an ordinary folder.
    const std::pair<RollSource, const char*> cases[] {
        { inFolders ({ "/lib/Factory Samples" }), "FACTORY" },
        { inFolders ({ "/LIB/factory samples/" }), "FACTORY" },
        { inFolders ({ "/lib/Factory Samples", "/A" }, { "/A" }), "FACTORY" },
        { inFolders ({ "/lib/Factory Samples/Kicks" }), "1 FOLDER" },
        { inFolders ({ "/A", "/B" }), "2 FOLDERS" },
        { inFolders ({ "/A", "/B", "/C" }, { "/B" }), "2 FOLDERS" },
        { inFolders ({ "/A" }, { "/A" }), "KITS" },
        { inFolders ({}), "KITS" },
    };

    for (const auto& [source, caption] : cases)
        EXPECT_EQ (describeLibrarySection (source, factory), caption) << source.folders.joinIntoString (", ");

    // The mode decides before the lists do: /A is on, but in saved kits mode the caption is still
    // KITS.
    auto savedKits = inFolders ({ "/A" });
    savedKits.mode = RollSource::savedKitsMode;
    EXPECT_EQ (describeLibrarySection (savedKits, factory), "KITS");
    // With no factory folder to compare against, the same path is counted like other folders.
    EXPECT_EQ (describeLibrarySection (inFolders ({ "/lib/Factory Samples" }), {}), "1 FOLDER");
}
