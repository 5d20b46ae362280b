// Rolling an instrument's sounds from the dice pool and browsing it through the library, on the real processor:
// slot kinds and hat kinds, the kit label, per-sample settings left behind, the roll source's file and notices,
// and a replacement that takes the old instrument's place, bus, stacking and chokes, fits the gesture budget
// with the old instrument's numbers freed, or changes nothing at all.

#include "InstrumentTestSupport.h"
#include "NamedPipeSupport.h"
#include "NoThreads.h"

#include <core/MapLookups.h>

#include <model/InstrumentChokes.h>
#include <model/InstrumentFileTree.h>
#include <model/InstrumentFiles.h>
#include <model/KitPresets.h>

#include <juce_cryptography/juce_cryptography.h>

using namespace instrument_test;

namespace
{
    constexpr int rollPoolWaitMs = 20000;

    struct RollTest : public ::testing::Test
    {
        void SetUp() override
        {
            TAVO_REQUIRE_PRIVATE_NETWORK();
        }

        /** A short WAV in the factory samples folder, there before the processor indexes the folder */
        juce::File factorySample (const juce::String& name)
        {
            auto file = ApplicationFolders::getFactorySamplesFolder().getChildFile (name);
            file.getParentDirectory().createDirectory();
            juce::AudioBuffer<float> audio (1, 480);
            juce::FloatVectorOperations::fill (audio.getWritePointer (0), 0.25f, audio.getNumSamples());
            sampler_test::writeWav (file, audio, sampleRate);
            return file;
        }

        void start()
        {
            processor = std::make_unique<PluginProcessor>();
            processor->onUserMessage = [this] (const juce::String& text) { messages.add (text); };
            processor->onRollSourceChanged = [this] { ++rollSourceNotices; };
        }

        RollSource factoryFolders (bool instruments)
        {
            RollSource source;
            source.mode = RollSource::foldersMode;
            source.instruments = instruments;
            source.folders = { ApplicationFolders::getFactorySamplesFolder().getFullPathName() };
            return source;
        }

        /** Waits until the pool's thread has the library's samples of these kinds ready */
        bool waitForCandidates (const juce::StringArray& kinds, size_t count)
        {
            return tavo_test::runMessageLoopUntil ([&]
            {
                const auto snapshot = processor->getDicePool().getSnapshot();
                return snapshot != nullptr && tavo::DicePool::pickCandidates (*snapshot, kinds).size() == count;
            }, rollPoolWaitMs);
        }

        /** Rolls the instrument right after a new source has the pool's thread rebuild its snapshot, so that the
            roll waits for it. The thread may be done before the roll is asked for on a loaded machine: then the
            roll took place at once, is forgotten, and the source changes again; false when no roll ever waited. */
        bool rollWhileThePoolRebuilds (const juce::String& instrumentId)
        {
            for (int attempt = 0; attempt < 50; ++attempt)
            {
                auto source = factoryFolders (false);
                source.folders.add (world.file ("elsewhere " + juce::String (attempt)).getFullPathName());
                processor->setRollSource (source);
                EXPECT_EQ (processor->rollSounds (instrumentId), instrumentId);
                const auto waiting = ! undo().canUndo();
                undo().clearUndoHistory();

                if (waiting)
                    return true;
            }

            return false;
        }

        juce::UndoManager& undo()    { return processor->getUndoManager(); }

        ProcessorWorld world;
        std::unique_ptr<PluginProcessor> processor;
        juce::StringArray messages;
        int rollSourceNotices = 0;
    };

    juce::ValueTree rollSound (int soundId, const juce::String& samplePath, const juce::String& wantedType = {})
    {
        auto sound = node (SoundIds::SOUND, { { SoundIds::soundId, soundId }, { SoundIds::minNote, soundId },
                                              { SoundIds::maxNote, soundId }, { SoundIds::name, "old" } });

        if (samplePath.isNotEmpty())
            sound.setProperty (SoundIds::samplePath, samplePath, nullptr);

        if (wantedType.isNotEmpty())
            sound.setProperty (SoundIds::wantedType, wantedType, nullptr);

        return sound;
    }

    /** A library instrument of the type with one pad per gesture note given */
    juce::File writeLibraryInstrument (const juce::String& name, const juce::String& type, int pads)
    {
        std::vector<PadSpec> specs;

        for (int i = 0; i < pads; ++i)
            specs.push_back ({ i + 1, i, { i }, 0.2f * (float) i, 0.0f });

        juce::ValueTree kit (SoundIds::KIT);
        kit.appendChild (rollSound (1, "FACTORY_LIB/none.wav"), nullptr);
        auto group = makeInstrument ("inst_77", kit, specs, { { ids::name, name }, { ids::type, type } });
        const auto file = ApplicationFolders::getUserInstrumentsFolder().getChildFile (name + PlaygroundModel::instrumentFileExtension);
        EXPECT_TRUE (PlaygroundModel::writeInstrumentFile (PlaygroundModel::makeInstrumentFileTree (group), file));
        return file;
    }

    /** Two kicks in the library, the pool ready with them and instrument "inst_1" whose one sound wants a kick; the
        undo history starts empty. Gives back the sound, or nothing when the pool never had the kicks. */
    juce::ValueTree startWithAKickToRoll (RollTest& test)
    {
        test.factorySample ("Kick 1.wav");
        test.factorySample ("Kick 2.wav");
        test.start();
        test.processor->setRollSource (test.factoryFolders (false));

        if (! test.waitForCandidates ({ "kick" }, 2))
            return {};

        juce::ValueTree kit (SoundIds::KIT);
        kit.appendChild (rollSound (1, {}, "kick"), nullptr);
        const auto plugin = addPlugin (*test.processor, { makeInstrument ("inst_1", kit, { { 1, 10, { 1 } } }) });
        test.undo().clearUndoHistory();
        return findSoundSource (plugin, "inst_1").getChildWithName (SoundIds::KIT).getChild (0);
    }

    juce::String nameOfInstrument (const juce::ValueTree& plugin, const juce::String& id)
    {
        return findSoundSource (plugin, id)[ids::name].toString();
    }
}

TEST_F (RollTest, aRollGivesEachSoundASampleOfItsKindAndLeavesTheRestAlone)
{
    factorySample ("Snare A.wav");
    factorySample ("Snare B.wav");
    factorySample ("Kick 1.wav");
    factorySample ("Hat Closed A.wav");
    factorySample ("Hat Closed B.wav");
    factorySample ("Hat Open 1.wav");
    start();
    processor->setRollSource (factoryFolders (false));
    ASSERT_TRUE (waitForCandidates ({ "snare", "kick", "hat" }, 6));

    juce::ValueTree kit (SoundIds::KIT);
    kit.appendChild (rollSound (1, "FACTORY_LIB/Snare A.wav"), nullptr);
    kit.appendChild (rollSound (2, {}, "kick"), nullptr);
    kit.appendChild (rollSound (3, {}), nullptr);
    auto hat = rollSound (4, "FACTORY_LIB/Hat Closed A.wav");
    hat.setProperty (SoundIds::sampleGainDb, -3.0, nullptr);
    hat.setProperty (SoundIds::samplePitch, 2.0, nullptr);
    kit.appendChild (hat, nullptr);
    kit.appendChild (rollSound (5, {}, "tom"), nullptr);   // the library has no tom

    const auto plugin = addPlugin (*processor, { makeInstrument ("inst_1", kit, { { 1, 10, { 1 } } }, { { ids::type, "snare" } }) });
    undo().clearUndoHistory();

    EXPECT_EQ (processor->rollSounds ("inst_1"), "inst_1");

    const auto rolled = findSoundSource (plugin, "inst_1");
    const auto sounds = rolled.getChildWithName (SoundIds::KIT);
    EXPECT_TRUE (sounds.getChild (0)[SoundIds::samplePath].toString().startsWith ("FACTORY_LIB/Snare ")) << sounds.getChild (0)[SoundIds::samplePath].toString();
    EXPECT_EQ (sounds.getChild (1)[SoundIds::samplePath].toString(), "FACTORY_LIB/Kick 1.wav");
    EXPECT_EQ (sounds.getChild (1)[SoundIds::name].toString(), "Kick 1");
    EXPECT_FALSE (sounds.getChild (1).hasProperty (SoundIds::wantedType));
    EXPECT_FALSE (sounds.getChild (2).hasProperty (SoundIds::samplePath));
    EXPECT_EQ (sounds.getChild (2)[SoundIds::name].toString(), "old");
    EXPECT_TRUE (sounds.getChild (3)[SoundIds::samplePath].toString().startsWith ("FACTORY_LIB/Hat Closed ")) << sounds.getChild (3)[SoundIds::samplePath].toString();
    EXPECT_FALSE (sounds.getChild (3).hasProperty (SoundIds::sampleGainDb));
    EXPECT_FALSE (sounds.getChild (3).hasProperty (SoundIds::samplePitch));
    EXPECT_EQ (sounds.getChild (4)[SoundIds::wantedType].toString(), "tom");
    EXPECT_TRUE (rolled[KitIds::kitLabel].toString().isNotEmpty());

    // The roll is one undo step
    ASSERT_TRUE (undo().undo());
    EXPECT_EQ (sounds.getChild (3)[SoundIds::samplePath].toString(), "FACTORY_LIB/Hat Closed A.wav");
    EXPECT_EQ ((double) sounds.getChild (3)[SoundIds::sampleGainDb], -3.0);
    EXPECT_EQ (sounds.getChild (1)[SoundIds::wantedType].toString(), "kick");
    EXPECT_FALSE (undo().canUndo());
}

TEST_F (RollTest, aRollNeverPicksAFileThatIsGoneOrNoSample)
{
    factorySample ("Kick 1.wav");
    const auto gone = factorySample ("Kick 2.wav");
    tavo_test::PipeNamedLikeASample pipe (ApplicationFolders::getFactorySamplesFolder().getChildFile ("Kick 3.wav"));
    ASSERT_TRUE (pipe.wasMade());

    // Files that carry a sample's name and no audio that plays: a copy broken off at its start, text saved under
    // the name, and a recording cut off after its header
    ASSERT_TRUE (ApplicationFolders::getFactorySamplesFolder().getChildFile ("Kick 4.wav").replaceWithData ("", 0));
    ASSERT_TRUE (ApplicationFolders::getFactorySamplesFolder().getChildFile ("Kick 5.wav").replaceWithText ("not audio"));
    const auto whole = factorySample ("Kick 6.wav");
    juce::MemoryBlock header;
    ASSERT_TRUE (whole.loadFileAsData (header));
    ASSERT_TRUE (whole.replaceWithData (header.getData(), 60));
    start();
    processor->setRollSource (factoryFolders (false));

    // The pool has the sample that goes next
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&]
    {
        const auto snapshot = processor->getDicePool().getSnapshot();

        if (snapshot == nullptr)
            return false;

        const auto kicks = tavo::DicePool::pickCandidates (*snapshot, { "kick" });
        return std::any_of (kicks.begin(), kicks.end(), [&] (const auto& c) { return c.path == gone.getFullPathName(); });
    }, rollPoolWaitMs));

    ASSERT_TRUE (gone.deleteFile());

    juce::ValueTree kit (SoundIds::KIT);
    kit.appendChild (rollSound (1, {}, "kick"), nullptr);
    const auto plugin = addPlugin (*processor, { makeInstrument ("inst_1", kit, { { 1, 10, { 1 } } }, { { ids::type, "kick" } }) });
    const auto sound = findSoundSource (plugin, "inst_1").getChildWithName (SoundIds::KIT).getChild (0);

    juce::StringArray picked;
    EXPECT_TRUE (pipe.runsWithoutWaitingOnIt ([&]
    {
        for (int roll = 0; roll < 40; ++roll)
        {
            processor->rollSounds ("inst_1");
            picked.addIfNotAlreadyThere (sound[SoundIds::samplePath].toString());
        }
    }));

    EXPECT_EQ (picked.joinIntoString ("|"), "FACTORY_LIB/Kick 1.wav");
}

TEST_F (RollTest, aRollAskedForWhileThePoolRebuildsFollowsAsOneUndoStepOnceItIsReady)
{
    const auto sound = startWithAKickToRoll (*this);
    ASSERT_TRUE (sound.isValid());

    // A new source makes the snapshot stale: the pool's thread, not the roll, builds the next one
    auto source = factoryFolders (false);
    source.folders.add (world.file ("elsewhere").getFullPathName());
    processor->setRollSource (source);
    EXPECT_EQ (processor->rollSounds ("inst_1"), "inst_1");

    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return sound.hasProperty (SoundIds::samplePath); }, rollPoolWaitMs));
    EXPECT_TRUE (sound[SoundIds::samplePath].toString().startsWith ("FACTORY_LIB/Kick "));

    ASSERT_TRUE (undo().undo());
    EXPECT_FALSE (sound.hasProperty (SoundIds::samplePath));
    EXPECT_EQ (sound[SoundIds::wantedType].toString(), "kick");
    EXPECT_FALSE (undo().canUndo());
}

TEST_F (RollTest, aRollAskedForWhenThePoolsThreadCouldNotStartFollowsOnceThreadsAreFreeAgain)
{
    TAVO_REQUIRE_THREAD_REFUSAL();
    factorySample ("Kick 1.wav");
    factorySample ("Kick 2.wav");

    // The instance starts rolling from saved kits, so the pool has no thread yet
    RollSource kits;
    kits.folders = { ApplicationFolders::getFactorySamplesFolder().getFullPathName() };
    ASSERT_TRUE (getRollSourceFile().getParentDirectory().createDirectory());
    ASSERT_TRUE (writeRollSource (getRollSourceFile(), kits));
    start();
    ASSERT_FALSE (processor->getDicePool().isRunning());

    juce::ValueTree kit (SoundIds::KIT);
    kit.appendChild (rollSound (1, {}, "kick"), nullptr);
    const auto plugin = addPlugin (*processor, { makeInstrument ("inst_1", kit, { { 1, 10, { 1 } } }) });
    const auto sound = findSoundSource (plugin, "inst_1").getChildWithName (SoundIds::KIT).getChild (0);
    tavo_test::runMessageLoopFor (50);   // the framework's timer thread, as in a host
    undo().clearUndoHistory();

    {
        // The user switches to folders and rolls at the system's thread limit: the pool's thread cannot start
        const tavo_test::NoThreadsToBeHad noThreads;
        processor->setRollSource (factoryFolders (false));
        EXPECT_EQ (processor->rollSounds ("inst_1"), "inst_1");
        tavo_test::runMessageLoopFor (50);
        ASSERT_FALSE (processor->getDicePool().isRunning());
        EXPECT_FALSE (sound.hasProperty (SoundIds::samplePath));
    }

    // Threads are to be had again: the roll asked for takes place without another click
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return sound.hasProperty (SoundIds::samplePath); }, rollPoolWaitMs));
    EXPECT_TRUE (sound[SoundIds::samplePath].toString().startsWith ("FACTORY_LIB/Kick "));
    EXPECT_EQ (undo().getUndoDescriptions().joinIntoString (", "), "Roll sounds");
}

// A roll that waits for the pool belongs to the instrument it was asked for: a preset loaded meanwhile gives its own
// instrument the freed id, and that one keeps the sounds the preset brings
TEST_F (RollTest, aWaitingRollIsDroppedWhenItsInstrumentIsGoneAndAnotherHasItsId)
{
    factorySample ("Kick 1.wav");
    factorySample ("Kick 2.wav");
    start();
    processor->setRollSource (factoryFolders (false));
    ASSERT_TRUE (waitForCandidates ({ "kick" }, 2));

    const auto kickKit = []
    {
        juce::ValueTree kit (SoundIds::KIT);
        kit.appendChild (rollSound (1, {}, "kick"), nullptr);
        return kit;
    };

    addPlugin (*processor, { makeInstrument ("inst_1", kickKit(), { { 1, 10, { 1 } } }) });
    undo().clearUndoHistory();

    auto surface = node (StateIds::SURFACE);
    surface.appendChild (PlaygroundModel::makeInstrumentFileTree (makeInstrument ("inst_5", kickKit(), { { 1, 10, { 1 } } },
                                                                                  { { ids::name, "From the preset" } })), nullptr);

    ASSERT_TRUE (rollWhileThePoolRebuilds ("inst_1")) << "every roll took place at once";

    processor->loadPreset (surface, true);
    const auto loaded = findSoundSource (processor->getOwnPlugin(), "inst_1");
    ASSERT_EQ (loaded[ids::name].toString(), "From the preset") << "the preset's instrument took the freed id";

    ASSERT_TRUE (waitForCandidates ({ "kick" }, 2));
    tavo_test::runMessageLoopFor (300);

    const auto sound = loaded.getChildWithName (SoundIds::KIT).getChild (0);
    EXPECT_FALSE (sound.hasProperty (SoundIds::samplePath)) << sound[SoundIds::samplePath].toString();
    EXPECT_EQ (sound[SoundIds::wantedType].toString(), "kick");
    EXPECT_EQ (undo().getUndoDescriptions().joinIntoString (", "), "Load preset");
}

// The user switched to rolling from saved kits: a roll that waited for the folders' samples is not done later, when
// the folders come back, on a kit edited since
TEST_F (RollTest, aWaitingRollIsDroppedWhenTheDiceTurnToSavedKits)
{
    const auto sound = startWithAKickToRoll (*this);
    ASSERT_TRUE (sound.isValid());

    ASSERT_TRUE (rollWhileThePoolRebuilds ("inst_1")) << "every roll took place at once";
    const auto samplePath = sound[SoundIds::samplePath].toString();   // of a roll that took place at once
    auto kits = processor->getRollSource();
    kits.mode = RollSource::savedKitsMode;
    processor->setRollSource (kits);
    tavo_test::runMessageLoopFor (300);
    EXPECT_FALSE (undo().canUndo()) << undo().getUndoDescriptions().joinIntoString (", ");

    processor->setRollSource (factoryFolders (false));
    ASSERT_TRUE (waitForCandidates ({ "kick" }, 2));
    tavo_test::runMessageLoopFor (300);
    EXPECT_FALSE (undo().canUndo()) << undo().getUndoDescriptions().joinIntoString (", ");
    EXPECT_EQ (sound[SoundIds::samplePath].toString(), samplePath);
}

TEST_F (RollTest, theRollSourceIsWrittenHandedToThePoolAndAnnouncedOnlyWhenItChanges)
{
    start();
    const auto file = getRollSourceFile();
    file.deleteFile();

    auto source = factoryFolders (false);
    processor->setRollSource (source);
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (rollSourceNotices, 1);
    EXPECT_TRUE (processor->getDicePool().getSource() == source);

    file.deleteFile();
    source.listed = ! source.listed;
    processor->setRollSource (source);
    EXPECT_FALSE (file.existsAsFile());
    EXPECT_EQ (rollSourceNotices, 1);

    source.foldersOff = source.folders;
    processor->setRollSource (source);
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (rollSourceNotices, 2);

    // A source that can't be written (a folder where the file should be) still reaches the pool, and the log says so
    file.deleteFile();
    ASSERT_TRUE (file.createDirectory());
    source.foldersOff.clear();
    processor->setRollSource (source);
    EXPECT_TRUE (file.isDirectory());
    EXPECT_TRUE (processor->getDicePool().getSource() == source);
    EXPECT_EQ (rollSourceNotices, 3);
    gd_networking::Diagnostics::flush();
    EXPECT_TRUE (gd_networking::Diagnostics::getCurrentLogFile().loadFileAsString().contains ("Couldn't save the dice source to "));
    file.deleteRecursively();
}

TEST_F (RollTest, aSlotRecordWhoseBoxIsNoPlaceOnThePlaygroundLeavesTheNextInstrumentWhereTheOldOneLay)
{
    writeLibraryInstrument ("Kick A", "kick", 1);
    writeLibraryInstrument ("Kick B", "kick", 1);
    start();

    juce::ValueTree kit (SoundIds::KIT);
    kit.appendChild (rollSound (1, "FACTORY_LIB/none.wav"), nullptr);
    auto plugin = addPlugin (*processor, { makeInstrument ("inst_1", kit, { { 1, 1, { 1 }, 0.4f, 0.4f } },
                                                           { { ids::name, "Kick A" }, { ids::type, "kick" } }) });
    juce::String id ("inst_1");

    // As a project or a peer may bring the record: the pads lie where it says they were placed, but its box has a
    // centre or a side that is no number or is infinite
    for (const auto* box : { "nan 0.475 0.15 0.15", "0.475 -inf 0.15 0.15", "0.475 0.475 inf 0.15" })
    {
        SCOPED_TRACE (box);
        auto group = findSoundSource (plugin, id).getParent().getParent();
        auto pad = group.getChildWithName (ids::PAD);

        for (const auto& [property, value] : { std::pair { ids::x, 0.4 }, std::pair { ids::y, 0.4 },
                                               std::pair { ids::width, 0.15 }, std::pair { ids::height, 0.15 } })
            pad.setProperty (property, value, nullptr);

        group.setProperty (LayoutIds::placed, "0.40000 0.40000 0.15000 0.15000 0.15000", nullptr);
        group.setProperty (LayoutIds::slotBox, box, nullptr);

        id = processor->browseInstrument (id, 1);
        ASSERT_TRUE (id.isNotEmpty());

        const auto placed = readPadRect (findSoundSource (plugin, id).getParent().getParent().getChildWithName (ids::PAD));
        EXPECT_NEAR (placed.getX(), 0.4f, 1.0e-4f);
        EXPECT_NEAR (placed.getY(), 0.4f, 1.0e-4f);
        EXPECT_NEAR (placed.getWidth(), 0.15f, 1.0e-4f);
        EXPECT_NEAR (placed.getHeight(), 0.15f, 1.0e-4f);
    }
}

TEST_F (RollTest, browsingPutsTheNextInstrumentInThePlaceBusStackingAndChokesOfTheOld)
{
    writeLibraryInstrument ("Kick A", "kick", 1);
    writeLibraryInstrument ("Kick B", "kick", 1);
    writeLibraryInstrument ("Kick C", "kick", 2);
    writeLibraryInstrument ("Snare A", "snare", 1);
    start();

    juce::ValueTree kit (SoundIds::KIT);
    kit.appendChild (rollSound (1, "FACTORY_LIB/none.wav"), nullptr);
    auto plugin = addPlugin (*processor, {
        makeInstrument ("inst_1", kit, { { 1, 1, { 1 }, 0.1f, 0.1f } }, { { ids::zOrder, 0 } }),
        makeInstrument ("inst_2", kit, { { 2, 2, { 1 }, 0.4f, 0.4f } }, { { ids::name, "Kick A" }, { ids::type, "kick" },
                                                                        { KitPadIds::outputBus, 3 }, { ids::zOrder, 1 } }),
        makeInstrument ("inst_3", kit, { { 3, 3, { 1 }, 0.7f, 0.7f } }, { { ids::zOrder, 2 } }) });
    PlaygroundModel::setChoke (plugin, "inst_1", "inst_2", true, nullptr);
    PlaygroundModel::setChoke (plugin, "inst_2", "inst_3", true, nullptr);
    undo().clearUndoHistory();
    ASSERT_EQ (processor->getZOrderIds(), juce::StringArray ("inst_1", "inst_2", "inst_3"));

    const auto replaced = processor->browseInstrument ("inst_2", 1);
    ASSERT_TRUE (replaced.isNotEmpty());
    EXPECT_EQ (nameOfInstrument (plugin, replaced), "Kick B");
    EXPECT_FALSE (replaced != "inst_2" && findSoundSource (plugin, "inst_2").isValid());
    EXPECT_EQ (processor->getZOrderIds()[1], replaced);
    EXPECT_EQ ((int) findSoundSource (plugin, replaced)[KitPadIds::outputBus], 3);
    EXPECT_TRUE (PlaygroundModel::doesChoke (plugin, "inst_1", replaced));
    EXPECT_TRUE (PlaygroundModel::doesChoke (plugin, replaced, "inst_3"));

    // Stepping back from the first wraps to the last; the pad count does not matter for a step
    const auto wrapped = processor->browseInstrument (replaced, -1);
    EXPECT_EQ (nameOfInstrument (plugin, wrapped), "Kick A");
    EXPECT_EQ (nameOfInstrument (plugin, processor->browseInstrument (wrapped, -1)), "Kick C");

    // Each browse is one undo step: three undos bring the old instrument back with its bus and chokes
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (undo().undo());

    EXPECT_EQ (nameOfInstrument (plugin, "inst_2"), "Kick A");
    EXPECT_EQ ((int) findSoundSource (plugin, "inst_2")[KitPadIds::outputBus], 3);
    EXPECT_TRUE (PlaygroundModel::doesChoke (plugin, "inst_1", "inst_2"));
    EXPECT_EQ (processor->getZOrderIds(), juce::StringArray ("inst_1", "inst_2", "inst_3"));
}

TEST_F (RollTest, browsingForwardPassesEveryLibraryInstrumentWhenTwoFilesHoldTheSameName)
{
    // A deleted Kick A brought back by undo after a new Kick A was saved: two files, one name
    const auto first = writeLibraryInstrument ("Kick A", "kick", 1);
    writeLibraryInstrument ("Kick B", "kick", 1);
    start();
    ASSERT_TRUE (processor->deleteInstrumentFile (first));
    writeLibraryInstrument ("Kick A", "kick", 1);
    ASSERT_TRUE (undo().undo());
    ASSERT_TRUE (ApplicationFolders::getUserInstrumentsFolder().getChildFile ("Kick A 2.instrument.xml").existsAsFile());

    juce::ValueTree kit (SoundIds::KIT);
    kit.appendChild (rollSound (1, "FACTORY_LIB/none.wav"), nullptr);
    auto plugin = addPlugin (*processor, { makeInstrument ("inst_1", kit, { { 1, 1, { 1 }, 0.4f, 0.4f } },
                                                           { { ids::name, "Kick A" }, { ids::type, "kick" } }) });
    const auto library = processor->getLibraryInstruments();
    ASSERT_EQ (library.size(), 3);

    // Three steps forward through three instruments: each comes once, Kick B among them
    juce::String id ("inst_1");
    juce::StringArray names;

    for (int step = 0; step < library.size(); ++step)
    {
        id = processor->browseInstrument (id, 1);
        ASSERT_TRUE (id.isNotEmpty());
        names.add (nameOfInstrument (plugin, id));
    }

    names.sort (false);
    EXPECT_EQ (names.joinIntoString (","), "Kick A,Kick A,Kick B");
}

TEST_F (RollTest, aReplacementFitsTheBudgetWithTheOldInstrumentsNumbersFreed)
{
    // 126 of 128 gesture notes in use, 4 of them by the instrument that is replaced
    writeLibraryInstrument ("Big A", "perc", 6);
    writeLibraryInstrument ("Big B", "perc", 7);
    writeLibraryInstrument ("Big C", "perc", 6);
    start();

    juce::ValueTree kit (SoundIds::KIT);
    kit.appendChild (rollSound (1, "FACTORY_LIB/none.wav"), nullptr);
    std::vector<PadSpec> others, olds;

    for (int note = 0; note < 122; ++note)
        others.push_back ({ 100 + note, note, { 1 } });

    for (int note = 122; note < 126; ++note)
        olds.push_back ({ 300 + note, note, { 1 } });

    auto plugin = addPlugin (*processor, { makeInstrument ("inst_1", kit, others),
                                           makeInstrument ("inst_2", kit, olds, { { ids::name, "Big A" }, { ids::type, "perc" } }) });
    undo().clearUndoHistory();

    // The next one, Big B, needs 7 where 2 + 4 are free: refused, nothing changes
    EXPECT_EQ (processor->browseInstrument ("inst_2", 1), "");
    ASSERT_EQ (messages.size(), 1);
    EXPECT_TRUE (messages[0].startsWith ("Can't add Big B")) << messages[0];
    EXPECT_FALSE (undo().canUndo());
    EXPECT_EQ (nameOfInstrument (plugin, "inst_2"), "Big A");

    // The previous one wraps to Big C, which needs 6: it fits
    messages.clear();
    const auto replaced = processor->browseInstrument ("inst_2", -1);
    EXPECT_EQ (nameOfInstrument (plugin, replaced), "Big C");
    EXPECT_TRUE (messages.isEmpty());
}

TEST_F (RollTest, aBrowseThatCannotLoadItsChoiceLeavesTheOldInstrumentInPlace)
{
    writeLibraryInstrument ("Kick A", "kick", 1);
    const auto broken = writeLibraryInstrument ("Kick B", "kick", 1);
    start();

    juce::ValueTree kit (SoundIds::KIT);
    kit.appendChild (rollSound (1, "FACTORY_LIB/none.wav"), nullptr);
    auto plugin = addPlugin (*processor, { makeInstrument ("inst_1", kit, { { 1, 1, { 1 } } }, { { ids::name, "Kick A" }, { ids::type, "kick" } }) });
    undo().clearUndoHistory();

    // Listed while it was good, broken in place before the browse reads it (a new file moved over it would change
    // the folder, and the listing would be made again without it)
    ASSERT_EQ (processor->getLibraryInstruments().size(), 2);
    {
        juce::FileOutputStream out (broken);
        ASSERT_TRUE (out.openedOk());
        out.setPosition (0);
        ASSERT_TRUE (out.truncate().wasOk());
        out.writeText ("<NOT_AN_INSTRUMENT/>", false, false, nullptr);
    }
    ASSERT_EQ (processor->getLibraryInstruments().size(), 2);

    EXPECT_EQ (processor->browseInstrument ("inst_1", 1), "");
    EXPECT_EQ (nameOfInstrument (plugin, "inst_1"), "Kick A");
    EXPECT_FALSE (undo().canUndo());
}

// The room's map has too little left for the choice: the session takes the new instrument back, and the old one
// is back in its place with every other instrument, as after any browse that could not load its choice
TEST_F (RollTest, aBrowseWhoseChoiceTheSessionTakesBackLeavesEveryInstrumentInPlace)
{
    writeLibraryInstrument ("Kick A", "kick", 1);
    writeLibraryInstrument ("Kick B", "kick", 8);
    start();

    juce::ValueTree kit (SoundIds::KIT);
    kit.appendChild (rollSound (1, "FACTORY_LIB/none.wav"), nullptr);
    auto plugin = addPlugin (*processor, {
        makeInstrument ("inst_1", kit, { { 1, 1, { 1 }, 0.1f, 0.1f } }, { { ids::zOrder, 0 } }),
        makeInstrument ("inst_2", kit, { { 2, 2, { 1 }, 0.4f, 0.4f } }, { { ids::name, "Kick A" }, { ids::type, "kick" }, { ids::zOrder, 1 } }),
        makeInstrument ("inst_3", kit, { { 3, 3, { 1 }, 0.7f, 0.7f } }, { { ids::zOrder, 2 } }) });
    ASSERT_EQ (processor->getLibraryInstruments().size(), 2);

    auto& synchroniser = processor->getSynchroniser();
    fillRoomMapToItsLimit (*processor);
    undo().clearUndoHistory();

    const auto refusedBefore = synchroniser.getNumRefusedEdits();
    EXPECT_EQ (processor->browseInstrument ("inst_2", 1), "");
    ASSERT_GT (synchroniser.getNumRefusedEdits(), refusedBefore) << "the session took the new instrument back";

    tavo_test::runMessageLoopFor (50);
    EXPECT_EQ (processor->getZOrderIds(), juce::StringArray ("inst_1", "inst_2", "inst_3"));
    EXPECT_EQ (nameOfInstrument (plugin, "inst_2"), "Kick A");
    EXPECT_FALSE (undo().canUndo());
}

TEST_F (RollTest, anEmbeddedSampleMissingFromSessionSamplesIsWrittenAgainWhenItsFileIsAskedFor)
{
    start();
    const juce::MemoryBlock bytes ("RIFF-embedded-bytes", 19);
    const auto key = juce::MD5 (bytes).toHexString() + "/Kick.wav";

    auto state = node (StateIds::TAVO);
    auto embedded = node (PresetFileIds::EMBEDDED_SAMPLES);
    embedded.appendChild (node (PresetFileIds::SAMPLE, { { PresetFileIds::key, key }, { PresetFileIds::data, bytes } }), nullptr);
    state.appendChild (embedded, nullptr);
    processor->restoreHostState (state);

    const auto sessionFile = ApplicationFolders::getSessionSamplesFolder().getChildFile (key);
    ASSERT_TRUE (sessionFile.existsAsFile());
    ASSERT_TRUE (sessionFile.deleteFile());

    EXPECT_EQ (processor->resolveSampleFile ("EMBEDDED/" + key).getFullPathName(), sessionFile.getFullPathName());
    juce::MemoryBlock onDisk;
    ASSERT_TRUE (sessionFile.loadFileAsData (onDisk));
    EXPECT_EQ (onDisk, bytes);

    // A library path is only resolved
    const auto imported = processor->resolveSampleFile ("USER_LIB/Missing.wav");
    EXPECT_EQ (imported.getFullPathName(), ApplicationFolders::getImportedSamplesFolder().getChildFile ("Missing.wav").getFullPathName());
    EXPECT_FALSE (imported.exists());
}

TEST_F (RollTest, aRollWithInstrumentsOnReplacesTheInstrumentAndEndsOnOneOfItsKits)
{
    factorySample ("Kick 1.wav");
    factorySample ("Kick 2.wav");

    // The library instrument keeps three kits of samples that the folders do not hold
    juce::ValueTree kit (SoundIds::KIT);
    kit.appendChild (rollSound (1, "FACTORY_LIB/Kick 1.wav"), nullptr);
    auto group = makeInstrument ("inst_77", kit, { { 1, 0, { 1 } } }, { { ids::name, "Kick Kits" }, { ids::type, "kick" } });
    auto soundSource = findSoundSource (group, "inst_77");
    auto kits = node (KitIds::KITS);
    const juce::StringArray presetSamples { "FACTORY_LIB/Preset A.wav", "FACTORY_LIB/Preset B.wav", "FACTORY_LIB/Preset C.wav" };

    for (const auto& path : presetSamples)
    {
        soundSource.getChildWithName (SoundIds::KIT).getChild (0).setProperty (SoundIds::samplePath, path, nullptr);
        kits.appendChild (PlaygroundModel::makeKitPreset (soundSource, path), nullptr);
    }

    soundSource.appendChild (kits, nullptr);
    const auto file = ApplicationFolders::getUserInstrumentsFolder().getChildFile ("Kick Kits" + PlaygroundModel::instrumentFileExtension);
    ASSERT_TRUE (PlaygroundModel::writeInstrumentFile (PlaygroundModel::makeInstrumentFileTree (group), file));

    start();
    processor->setRollSource (factoryFolders (true));
    ASSERT_TRUE (waitForCandidates ({ "kick" }, 2));

    juce::ValueTree oldKit (SoundIds::KIT);
    oldKit.appendChild (rollSound (1, "FACTORY_LIB/Kick 2.wav"), nullptr);
    auto plugin = addPlugin (*processor, { makeInstrument ("inst_1", oldKit, { { 1, 10, { 1 } } }, { { ids::name, "Old" }, { ids::type, "kick" } }) });
    undo().clearUndoHistory();

    const auto rolled = processor->rollSounds ("inst_1");
    ASSERT_TRUE (rolled.isNotEmpty());
    EXPECT_EQ (nameOfInstrument (plugin, rolled), "Kick Kits");

    const auto samplePath = findSoundSource (plugin, rolled).getChildWithName (SoundIds::KIT).getChild (0)[SoundIds::samplePath].toString();
    EXPECT_TRUE (presetSamples.contains (samplePath)) << samplePath;

    // The whole roll is one undo step
    ASSERT_TRUE (undo().undo());
    EXPECT_EQ (nameOfInstrument (plugin, "inst_1"), "Old");
    EXPECT_FALSE (undo().canUndo());
}
