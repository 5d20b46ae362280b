// Starting and renewing a playground on the real processor with the factory library the build generates: the
// start-up preset that is (and is never) chosen, generation when no preset will do, re-rolling and replacing
// instruments by their type and pad count, the notice and the untouched undo history of a replacement that does
// not fit, and "/neonStartup" as a peer of the room hears it.

#include "InstrumentTestSupport.h"
#include "NamedPipeSupport.h"

#include <core/MapLookups.h>
#include <gd_networking/Peer.h>
#include <model/FactoryPresets.h>
#include <model/GestureInputs.h>
#include <model/InstrumentFileTree.h>
#include <model/InstrumentFiles.h>
#include <model/InstrumentChokes.h>
#include <model/PlaygroundInstruments.h>
#include <model/PresetFile.h>
#include <model/Quantizers.h>
#include <model/SampleNames.h>

using namespace instrument_test;

namespace
{
    // The longest waits for what only happens while the message loop runs: 8 s for peers to meet
    // and engines to be there, 20 s for a dice roll to give the sounds their samples.
    constexpr int probeWaitMs = 8000;
    constexpr int renewalRollWaitMs = 20000;

    // The build's own library is only read. Tests change the copy that SetUp makes, and SetUp
    // stops the test when the variable leads to no folder.
    juce::File generatedFactoryLibrary()
    {
        return juce::File (juce::SystemStats::getEnvironmentVariable ("TAVO_FACTORY_LIBRARY", {}));
    }

    /** A processor whose factory library is a copy of the generated one, changed by each test as it needs */
    struct StartupPlaygroundTest : public ::testing::Test
    {
        void SetUp() override
        {
            TAVO_REQUIRE_PRIVATE_NETWORK();
            ASSERT_TRUE (generatedFactoryLibrary().isDirectory()) << "TAVO_FACTORY_LIBRARY names no folder";
            factory = ApplicationFolders::getFactoryLibraryFolder();
            ASSERT_TRUE (generatedFactoryLibrary().copyDirectoryTo (factory));
        }

        // Not part of SetUp, because most tests first add or delete files in the factory folder,
        // and the processor should find the folder in its final state.
        void start()
        {
            processor = std::make_unique<PluginProcessor>();
            processor->prepareToPlay (sampleRate, 480);
            processor->onUserMessage = [this] (const juce::String& text) { notices.add (text); };
            // The processor's own plugin starts without any GROUP, which makes the playground an
            // empty one.
            processor->addOwnPlugin (node (ids::PLUGIN, { { ids::pluginId, 0 } }));
            ASSERT_TRUE (processor->getOwnPlugin().isValid());
        }

        /** Starts with the instrument as the factory's only one, written under its name, and rolls that renew
            whole instruments */
        void startWithTheOnlyFactoryInstrument (const juce::ValueTree& instrument)
        {
            // The folder is emptied and made again, so any replacement for an instrument of this
            // type can only be the one written below.
            ASSERT_TRUE (instruments().deleteRecursively());
            ASSERT_TRUE (instruments().createDirectory());
            const auto name = ::findSoundSource (instrument).getProperty (ids::name).toString();
            ASSERT_TRUE (PlaygroundModel::writeInstrumentFile (PlaygroundModel::makeInstrumentFileTree (instrument),
                                                               instruments().getChildFile (name + ".instrument.xml")));
            start();
            auto source = processor->getRollSource();
            // With this off a roll keeps the instruments and changes only their samples. The other
            // settings stay as the processor had them.
            source.instruments = true;
            processor->setRollSource (source);
        }

        juce::File presets() const       { return factory.getChildFile ("Factory Presets"); }
        juce::File instruments() const   { return factory.getChildFile ("Factory Instruments"); }

        /** The types of our instruments in playground order */
        juce::StringArray playgroundTypes() const
        {
            juce::StringArray types;

            for (const auto& instrument : PlaygroundModel::listPlaygroundInstruments (processor->getOwnPlugin()))
                types.add (instrument.type);

            return types;
        }

        juce::StringArray instrumentNames() const
        {
            juce::StringArray names;

            // Children of the plugin that are not a GROUP are passed over, so the names follow the
            // order of the instruments.
            for (const auto& group : processor->getOwnPlugin())
                if (group.hasType (ids::GROUP))
                    names.add (::findSoundSource (group).getProperty (ids::name).toString());

            return names;
        }

        /** A copy of a factory preset's file under another name, with its instruments renamed */
        void copyPresetAs (const juce::String& source, const juce::String& name, const juce::String& instrumentName)
        {
            auto text = presets().getChildFile (source + ".preset").loadFileAsString();

            // The whole name attribute is matched, so the same words elsewhere in the file stay.
            // An instrument with a name not listed here would keep it, and the checks on the new
            // name would then fail.
            for (const auto& oldName : { "Deep Kick", "Tight Snare", "Closed Hat", "Wood Perc" })
                text = text.replace (juce::String ("name=\"") + oldName + "\"", "name=\"" + instrumentName + "\"");

            ASSERT_TRUE (presets().getChildFile (name + ".preset").replaceWithText (text));
        }

        void removeAllPresets()
        {
            for (const auto& file : presets().findChildFiles (juce::File::findFiles, false, "*.preset"))
                file.deleteFile();
        }

        // Declared first and so destroyed last, after the processor that runs in it.
        ProcessorWorld world;
        juce::File factory;
        std::unique_ptr<PluginProcessor> processor;
        juce::StringArray notices;
    };
}

TEST_F (StartupPlaygroundTest, theFactoryLibraryTypesItsOwnSamplesAndInstruments)
{
    // Every generated sample is typed by its name and folders as the dice pool will type it
    for (const auto& [folder, type] : { std::pair<const char*, const char*> { "Kicks", "kick" }, { "Snares", "snare" },
                                        { "Hats", "hat" }, { "Percussion", "perc" } })
    {
        const auto files = factory.getChildFile ("Factory Samples").getChildFile (folder).findChildFiles (juce::File::findFiles, false, "*.wav");
        // Without this an empty folder would pass, since the loop below would compare nothing.
        ASSERT_GE (files.size(), 4) << folder;

        for (const auto& file : files)
            EXPECT_EQ (guessCategoryFromPath (file), type) << file.getFullPathName();
    }

    // Both kinds lie in the same folder, so the file name has to tell them apart.
    for (const auto& [name, open] : { std::pair<const char*, bool> { "Closed Hat 03.wav", false }, { "Open Hat 02.wav", true } })
        EXPECT_EQ (isOpenHat (factory.getChildFile ("Factory Samples/Hats").getChildFile (name)), open) << name;

    // Single- and multi-pad instruments of every type, each a valid instrument file
    for (const auto& type : { "kick", "snare", "hat", "perc" })
    {
        bool single = false, multi = false;

        for (const auto& file : instruments().findChildFiles (juce::File::findFiles, false, "*.instrument.xml"))
        {
            const auto info = PlaygroundModel::loadInstrumentInfo (file);
            ASSERT_TRUE (info.valid) << file.getFullPathName();

            // The conditional picks the flag to set: multi for more than one pad, single
            // otherwise. Both must have been set by some file of the type.
            if (::findSoundSource (info.group).getProperty (ids::type).toString() == type)
                (countPads (info.group) > 1 ? multi : single) = true;
        }

        EXPECT_TRUE (single && multi) << type;
    }

    EXPECT_TRUE (presets().getChildFile ("WELCOME.preset").existsAsFile());
    // The space after GROUP makes this match the tag itself and not a longer tag name that begins
    // the same way.
    EXPECT_FALSE (presets().getChildFile ("EMPTY.preset").loadFileAsString().contains ("<GROUP "));
}

TEST_F (StartupPlaygroundTest, anEmptyPlaygroundStartsFromAStartupPresetOrIsGenerated)
{
    struct Table
    {
        const char* name;
        juce::StringArray presetsAndInstrumentNames;   // "file name|instrument name" or "file name|" for no GROUP
        juce::String expectedInstrumentName;           // empty: generated
    };

    // The first row offers two presets whose names differ only in case, so the exclusion must
    // compare exactly. The last row leaves the folder without any preset.
    const std::vector<Table> table {
        { "EMPTY is never chosen, Empty can be", { "EMPTY|from EMPTY", "Empty|from Empty" }, "from Empty" },
        { "a preset whose text names a GROUP but whose surface holds none leads to generation", { "Hollow|" }, {} },
        { "no preset at all leads to generation", {}, {} },
    };

    for (const auto& row : table)
    {
        SCOPED_TRACE (row.name);
        // Read before the folder is emptied. Only the first row uses this text: for the later rows
        // the file is already gone, so a row that names an instrument depends on coming first.
        const auto welcomeText = presets().getChildFile ("WELCOME.preset").loadFileAsString();
        removeAllPresets();

        for (const auto& entry : row.presetsAndInstrumentNames)
        {
            const auto fileName = entry.upToFirstOccurrenceOf ("|", false, false);
            const auto instrumentName = entry.fromFirstOccurrenceOf ("|", false, false);
            auto text = welcomeText;

            // The tag's name appears only inside an XML comment. A search of the text finds it,
            // but the parsed SURFACE has no children, so nothing can be loaded from it to play.
            if (instrumentName.isEmpty())
                text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- <GROUP would be here -->\r\n<TAVO pluginVersion=\"1.0.1\" presetVersion=\"1\"><SURFACE/></TAVO>";
            else
                for (const auto& oldName : { "Deep Kick", "Tight Snare", "Closed Hat", "Wood Perc" })
                    text = text.replace (juce::String ("name=\"") + oldName + "\"", "name=\"" + instrumentName + "\"");

            ASSERT_TRUE (presets().getChildFile (fileName + ".preset").replaceWithText (text));
        }

        start();
        processor->refreshPresetList();

        // Several picks, so that a wrong candidate would show up
        for (int attempt = 0; attempt < 4; ++attempt)
        {
            // The playground has to be empty for each pick; with instruments on it, starting would
            // renew those and load no preset.
            processor->clearPlayground();
            processor->startPlayground();

            if (row.expectedInstrumentName.isEmpty())
            {
                EXPECT_EQ (playgroundTypes(), juce::StringArray ({ "kick", "snare", "hat", "perc" }));
                continue;
            }

            // The preset as loaded, an unsaved variation with a name to save it under; its instruments are
            // renewed on a later pass of the message loop
            juce::StringArray expectedNames;

            for (int i = 0; i < 4; ++i)
                expectedNames.add (row.expectedInstrumentName);

            // Checked before the message loop runs again, while the preset's instruments are still
            // the ones from the file. After the loop has run, only their types are certain.
            EXPECT_EQ (instrumentNames(), expectedNames);
            EXPECT_FALSE (processor->getSelectedPreset().has_value());
            EXPECT_TRUE (processor->isDirty());

            const auto suggested = processor->suggestedName.get();
            ASSERT_TRUE (suggested.has_value());
            EXPECT_TRUE (suggested->matchesWildcard ("*_*", false)) << *suggested;

            // The condition is never true, so the loop runs for the full 100 ms and the renewal
            // that was put off gets its turn.
            tavo_test::runMessageLoopUntil ([] { return false; }, 100);
            EXPECT_EQ (playgroundTypes(), juce::StringArray ({ "kick", "snare", "hat", "perc" }));
        }

        // The old processor goes before the next row rewrites the presets. Leaving it to start()
        // would have two alive for a moment, as the new one is built before the old one is
        // released.
        processor.reset();
    }
}

TEST_F (StartupPlaygroundTest, theChosenPresetIsLoadedBeforeItsInstrumentsAreRenewed)
{
    // Without factory instruments the renewal can only re-roll: the preset's own instruments stay
    removeAllPresets();
    // EMPTY gets playable content with the original instrument names, so choosing it by mistake
    // would show in the names below.
    ASSERT_TRUE (generatedFactoryLibrary().getChildFile ("Factory Presets/WELCOME.preset").copyFileTo (presets().getChildFile ("EMPTY.preset")));
    copyPresetAs ("EMPTY", "Empty", "from Empty");
    ASSERT_TRUE (instruments().deleteRecursively());

    start();
    processor->startPlayground();
    EXPECT_EQ (instrumentNames(), juce::StringArray ({ "from Empty", "from Empty", "from Empty", "from Empty" }));
    EXPECT_FALSE (processor->getSelectedPreset().has_value());
    EXPECT_TRUE (processor->isDirty());
    // The latest undo step is the loading of the preset, so the start did not go through
    // generation, which is named "Generate".
    EXPECT_EQ (processor->getUndoManager().getUndoDescription(), "Load preset");

    // Gives the postponed renewal time to run. The names must be the same afterwards, because
    // there is no instrument file to replace them with.
    tavo_test::runMessageLoopUntil ([] { return false; }, 200);
    EXPECT_EQ (instrumentNames(), juce::StringArray ({ "from Empty", "from Empty", "from Empty", "from Empty" }));
}

TEST_F (StartupPlaygroundTest, aNamedPipeWithAPresetsNameIsNeverReadWhenAPlaygroundStarts)
{
    // Only a regular file is a start-up candidate: reading a pipe waits for a writer, on the message thread
    copyPresetAs ("WELCOME", "Real", "from Real");

    // Done after the copy, which needs WELCOME as its source. Real.preset is then the only regular
    // file, so the names checked at the end show that it was loaded and nothing was generated.
    for (const auto& file : presets().findChildFiles (juce::File::findFiles, false, "*.preset"))
        if (file.getFileName() != "Real.preset")
            file.deleteFile();

    tavo_test::PipeNamedLikeASample pipe (presets().getChildFile ("Stuck.preset"));
    ASSERT_TRUE (pipe.wasMade());

    start();
    // The call is handed to the pipe's helper, which reports whether it got through without
    // waiting on the pipe.
    EXPECT_TRUE (pipe.runsWithoutWaitingOnIt ([&] { processor->startPlayground(); }));
    EXPECT_EQ (instrumentNames(), juce::StringArray ({ "from Real", "from Real", "from Real", "from Real" }))
        << instrumentNames().joinIntoString (", ");
}

TEST_F (StartupPlaygroundTest, generatingReplacesEachInstrumentByOneOfItsTypeAndPadCountOrOnlyRerollsIt)
{
    start();
    // A failed ASSERT in here leaves only this lambda, not the test. The playground is cleared
    // first, so both rows begin with the same five instruments, set side by side from x 0.2 to
    // 1.0.
    const auto load = [this] (const std::vector<juce::String>& names)
    {
        processor->clearPlayground();

        for (size_t i = 0; i < names.size(); ++i)
            ASSERT_TRUE (processor->addInstrumentFromFile (instruments().getChildFile (names[i] + ".instrument.xml"),
                                                           { 0.2f + 0.2f * (float) i, 0.5f }, false).isNotEmpty()) << names[i];
    };

    // From here on this list hides the fixture's start(), which was already called above.
    const std::vector<juce::String> start { "Deep Kick", "Kick Pair", "Hat Pair", "Wood Perc", "Snare Duo" };

    struct Row
    {
        bool instrumentsOn;
        bool instrumentsKept;
    };

    for (const auto row : { Row { false, true }, Row { true, false } })
    {
        SCOPED_TRACE (row.instrumentsOn ? "instruments on" : "instruments off");
        auto source = processor->getRollSource();
        source.mode = RollSource::foldersMode;
        source.instruments = row.instrumentsOn;
        // The factory samples are the only folder to draw from, which is why every new path can be
        // expected to begin with "FACTORY_LIB/".
        source.folders = { ApplicationFolders::getFactorySamplesFolder().getFullPathName() };
        processor->setRollSource (source);

        load (start);
        const auto before = PlaygroundModel::listPlaygroundInstruments (processor->getOwnPlugin());
        std::vector<int> padCountsBefore;
        // A ValueTree is a counted reference, so these handles stay usable after a GROUP leaves
        // the playground. Comparing two of them asks whether they are the same node, not whether
        // their content is equal, and so tells a replaced instrument from a kept one even when the
        // id is used again.
        std::vector<juce::ValueTree> groupsBefore;

        for (const auto& instrument : before)
        {
            groupsBefore.push_back (PlaygroundModel::findInstrumentGroup (processor->getOwnPlugin(), instrument.soundSourceId));
            padCountsBefore.push_back (countPads (groupsBefore.back()));
        }

        processor->generatePlayground (true);

        const auto after = PlaygroundModel::listPlaygroundInstruments (processor->getOwnPlugin());
        // Has to stop the test on a difference, since the loop below reads both lists by the same
        // index.
        ASSERT_EQ (after.size(), before.size());

        for (size_t i = 0; i < before.size(); ++i)
        {
            // In order, each instrument of the same type, and on the same side of two pads
            EXPECT_EQ (after[i].type, before[i].type) << i;
            // A replacement is a new GROUP (its id may be the freed one again)
            EXPECT_EQ (PlaygroundModel::findInstrumentGroup (processor->getOwnPlugin(), after[i].soundSourceId) == groupsBefore[i],
                       row.instrumentsKept) << i;
            const auto pads = countPads (PlaygroundModel::findInstrumentGroup (processor->getOwnPlugin(), after[i].soundSourceId));
            // The count itself may change, but not across the line between one pad and several:
            // two pads may become four, one may not become two.
            EXPECT_EQ (pads >= 2, padCountsBefore[i] >= 2) << before[i].type << " " << padCountsBefore[i] << " -> " << pads;
        }

        // The dice roll gives every sound a factory sample of the instrument's type
        EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&]
        {
            // Everything is looked up again on each pass of the loop. A sound without a sample
            // yields an empty path, so it keeps the wait going just as one with a sample from
            // elsewhere does.
            for (const auto& instrument : PlaygroundModel::listPlaygroundInstruments (processor->getOwnPlugin()))
                for (const auto& sound : PlaygroundModel::findSoundSourceById (processor->getOwnPlugin(), instrument.soundSourceId)
                                             .getChildWithName (SoundIds::KIT))
                    if (! sound.getProperty (SoundIds::samplePath).toString().startsWith ("FACTORY_LIB/"))
                        return false;

            return true;
        }, renewalRollWaitMs));

        // The stored path is resolved to a file first, because the type is guessed from the names
        // of the file and its folders. Doing this after the wait makes a wrong type show up with
        // its path and not as a timeout.
        for (const auto& instrument : PlaygroundModel::listPlaygroundInstruments (processor->getOwnPlugin()))
            for (const auto& sound : PlaygroundModel::findSoundSourceById (processor->getOwnPlugin(), instrument.soundSourceId)
                                         .getChildWithName (SoundIds::KIT))
                EXPECT_EQ (guessCategoryFromPath (ApplicationFolders::resolveSessionSamplePath (sound.getProperty (SoundIds::samplePath).toString(), {})),
                           instrument.type) << sound.getProperty (SoundIds::samplePath).toString();

        EXPECT_TRUE (notices.isEmpty()) << notices.joinIntoString ("\n");
    }
}

TEST_F (StartupPlaygroundTest, aReplacementThatDoesNotFitKeepsTheInstrumentTheHistoryAndSaysSo)
{
    // The only factory kick needs two controllers; every controller of the playground is taken
    auto bigKick = makeInstrument ("inst_90", {}, { { 1, 0, { 0 } } }, { { ids::type, "kick" }, { ids::name, "Big Kick" } });
    bigKick.getChildWithName (ids::PAD).getChildWithName (ids::TOUCH).setProperty (ids::ccx, 1, nullptr);
    bigKick.getChildWithName (ids::PAD).getChildWithName (ids::TOUCH).setProperty (ids::ccy, 2, nullptr);
    startWithTheOnlyFactoryInstrument (bigKick);

    auto filler = makeInstrument ("inst_2", {}, {}, { { ids::type, "" } });

    // Each pad takes two controllers, 1 and 2, then 3 and 4, and so on. The sixtieth starts at 119
    // and takes only that one, which makes 59 times 2 plus 1, or 119 in all.
    for (int controller = 1; controller <= 119; controller += 2)
    {
        // Both leading numbers differ from pad to pad, 101 and 10 for the first and 219 and 69 for
        // the last, and they stay clear of the 1 and 0 that the kick's pad uses.
        auto pad = makePad ({ 100 + controller, 10 + controller / 2, {}, 0.01f * (float) (controller % 10), 0.7f });
        pad.getChildWithName (ids::TOUCH).setProperty (ids::ccx, controller, nullptr);

        if (controller + 1 <= 119)
            pad.getChildWithName (ids::TOUCH).setProperty (ids::ccy, controller + 1, nullptr);

        filler.addChild (pad, 0, nullptr);
    }

    auto plugin = addPlugin (*processor, { makeInstrument ("inst_1", {}, { { 1, 0, { 0 }, 0.2f, 0.2f } }, { { ids::type, "kick" } }), filler });
    ASSERT_EQ (PlaygroundModel::countUsedGestureNumbers (plugin).controllers, 119);
    // Building the playground may have left undo steps. With the history empty here, canUndo at
    // the end speaks for the generation alone.
    processor->getUndoManager().clearUndoHistory();

    processor->generatePlayground (true);

    ASSERT_TRUE (PlaygroundModel::findInstrumentGroup (plugin, "inst_1").isValid());
    // Exactly one notice: the kick reports that its replacement did not fit, and the filler with
    // its empty type reports nothing.
    ASSERT_EQ (notices.size(), 1);
    EXPECT_TRUE (notices[0].startsWith ("Kept an instrument: Big Kick: it needs ")) << notices[0];
    EXPECT_TRUE (notices[0].contains ("controllers (0 left)")) << notices[0];
    EXPECT_FALSE (processor->getUndoManager().canUndo());
}

TEST_F (StartupPlaygroundTest, aReplacementTheSessionTakesBackLeavesThePlaygroundAsItWas)
{
    // The only factory kick is larger than the kick it would replace, and the room's map has only a few bytes left
    std::vector<PadSpec> bigPads;

    // Eight pads against the two of each kick on the playground: both sides have several pads, so
    // the big kick qualifies as a replacement and fails only for want of room.
    for (int i = 0; i < 8; ++i)
        bigPads.push_back ({ 1 + i, i, { i }, 0.1f * (float) i, 0.2f });

    startWithTheOnlyFactoryInstrument (makeInstrument ("inst_90", {}, bigPads, { { ids::type, "kick" }, { ids::name, "Big Kick" } }));

    auto plugin = addPlugin (*processor, {
        makeInstrument ("inst_1", {}, { { 1, 0, { 0 }, 0.2f, 0.2f }, { 3, 2, { 2 }, 0.2f, 0.5f } }, { { ids::type, "kick" } }),
        makeInstrument ("inst_2", {}, { { 2, 1, { 1 }, 0.6f, 0.2f }, { 4, 3, { 3 }, 0.6f, 0.5f } }, { { ids::type, "kick" } }) });
    // Taken before the room's map is filled, so the comparison at the end also covers the filling,
    // which must leave the plugin alone.
    const auto before = plugin.toXmlString();
    auto& synchroniser = processor->getSynchroniser();
    fillRoomMapToItsLimit (*processor);
    // Read after the filling, so edits refused while the map was being filled do not count as a
    // refused replacement.
    const auto refusedBefore = synchroniser.getNumRefusedEdits();

    processor->generatePlayground (true);

    // Without this the unchanged playground would prove nothing, as it would look the same had no
    // replacement been tried.
    ASSERT_GT (synchroniser.getNumRefusedEdits(), refusedBefore) << "the session took the replacement back";
    EXPECT_EQ (plugin.toXmlString(), before);
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&]
    {
        // The tree alone is not enough: both original ids must have an engine again, which takes
        // some passes of the message loop.
        return processor->findInstrumentEngine ("inst_1") != nullptr && processor->findInstrumentEngine ("inst_2") != nullptr;
    }, probeWaitMs)) << "both instruments play as before";
}

TEST_F (StartupPlaygroundTest, startingAPlaygroundTellsTheRoom)
{
    class Listener final : public gd_networking::Peer
    {
    public:
        Listener() { addOSCMessageListener (&handler); }
        // Stopped here and not left to the base class, because the handler and the counter are
        // destroyed before the base destructor runs and a late message would reach them.
        ~Listener() override { callbackTimer.cancelAll(); stop(); }

        gd_networking::PeerVersion getPeerVersion() override
        {
            gd_networking::PeerVersion version;
            version.name = "Fingerloom";
            version.major = 1;
            return version;
        }

        gd_networking::PeerContext getPeerContext() override   { return {}; }

        // Atomic because the count may be raised on another thread than the one that polls it. It
        // comes before the handler, so it exists by the time the handler does.
        std::atomic<int> startups { 0 };

    private:
        OSCMessageListener handler { *this, [this] (const gd_networking::OSCMessage& message, const gd_networking::Address&, Protocol)
        {
            if (message.getAddressText() == "/neonStartup")
                ++startups;
        } };
    };

    start();
    Listener probe;
    probe.start();
    // Each side must know the other before anything is started; a message sent earlier could miss
    // the listener, and the count would never reach 1.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return probe.hasDefinitionOf (processor->getUuid()) && processor->hasDefinitionOf (probe.getUuid()); }, probeWaitMs));

    processor->startPlayground();
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return probe.startups.load() == 1; }, probeWaitMs));
    EXPECT_FALSE (playgroundTypes().isEmpty());

    // With instruments on the playground: the room is told again and the instruments are renewed, no preset loaded
    tavo_test::runMessageLoopUntil ([] { return false; }, 100);
    // Puts instruments on the playground and marks a preset as selected. The second start must
    // leave that selection in place, whereas loading a start-up preset would clear it.
    ASSERT_TRUE (processor->selectPreset (presets().getChildFile ("DRUM.preset")));
    processor->startPlayground();
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return probe.startups.load() == 2; }, probeWaitMs));
    // The name of the undo step tells the two ways apart: a start that loads a preset leaves "Load
    // preset" here.
    EXPECT_EQ (processor->getUndoManager().getUndoDescription(), "Generate");
    EXPECT_EQ (processor->getSelectedPreset(), std::optional<juce::File> (presets().getChildFile ("DRUM.preset")));
    EXPECT_EQ (playgroundTypes(), juce::StringArray ({ "kick", "snare", "hat", "perc" }));
}

TEST_F (StartupPlaygroundTest, aRerollDrawsFactorySamplesOfEachSoundsKind)
{
    start();
    auto source = processor->getRollSource();
    source.mode = RollSource::foldersMode;
    // The instrument has to stay, because its sounds carry the wishes under test; only their
    // samples are to be drawn.
    source.instruments = false;
    source.folders = { ApplicationFolders::getFactorySamplesFolder().getFullPathName() };
    processor->setRollSource (source);

    // Sounds that only say what they want: the roll must find each a generated sample of that kind
    const juce::StringArray wanted { "kick", "snare", "hat", "perc" };
    juce::ValueTree kit (SoundIds::KIT);

    // The sounds have no sample path yet, so the appearance of one later shows that the roll has
    // reached that sound. Each sits on a note of its own, 0 to 3, and the pad plays all four.
    for (int i = 0; i < wanted.size(); ++i)
        kit.appendChild (node (SoundIds::SOUND, { { SoundIds::soundId, i + 1 }, { SoundIds::minNote, i }, { SoundIds::maxNote, i },
                                                  { SoundIds::wantedType, wanted[i] } }), nullptr);

    // The instrument is typed "perc" while three of its sounds want something else, so a roll that
    // went by the instrument's type would fail for the kick, the snare and the hat.
    auto plugin = addPlugin (*processor, { makeInstrument ("inst_1", kit, { { 1, 0, { 0, 1, 2, 3 } } }, { { ids::type, "perc" } }) });
    processor->generatePlayground (true);

    // Looks the kit up again at each call, so the checks do not depend on the roll keeping the
    // same nodes.
    const auto sounds = [&] { return PlaygroundModel::findSoundSourceById (plugin, "inst_1").getChildWithName (SoundIds::KIT); };
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&]
    {
        for (const auto& sound : sounds())
            if (! sound.hasProperty (SoundIds::samplePath))
                return false;

        return true;
    }, renewalRollWaitMs));

    for (int i = 0; i < wanted.size(); ++i)
    {
        const auto path = sounds().getChild (i).getProperty (SoundIds::samplePath).toString();
        EXPECT_TRUE (path.startsWith ("FACTORY_LIB/")) << path;
        EXPECT_EQ (guessCategoryFromPath (ApplicationFolders::resolveSessionSamplePath (path, {})), wanted[i]) << path;
    }
}
