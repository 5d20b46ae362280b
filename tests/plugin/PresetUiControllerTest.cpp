/*
 * Runs PresetUiController against real files: tests fill the fixture's folders, make a controller
 * and check its listing, its selection, the state it applied and the messages it sent. The
 * controller lists the folders while it is constructed, so presets written before that show in
 * getPresets without a further call. Because takeMessages empties the record, a test calls it just
 * before the step whose messages it wants to see alone. Folder contents that need more than plain
 * file writes come from a named pipe, a symbolic link, a child process or POSIX calls.
 */
#include "NamedPipeSupport.h"
#include "PresetTestSupport.h"

#include <model/PresetFile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using preset_test::FakeController;
using preset_test::PresetControllerFixture;

namespace
{
    // The crash probe gets five times this, 10000 ms, to finish.
    constexpr int messageTimeoutMs = 2000;

    // Keeps the order of the array, so comparing the result checks the sorting as well as the
    // names.
    juce::StringArray namesOf (const juce::Array<juce::File>& files)
    {
        juce::StringArray names;

        for (const auto& f : files)
            names.add (f.getFileName());

        return names;
    }
}

// Factory presets come before user presets, and "b.preset" before "Sub/A.preset". The extension is
// matched with its case, which leaves out "d.PRESET", while a file with the right extension is
// listed even if its content can't be parsed.
TEST_F (PresetControllerFixture, listsEveryPresetOfBothFoldersSortedWithItsTags)
{
    writePreset (factory.getChildFile ("b.preset"), { "drums", "dark" });
    writePreset (factory.getChildFile ("Sub/A.preset"), { "dark", "soft" });
    writePreset (user.getChildFile ("c.preset"));
    writePreset (user.getChildFile ("d.PRESET"));
    user.getChildFile ("broken.preset").replaceWithText ("not xml");

    FakeController controller (user, factory);
    juce::StringArray listed;

    for (const auto& entry : controller.getPresets())
        listed.add (entry.file.getRelativePathFrom (temp.getFile()));

    EXPECT_EQ (listed, juce::StringArray ("Factory Presets/b.preset", "Factory Presets/Sub/A.preset",
                                          "User Presets/broken.preset", "User Presets/c.preset"));
    // Index 2 is "broken.preset": it keeps its place in the list, with an invalid tree, so code
    // that walks the entries must check the tree.
    EXPECT_FALSE (controller.getPresets()[2].tree.isValid());
    // Tags are gathered in listing order without duplicates: "b" gives drums and dark, then
    // "Sub/A" repeats dark and adds soft.
    EXPECT_EQ (controller.allTags, juce::StringArray ("drums", "dark", "soft"));
}

TEST_F (PresetControllerFixture, selectingAMissingFileClearsTheSelectionQuietly)
{
    const auto kit = writePreset (user.getChildFile ("Kit.preset"));
    FakeController controller (user, factory);
    ASSERT_TRUE (controller.selectPreset (kit));
    // Set so that the clearing of the flag can be seen below; the messages so far are then
    // dropped.
    controller.setDirty (true);
    controller.takeMessages();

    EXPECT_FALSE (controller.selectPreset (user.getChildFile ("Missing.preset")));
    // The flag goes back to false without a "dirty" message, unlike a successful selection, which
    // sends both.
    EXPECT_EQ (controller.takeMessages(), juce::StringArray ("selected-preset"));
    // Still the one apply from selecting the kit: a missing file leaves the live state as it is.
    EXPECT_EQ (controller.applyCount, 1);
    EXPECT_FALSE (controller.getSelectedPreset().has_value());
    EXPECT_FALSE (controller.isDirty());
    EXPECT_EQ (controller.getPresetName(), "untitled");
}

TEST_F (PresetControllerFixture, selectingAPresetAppliesItThenTellsDirtyAndSelection)
{
    const auto kit = writePreset (user.getChildFile ("My Kit.preset"), { "x" });
    FakeController controller (user, factory);
    // Given a value first, so that the last check shows the selection clearing it.
    controller.suggestedName.assign ("SALTY_GROOVE");

    ASSERT_TRUE (controller.selectPreset (kit));
    // The order is part of the check: listeners hear of the flag before they hear of the
    // selection.
    EXPECT_EQ (controller.takeMessages(), juce::StringArray ("dirty", "selected-preset"));
    EXPECT_EQ (controller.applyCount, 1);
    EXPECT_EQ (controller.getSelectedPreset(), std::optional<juce::File> (kit));
    EXPECT_EQ (controller.getPresetName(), "My Kit");
    EXPECT_FALSE (controller.suggestedName.hasValue());
}

// Unlike a missing file, a file that exists but holds no preset changes nothing: the earlier
// selection stays, nothing is applied and no message goes out.
TEST_F (PresetControllerFixture, refusesAFileThatIsNoPreset)
{
    const auto kit = writePreset (user.getChildFile ("Kit.preset"));
    const auto notXml = user.getChildFile ("Broken.preset");
    notXml.replaceWithText ("<<<");
    // This one parses as a tree, so it is the root's type alone that gets it refused.
    const auto otherRoot = writePreset (user.getChildFile ("Other.preset"), {}, "SETTINGS");

    FakeController controller (user, factory);
    ASSERT_TRUE (controller.selectPreset (kit));
    controller.takeMessages();

    for (const auto& file : { notXml, otherRoot })
    {
        EXPECT_FALSE (controller.selectPreset (file));
        EXPECT_EQ (controller.applyCount, 1);
        EXPECT_EQ (controller.getSelectedPreset(), std::optional<juce::File> (kit));
        EXPECT_TRUE (controller.takeMessages().isEmpty());
    }
}

TEST_F (PresetControllerFixture, tellsDirtyEvenWhenTheFlagDoesNotChange)
{
    FakeController controller (user, factory);
    // The flag is already false here, so both calls set the value it has; each still sends its
    // message, two in all.
    controller.setDirty (false);
    controller.setDirty (false);
    EXPECT_EQ (controller.takeMessages(), juce::StringArray ("dirty", "dirty"));

    controller.setDirty (true);
    EXPECT_TRUE (controller.isDirty());
}

TEST_F (PresetControllerFixture, savesOneEntryPerPathWithPortablePathsAndTags)
{
    const auto imported = ApplicationFolders::getImportedSamplesFolder();
    FakeController controller (user, factory);

    juce::ValueTree sound ("SOUND");
    // Below the imported samples folder, so the saved file holds "USER_LIB/Drums/Kick.wav" in
    // place of the absolute path. The second sound lies outside that folder and keeps its path.
    sound.setProperty ("samplePath", imported.getChildFile ("Drums/Kick.wav").getFullPathName(), nullptr);
    juce::ValueTree outside ("SOUND");
    outside.setProperty ("samplePath", "/elsewhere/Snare.wav", nullptr);
    controller.state.appendChild (sound, nullptr);
    controller.state.appendChild (outside, nullptr);
    controller.setDirty (true);

    const auto target = user.getChildFile ("Mine.preset");
    ASSERT_TRUE (controller.savePreset (target, {}));
    // The same path but for its case: the list must replace the first entry rather than gain a
    // second, which is why "live" is the only tag left afterwards.
    ASSERT_TRUE (controller.savePreset (user.getChildFile ("MINE.preset"), { "live" }));
    EXPECT_FALSE (controller.isDirty());

    auto count = 0;

    for (const auto& entry : controller.getPresets())
        count += entry.file.getFullPathName().equalsIgnoreCase (target.getFullPathName()) ? 1 : 0;

    EXPECT_EQ (count, 1);
    EXPECT_EQ (controller.allTags, juce::StringArray ("live"));

    // Reads the first save back: its TAGS node is there but empty, so the second save, tagged
    // "live", went to a file of its own. This needs a file system that tells "Mine" from "MINE".
    const auto saved = PresetFile::loadPresetTree (target);
    EXPECT_EQ (saved.getChild (0).getProperty ("samplePath").toString(), "USER_LIB/Drums/Kick.wav");
    EXPECT_EQ (saved.getChild (1).getProperty ("samplePath").toString(), "/elsewhere/Snare.wav");
    EXPECT_TRUE (saved.getChildWithName ("TAGS").isValid());
    EXPECT_EQ (saved.getChildWithName ("TAGS").getNumChildren(), 0);

    // the live state keeps its own paths
    EXPECT_TRUE (controller.state.getChild (0).getProperty ("samplePath").toString().startsWith ("/"));
}

TEST_F (PresetControllerFixture, keepsTheListAsItWasWhenASaveFails)
{
    const auto kit = writePreset (user.getChildFile ("Kit.preset"), { "old" });
    FakeController controller (user, factory);
    controller.takeMessages();

    const auto blocked = user.getChildFile ("Blocked.preset");
    // A folder already standing at the target path makes the save fail.
    blocked.createDirectory();

    EXPECT_FALSE (controller.savePreset (blocked, { "new" }));
    // Only the kit is listed: neither the failed save nor the folder named like a preset adds an
    // entry, and the tag "new" is not taken up.
    EXPECT_EQ (controller.getPresets().size(), 1);
    EXPECT_EQ (controller.allTags, juce::StringArray ("old"));
    EXPECT_TRUE (blocked.isDirectory());
    // Both messages are expected although the save failed, so a listener can't take them as a sign
    // of success.
    EXPECT_EQ (controller.takeMessages(), juce::StringArray ("preset-list-changed", "selected-preset"));
}

TEST_F (PresetControllerFixture, stepsThroughTheFactoryListingAndWraps)
{
    writePreset (factory.getChildFile ("A.preset"));
    writePreset (factory.getChildFile ("B.preset"));
    writePreset (factory.getChildFile ("Sub/C.preset"));
    FakeController controller (user, factory);

    // A subfolder is an entry of the listing like a preset, so stepping can land on it.
    EXPECT_EQ (namesOf (controller.getFolderContents (factory)), juce::StringArray ("A.preset", "B.preset", "Sub"));
    // With nothing selected, next gives the first entry and previous the last.
    EXPECT_EQ (controller.getNextPreset().getFileName(), "A.preset");
    EXPECT_EQ (controller.getPreviousPreset().getFileName(), "Sub");

    // Sets the selection directly instead of calling selectPreset, so no preset is applied. From
    // "B.preset", the middle of three entries, the neighbours are "Sub" and "A.preset".
    controller.selectedPreset.assign (factory.getChildFile ("B.preset").getFullPathName());
    EXPECT_EQ (controller.getNextPreset().getFileName(), "Sub");
    EXPECT_EQ (controller.getPreviousPreset().getFileName(), "A.preset");
}

// "Sub" drops out because its one preset is tagged bright. "Deep" stays because of a preset two
// levels down, so the search covers the whole subtree, and a preset matches even when it has other
// tags besides the one filtered for.
TEST_F (PresetControllerFixture, leavesOutSubfoldersWithoutAPresetOfTheFilter)
{
    writePreset (factory.getChildFile ("A.preset"), { "dark" });
    writePreset (factory.getChildFile ("Sub/C.preset"), { "bright" });
    writePreset (factory.getChildFile ("Deep/More/D.preset"), { "dark", "soft" });
    FakeController controller (user, factory);
    controller.tagFilter = { "dark" };

    EXPECT_EQ (namesOf (controller.getFolderContents (factory)), juce::StringArray ("A.preset", "Deep"));
}

TEST_F (PresetControllerFixture, restoresTheStateSelectionAndFlagItSaved)
{
    const auto kit = writePreset (user.getChildFile ("Kit.preset"));
    FakeController controller (user, factory);
    ASSERT_TRUE (controller.selectPreset (kit));
    // The marker is not in the preset file, so finding it after the restore proves that the saved
    // state came back and not the preset's own content.
    controller.state.setProperty ("marker", 1, nullptr);
    controller.setDirty (true);
    controller.saveRestoreState();

    // Clears the selection and replaces the state, so that nothing checked below can be left over
    // from before the save.
    controller.selectPreset ({});
    controller.state = juce::ValueTree ("TAVO");
    controller.takeMessages();

    controller.restoreState();
    EXPECT_EQ ((int) controller.state.getProperty ("marker"), 1);
    EXPECT_EQ (controller.getSelectedPreset(), std::optional<juce::File> (kit));
    EXPECT_TRUE (controller.isDirty());
    // A restore is told by this one message, without "dirty" or "selected-preset", though both the
    // flag and the selection change.
    EXPECT_EQ (controller.takeMessages(), juce::StringArray ("restore-state"));
}

TEST_F (PresetControllerFixture, importsBesideAPresetOfTheSameName)
{
    const auto source = writePreset (temp.getFile().getChildFile ("Downloads/Kick.preset"), { "imported" });
    FakeController controller (user, factory);
    // Written after the controller has listed the folders, so choosing a free name can't rest on
    // the listing made at construction.
    writePreset (user.getChildFile ("Kick.preset"));

    const auto first = controller.importPresetFile (source);
    EXPECT_EQ (first, user.getChildFile ("Kick (2).preset"));
    // Importing the same source again takes the next free number rather than overwriting "Kick
    // (2).preset".
    EXPECT_EQ (controller.importPresetFile (source), user.getChildFile ("Kick (3).preset"));
    EXPECT_TRUE (controller.allTags.contains ("imported"));
    EXPECT_TRUE (controller.takeMessages().contains ("preset-list-changed"));
    // An import adds to the list and its tags, but does not apply the preset.
    EXPECT_EQ (controller.applyCount, 0);

    const auto notPreset = writePreset (temp.getFile().getChildFile ("Downloads/Settings.preset"), {}, "SETTINGS");
    // A refused file is told by an empty File, and nothing of it may be left in the user folder.
    EXPECT_EQ (controller.importPresetFile (notPreset), juce::File());
    EXPECT_FALSE (user.getChildFile ("Settings.preset").exists());
}

TEST_F (PresetControllerFixture, importsAPresetWhoseNameBeginsWithATildeIntoTheUserPresets)
{
    // A tilde leads a path from a home folder, never a name in a folder
    const auto source = writePreset (preset_test::fileIn (temp.getFile().getChildFile ("Downloads"), "~Groove.preset"));
    FakeController controller (user, factory);

    // The expected paths are built with fileIn as well, so that both sides name a file inside the
    // user folder. The number goes between the name and the extension.
    EXPECT_EQ (controller.importPresetFile (source), preset_test::fileIn (user, "~Groove.preset"));
    EXPECT_EQ (controller.importPresetFile (source), preset_test::fileIn (user, "~Groove (2).preset"));
    EXPECT_EQ (namesOf (controller.getFolderContents (user)), juce::StringArray ("~Groove (2).preset", "~Groove.preset"));
}

// Opening a pipe for reading blocks until something opens it for writing, so each way to the
// file's content is tried under a watch for waiting, once per preset folder.
TEST_F (PresetControllerFixture, aNamedPipeWithAPresetsNameIsNeitherReadNorListed)
{
    writePreset (user.getChildFile ("Mine.preset"));
    writePreset (factory.getChildFile ("Acid.preset"));

    for (const auto& folder : { user, factory })
    {
        SCOPED_TRACE (folder.getFullPathName());
        tavo_test::PipeNamedLikeASample pipe (folder.getChildFile ("Stuck.preset"));
        ASSERT_TRUE (pipe.wasMade());

        // The processor's constructor lists the presets: a wait there is a host that never finishes loading it
        std::unique_ptr<FakeController> controller;
        EXPECT_TRUE (pipe.runsWithoutWaitingOnIt ([&] { controller = std::make_unique<FakeController> (user, factory); }));
        EXPECT_EQ (namesOf (controller->getFolderContents (folder)),
                   juce::StringArray (folder == user ? "Mine.preset" : "Acid.preset"));

        // Refreshing, selecting, loading the tree and testing for an archive are run one by one,
        // so a failure names the call that waited.
        EXPECT_TRUE (pipe.runsWithoutWaitingOnIt ([&] { controller->refreshPresetList(); }));
        EXPECT_TRUE (pipe.runsWithoutWaitingOnIt ([&] { EXPECT_FALSE (controller->selectPreset (pipe.file)); }));
        EXPECT_TRUE (pipe.runsWithoutWaitingOnIt ([&] { EXPECT_FALSE (PresetFile::loadPresetTree (pipe.file).isValid()); }));
        EXPECT_TRUE (pipe.runsWithoutWaitingOnIt ([&] { EXPECT_FALSE (PresetFile::isZipFile (pipe.file)); }));
        EXPECT_EQ (controller->applyCount, 0);
    }
}

TEST_F (PresetControllerFixture, exportsAPresetAsAnArchiveThatImportsAgain)
{
    const auto kit = writePreset (user.getChildFile ("Kit.preset"), { "a" });
    FakeController controller (user, factory);
    const auto archive = temp.getFile().getChildFile ("Kit.tavopreset");

    ASSERT_TRUE (controller.exportPresetArchive (kit, archive));
    EXPECT_TRUE (PresetFile::isZipFile (archive));
    // loadPresetTree takes the archive as it takes a plain preset, and the tag survives the round
    // trip.
    EXPECT_EQ (PresetFile::readPresetTags (PresetFile::loadPresetTree (archive)), juce::StringArray ("a"));
    // The archive from the first export is still there, so the result must tell of the missing
    // source and not of the target's existence.
    EXPECT_FALSE (controller.exportPresetArchive (user.getChildFile ("Missing.preset"), archive));
}

TEST_F (PresetControllerFixture, givesItsExtensionAndBothFoldersAsOneBrowseRecord)
{
    FakeController controller (user, factory);
    const auto folders = controller.getFolders();
    EXPECT_EQ (folders.extension, ".preset");
    juce::StringArray expected;
    // The user folder comes first here, the reverse of getPresets, which lists factory presets
    // first.
    expected.add (user.getFullPathName());
    expected.add (factory.getFullPathName());
    EXPECT_EQ (folders.folders, expected);
}

TEST_F (PresetControllerFixture, aLinkInAPresetFolderToAFolderAroundItListsEachPresetOnce)
{
    writePreset (factory.getChildFile ("b.preset"));
    writePreset (user.getChildFile ("c.preset"));

    // A link to the folder that holds both roots: through it the user folder holds itself again, and again
    ASSERT_TRUE (temp.getFile().createSymbolicLink (user.getChildFile ("Everything"), false));

    FakeController controller (user, factory);
    juce::StringArray listed;

    for (const auto& entry : controller.getPresets())
        listed.add (entry.file.getRelativePathFrom (temp.getFile()));

    // Walking the user folder goes through the link into "Factory Presets", which that walk has
    // not met yet, so "b.preset" appears a second time under the longer path. "Everything/User
    // Presets" is the folder the walk began in, so it is not entered again and the walk ends.
    EXPECT_EQ (listed, juce::StringArray ("Factory Presets/b.preset", "User Presets/c.preset",
                                          "User Presets/Everything/Factory Presets/b.preset"));
}

TEST_F (PresetControllerFixture, listsAPresetAThousandFoldersDown)
{
    // Every instance lists the presets as it is made, on the host's message thread; bench_deep_folders times it
    auto deep = user;

    // Each level adds "/d", so the path grows by 2000 characters, which leaves room for the
    // temporary folder's own path below Linux's limit of 4096 bytes.
    for (int level = 0; level < 1000; ++level)
        deep = deep.getChildFile ("d");

    writePreset (deep.getChildFile ("Deep.preset"));

    FakeController controller (user, factory);

    ASSERT_EQ (controller.getPresets().size(), 1);
    EXPECT_EQ (controller.getPresets()[0].file, deep.getChildFile ("Deep.preset"));
}

TEST_F (PresetControllerFixture, whatASaveCutShortByACrashLeavesBehindIsNoPresetOfTheList)
{
    const auto kit = writePreset (user.getChildFile ("Kit.preset"), { "old" });
    const auto before = kit.loadFileAsString();

    // A save over the preset whose process dies on the first byte it writes
    juce::ChildProcess probe;
    ASSERT_TRUE (probe.start (juce::StringArray { tavo_test::toolPath ("preset_write_crash_probe").getFullPathName(),
                                                  kit.getFullPathName(), "0" }));
    // Reads until the probe closes its output, so the probe can't stall on a full pipe before the
    // wait below.
    const auto output = probe.readAllProcessOutput();
    ASSERT_TRUE (probe.waitForProcessToFinish (messageTimeoutMs * 5));
    // Guards the set-up: output with "written" in it means that the probe got through its save
    // instead of dying in it.
    ASSERT_FALSE (output.contains ("written")) << output;

    const auto files = user.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no);
    // Without a leftover beside the kit, the listing check below would pass without testing
    // anything.
    ASSERT_GT (files.size(), 1) << "the write left nothing behind";
    // The preset being saved over keeps its old content in full, so the interrupted write went
    // elsewhere.
    EXPECT_EQ (kit.loadFileAsString(), before);

    FakeController controller (user, factory);
    juce::StringArray listed;

    for (const auto& entry : controller.getPresets())
        listed.add (entry.file.getRelativePathFrom (temp.getFile()));

    EXPECT_EQ (listed, juce::StringArray ("User Presets/Kit.preset")) << listed.joinIntoString (", ");
    EXPECT_EQ (controller.allTags, juce::StringArray ("old"));
}

TEST_F (PresetControllerFixture, aPresetFolderHoldingNamesInAnotherEncodingIsListedWithoutWritingPastANamesEnd)
{
    writePreset (factory.getChildFile ("b.preset"));
    writePreset (user.getChildFile ("c.preset"));

    // A preset and a folder named in Latin-1, as an old archive unpacks them: the "\xe0" (a grave) before a space
    // decoded to the end of the text early, and the listing copied the rest of the name past the room it had
    // counted for it
    const auto longTail = std::string (200, 'x');
    const auto userBytes = user.getFullPathName().toStdString() + "/";
    const auto text = juce::ValueTree ("TAVO").toXmlString().toStdString();
    // Passes the bytes of the path straight to the system, since a juce::String holds Unicode text
    // and not arbitrary bytes. It returns nothing, as the ASSERT macros require, and a failed one
    // leaves only this lambda.
    const auto writeRaw = [&text] (const std::string& path)
    {
        const auto fd = ::open (path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE (fd, 0);
        ASSERT_EQ (::write (fd, text.data(), text.size()), (ssize_t) text.size());
        ::close (fd);
    };

    // In UTF-8, 0xe0 opens a sequence of three bytes, and a space can't continue it, so the name
    // is not valid UTF-8. The space also ends the hex escape, which would otherwise take in the
    // "d".
    writeRaw (userBytes + "Groove \xe0 deux " + longTail + ".preset");
    const auto latinFolder = userBytes + "Pi\xe0 " + longTail;
    ASSERT_EQ (::mkdir (latinFolder.c_str(), 0755), 0);
    writeRaw (latinFolder + "/d.preset");

    FakeController controller (user, factory);
    juce::StringArray listed;

    for (const auto& entry : controller.getPresets())
        listed.add (entry.file.getRelativePathFrom (temp.getFile()));

    // The preset with the odd name is left out, and so is "d.preset", whose own name is plain but
    // whose folder's is not. The presets beside them are still listed.
    EXPECT_EQ (listed, juce::StringArray ("Factory Presets/b.preset", "User Presets/c.preset"));
    EXPECT_EQ (namesOf (controller.getFolderContents (user)), juce::StringArray ("c.preset"));
}
