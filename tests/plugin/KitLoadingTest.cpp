// Kits load on the loader's thread through the real processor: a kit change returns before its samples are
// decoded while the old kit plays on, rapid changes end on the last, notes sent before a kit is in sound once it
// is, and a processor destroyed mid-load goes at once.

#include "InstrumentTestSupport.h"
#include "NoThreads.h"
#include "Sanitizers.h"

#include <core/DecodedSampleCache.h>
#include <model/InstrumentFileTree.h>
#include <model/InstrumentFiles.h>

#include <chrono>

using namespace instrument_test;

namespace
{
    constexpr int loadingBlock = 480;

    double loadingMsSince (std::chrono::steady_clock::time_point start)
    {
        return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    }

    struct KitLoadingTest : public ::testing::Test
    {
        void SetUp() override
        {
            TAVO_REQUIRE_PRIVATE_NETWORK();
            processor = std::make_unique<PluginProcessor>();
            processor->prepareToPlay (sampleRate, loadingBlock);
        }

        /** Renders host blocks with no host MIDI; the first channel */
        std::vector<float> render (int numSamples)
        {
            std::vector<float> output;
            juce::AudioBuffer<float> block (processor->getTotalNumOutputChannels(), loadingBlock);
            juce::MidiBuffer midi;

            for (int done = 0; done < numSamples; done += loadingBlock)
            {
                block.clear();
                midi.clear();
                processor->processBlock (block, midi);
                output.insert (output.end(), block.getReadPointer (0), block.getReadPointer (0) + loadingBlock);
            }

            return output;
        }

        /** As a host plays: a block, then whatever the message thread has to do, until the output is audible
            or ten seconds of audio have passed. The samples rendered before the first audible one. */
        int renderUntilAudible()
        {
            constexpr int maxBlocks = 1000;

            for (int b = 0; b < maxBlocks; ++b)
            {
                const auto output = render (loadingBlock);

                for (size_t i = 0; i < output.size(); ++i)
                    if (std::abs (output[i]) > 0.05f)
                        return b * loadingBlock + (int) i;

                tavo_test::runMessageLoopFor (5);
            }

            return -1;
        }

        /** An instrument of one pad per note, each note a sound with its own file and trim start */
        static juce::ValueTree kitOfWindows (const std::vector<std::tuple<int, juce::File, double>>& sounds)
        {
            juce::ValueTree kit (SoundIds::KIT);
            int soundId = 0;

            for (const auto& [note, sample, start] : sounds)
                kit.appendChild (sampler_test::makeSoundNode (sample.getFullPathName(), sampler_test::flatGated ({
                    { SoundIds::playbackRootNote, note }, { SoundIds::minNote, note }, { SoundIds::maxNote, note },
                    { SoundIds::gainRelease, 0.0 }, { SoundIds::soundId, ++soundId }, { SoundIds::sampleStart, start } })),
                    nullptr);

            return kit;
        }

        juce::File makeDc (const juce::String& name, double level)
        {
            return sampler_test::makeSample (world.file (name), "-r 48000 -c 1 -b 16",
                                             "synth 2 sine 0 dcshift " + juce::String (level));
        }

        /** The instrument's engine once the map has made it and its kit is in; nullptr when that takes too long */
        NBSamplerEngine* waitForEngine (const juce::String& id)
        {
            if (! tavo_test::runMessageLoopUntil ([&] { return processor->findInstrumentEngine (id) != nullptr; }, engineWaitMs)
                 || ! processor->waitForPendingLoads (engineWaitMs))
                return nullptr;

            return processor->findInstrumentEngine (id);
        }

        /** Sets the instrument's kit to a copy of this one, as an edit of the map does, and syncs its engine */
        void changeKit (const juce::String& id, const juce::ValueTree& kit)
        {
            auto soundSource = findSoundSource (processor->getOwnPlugin(), id);
            soundSource.getChildWithName (SoundIds::KIT).copyPropertiesAndChildrenFrom (kit, nullptr);
            processor->syncInstrumentEngine (soundSource);
        }

        ProcessorWorld world;
        std::unique_ptr<PluginProcessor> processor;
    };
}

TEST_F (KitLoadingTest, aKitChangeReturnsBeforeItsLongSamplesAreDecodedAndTheOldKitPlaysUntilTheNewOneIsIn)
{
    const auto dc = makeDc ("dc.wav", 0.5);
    const auto longSample = sampler_test::makeSample (world.file ("long.flac"), "-r 48000 -c 2 -b 24", "synth 60 sine 220 vol 0.5");
    addPlugin (*processor, { makeInstrument ("inst_a", kitOf ({ { 60, dc } }), { { 1, 36, { 60 } } }) });
    auto* engine = waitForEngine ("inst_a");
    ASSERT_NE (engine, nullptr);

    // Four windows of a 60 s file, each decoded on its own
    const auto started = std::chrono::steady_clock::now();
    changeKit ("inst_a", kitOfWindows ({ { 60, longSample, 0.0 }, { 61, longSample, 0.25 },
                                         { 62, longSample, 0.5 }, { 63, longSample, 0.75 } }));
    const auto commandMs = loadingMsSince (started);
    RecordProperty ("commandMs", juce::String (commandMs, 2).toStdString());
    EXPECT_TRUE (engine->isLoadPending());

    // Note 60 plays on the old kit (flat, from the DC file); note 62, which only the new kit has, waits for it
    processor->playInstrumentNote ("inst_a", 60, true);
    processor->playInstrumentNote ("inst_a", 62, true);
    const auto meanwhile = render (10 * loadingBlock);
    const auto [low, high] = std::minmax_element (meanwhile.begin() + 2 * loadingBlock, meanwhile.end());
    EXPECT_GT (*low, 0.3f) << "the old kit's DC sample";
    EXPECT_LT (*high - *low, 0.01f) << "and nothing of the sine";

    ASSERT_TRUE (processor->waitForPendingLoads (engineWaitMs));
    const auto loadedMs = loadingMsSince (started);
    RecordProperty ("loadedMs", juce::String (loadedMs, 2).toStdString());
    EXPECT_LT (commandMs, loadedMs / 2) << "the command took " << commandMs << " ms, the load " << loadedMs << " ms";
    EXPECT_FALSE (engine->isLoadPending());

    // The new kit is in: the held note 62 plays its sine (note 60's voice went with the old kit)
    const auto after = render (10 * loadingBlock);
    const auto [newLow, newHigh] = std::minmax_element (after.begin(), after.end());
    EXPECT_GT (*newHigh, 0.2f);
    EXPECT_LT (*newLow, -0.2f);
}

TEST_F (KitLoadingTest, threeRapidKitChangesEndOnTheLastAndLeaveOnlyItsWindowsInTheCache)
{
    const auto first = makeDc ("first.wav", 0.2);
    const std::array<juce::File, 3> changes { makeDc ("a.wav", 0.3), makeDc ("b.wav", 0.45), makeDc ("c.wav", 0.6) };
    addPlugin (*processor, { makeInstrument ("inst_a", kitOf ({ { 60, first } }), { { 1, 36, { 60 } } }) });
    auto* engine = waitForEngine ("inst_a");
    ASSERT_NE (engine, nullptr);

    for (const auto& file : changes)
        changeKit ("inst_a", kitOf ({ { 60, file } }));

    ASSERT_TRUE (processor->waitForPendingLoads (engineWaitMs));
    EXPECT_TRUE (engine->isLoadedKit (kitOf ({ { 60, changes[2] } })));

    processor->playInstrumentNote ("inst_a", 60, true);
    const auto output = render (10 * loadingBlock);
    EXPECT_NEAR (output.back(), 0.6f, 0.02f);

    // The loaded kit's window is the cache's; the overtaken kits' windows are gone with them
    auto& cache = DecodedSampleCache::getInstance();
    ASSERT_NE (engine->getSoundsByChild()[0], nullptr);
    EXPECT_EQ (cache.find (DecodedSampleCache::makeKey (changes[2]), {}).get(), engine->getSoundsByChild()[0]->getSample());
    EXPECT_EQ (cache.find (DecodedSampleCache::makeKey (changes[0]), {}), nullptr);
    EXPECT_EQ (cache.find (DecodedSampleCache::makeKey (changes[1]), {}), nullptr);
}

TEST_F (KitLoadingTest, aReplacedKitIsFreedOnTheMessageThreadOnceTheAudioThreadLetsGoAndTheCollectorThenRests)
{
    const auto first = makeDc ("first.wav", 0.2);
    const auto second = makeDc ("second.wav", 0.4);
    addPlugin (*processor, { makeInstrument ("inst_a", kitOf ({ { 60, first } }), { { 1, 36, { 60 } } }) });
    auto* engine = waitForEngine ("inst_a");
    ASSERT_NE (engine, nullptr);

    // The first kit taken by the audio thread: nothing is left to free, and the collector rests
    render (loadingBlock);
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ! processor->isCollectingKits(); }, 3000));
    EXPECT_FALSE (engine->hasGarbageToCollect());

    // A new kit handed over: the collector runs, and the old kit stays whole while the audio thread may use it
    changeKit ("inst_a", kitOf ({ { 60, second } }));
    ASSERT_TRUE (processor->waitForPendingLoads (engineWaitMs));
    EXPECT_TRUE (processor->isCollectingKits());
    auto& cache = DecodedSampleCache::getInstance();
    const auto firstKey = DecodedSampleCache::makeKey (first);
    tavo_test::runMessageLoopFor (400);
    EXPECT_NE (cache.find (firstKey, {}), nullptr);

    // The audio thread lets go of it; the collector frees it on the message thread and rests again
    render (loadingBlock);
    EXPECT_TRUE (engine->hasGarbageToCollect());
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ! processor->isCollectingKits(); }, 3000));
    EXPECT_FALSE (engine->hasGarbageToCollect());
    EXPECT_EQ (cache.find (firstKey, {}), nullptr);

    processor->playInstrumentNote ("inst_a", 60, true);
    EXPECT_NEAR (render (10 * loadingBlock).back(), 0.4f, 0.02f);
}

TEST_F (KitLoadingTest, anAuditionNoteSentRightAfterTheLoadSounds)
{
    const auto longSample = sampler_test::makeSample (world.file ("long.flac"), "-r 48000 -c 2 -b 24", "synth 60 sine 220 vol 0.5");
    const auto dc = makeDc ("dc.wav", 0.5);
    addPlugin (*processor, {});

    const auto group = makeInstrument ("inst_5", kitOfWindows ({ { 59, longSample, 0.0 }, { 60, dc, 0.0 } }),
                                       { { 1, 1, { 59 } }, { 2, 2, { 60 } } });
    const auto file = world.file ("Preview.instrument.xml");
    ASSERT_TRUE (PlaygroundModel::writeInstrumentFile (PlaygroundModel::makeInstrumentFileTree (group), file));

    // The browser loads and plays at once; the host goes on calling, the message thread goes on running
    processor->loadAuditionInstrument (file);
    processor->auditionNoteOn (60, 1.0f, -1);
    EXPECT_GE (renderUntilAudible(), 0) << "an instrument's note";
    processor->auditionNoteOff (60);
    render (10 * loadingBlock);

    processor->loadAuditionSample (longSample);
    processor->auditionNoteOn (0, 1.0f, -1);
    EXPECT_GE (renderUntilAudible(), 0) << "a sample's note";

    // Played on, 6 dB down from the file's 0.5
    const auto output = render (20 * loadingBlock);
    EXPECT_NEAR (*std::max_element (output.begin(), output.end()), 0.5f * juce::Decibels::decibelsToGain (-6.0f), 0.02f);
}

TEST_F (KitLoadingTest, aProcessorDestroyedMidLoadGoesAtOnce)
{
    const auto longSample = sampler_test::makeSample (world.file ("long.flac"), "-r 48000 -c 2 -b 24", "synth 60 sine 220 vol 0.5");
    std::vector<std::tuple<int, juce::File, double>> windows;

    for (int i = 0; i < 32; ++i)
        windows.emplace_back (40 + i, longSample, i / 40.0);

    addPlugin (*processor, { makeInstrument ("inst_a", kitOfWindows (windows), { { 1, 36, { 40 } } }) });
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor->findInstrumentEngine ("inst_a") != nullptr; }, engineWaitMs));
    ASSERT_TRUE (processor->hasPendingLoads());
    processor->loadAuditionSample (longSample);

    const auto started = std::chrono::steady_clock::now();
    processor.reset();
    const auto destroyMs = loadingMsSince (started);
    RecordProperty ("destroyMs", juce::String (destroyMs, 2).toStdString());

    // About 20 ms in a plain build. Under the sanitizers, with another sanitized test on the same two cores,
    // the threads that stop take up to about a second: there only a destruction that hangs fails.
    EXPECT_LT (destroyMs, TAVO_SANITIZED ? 10000.0 : 1000.0);
}

TEST_F (KitLoadingTest, aKitAskedForWhileNoThreadCanBeHadPlaysOnceThreadsAreFreeAgainWithNoOtherLoad)
{
    TAVO_REQUIRE_THREAD_REFUSAL();
    const auto dc = makeDc ("dc.wav", 0.5);

    // The framework's timer thread, which the instance's timers asked for as it was made, starts from the message
    // loop, as in a host before any kit is asked for; a process that cannot start that thread runs no timer at all
    tavo_test::runMessageLoopFor (50);

    {
        // The instance's first kit, asked for at the system's thread limit: the loader's thread cannot start
        const tavo_test::NoThreadsToBeHad noThreads;
        const auto refusedBefore = tavo_test::getNumThreadsRefused();
        addPlugin (*processor, { makeInstrument ("inst_a", kitOf ({ { 60, dc } }), { { 1, 36, { 60 } } }) });
        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor->findInstrumentEngine ("inst_a") != nullptr; }, engineWaitMs));
        tavo_test::runMessageLoopFor (50);
        EXPECT_GT (tavo_test::getNumThreadsRefused(), refusedBefore);
        EXPECT_TRUE (processor->hasPendingLoads());
    }

    // Threads are to be had again and nothing else is loaded: the host plays on, the message thread runs
    processor->playInstrumentNote ("inst_a", 60, true);
    EXPECT_GE (renderUntilAudible(), 0) << "the instrument stayed silent";
    EXPECT_FALSE (processor->hasPendingLoads());
}

TEST_F (KitLoadingTest, anOfflineRenderWaitsForTheKitsBeingLoadedAndLoadsNewOnesAtOnce)
{
    const auto longSample = sampler_test::makeSample (world.file ("long.flac"), "-r 48000 -c 2 -b 24", "synth 60 sine 220 vol 0.5");
    const auto dc = makeDc ("dc.wav", 0.5);
    addPlugin (*processor, { makeInstrument ("inst_a", kitOf ({ { 60, dc } }), { { 1, 36, { 60 } } }) });
    auto* engine = waitForEngine ("inst_a");
    ASSERT_NE (engine, nullptr);

    changeKit ("inst_a", kitOfWindows ({ { 60, longSample, 0.0 }, { 61, longSample, 0.5 } }));
    ASSERT_TRUE (engine->isLoadPending());
    processor->setNonRealtime (true);
    EXPECT_FALSE (processor->hasPendingLoads()) << "the host's first offline block plays the new kit";

    changeKit ("inst_a", kitOf ({ { 60, dc } }));
    EXPECT_FALSE (engine->isLoadPending()) << "loaded before the edit returned";
    processor->playInstrumentNote ("inst_a", 60, true);
    const auto output = render (10 * loadingBlock);
    EXPECT_GT (output.back(), 0.3f);

    processor->setNonRealtime (false);
    changeKit ("inst_a", kitOf ({ { 61, dc } }));
    EXPECT_TRUE (engine->isLoadPending()) << "live again, loads go to the loader";
}

TEST (KitLoadingEngineTest, aPadStruckAgainWhileItsKitLoadsPlaysOnceWhenItIsInAndItsNoteOffFollows)
{
    ProcessorWorld world;
    const auto tone = sampler_test::makeSample (world.file ("tone.wav"), "-r 48000 -c 1 -b 16", "synth 1 sine 300");
    NBSamplerEngine engine;
    engine.prepare (sampleRate, PluginProcessor::fixedBlockSize);
    KitLoader loader ({});
    juce::AudioBuffer<float> buffer (2, PluginProcessor::fixedBlockSize);

    const auto renderWith = [&] (std::initializer_list<juce::MidiMessage> messages)
    {
        juce::MidiBuffer midi;

        for (const auto& message : messages)
            midi.addEvent (message, 0);

        buffer.clear();
        engine.render (buffer, midi);
    };

    ASSERT_TRUE (engine.rebuildAsync (kitOf ({ { 60, tone } }), {}, loader));
    renderWith ({ juce::MidiMessage::noteOn (1, 60, 1.0f), juce::MidiMessage::noteOff (1, 60) });
    renderWith ({ juce::MidiMessage::noteOn (1, 60, 1.0f), juce::MidiMessage::noteOff (1, 60) });
    renderWith ({ juce::MidiMessage::noteOn (1, 60, 1.0f) });
    EXPECT_TRUE (engine.takeTriggeredNotes().empty()) << "nothing plays before the kit is in";

    ASSERT_TRUE (loader.waitUntilIdle (engineWaitMs));
    ASSERT_TRUE (engine.adoptLoadedKit());
    renderWith ({});
    EXPECT_EQ (engine.takeTriggeredNotes(), std::vector<int> { 60 });
    EXPECT_GT (buffer.getMagnitude (0, 0, buffer.getNumSamples()), 0.01f);

    // The last strike was held with no note-off yet: the one that comes now ends it
    renderWith ({ juce::MidiMessage::noteOff (1, 60) });

    for (int i = 0; i < 20; ++i)
        renderWith ({});

    EXPECT_EQ (buffer.getMagnitude (0, 0, buffer.getNumSamples()), 0.0f);
}
