// The instruments' engines in step with our PLUGIN: mix, mute and solo heard in the output, pads marked when
// their samples are missing, the repair of an old map, the refresh of an edit, notes played on an
// instrument directly, and the levels an instance suspended mid-note leaves.

#include "InstrumentTestSupport.h"

#include <model/PadOrder.h>

using namespace instrument_test;

namespace
{
    // 480 samples last ten milliseconds at 48 kHz, so one block is exactly as long as the fade the
    // tests allow.
    constexpr int blockSize = 480;
    constexpr int tenMs = 480;

    struct InstrumentEnginesTest : public ::testing::Test
    {
        // Buses are enabled before prepareToPlay, so the processor is prepared with the layout the
        // tests read by channel. The tone is a two second 440 Hz sine, longer than any test
        // renders while a note is held, so silence there never means that the sample ran out.
        void SetUp() override
        {
            TAVO_REQUIRE_PRIVATE_NETWORK();
            processor = std::make_unique<PluginProcessor>();
            processor->enableAllBuses();
            processor->prepareToPlay (sampleRate, blockSize);
            tone = sampler_test::makeSample (world.file ("tone.wav"), "-r 48000 -c 1 -b 16", "synth 2 sine 440");
        }

        // The qualified name is needed: inside the class this two-argument member hides the free
        // function of the same name.
        bool waitForSounds (const juce::String& id, size_t count)     { return instrument_test::waitForSounds (*processor, id, count); }

        // Successive calls continue the same stream: a note started before one call is still held
        // in the next until it is released.
        juce::AudioBuffer<float> render (int numSamples)     { return renderBlocks (*processor, numSamples, blockSize); }

        // Edits of the map reach the engines through the message loop, so a test runs it between
        // setting a property and rendering. Where nothing more may happen, the same 200 ms serve
        // as the time to watch.
        void runLoop()    { tavo_test::runMessageLoopFor (200); }

        // Declared before the processor and so destroyed after it: the world that holds the sample
        // files outlives the engines that read them.
        ProcessorWorld world;
        std::unique_ptr<PluginProcessor> processor;
        juce::File tone;
    };
}

TEST_F (InstrumentEnginesTest, soloAndMuteSilenceTheOthersWithinTenMilliseconds)
{
    // Both instruments play the same tone on the same note. Only the output bus tells them apart:
    // bus 0 is channels 0 and 1, bus 1 is channels 2 and 3.
    auto plugin = addPlugin (*processor, { makeInstrument ("inst_a", kitOf ({ { 60, tone } }), { { 1, 36, { 60 } } }),
                                           makeInstrument ("inst_b", kitOf ({ { 60, tone } }), { { 2, 37, { 60 } } },
                                                           { { KitPadIds::outputBus, 1 } }) });
    ASSERT_TRUE (waitForSounds ("inst_a", 1) && waitForSounds ("inst_b", 1));

    processor->playInstrumentNote ("inst_a", 60, true);
    processor->playInstrumentNote ("inst_b", 60, true);
    auto both = render (4 * blockSize);
    ASSERT_GT (both.getMagnitude (0, 0, both.getNumSamples()), 0.1f) << "instrument A on channels 1-2";
    ASSERT_GT (both.getMagnitude (2, 0, both.getNumSamples()), 0.1f) << "instrument B on channels 3-4";

    // Setting the id alone is not enough here; applyInstrumentSolo carries it to the engines, and
    // without a run of the message loop.
    processor->soloedInstrumentId = "inst_a";
    processor->applyInstrumentSolo();
    auto soloed = render (4 * blockSize);
    // Of the 1920 samples rendered, at most the first 480 may still sound, which leaves room for a
    // fade instead of a hard cut.
    EXPECT_LE (soundingSamples (soloed, 2), tenMs);
    EXPECT_LE (soundingSamples (soloed, 3), tenMs);
    EXPECT_EQ (soundingSamples (soloed, 0), soloed.getNumSamples()) << "the soloed instrument plays on";

    // A solo of an instrument that is gone unmutes the others, and the voices kept their place
    processor->soloedInstrumentId = "inst_gone";
    processor->applyInstrumentSolo();
    auto unsoloed = render (4 * blockSize);
    // The first 480 samples are left out because the instrument may still be fading in; the
    // remaining 1440 must carry the tone.
    EXPECT_GT (unsoloed.getMagnitude (2, tenMs, unsoloed.getNumSamples() - tenMs), 0.1f);

    findSoundSource (plugin, "inst_a").setProperty (KitPadIds::mute, true, nullptr);
    runLoop();
    auto muted = render (4 * blockSize);
    EXPECT_LE (soundingSamples (muted, 0), tenMs);
    EXPECT_EQ (soundingSamples (muted, 2), muted.getNumSamples());

    // A mute stays when another instrument is soloed away again
    processor->soloedInstrumentId = "inst_b";
    processor->applyInstrumentSolo();
    processor->soloedInstrumentId = {};
    processor->applyInstrumentSolo();
    // Clearing the solo has to work out audibility again from each instrument's own mute. Had it
    // simply made everything audible, inst_a would sound although its mute property is still set.
    EXPECT_FALSE (processor->findInstrumentEngine ("inst_a")->mixSettings.audible.load());
    EXPECT_TRUE (processor->findInstrumentEngine ("inst_b")->mixSettings.audible.load());
}

TEST_F (InstrumentEnginesTest, theMixSettingsOfTheMapReachTheEngineAsTheyStand)
{
    auto plugin = addPlugin (*processor, { makeInstrument ("inst_a", kitOf ({ { 60, tone } }), { { 1, 36, { 60 } } },
                                                           { { KitPadIds::volume, -6.0 }, { KitPadIds::transpose, 2.0 },
                                                             { KitPadIds::pan, 3.0 } }) });
    ASSERT_TRUE (waitForSounds ("inst_a", 1));
    // The bus is changed once the engine exists, so this covers a later edit, while volume,
    // transpose and pan were there when the engine was built.
    findSoundSource (plugin, "inst_a").setProperty (KitPadIds::outputBus, 7, nullptr);
    runLoop();

    auto& engine = *processor->findInstrumentEngine ("inst_a");
    EXPECT_EQ (engine.outputBus.load(), 7) << "the audio road limits it, not the sync";
    EXPECT_EQ (engine.mixSettings.volumeDb.load(), -6.0f);
    EXPECT_EQ (engine.mixSettings.transpose.load(), 2.0f);
    // Pan is limited on the way, unlike the bus: 3.0 in the map arrives as 1.0.
    EXPECT_EQ (engine.mixSettings.pan.load(), 1.0f);
}

TEST_F (InstrumentEnginesTest, aPadWhoseSamplesAreMissingIsSilentUntilTheFileIsBack)
{
    // The file is only named here, not written, so note 62 has no sample. Pad 2 plays that note
    // alone, pad 3 plays it together with note 60, which does sound.
    const auto snare = world.file ("snare.wav");
    auto plugin = addPlugin (*processor, { makeInstrument ("inst_a", kitOf ({ { 60, tone }, { 62, snare } }),
                                                           { { 1, 36, { 60 } }, { 2, 37, { 62 } }, { 3, 38, { 60, 62 } } }) });
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return findPad (plugin, 2).hasProperty (ids::silent); }, engineWaitMs));
    // Cleared after the mark was set, so the check at the end sees only what the refresh leaves in
    // the history.
    processor->getUndoManager().clearUndoHistory();

    EXPECT_TRUE ((bool) findPad (plugin, 2)[ids::silent]);
    EXPECT_FALSE (findPad (plugin, 1).hasProperty (ids::silent));
    EXPECT_FALSE (findPad (plugin, 3).hasProperty (ids::silent)) << "one of its notes sounds";

    ASSERT_TRUE (tone.copyFileTo (snare));
    // A file that appears on disk changes nothing in the map, so the refresh is asked for
    // directly. The mark must be gone when the call returns, and as a property removed, not one
    // set to false.
    processor->refreshInstrumentEngines();
    EXPECT_FALSE (findPad (plugin, 2).hasProperty (ids::silent));
    EXPECT_FALSE (processor->getUndoManager().canUndo()) << "bookkeeping, not an edit";
}

TEST_F (InstrumentEnginesTest, anOldMapIsRepairedOnceWithoutUndoHistory)
{
    auto first = makeInstrument ("inst_a", kitOf ({ { 60, tone } }), { { 1, 36, { 60 } } });
    auto second = makeInstrument ("inst_b", kitOf ({ { 60, tone } }), { { 2, 37, { 60 } } });
    // Two instruments with the same order, 3, are the fault to be repaired. It is set before they
    // join the processor's plugin, so the processor meets it as it would in a loaded map.
    first.setProperty (ids::zOrder, 3, nullptr);
    second.setProperty (ids::zOrder, 3, nullptr);
    processor->getUndoManager().clearUndoHistory();

    auto plugin = addPlugin (*processor, { first, second });
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return PlaygroundModel::hasDistinctZOrders (processor->getOwnPlugin()); },
                                                 engineWaitMs));
    EXPECT_FALSE (processor->getUndoManager().canUndo());
    EXPECT_EQ (processor->getUndoManager().getNumActionsInCurrentTransaction(), 0);
}

TEST_F (InstrumentEnginesTest, padsAddedInOneEditRefreshTheEnginesOnce)
{
    auto plugin = addPlugin (*processor, { makeInstrument ("inst_a", kitOf ({ { 60, tone } }), { { 1, 36, { 60 } } }) });
    ASSERT_TRUE (waitForSounds ("inst_a", 1));
    // Lets refreshes still pending from the setup finish before the count is read; a late one
    // would be counted as the edit's.
    runLoop();
    const auto before = processor->getInstrumentRefreshCount();

    processor->performSessionEdit ("Add pads", [&]
    {
        for (int i = 0; i < 3; ++i)
            EXPECT_GE (processor->createPad ("inst_a", juce::Point<float> (0.2f * (float) i, 0.8f), 60), 0);
    });
    runLoop();

    // Exactly one more: no refresh would leave the engines behind the map, and three would mean
    // one for each pad.
    EXPECT_EQ (processor->getInstrumentRefreshCount(), before + 1);
    EXPECT_EQ (PlaygroundModel::getPads (plugin.getChild (0)).size(), 4u);
}

TEST_F (InstrumentEnginesTest, anEngineFollowsItsInstrumentInAndOutOfTheMap)
{
    auto plugin = addPlugin (*processor, { makeInstrument ("inst_a", kitOf ({ { 60, tone } }), { { 1, 36, { 60 } } }) });
    ASSERT_TRUE (waitForSounds ("inst_a", 1));
    // Kept only to compare addresses. After the id changes the engine may be gone, so the pointer
    // must not be followed then.
    auto* engine = processor->findInstrumentEngine ("inst_a");

    // A sound more is built into the same engine; another id is another engine; a removed instrument has none
    auto kit = findSoundSource (plugin, "inst_a").getChildWithName (SoundIds::KIT);
    // A ValueTree can have only one parent, so the sound is copied out of its temporary kit before
    // it is appended here.
    kit.appendChild (kitOf ({ { 64, tone } }).getChild (0).createCopy(), nullptr);
    ASSERT_TRUE (waitForSounds ("inst_a", 2));
    EXPECT_EQ (processor->findInstrumentEngine ("inst_a"), engine);

    findSoundSource (plugin, "inst_a").setProperty (ids::id, "inst_c", nullptr);
    // Two sounds under the new id show that the new engine loaded the whole kit, including the one
    // added later.
    ASSERT_TRUE (waitForSounds ("inst_c", 2));
    EXPECT_EQ (processor->findInstrumentEngine ("inst_a"), nullptr);

    plugin.removeChild (0, nullptr);
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor->findInstrumentEngine ("inst_c") == nullptr; }, engineWaitMs));
}

TEST_F (InstrumentEnginesTest, aNotePlayedOnTheInstrumentSoundsWithoutAPadAndReportsItsEnvelopes)
{
    // The kit has a sound on note 64 but the only pad plays note 60, so whatever is heard comes
    // from the note played directly.
    addPlugin (*processor, { makeInstrument ("inst_a", kitOf ({ { 64, tone } }), { { 1, 36, { 60 } } }) });
    ASSERT_TRUE (waitForSounds ("inst_a", 1));

    processor->playInstrumentNote ("inst_none", 64, true);
    // Neither an unknown instrument nor a note below zero may start a voice, so the output is
    // exactly zero on all channels.
    processor->playInstrumentNote ("inst_a", -1, true);
    EXPECT_EQ (render (2 * blockSize).getMagnitude (0, 2 * blockSize), 0.0f);
    EXPECT_TRUE (processor->getEnvelopeStates ("inst_a", 64, 0).empty()) << "no voice on the note";

    processor->playInstrumentNote ("inst_a", 64, true);
    EXPECT_GT (render (2 * blockSize).getMagnitude (0, 2 * blockSize), 0.1f) << "no pad plays note 64";

    // Read after two blocks were rendered, because the envelope moves on with the audio: by then
    // the voice has passed attack and decay. One state stands for the one voice on the note.
    const auto amplitude = processor->getEnvelopeStates ("inst_a", 64, 0);
    ASSERT_EQ (amplitude.size(), 1u);
    EXPECT_EQ (amplitude[0].stage, 2) << "sustain";
    EXPECT_EQ (processor->getEnvelopeStates ("inst_a", 64, 5).size(), 1u) << "read as the filter envelope";
    EXPECT_TRUE (processor->getEnvelopeStates ("inst_none", 64, 0).empty());

    processor->playInstrumentNote ("inst_a", 64, false);
    auto released = render (4 * blockSize);
    // The release must end within the first 960 of the 1920 samples rendered.
    EXPECT_LE (soundingSamples (released, 0), 2 * blockSize);
}

TEST_F (InstrumentEnginesTest, anOutputBusBeyondWhatAnIntHoldsPlaysOnTheNearestBus)
{
    // A peer's map or a file may give the bus as a number of any size, or as text: beyond the last bus it is
    // the last one, before the first the first, and no number at all plays on the first
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    // The expected channel is twice the bus index, so 8 is the last bus, index 4. The value 2^32
    // is telling: cut down to 32 bits it becomes 0 and would play on the first bus instead of the
    // last.
    struct Case { const char* name; juce::var bus; int expectedFirstChannel; };
    const Case cases[] {
        { "7", 7, 8 },
        { "3 as text", "3", 6 },
        { "2^32 as an int64", (juce::int64) 1 << 32, 8 },
        { "1e10", 1.0e10, 8 },
        { "-1e10", -1.0e10, 0 },
        { "4294967296 as text", "4294967296", 8 },
        { "no number", nan, 0 },
        { "infinity", std::numeric_limits<double>::infinity(), 8 },
    };

    auto plugin = addPlugin (*processor, { makeInstrument ("inst_a", kitOf ({ { 60, tone } }), { { 1, 36, { 60 } } }) });
    ASSERT_TRUE (waitForSounds ("inst_a", 1));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        findSoundSource (plugin, "inst_a").setProperty (KitPadIds::outputBus, c.bus, nullptr);
        runLoop();

        processor->playInstrumentNote ("inst_a", 60, true);
        const auto played = render (4 * blockSize);
        processor->playInstrumentNote ("inst_a", 60, false);
        // Renders the release away before the next case, since all cases share one processor and a
        // remaining tail could be heard on a wrong bus.
        render (4 * blockSize);

        for (int channel = 0; channel < played.getNumChannels(); ++channel)
        {
            // Integer division rounds down to the first channel of the pair: channels 8 and 9 both
            // give 8, channel 7 gives 6. Comparing for every channel also proves that the other
            // buses stay quiet.
            const auto onBus = channel / 2 * 2 == c.expectedFirstChannel;
            EXPECT_EQ (played.getMagnitude (channel, 0, played.getNumSamples()) > 0.1f, onBus) << "channel " << channel + 1;
        }
    }
}

TEST_F (InstrumentEnginesTest, aHostThatSuspendsTheInstanceMidNoteLeavesItsLevelsAtRest)
{
    addPlugin (*processor, { makeInstrument ("inst_a", kitOf ({ { 60, tone } }), { { 1, 36, { 60 } } }) });
    ASSERT_TRUE (waitForSounds ("inst_a", 1));
    // The level cells are looked up by the plugin id, so it must be assigned before they are
    // fetched.
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([this] { return processor->getPluginId() >= 0; }, engineWaitMs));

    // The pads of the instrument and of its note, as the play surface holds them
    auto& levels = processor->getInstrumentLevels();
    const auto instrument = levels.getCell (processor->getPluginId(), "inst_a", gd_touchfield::InstrumentLevels::wholeInstrument);
    const auto note = levels.getCell (processor->getPluginId(), "inst_a", 60);

    processor->playInstrumentNote ("inst_a", 60, true);
    render (4 * blockSize);
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return instrument->level.load() > 0.5f && note->level.load() > 0.5f; },
                                                 engineWaitMs));

    // The note sounds on, but no block follows: the silence is told once, the note's pad is told no more (it
    // goes dark as a pad does whose note fell silent), and the publisher sleeps
    processor->releaseResources();
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return instrument->level.load() <= 0.001f; }, engineWaitMs))
        << "the instrument still reads " << instrument->level.load();
    runLoop();

    // The time stamps are compared because the level alone could not show a repeated report: zero
    // written again still reads zero. The loop run before this lets updates already on their way
    // arrive first.
    const auto instrumentToldAt = instrument->updatedMs.load();
    const auto noteToldAt = note->updatedMs.load();
    runLoop();
    EXPECT_EQ (instrument->updatedMs.load(), instrumentToldAt);
    EXPECT_EQ (note->updatedMs.load(), noteToldAt);
}
