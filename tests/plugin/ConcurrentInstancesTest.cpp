// Instances of one process played at once, as a host with a pool of render threads plays them: each block of an
// instance on one of the pool's threads, often another one at the next block, the blocks of two instances
// overlapping, while the message thread edits, loads kits, auditions, exports and shows both editors, and the room's
// notes come in on the socket threads.
#include "BlockingCalls.h"
#include "HeapCalls.h"
#include "ProcessorTestSupport.h"
#include "SamplerTestSupport.h"
#include "ShellTestSupport.h"

#include <core/Identifiers.h>
#include <core/NBSamplerEngine.h>
#include <ui/PluginEditor.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace sampler_test;

namespace
{
    /** The threads that arrive wait until all of them have. */
    class Barrier
    {
    public:
        explicit Barrier (int count) : expected (count) {}

        void arriveAndWait()
        {
            std::unique_lock<std::mutex> lock (mutex);
            const auto phase = generation;

            if (++arrived == expected)
            {
                arrived = 0;
                ++generation;
                allArrived.notify_all();
                return;
            }

            allArrived.wait (lock, [&] { return generation != phase; });
        }

    private:
        std::mutex mutex;
        std::condition_variable allArrived;
        const int expected;
        int arrived = 0;
        juce::uint64 generation = 0;
    };

    struct RunningHost : public juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            const auto now = sample.load();
            info.setBpm (120.0);
            info.setTimeSignature (TimeSignature { 4, 4 });
            info.setIsPlaying (true);
            info.setTimeInSamples (now);
            info.setPpqPosition ((double) now * 2.0 / 48000.0);
            return info;
        }

        std::atomic<juce::int64> sample { 0 };
    };

    /** Two render threads; at each host block every instance's block runs on one of them, the instances
        swapping threads from one block to the next, both blocks under way at once. */
    class RenderPool
    {
    public:
        RenderPool (std::vector<PluginProcessor*> processorsToPlay, int blockSize)
            : processors (std::move (processorsToPlay)), size (blockSize)
        {
            for (size_t i = 0; i < processors.size(); ++i)
            {
                buffers.emplace_back (processors[i]->getTotalNumOutputChannels(), size);
                midis.emplace_back();
                midis.back().ensureSize (4096);
                peaks.push_back (0.0f);
            }

            for (size_t t = 0; t < processors.size(); ++t)
                threads.emplace_back ([this, t] { run ((int) t); });
        }

        ~RenderPool()
        {
            stopping = true;
            start.arriveAndWait();

            for (auto& thread : threads)
                thread.join();
        }

        /** Plays one host block on every instance, gestures at the given offsets; returns when all are done. */
        void playBlock (const std::vector<int>& noteOnOffsets, const std::vector<int>& noteOffOffsets, size_t numPlaying = 0)
        {
            for (size_t i = 0; i < midis.size(); ++i)
            {
                auto& midi = midis[i];
                midi.clear();

                // Only the first numPlaying instances get the gestures (all of them for 0)
                if (numPlaying != 0 && i >= numPlaying)
                    continue;

                for (auto offset : noteOnOffsets)
                    midi.addEvent (juce::MidiMessage::noteOn (1, processor_test::gestureNote, (juce::uint8) 100), offset);

                for (auto offset : noteOffOffsets)
                    midi.addEvent (juce::MidiMessage::noteOff (1, processor_test::gestureNote), offset);
            }

            start.arriveAndWait();
            done.arriveAndWait();
            ++block;
        }

        float peakOf (size_t instance) const    { return peaks[instance]; }

    private:
        void run (int thread)
        {
            for (;;)
            {
                start.arriveAndWait();

                if (stopping)
                    return;

                const auto instance = (size_t) ((thread + block) % (int) processors.size());
                auto& buffer = buffers[instance];
                buffer.clear();

                // Only the block itself is counted: the pool's own waits are not the plug-in's
                blocking_calls::armed = heap_calls::armed = true;
                processors[instance]->processBlock (buffer, midis[instance]);
                blocking_calls::armed = heap_calls::armed = false;

                peaks[instance] = juce::jmax (peaks[instance], buffer.getMagnitude (0, size));
                done.arriveAndWait();
            }
        }

        std::vector<PluginProcessor*> processors;
        const int size;
        std::vector<juce::AudioBuffer<float>> buffers;
        std::vector<juce::MidiBuffer> midis;
        std::vector<float> peaks;
        std::atomic<bool> stopping { false };
        int block = 0;     // written between blocks only, while the render threads wait
        Barrier start { 3 };     // the two render threads and the thread that plays the blocks
        Barrier done { 3 };
        std::vector<std::thread> threads;
    };

    constexpr int meetingWaitMs = 30000;

    /** In one room, each instance's PLUGIN in the other's map. */
    bool haveMet (PluginProcessor& first, PluginProcessor& second)
    {
        const auto pluginsIn = [] (PluginProcessor& processor)
        {
            return processor.getMap().getChildWithName (gd_touchfield::TouchFieldIds::TOUCHFIELD).getNumChildren();
        };

        return tavo_test::runMessageLoopUntil ([&] { return first.findOwnPlugin().isValid() && second.findOwnPlugin().isValid()
                                                            && pluginsIn (first) == 2 && pluginsIn (second) == 2; }, meetingWaitMs);
    }

    /** Both instances prepared on the host's transport and met in one room. */
    bool prepareAndMeet (RunningHost& host, PluginProcessor& first, PluginProcessor& second, int blockSize)
    {
        for (auto* processor : { &first, &second })
        {
            processor->setPlayHead (&host);
            processor->prepareToPlay (processor_test::sampleRate, blockSize);
        }

        return haveMet (first, second);
    }
}

TEST (ConcurrentInstances, twoInstancesPlayOnSwappingRenderThreadsWhileTheMessageThreadEdits)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    using namespace processor_test;

    ProcessorWorld world;
    const auto noise = makeSample (world.file ("noise.wav"), "-r 48000 -c 2 -b 16", "synth 1 whitenoise gain -6");
    const auto other = makeSample (world.file ("other.wav"), "-r 48000 -c 1 -b 16", "synth 1 sine 300");
    constexpr int blockSize = 256;

    RunningHost host;
    PluginProcessor first, second;
    ASSERT_TRUE (prepareAndMeet (host, first, second, blockSize)) << "the two met";

    for (auto* processor : { &first, &second })
    {
        // The same files in both: the decoded samples are shared between them
        ASSERT_TRUE (addInstruments (*processor, { { "inst_1", gatedKit (noise, { { SoundIds::filterEnabled, true } }) },
                                                   { "inst_2", gatedKit (other) } }));
        processor->loadAuditionSample (other);
        ASSERT_TRUE (processor->waitForPendingLoads (engineWaitMs));
        processor->setPlaygroundQuantize (4);
    }

    // The first instance's pad plays the second's instrument too, through the room
    {
        auto note = first.findOwnPlugin().getChildWithName (ids::PAD).getChildWithName (ids::TOUCH).getChildWithName (ids::NOTE);
        ASSERT_TRUE (note.isValid());
        const auto destination = "plugin:" + juce::String (second.getPluginId()) + ":sound-source:inst_1";

        for (const auto* trigger : { "note-on", "note-off" })
            note.appendChild (node (ids::SEND, { { ids::on, trigger }, { ids::destination, destination }, { ids::message, "@forward" } }), nullptr);

        tavo_test::runMessageLoopFor (500);
    }

    gd_networking::Diagnostics::setEnabled (true);

    // Both editors on screen: their timers read what the render threads write
    std::vector<std::unique_ptr<juce::AudioProcessorEditor>> editors;
    std::vector<std::unique_ptr<shell_test::ShellWindow>> windows;

    for (auto* processor : { &first, &second })
    {
        editors.emplace_back (processor->createEditorIfNeeded());
        ASSERT_NE (editors.back(), nullptr);
        windows.push_back (std::make_unique<shell_test::ShellWindow> (*editors.back(), editors.back()->getWidth(), editors.back()->getHeight()));
    }

    tavo_test::runMessageLoopFor (50);

    const blocking_calls::Counter unarmedHere;     // clears the count and the names kept
    blocking_calls::armed = false;
    heap_calls::seen = 0;

    {
        RenderPool pool ({ &first, &second }, blockSize);

        for (int round = 0; round < 24; ++round)
        {
            auto& edited = round % 2 == 0 ? first : second;

            if (round % 3 == 1)
                edited.findInstrumentEngine ("inst_1")->requestChoke();

            if (round % 4 == 3)
            {
                edited.setPlaygroundQuantize (round % 8 == 3 ? 8 : 4);
                edited.undo();
                edited.redo();
            }

            if (round % 4 == 2)
                findSoundSource (edited.getMap(), "inst_2").getChildWithName (SoundIds::KIT).getChild (0)
                    .setProperty (SoundIds::samplePath, (round % 8 == 2 ? noise : other).getFullPathName(), nullptr);

            edited.auditionNoteOn (0, 0.8f, round % 2 == 0 ? 4 : -1);

            for (int b = 0; b < 16; ++b)
            {
                pool.playBlock (b % 4 == 0 ? std::vector<int> { 3, 100 } : std::vector<int> {},
                                b % 4 == 2 ? std::vector<int> { 7 } : std::vector<int> {});
                host.sample += blockSize;

                if (b % 4 == 1)
                    tavo_test::runMessageLoopFor (2);
            }

            edited.auditionNoteOff (0);
            tavo_test::runMessageLoopFor (5);
        }

        EXPECT_GT (pool.peakOf (0), 0.0f);
        EXPECT_GT (pool.peakOf (1), 0.0f);

        // The room's notes come in on the socket threads: the blocks that follow play them
        const auto playQuietBlocks = [&]
        {
            for (int b = 0; b < 400; ++b)
            {
                pool.playBlock ({}, {});
                host.sample += blockSize;

                if (b % 8 == 7)
                    tavo_test::runMessageLoopFor (2);
            }
        };

        // Now the first instance alone is played: each of its strokes reaches the second's instrument once
        playQuietBlocks();
        auto* remote = second.findInstrumentEngine ("inst_1");
        ASSERT_NE (remote, nullptr);
        juce::ignoreUnused (remote->takeTriggeredNotes());
        constexpr int strokes = 20;

        for (int b = 0; b < strokes * 4; ++b)
        {
            pool.playBlock (b % 4 == 0 ? std::vector<int> { 3 } : std::vector<int> {},
                            b % 4 == 2 ? std::vector<int> { 7 } : std::vector<int> {}, 1);
            host.sample += blockSize;

            if (b % 4 == 3)
                tavo_test::runMessageLoopFor (5);
        }

        playQuietBlocks();
        EXPECT_EQ ((int) remote->takeTriggeredNotes().size(), strokes);
    }

    if (TAVO_COUNTS_BLOCKING_CALLS)
        EXPECT_EQ (blocking_calls::seen.load(), 0) << "the render threads called " << blocking_calls::Counter::calls();

    if (TAVO_COUNTS_HEAP_CALLS)
        EXPECT_EQ (heap_calls::seen.load(), 0) << "the render threads called the heap";

    windows.clear();

    for (size_t i = 0; i < editors.size(); ++i)
        (i == 0 ? first : second).editorBeingDeleted (editors[i].get());

    editors.clear();

    for (auto* processor : { &first, &second })
    {
        ASSERT_TRUE (processor->waitForPendingLoads (engineWaitMs));
        processor->setPlayHead (nullptr);
    }

    gd_networking::Diagnostics::setEnabled (false);
}

TEST (ConcurrentInstances, anInstanceComesAndGoesAndEachExportsWhileBothPlayOnThePool)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    using namespace processor_test;

    ProcessorWorld world;
    const auto noise = makeSample (world.file ("noise.wav"), "-r 48000 -c 2 -b 16", "synth 0.5 whitenoise gain -6");
    constexpr int blockSize = 128;
    constexpr int maxBlocks = 200000;      // about 10 min of audio: the pool stops by itself

    RunningHost host;
    PluginProcessor first, second;
    ASSERT_TRUE (prepareAndMeet (host, first, second, blockSize)) << "the two met";

    for (auto* processor : { &first, &second })
    {
        ASSERT_TRUE (addInstruments (*processor, { { "inst_1", gatedKit (noise) } }));
        ASSERT_TRUE (processor->waitForPendingLoads (engineWaitMs));
    }

    std::vector<juce::String> exported;

    {
        RenderPool pool ({ &first, &second }, blockSize);
        std::atomic<bool> stop { false };

        std::thread conductor ([&]
        {
            for (int b = 0; b < maxBlocks && ! stop.load(); ++b)
            {
                pool.playBlock (b % 8 == 0 ? std::vector<int> { 5 } : std::vector<int> {},
                                b % 8 == 4 ? std::vector<int> { 9 } : std::vector<int> {});
                host.sample += blockSize;
                std::this_thread::sleep_for (std::chrono::microseconds (500));
            }
        });

        // A third instance joins the room and leaves it: the two playing ones rebuild their graphs for each
        {
            const auto pluginsIn = [] (PluginProcessor& processor) { return processor.getMap().getChildWithName (ids::TOUCHFIELD).getNumChildren(); };
            const auto pluginsBefore = pluginsIn (first);

            {
                PluginProcessor third;
                third.prepareToPlay (sampleRate, blockSize);
                EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return pluginsIn (first) == pluginsBefore + 1
                                                                           && pluginsIn (second) == pluginsBefore + 1; }, meetingWaitMs))
                    << "the third met the others";
            }

            EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return pluginsIn (first) == pluginsBefore
                                                                       && pluginsIn (second) == pluginsBefore; }, meetingWaitMs))
                << "the third left";
        }

        for (int round = 0; round < 6; ++round)
        {
            auto& exporting = round % 2 == 0 ? first : second;
            exported.push_back (exporting.exportOneShot ({ playedNote, 100, 2400 }));
            tavo_test::runMessageLoopFor (10);
        }

        stop = true;
        conductor.join();

        EXPECT_GT (pool.peakOf (0), 0.0f);
        EXPECT_GT (pool.peakOf (1), 0.0f);
    }

    for (const auto& path : exported)
    {
        SCOPED_TRACE (path.toStdString());
        ASSERT_TRUE (path.isNotEmpty());
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (path)));
        ASSERT_NE (reader, nullptr);
        EXPECT_GT (reader->lengthInSamples, 2400);
    }

    for (auto* processor : { &first, &second })
        processor->setPlayHead (nullptr);
}
