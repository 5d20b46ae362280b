// The instrument library of the processor: the merged listing and its cache, saving an instrument back (never over
// a file it did not come from), deleting into the trash with undo, and the modified check.

#include "NamedPipeSupport.h"
#include "ProcessorTestSupport.h"

#include <core/Identifiers.h>
#include <core/MapLookups.h>
#include <model/FileWriting.h>
#include <model/InstrumentFiles.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace processor_test;

namespace
{
    // Writes a small instrument without going through the processor, as another program might. The
    // file name and the name inside are separate arguments, so tests can make them differ, and an
    // existing file of that name is replaced.
    juce::File writeInstrumentFile (const juce::File& folder, const juce::String& fileName, const juce::String& name)
    {
        auto root = node (LayoutIds::TAVO_INSTRUMENT, { { LayoutIds::version, 1 } });
        auto group = node (ids::GROUP);
        group.appendChild (node (ids::PAD, { { ids::widgetId, 1 } }), nullptr);
        auto pipeline = node (ids::PIPELINE);
        pipeline.appendChild (node (ids::SOUND_SOURCE, { { ids::id, "inst_9" }, { ids::name, name }, { ids::type, "kick" } }), nullptr);
        group.appendChild (pipeline, nullptr);
        root.appendChild (group, nullptr);

        // The "./" keeps a name that begins with "~" inside the folder; JUCE would otherwise read
        // it as a path from the home folder.
        const auto file = folder.getChildFile ("./" + fileName + PlaygroundModel::instrumentFileExtension);
        folder.createDirectory();
        file.replaceWithText (root.createXml()->toString());
        return file;
    }

    // Marks an entry by where its file lies and not by its content, so that a user instrument and
    // a factory one of the same name can be told apart in the joined text.
    juce::StringArray namesOf (const PluginProcessor::InstrumentList& list)
    {
        juce::StringArray names;

        for (const auto& entry : list)
            names.add (entry.name + (entry.file.isAChildOf (PluginProcessor::getFactoryInstrumentsFolder()) ? " (factory)" : ""));

        return names;
    }

    // Runs a real processor in a world of its own and collects what it tells the user. Since the
    // messages are gathered in a list, a test can also check that nothing was said.
    struct InstrumentLibraryTest : public ::testing::Test
    {
        void SetUp() override
        {
            TAVO_REQUIRE_PRIVATE_NETWORK();
            processor = std::make_unique<PluginProcessor>();
            processor->onUserMessage = [this] (const juce::String& text) { messages.add (text); };
        }

        /** Our PLUGIN with one instrument of that name and library origin */
        juce::ValueTree addInstrument (const juce::String& id, const juce::String& name, const juce::String& origin)
        {
            // The PLUGIN is made with the first instrument and reused for later ones, so a test
            // can put several instruments side by side.
            auto plugin = processor->getOwnPlugin();

            if (! plugin.isValid())
            {
                processor->addOwnPlugin (node (ids::PLUGIN, { { ids::pluginId, 0 } }));
                plugin = processor->getOwnPlugin();
            }

            // The counter is static and lives on across calls and tests, so group, widget and
            // pipeline numbers do not repeat. The first instrument gets 501, 502 and 503.
            static int nextNumber = 500;
            auto group = node (ids::GROUP, { { ids::groupId, ++nextNumber } });
            group.appendChild (node (ids::PAD, { { ids::widgetId, ++nextNumber }, { ids::x, 0.2 }, { ids::y, 0.2 },
                                                 { ids::width, 0.1 }, { ids::height, 0.1 } }), nullptr);
            auto pipeline = node (ids::PIPELINE, { { ids::pipelineId, ++nextNumber } });
            auto soundSource = node (ids::SOUND_SOURCE, { { ids::id, id }, { ids::name, name } });

            // With an empty origin the property is left out altogether, as opposed to being stored
            // as empty text.
            if (origin.isNotEmpty())
                soundSource.setProperty (KitPadIds::libraryOrigin, origin, nullptr);

            pipeline.appendChild (soundSource, nullptr);
            group.appendChild (pipeline, nullptr);
            plugin.appendChild (group, nullptr);
            // Returns the node inside the PLUGIN and not a copy, so a property set on it
            // afterwards changes the instrument that the processor sees.
            return findSoundSource (plugin, id);
        }

        // Members are made in this order and destroyed in reverse, so the world is there before
        // the processor and is still there while the processor shuts down.
        ProcessorWorld world;
        std::unique_ptr<PluginProcessor> processor;
        juce::StringArray messages;
    };
}

TEST_F (InstrumentLibraryTest, aUserInstrumentHidesTheFactoryOneOfItsNameAndTheCachedListingRefreshesWhenInvalidated)
{
    const auto user = ApplicationFolders::getUserInstrumentsFolder();
    const auto factory = PluginProcessor::getFactoryInstrumentsFolder();
    writeInstrumentFile (factory, "Kick", "Kick");
    const auto snare = writeInstrumentFile (factory, "Snare", "Snare");
    // The file is called "My Kick" but the instrument in it "Kick". It hides the factory Kick all
    // the same, so the name inside the file decides and not the file name.
    writeInstrumentFile (user, "My Kick", "Kick");
    // The root is right but there is no GROUP, so this file must not appear in the lists below.
    factory.getChildFile ("Broken" + PlaygroundModel::instrumentFileExtension).replaceWithText ("<TAVO_INSTRUMENT/>");

    int changes = 0;
    processor->onInstrumentLibraryChanged = [&] { ++changes; };

    EXPECT_EQ (namesOf (processor->getLibraryInstruments()).joinIntoString (","), "Kick,Snare (factory)");
    // 1 asks for the factory instruments alone and 2 for the user's alone. The factory Kick shows
    // up here, so hiding it is a matter of the merged listing.
    EXPECT_EQ (namesOf (processor->listInstruments (1)).joinIntoString (","), "Kick (factory),Snare (factory)");
    EXPECT_EQ (namesOf (processor->listInstruments (2)).joinIntoString (","), "Kick");
    EXPECT_TRUE (processor->hasFactoryInstrumentNamed ("Snare"));
    // The name is compared with regard to case.
    EXPECT_FALSE (processor->hasFactoryInstrumentNamed ("snare"));

    // Rewritten in place, the folder keeps its time: the listing is served from the cache until invalidated
    {
        // An output stream on an existing file starts at its end, hence the step back to 0 and the
        // truncation. replaceWithText would go through a temporary file beside it, which changes
        // the folder's time and would spoil the check. The inner block closes the stream before
        // the file's time is set.
        juce::FileOutputStream out (snare);
        out.setPosition (0);
        out.truncate();
        auto root = node (LayoutIds::TAVO_INSTRUMENT);
        auto group = node (ids::GROUP);
        // The sound source hangs directly below the GROUP without a PIPELINE, and its name must be
        // found there too.
        group.appendChild (node (ids::SOUND_SOURCE, { { ids::name, "Rimshot" } }), nullptr);
        root.appendChild (group, nullptr);
        out << root.createXml()->toString();
    }

    snare.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5));
    // The file's own time has moved by five seconds and still the old name is shown: the merged
    // listing does not look at single files as long as the folders stay the same.
    EXPECT_EQ (namesOf (processor->getLibraryInstruments()).joinIntoString (","), "Kick,Snare (factory)");

    processor->invalidateInstrumentList();
    // The callback has run by the time invalidateInstrumentList() returns.
    EXPECT_EQ (changes, 1);
    EXPECT_EQ (namesOf (processor->getLibraryInstruments()).joinIntoString (","), "Kick,Rimshot (factory)");

    // A file added to a folder changes the folder's time: the next listing shows it at once
    writeInstrumentFile (user, "Snare", "Snare");
    // The time is set well ahead by hand, so the folder counts as changed even if the file was
    // added within the same tick as the last listing.
    user.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (10));
    // The user's instruments come first and the factory ones after them, which is why Rimshot
    // follows Snare. The user's new Snare hides nothing, as the factory file of that name now
    // holds Rimshot.
    EXPECT_EQ (namesOf (processor->getLibraryInstruments()).joinIntoString (","), "Kick,Snare,Rimshot (factory)");
    // Noticing a changed folder while listing does not call onInstrumentLibraryChanged; the count
    // is still the one from the explicit call.
    EXPECT_EQ (changes, 1);
}

// Opening a named pipe for reading waits until somebody opens it for writing. A listing that
// opened files by name alone would therefore hang, so the pipe has to be recognised by its kind
// first.
TEST_F (InstrumentLibraryTest, aNamedPipeWithAnInstrumentFilesNameIsNeitherReadNorListed)
{
    const auto user = ApplicationFolders::getUserInstrumentsFolder();
    const auto factory = PluginProcessor::getFactoryInstrumentsFolder();
    writeInstrumentFile (user, "Kick", "Kick");
    writeInstrumentFile (factory, "Snare", "Snare");

    for (const auto& folder : { user, factory })
    {
        SCOPED_TRACE (folder.getFullPathName());
        tavo_test::PipeNamedLikeASample pipe (folder.getChildFile ("Trap" + PlaygroundModel::instrumentFileExtension));
        ASSERT_TRUE (pipe.wasMade());
        // Without this the merged listing could come from the cache and would never meet the pipe.
        processor->invalidateInstrumentList();

        // Filled inside the call and compared after it, so a listing that waits on the pipe and
        // one that shows wrong names fail at different checks.
        juce::String listed, factoryListed, userListed;
        EXPECT_TRUE (pipe.runsWithoutWaitingOnIt ([&]
        {
            listed = namesOf (processor->getLibraryInstruments()).joinIntoString (",");
            factoryListed = namesOf (processor->listInstruments (1)).joinIntoString (",");
            userListed = namesOf (processor->listInstruments (2)).joinIntoString (",");
        }));

        EXPECT_EQ (listed, "Kick,Snare (factory)");
        EXPECT_EQ (factoryListed, "Snare (factory)");
        EXPECT_EQ (userListed, "Kick");
        // The reader is tried on the pipe directly as well, since it can be handed a path that did
        // not come from a listing.
        EXPECT_TRUE (pipe.runsWithoutWaitingOnIt ([&] { EXPECT_FALSE (PlaygroundModel::loadInstrumentInfo (pipe.file).valid); }));
    }
}

TEST_F (InstrumentLibraryTest, aFactoryInstrumentIsSavedAsAUserCopyWithAModNameAndTheFactoryFileUntouched)
{
    const auto factoryFile = writeInstrumentFile (PluginProcessor::getFactoryInstrumentsFolder(), "Kick", "Kick");
    // Takes the first name a copy would get, so the save has to go on to the next one.
    writeInstrumentFile (PluginProcessor::getFactoryInstrumentsFolder(), "Kick mod", "Kick mod");
    const auto factoryText = factoryFile.loadFileAsString();

    addInstrument ("inst_1", "Kick", "factory:Kick");

    // Never loaded from a file nor written: nothing to save back
    EXPECT_FALSE (processor->saveInstrumentToLibrary ("inst_1"));

    // Tells the processor which file the instrument came from and what its content was then.
    // Before this call the save above was refused.
    processor->rememberInstrumentFingerprint ("inst_1", factoryFile);
    ASSERT_TRUE (processor->saveInstrumentToLibrary ("inst_1"));

    // "Kick mod" is a factory name too: the copy is the second one
    const auto copy = PluginProcessor::userInstrumentFile ("Kick mod 2");
    ASSERT_TRUE (copy.existsAsFile());
    // The instrument on the playground takes the new name too. If it kept "Kick", it would differ
    // from the file that was just written for it.
    EXPECT_EQ (findSoundSource (processor->getOwnPlugin(), "inst_1")[ids::name].toString(), "Kick mod 2");
    EXPECT_EQ (messages.joinIntoString ("|"), "Saved as \"Kick mod 2\" in your instruments. The factory \"Kick\" is untouched.");
    EXPECT_EQ (factoryFile.loadFileAsString(), factoryText);

    const auto listed = PlaygroundModel::loadInstrumentInfo (copy);
    ASSERT_TRUE (listed.valid);
    // The name has to be new inside the file as well, since listings go by that and not by the
    // file name.
    EXPECT_EQ (listed.name, "Kick mod 2");
    EXPECT_EQ (countPads (listed.group), 1);
    EXPECT_TRUE (copy.loadFileAsString().startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    // The save takes a new fingerprint after the renaming; with the old one the instrument would
    // count as modified straight away.
    EXPECT_FALSE (processor->isInstrumentModified ("inst_1"));

    // Saved again, it goes over its own file and says nothing
    messages.clear();
    ASSERT_TRUE (processor->saveInstrumentToLibrary ("inst_1"));
    EXPECT_TRUE (messages.isEmpty());
    // One entry, so the second save neither made a "Kick mod 3" nor left the first copy beside a
    // new file.
    EXPECT_EQ (namesOf (processor->listInstruments (2)).joinIntoString (","), "Kick mod 2");
}

TEST_F (InstrumentLibraryTest, aSaveNeverReplacesAnotherFileOfTheSameName)
{
    const auto theirs = writeInstrumentFile (ApplicationFolders::getUserInstrumentsFolder(), "Conga", "Conga");
    const auto theirText = theirs.loadFileAsString();

    // An instrument called Conga that came from elsewhere
    addInstrument ("inst_1", "Conga", {});
    // An empty file means that the content is known but belongs to no file on disk. The save may
    // go ahead, yet the existing Conga counts as someone else's and must be left alone.
    processor->rememberInstrumentFingerprint ("inst_1", juce::File());
    ASSERT_TRUE (processor->saveInstrumentToLibrary ("inst_1"));

    EXPECT_EQ (theirs.loadFileAsString(), theirText);
    EXPECT_TRUE (PluginProcessor::userInstrumentFile ("Conga 2").existsAsFile());
    EXPECT_EQ (findSoundSource (processor->getOwnPlugin(), "inst_1")[ids::name].toString(), "Conga 2");
}

TEST_F (InstrumentLibraryTest, aLongNameWhoseFileNameIsCutShortIsSavedUnderANumberedNameThatKeepsItsNumber)
{
    // A file name holds 128 characters of the name: the number of "Name 2" must not be the part cut away
    struct Case
    {
        // The name and origin of the instrument to save, and the file names that are in use before
        // the save.
        const char* what;
        juce::String name, origin;
        juce::StringArray takenFileNames;
    };

    const auto longName = juce::String::repeatedString ("Conga ", 25);   // 150 characters
    // With " 2" added this name has 129 characters, and a cut to 128 leaves the 127 letters and a
    // blank. That is why the case below also takes the name that ends in a blank: the number would
    // be lost and the save would land on that file.
    const auto name127 = juce::String::repeatedString ("b", 127);

    // The last case turns the order of steps around. JUCE drops "?" from file names, so "Conga" is
    // all that remains, but a name cut short before that step would consist of question marks
    // alone and leave nothing to name the file by.
    const Case cases[] = {
        { "a name longer than a file name", longName, {}, { longName.substring (0, 128) } },
        { "a factory instrument of a long name", longName, "factory:" + longName, { longName.substring (0, 128) } },
        { "a name one short of a file name", name127, {}, { name127, name127 + " " } },
        { "a long name mostly of characters no file name holds", juce::String::repeatedString ("?", 200) + "Conga", {},
          { "Conga" } },
    };

    int number = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto user = ApplicationFolders::getUserInstrumentsFolder();
        // Each case starts with an empty user folder, otherwise files of the case before would
        // take names and upset the count at the end.
        user.deleteRecursively();

        juce::StringArray texts;

        // Keeps the text of each file that is in the way, to compare after the save.
        for (const auto& taken : c.takenFileNames)
            texts.add (writeInstrumentFile (user, taken, "Someone else's").loadFileAsString());

        const auto id = "inst_" + juce::String (++number);
        addInstrument (id, c.name, c.origin);
        processor->rememberInstrumentFingerprint (id, juce::File());
        ASSERT_TRUE (processor->saveInstrumentToLibrary (id));

        for (int i = 0; i < c.takenFileNames.size(); ++i)
            EXPECT_EQ (user.getChildFile (c.takenFileNames[i] + PlaygroundModel::instrumentFileExtension).loadFileAsString(),
                       texts[i]);

        const auto savedName = findSoundSource (processor->getOwnPlugin(), id)[ids::name].toString();
        EXPECT_TRUE (savedName.endsWith (" 2")) << savedName;
        // What stands before the number must be the beginning of the original name: it may be
        // shortened but not altered. This also holds for the case with a factory origin, where no
        // " mod" may have slipped in.
        EXPECT_TRUE (c.name.startsWith (savedName.dropLastCharacters (2))) << savedName;
        // For the name full of question marks this demands a file name that still begins with
        // "Con". For the other cases it follows from the check above.
        EXPECT_EQ (juce::File::createLegalFileName (savedName).substring (0, 3),
                   juce::File::createLegalFileName (c.name).substring (0, 3));
        const auto saved = PluginProcessor::userInstrumentFile (savedName);
        EXPECT_EQ (PlaygroundModel::loadInstrumentInfo (saved).name, savedName);
        // The files that were there and one new one: nothing was replaced, and no temporary file
        // was left.
        EXPECT_EQ (user.getNumberOfChildFiles (juce::File::findFiles), c.takenFileNames.size() + 1);
    }
}

TEST_F (InstrumentLibraryTest, aNameOfManyCharactersOfSeveralBytesEachIsSavedUnderAFileNameTheSystemTakes)
{
    // 100 characters of three bytes each: 300 bytes, more than a file name may have
    const auto taiko = juce::String::repeatedString (juce::CharPointer_UTF8 ("\xe5\xa4\xaa\xe9\xbc\x93"), 50);
    // The file name is the short "Taiko" and only the name inside is long, since a file named by
    // all 300 bytes could not be created on common file systems, which stop at 255.
    const auto factoryFile = writeInstrumentFile (PluginProcessor::getFactoryInstrumentsFolder(), "Taiko", taiko);

    addInstrument ("inst_1", taiko, "factory:Taiko");
    processor->rememberInstrumentFingerprint ("inst_1", factoryFile);
    ASSERT_TRUE (processor->saveInstrumentToLibrary ("inst_1"));

    const auto savedName = findSoundSource (processor->getOwnPlugin(), "inst_1")[ids::name].toString();
    EXPECT_TRUE (savedName.endsWith (" mod")) << savedName;
    // Without the four characters of " mod" the rest is a beginning of the full name. So the name
    // was shortened before the ending was added, and the cut fell between characters and not
    // inside one.
    EXPECT_TRUE (taiko.startsWith (savedName.dropLastCharacters (4)));
    EXPECT_EQ (PlaygroundModel::loadInstrumentInfo (PluginProcessor::userInstrumentFile (savedName)).name, savedName);

    // Saved again, it goes over the same file
    ASSERT_TRUE (processor->saveInstrumentToLibrary ("inst_1"));
    // Had the second save worked out another name from the shortened one, there would be two files
    // here.
    EXPECT_EQ (ApplicationFolders::getUserInstrumentsFolder().getNumberOfChildFiles (juce::File::findFiles), 1);
}

TEST_F (InstrumentLibraryTest, aSaveUnderANewNameThatCouldNotBeWrittenKeepsTheNameAndSaysNothing)
{
    struct Case
    {
        // The name expected once the save succeeds, for an instrument called Conga with the given
        // origin.
        const char* what;
        juce::String origin, savedName;
    };

    const Case cases[] = {
        { "beside another file of its name", {}, "Conga 2" },
        { "a factory instrument saved as the user's copy", "factory:Conga", "Conga mod" },
    };

    writeInstrumentFile (PluginProcessor::getFactoryInstrumentsFolder(), "Conga", "Conga");
    int number = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto user = ApplicationFolders::getUserInstrumentsFolder();
        user.deleteRecursively();

        // In the first case the user's own Conga is in the way, so the save needs the number. In
        // the factory case the user folder stays empty, and the new name comes from the origin
        // alone.
        if (c.origin.isEmpty())
            writeInstrumentFile (user, "Conga", "Conga");

        const auto id = "inst_" + juce::String (++number);
        addInstrument (id, "Conga", c.origin);
        const auto factoryConga = PluginProcessor::getFactoryInstrumentsFolder().getChildFile ("Conga.instrument.xml");
        // An instrument with a factory origin is remembered with its factory file, the other one
        // as belonging to no file.
        processor->rememberInstrumentFingerprint (id, c.origin.isEmpty() ? juce::File() : factoryConga);
        // Cleared for each case, so the single message expected at the end must come from the save
        // that worked.
        messages.clear();

        // The disk is full: nothing of the instrument file gets written
        const auto saved = tavo_test::whenTheDiskFillsAt (16, [&] { return processor->saveInstrumentToLibrary (id); });

        EXPECT_FALSE (saved);
        EXPECT_TRUE (messages.isEmpty()) << messages.joinIntoString ("|");
        // The new name may be given to the instrument only once the file is written. Changed too
        // early, it would stay on the playground with no file to match it.
        EXPECT_EQ (findSoundSource (processor->getOwnPlugin(), id)[ids::name].toString(), "Conga");
        // The name must be free again after the failure. A leftover would push the next save on to
        // "Conga 3" or "Conga mod 2".
        EXPECT_FALSE (PluginProcessor::userInstrumentFile (c.savedName).exists());

        // With room again, the same save goes through
        ASSERT_TRUE (processor->saveInstrumentToLibrary (id));
        EXPECT_EQ (findSoundSource (processor->getOwnPlugin(), id)[ids::name].toString(), c.savedName);
        EXPECT_EQ (PlaygroundModel::loadInstrumentInfo (PluginProcessor::userInstrumentFile (c.savedName)).name, c.savedName);
        // One message from the second save and none from the failed one.
        EXPECT_EQ (messages.size(), 1);
    }
}

TEST_F (InstrumentLibraryTest, aDeletedUserFileGoesToTheTrashAndUndoBringsItBackEvenWhenItWasLastEditedLongAgo)
{
    const auto factoryFile = writeInstrumentFile (PluginProcessor::getFactoryInstrumentsFolder(), "Kick", "Kick");
    const auto kick = writeInstrumentFile (ApplicationFolders::getUserInstrumentsFolder(), "Kick", "Kick");
    const auto snare = writeInstrumentFile (ApplicationFolders::getUserInstrumentsFolder(), "Snare", "Snare");
    const auto kickText = kick.loadFileAsString();
    auto& undo = processor->getUndoManager();

    // Neither a factory file nor a path outside the user's instruments may be deleted. Both
    // refusals must also leave the undo history empty, or an undo would try to restore something
    // that was never moved.
    EXPECT_FALSE (processor->deleteInstrumentFile (factoryFile));
    EXPECT_FALSE (processor->deleteInstrumentFile (world.file ("nowhere.instrument.xml")));
    EXPECT_TRUE (factoryFile.existsAsFile());
    EXPECT_FALSE (undo.canUndo());

    // Last edited 40 days ago: the trash still keeps it, counted from its deletion
    kick.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (40));
    // The kick is deleted first and the snare after it, so the old kick is already in the trash
    // when the second deletion runs. If its age were taken from the last edit, 40 days back, it
    // could be cleared out as too old.
    ASSERT_TRUE (processor->deleteInstrumentFile (kick));
    EXPECT_FALSE (kick.exists());
    EXPECT_EQ (undo.getUndoDescription(), "Delete instrument");
    ASSERT_TRUE (processor->deleteInstrumentFile (snare));

    const auto trash = PluginProcessor::getDeletedInstrumentsFolder().findChildFiles (juce::File::findFiles, false);
    // Both files are in the trash, so the second deletion has not swept out the first.
    EXPECT_EQ (trash.size(), 2);

    // Undo goes backwards, so the snare, deleted last, comes back first.
    ASSERT_TRUE (undo.undo());
    EXPECT_TRUE (snare.existsAsFile());

    // A new Kick took the name meanwhile: the old one comes back beside it
    writeInstrumentFile (ApplicationFolders::getUserInstrumentsFolder(), "Kick", "New kick");
    // The old kick finds its place taken by a file with other content. It must go to the next free
    // name and not replace the newcomer.
    ASSERT_TRUE (undo.undo());
    const auto restored = ApplicationFolders::getUserInstrumentsFolder().getChildFile ("Kick 2.instrument.xml");
    ASSERT_TRUE (restored.existsAsFile());
    // The text is the old one unchanged. Only the file has a new name; the instrument inside is
    // still called Kick.
    EXPECT_EQ (restored.loadFileAsString(), kickText);

    // Redo moves it from where it was restored to
    ASSERT_TRUE (undo.redo());
    // The file came back as "Kick 2", so a redo that went by the original path would move the new
    // Kick into the trash and leave this one.
    EXPECT_FALSE (restored.exists());
}

TEST_F (InstrumentLibraryTest, undoBringsADeletedInstrumentBackWhenAnotherProgramRemovedItsEmptiedFolder)
{
    const auto folder = ApplicationFolders::getUserInstrumentsFolder();
    const auto kick = writeInstrumentFile (folder, "Kick", "Kick");
    const auto kickText = kick.loadFileAsString();
    auto& undo = processor->getUndoManager();

    ASSERT_TRUE (processor->deleteInstrumentFile (kick));
    // deleteFile() removes a directory only when it is empty, so this also shows that the trash
    // does not lie inside the user's folder.
    ASSERT_TRUE (folder.deleteFile());

    // The folder is gone at this point, and the undo has to make it again before it can move the
    // file back.
    ASSERT_TRUE (undo.undo());
    ASSERT_TRUE (kick.existsAsFile());
    EXPECT_EQ (kick.loadFileAsString(), kickText);
    EXPECT_EQ (namesOf (processor->getLibraryInstruments()).joinIntoString (","), "Kick");

    // And the step stays in the history: redo deletes it again
    ASSERT_TRUE (undo.redo());
    EXPECT_FALSE (kick.exists());
}

TEST_F (InstrumentLibraryTest, anInstrumentWhoseNameBeginsWithATildeIsSavedDeletedAndRestoredInTheUserFolder)
{
    const auto folder = ApplicationFolders::getUserInstrumentsFolder();
    // Builds the expected paths with "./" in front, for the same reason as in
    // writeInstrumentFile(): a leading tilde must not lead to the home folder.
    const auto inFolder = [&] (const juce::String& fileName) { return folder.getChildFile ("./" + fileName); };

    // A factory "~Kick" saved back: the user's copy is "~Kick mod", a file of the user's folder like any other
    const auto factoryFile = writeInstrumentFile (PluginProcessor::getFactoryInstrumentsFolder(), "~Kick", "~Kick");
    addInstrument ("inst_1", "~Kick", "factory:~Kick");
    processor->rememberInstrumentFingerprint ("inst_1", factoryFile);
    ASSERT_TRUE (processor->saveInstrumentToLibrary ("inst_1"));

    const auto saved = inFolder ("~Kick mod.instrument.xml");
    ASSERT_TRUE (saved.existsAsFile());
    // The processor's own mapping from name to file has to arrive at the same path, not at one in
    // the home folder.
    EXPECT_EQ (PluginProcessor::userInstrumentFile ("~Kick mod"), saved);
    EXPECT_EQ (namesOf (processor->listInstruments (2)).joinIntoString (","), "~Kick mod");
    const auto savedText = saved.loadFileAsString();

    // Deleted, and another "~Kick mod" saved meanwhile: the undo brings the first back beside it
    ASSERT_TRUE (processor->deleteInstrumentFile (saved));
    EXPECT_FALSE (saved.exists());
    // Takes the place of the deleted file, with another name inside so that the two texts differ.
    writeInstrumentFile (folder, "~Kick mod", "New kick");
    ASSERT_TRUE (processor->getUndoManager().undo());

    const auto restored = inFolder ("~Kick mod 2.instrument.xml");
    ASSERT_TRUE (restored.existsAsFile());
    // The restored file is the first save and not the "New kick" that was written in between.
    EXPECT_EQ (restored.loadFileAsString(), savedText);
}

TEST_F (InstrumentLibraryTest, aNewInstrumentThatGetsTheIdOfOneReadFromAFileNeverSavesOverThatFile)
{
    // The user's Kick, on the playground and taken off it again
    addInstrument ("inst_1", "Kick", {});
    const auto kick = PluginProcessor::userInstrumentFile ("Kick");
    // Writes the user's Kick to disk, after which the instrument is taken off again, so that the
    // next step reads it in from its file.
    ASSERT_TRUE (processor->writeInstrumentFile ("inst_1", kick));
    ASSERT_TRUE (processor->removeInstrument ("inst_1"));
    // From here on the processor knows this id as belonging to the file. Removing the instrument
    // frees the id while that link might live on.
    const auto loaded = processor->addInstrumentFromFile (kick, { 0.5f, 0.5f }, false, 1.0f, 0.0f);
    ASSERT_TRUE (loaded.isNotEmpty());
    ASSERT_TRUE (processor->removeInstrument (loaded));
    const auto kickText = kick.loadFileAsString();

    // A sample called Kick dropped on the playground: a new instrument of that name, with the freed id
    const auto sample = world.file ("Kick.wav");
    // 480 samples of silence are enough. What counts is the file name, from which the new
    // instrument gets its name Kick.
    juce::AudioBuffer<float> audio (1, 480);
    audio.clear();
    sampler_test::writeWav (sample, audio, sampleRate);
    ASSERT_TRUE (processor->createInstrumentFromSamples ({ sample.getFullPathName() }, { 0.5f, 0.5f }));
    // The precondition of the whole test: the new instrument really has both the freed id and the
    // name of the old one. Without it the checks below would prove nothing.
    ASSERT_EQ (findSoundSource (processor->getOwnPlugin(), loaded)[ids::name].toString(), "Kick");

    EXPECT_FALSE (processor->isInstrumentModified (loaded));
    // The new instrument has never been loaded from a file nor written, so there is nothing to
    // save back to. A link kept by id alone would let it replace the user's Kick.
    EXPECT_FALSE (processor->saveInstrumentToLibrary (loaded));
    EXPECT_EQ (kick.loadFileAsString(), kickText);

    // Taking the new instrument back and the removal too brings the Kick back, as it was read from its file
    ASSERT_TRUE (processor->getUndoManager().undo());
    // The first undo takes the new instrument away, and this one reverses the removal of the
    // loaded Kick.
    ASSERT_TRUE (processor->getUndoManager().undo());
    ASSERT_TRUE (findSoundSource (processor->getOwnPlugin(), loaded).isValid());
    EXPECT_FALSE (processor->isInstrumentModified (loaded));
    // With the instrument its link to the file is back as well, so this save is accepted. The
    // listing below shows a single Kick, which means that it went over its own file.
    EXPECT_TRUE (processor->saveInstrumentToLibrary (loaded));
    EXPECT_EQ (namesOf (processor->listInstruments (2)).joinIntoString (","), "Kick");
}

TEST_F (InstrumentLibraryTest, anInstrumentIsModifiedByItsContentButNotByItsRouting)
{
    auto soundSource = addInstrument ("inst_1", "Tom", {});
    // Without a remembered fingerprint there is nothing to compare with, and the answer is "not
    // modified".
    EXPECT_FALSE (processor->isInstrumentModified ("inst_1"));

    // Takes the present content as the reference for the two comparisons below: first after a
    // change of routing, then after a change of name.
    processor->rememberInstrumentFingerprint ("inst_1");
    processor->setInstrumentOutputBus ("inst_1", 3);
    EXPECT_EQ ((int) processor->getInstrumentOutputBus ("inst_1"), 3);
    EXPECT_FALSE (processor->isInstrumentModified ("inst_1"));

    soundSource.setProperty (ids::name, "Floor tom", nullptr);
    EXPECT_TRUE (processor->isInstrumentModified ("inst_1"));
    // No instrument has this id; the answer is 0 and not an error.
    EXPECT_EQ ((int) processor->getInstrumentOutputBus ("inst_9"), 0);
}

TEST (InstrumentFingerprintTest, theHashIsTheRollingHashOfTheCodePoints)
{
    // With the codes 97, 98 and 99: 97 * 101 + 98 is 9895, and 9895 * 101 + 99 is 999494.
    EXPECT_EQ (PlaygroundModel::hashText ("abc"), "999494");
    EXPECT_EQ (PlaygroundModel::instrumentFingerprint ({}), "");
}

TEST_F (InstrumentLibraryTest, aFileAnotherSaveReplacedWithinTheSecondOfTheLastListingIsReadAgain)
{
    // Another instance saves an instrument of the same size over the file within the second in which this one
    // listed it: the framework gives the time in whole seconds, the file system keeps it finer
    struct Case
    {
        // The three fields that a listing shows, before and after the other save.
        const char* what;
        const char* before[3];   // name, type, colour
        const char* after[3];
    };

    // Each replacement is exactly as long as what it replaces, so the size of the file cannot give
    // the change away. Each case changes a single field.
    const Case cases[] {
        { "renamed",        { "Kick 1", "kick", "#112233" }, { "Kick 2", "kick", "#112233" } },
        { "of another type", { "Kick 1", "kick", "#112233" }, { "Kick 1", "bass", "#112233" } },
        { "recoloured",     { "Kick 1", "kick", "#112233" }, { "Kick 1", "kick", "#445566" } },
    };

    const auto user = ApplicationFolders::getUserInstrumentsFolder();
    ASSERT_TRUE (user.createDirectory());
    int number = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A file of its own per case, so its first listing cannot be answered from an entry of the
        // case before.
        const auto file = user.getChildFile ("Case " + juce::String (++number) + PlaygroundModel::instrumentFileExtension);

        // Replaces the file and then sets its modification time to a fixed second plus the given
        // nanoseconds, so the test does not depend on how fast it runs.
        const auto write = [&] (const char* const (&fields)[3], long nanoseconds)
        {
            auto root = node (LayoutIds::TAVO_INSTRUMENT, { { LayoutIds::version, 1 } });
            auto group = node (ids::GROUP);
            group.appendChild (node (ids::PAD, { { ids::widgetId, 1 } }), nullptr);
            auto pipeline = node (ids::PIPELINE);
            pipeline.appendChild (node (ids::SOUND_SOURCE, { { ids::id, "inst_9" }, { ids::name, fields[0] },
                                                             { ids::type, fields[1] }, { LayoutIds::color, fields[2] } }),
                                  nullptr);
            group.appendChild (pipeline, nullptr);
            root.appendChild (group, nullptr);
            ASSERT_TRUE (FileWriting::replaceFileWithText (file, root.createXml()->toString()));

            const timespec times[2] { { 1700000000, 0 }, { 1700000000, nanoseconds } };
            ASSERT_EQ (utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0), 0);
        };

        // Picks out the file of this case, since the files of earlier cases are still in the
        // folder.
        const auto listed = [&]
        {
            for (const auto& entry : processor->listInstruments (2))
                if (entry.file == file)
                    return entry.name + "/" + entry.type + "/" + entry.color;

            return juce::String ("(not listed)");
        };

        // The first version is dated 0.1 s into the second and the later one 0.6 s. In whole
        // seconds the two times are equal; in milliseconds they are 500 apart.
        write (c.before, 100000000);
        // Besides checking the old fields, this listing puts the file into the cache, which the
        // next one must not trust blindly.
        EXPECT_EQ (listed(), juce::String (c.before[0]) + "/" + c.before[1] + "/" + c.before[2]);

        const auto size = file.getSize();
        write (c.after, 600000000);
        // Makes sure that the size really is the same, so the finer time is the one thing left
        // that tells the versions apart.
        ASSERT_EQ (file.getSize(), size);
        // No invalidateInstrumentList() comes in between: the listing has to notice the change by
        // itself.
        EXPECT_EQ (listed(), juce::String (c.after[0]) + "/" + c.after[1] + "/" + c.after[2]);
    }
}

TEST_F (InstrumentLibraryTest, twoFilesOfOneNameDeletedWithinTheSameMillisecondKeepTheirOwnPlacesInTheTrash)
{
    const auto user = ApplicationFolders::getUserInstrumentsFolder();
    auto& undo = processor->getUndoManager();

    // Back to back, as fast as the deletions go: a trash name taken from the clock alone is the same for both
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE (round);
        const auto top = writeInstrumentFile (user, "Kick", "Kick " + juce::String (round));
        // The same file name in a subfolder, with other content. If both got one name in the
        // trash, the second deletion would replace the first file and an undo would bring back the
        // wrong text.
        const auto nested = writeInstrumentFile (user.getChildFile ("Drums"), "Kick", "Other kick " + juce::String (round));
        const auto topText = top.loadFileAsString(), nestedText = nested.loadFileAsString();

        // Waits until the clock has just moved on to a new millisecond. The two deletions then
        // have nearly a whole one ahead of them and are likely to fall into it together; the
        // twenty rounds make up for the times they do not.
        for (const auto start = juce::Time::currentTimeMillis(); juce::Time::currentTimeMillis() == start;)
            ;

        ASSERT_TRUE (processor->deleteInstrumentFile (top));
        ASSERT_TRUE (processor->deleteInstrumentFile (nested));

        // The nested file was deleted last and comes back first, then the top one. Each must
        // return to its own folder with its own text.
        ASSERT_TRUE (undo.undo());
        ASSERT_TRUE (undo.undo());
        ASSERT_TRUE (top.existsAsFile());
        ASSERT_TRUE (nested.existsAsFile());
        EXPECT_EQ (top.loadFileAsString(), topText);
        EXPECT_EQ (nested.loadFileAsString(), nestedText);

        top.deleteFile();
        nested.deleteFile();
        // Drops the steps of this round, so the undo calls of the next one meet its own deletions.
        undo.clearUndoHistory();
    }
}

TEST_F (InstrumentLibraryTest, anInstrumentDeletedFromAFolderOnAnotherDiskIsNeverLostToATrashCopyThatAFullDiskCutShort)
{
    // One folder of the user's instruments lives on another disk, linked in: its files reach the trash as copies
    const juce::File otherDisk ("/dev/shm");
    const auto user = ApplicationFolders::getUserInstrumentsFolder();
    struct stat userInfo {}, otherInfo {};

    // Device numbers are compared because a plain move works within one file system and a copy is
    // needed between two. If both folders are on the same one, the case under test cannot arise.
    // The second stat runs after the first has succeeded, so neither structure is read unfilled.
    if (! otherDisk.isDirectory() || ::stat (otherDisk.getFullPathName().toRawUTF8(), &otherInfo) != 0
        || ::stat (user.getFullPathName().toRawUTF8(), &userInfo) != 0 || otherInfo.st_dev == userInfo.st_dev)
        GTEST_SKIP() << "needs a folder on a file system of its own";

    // The folder lies outside the test's own world, so it is removed by the destructor, which also
    // runs when a fatal check leaves the test early. The random part of the name keeps runs at the
    // same time apart.
    struct Elsewhere
    {
        juce::File folder = juce::File ("/dev/shm").getChildFile ("tavo-test-instruments-" + juce::Uuid().toString());
        ~Elsewhere() { folder.deleteRecursively(); }
    } elsewhere;

    ASSERT_TRUE (elsewhere.folder.createDirectory());
    const auto linked = user.getChildFile ("Drums");
    // Creates a link called Drums in the user's folder that points to the other disk. Files
    // reached through it count as the user's instruments.
    ASSERT_TRUE (elsewhere.folder.createSymbolicLink (linked, true));

    const auto kick = writeInstrumentFile (linked, "Kick", "Kick");
    const auto kickText = kick.loadFileAsString();
    // Looks at the folder anew on each call, so the same check can be used before and after a
    // deletion.
    const auto trash = [] { return PluginProcessor::getDeletedInstrumentsFolder().findChildFiles (juce::File::findFiles, false); };
    auto& undo = processor->getUndoManager();

    // The trash's disk fills within the copy's last few bytes: the instrument stays where it was
    const auto deleted = tavo_test::whenTheDiskFillsAt (kick.getSize() - 10, [&] { return processor->deleteInstrumentFile (kick); });

    // The original may be removed only after the copy in the trash is complete. Here ten bytes are
    // missing, so the deletion has to report failure, take back the partial copy and add no undo
    // step.
    EXPECT_FALSE (deleted);
    EXPECT_EQ (kick.loadFileAsString(), kickText);
    EXPECT_EQ (trash().size(), 0);
    EXPECT_FALSE (undo.canUndo());

    // With room again it goes to the trash whole, and comes back whole
    ASSERT_TRUE (processor->deleteInstrumentFile (kick));
    EXPECT_FALSE (kick.exists());
    ASSERT_EQ (trash().size(), 1);
    // Compares the copy itself and not just the number of files, as a shortened copy would also
    // count as one.
    EXPECT_EQ (trash().getFirst().loadFileAsString(), kickText);

    // The way back crosses the disks as well, so the undo has to copy the whole text too.
    ASSERT_TRUE (undo.undo());
    EXPECT_EQ (kick.loadFileAsString(), kickText);
}

TEST_F (InstrumentLibraryTest, aSaveLeavesTheFileOfAnotherInstrumentThatTookThePlaceOfTheFileItCameFrom)
{
    // The PLUGIN is added by hand because the first instrument comes in through
    // addInstrumentFromFile() and not through addInstrument(), which would have made it.
    processor->addOwnPlugin (node (ids::PLUGIN, { { ids::pluginId, 0 } }));
    const auto kick = writeInstrumentFile (ApplicationFolders::getUserInstrumentsFolder(), "Kick", "Kick");
    const auto id = processor->addInstrumentFromFile (kick, { 0.5f, 0.5f }, true);
    ASSERT_TRUE (id.isNotEmpty());

    // Its file goes to the trash, and another instrument of that name is written where it was
    ASSERT_TRUE (processor->deleteInstrumentFile (kick));
    addInstrument ("inst_2", "Kick", {});
    // The second instrument is written to the very path that the first one came from. From now on
    // that path belongs to inst_2, although the first instrument was loaded from it.
    ASSERT_TRUE (processor->writeInstrumentFile ("inst_2", PluginProcessor::userInstrumentFile ("Kick")));
    const auto theirText = kick.loadFileAsString();

    auto soundSource = findSoundSource (processor->getOwnPlugin(), id);
    // Changes the content, so the file that the save produces can be recognised by its type.
    soundSource.setProperty (ids::type, "snare", nullptr);
    ASSERT_TRUE (processor->saveInstrumentToLibrary (id));

    EXPECT_EQ (kick.loadFileAsString(), theirText);
    // The path it was loaded from is no longer its own, so the instrument is treated like any
    // other whose name is taken and moves on to "Kick 2".
    EXPECT_EQ (soundSource[ids::name].toString(), "Kick 2");
    EXPECT_EQ (PlaygroundModel::loadInstrumentInfo (PluginProcessor::userInstrumentFile ("Kick 2")).type, "snare");

    // Its own file it saves over again, and so does the other instrument
    messages.clear();
    soundSource.setProperty (ids::type, "tom", nullptr);
    ASSERT_TRUE (processor->saveInstrumentToLibrary (id));
    EXPECT_EQ (PlaygroundModel::loadInstrumentInfo (PluginProcessor::userInstrumentFile ("Kick 2")).type, "tom");
    // The other instrument is still linked to the original path and saves there without getting a
    // number.
    ASSERT_TRUE (processor->saveInstrumentToLibrary ("inst_2"));
    EXPECT_EQ (PlaygroundModel::loadInstrumentInfo (kick).name, "Kick");
    // Neither save had to look for a new name, so there is no third file and, as the last check
    // shows, no message about a changed name.
    EXPECT_FALSE (PluginProcessor::userInstrumentFile ("Kick 3").exists());
    EXPECT_TRUE (messages.isEmpty());
}
