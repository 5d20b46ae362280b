// Notes that follow the host's time, through the processor as a host drives it: a pad's quantizer and the
// preview's held-back notes land on the host's grid, at every host block size, while the transport plays, and
// make-notes play at their own samples.
// 120 bpm at 48 kHz puts a sixteenth line every 6000 samples.

#include "ProcessorTestSupport.h"

#include <gd_networking/OSCMessage.h>
#include <gd_touchfield/PipelineActionMessage.h>
#include <model/Quantizers.h>

#include <limits>

using namespace processor_test;

namespace
{
    constexpr int latency = 32;
    constexpr juce::int64 sixteenth = 6000;
    constexpr double bpm = 120.0;

    juce::int64 nextLine (juce::int64 sample)     { return (sample + sixteenth - 1) / sixteenth * sixteenth; }

    /** The host's transport at the sample the test has reached: counting from quarter note 0 at 120 bpm, over
        and over in a loop when one is set, while it reports the tempo, the playing state and a position that
        is no number as a test makes it. */
    struct HostTransport : public juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (tempo);
            info.setTimeSignature (TimeSignature { 4, 4 });
            info.setIsPlaying (playing);
            info.setTimeInSamples (sample);
            info.setTimeInSeconds ((double) sample / sampleRate);
            const auto played = loopLength > 0 ? sample % loopLength : sample;
            info.setPpqPosition (ppqIsNoNumber ? std::numeric_limits<double>::quiet_NaN() : (double) played * bpm / (60.0 * sampleRate));
            return info;
        }

        juce::int64 sample = 0;
        juce::int64 loopLength = 0;     // samples; the host plays them over and over when above 0
        double tempo = bpm;
        bool playing = true;
        bool ppqIsNoNumber = false;
    };

    const std::vector<std::pair<const char*, std::vector<int>>> hostBlocks {
        { "1", { 1 } }, { "31", { 31 } }, { "32", { 32 } }, { "33", { 33 } }, { "512", { 512 } },
        { "changing", { 100, 10, 1, 31, 33, 512, 28, 7, 64 } }
    };

    struct HostTimeTest : public ::testing::Test
    {
        void SetUp() override
        {
            TAVO_REQUIRE_PRIVATE_NETWORK();
            dc = sampler_test::makeSample (world.file ("dc.wav"), "-r 48000 -c 1 -b 16", "synth 2 sine 0 dcshift 0.5");
        }

        /** One host block of the given size at the transport's sample; appends the first channel. */
        void playBlock (PluginProcessor& processor, int size, const std::vector<HostEvent>& events)
        {
            juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), size);
            buffer.clear();
            juce::MidiBuffer midi;

            for (const auto& event : events)
                if (event.sample >= transport.sample && event.sample < transport.sample + size)
                    midi.addEvent (event.on ? juce::MidiMessage::noteOn (1, gestureNote, 1.0f)
                                            : juce::MidiMessage::noteOff (1, gestureNote),
                                   (int) (event.sample - transport.sample));

            processor.processBlock (buffer, midi);

            for (int s = 0; s < size; ++s)
                output.push_back (buffer.getSample (0, s));

            transport.sample += size;
        }

        /** Host blocks of 480 samples, for at least the given number of samples */
        void playFor (PluginProcessor& processor, juce::int64 samples)
        {
            for (const auto until = transport.sample + samples; transport.sample < until;)
                playBlock (processor, 480, {});
        }

        /** An instrument whose pad quantizes to the grid (sixteenths by default), the host's transport as its
            play head */
        std::unique_ptr<PluginProcessor> makeQuantizedInstrument (int grid = 16)
        {
            auto processor = std::make_unique<PluginProcessor>();
            processor->prepareToPlay (sampleRate, 512);
            processor->setPlayHead (&transport);

            auto plugin = instrumentPlugin ({ { "inst_1", gatedKit (dc) } });
            plugin.getChildWithName (ids::PAD).getChildWithName (ids::TOUCH)
                  .appendChild (node (ids::QUANTIZER, { { ids::grid, grid }, { ids::quantizeCc, false }, { ids::quantizeNoteOff, false } }), nullptr);
            processor->addOwnPlugin (plugin);

            const auto ready = tavo_test::runMessageLoopUntil ([&]
            {
                auto* engine = processor->findInstrumentEngine ("inst_1");
                return engine != nullptr && ! engine->getSoundsByChild().empty() && engine->getSoundsByChild()[0] != nullptr;
            }, engineWaitMs);

            return ready ? std::move (processor) : nullptr;
        }

        /** An instance that auditions the sample, the host's transport as its play head */
        std::unique_ptr<PluginProcessor> makeAuditioningInstance()
        {
            auto processor = std::make_unique<PluginProcessor>();
            processor->prepareToPlay (sampleRate, 512);
            processor->setPlayHead (&transport);
            processor->loadAuditionSample (dc);
            return processor->waitForPendingLoads (engineWaitMs) ? std::move (processor) : nullptr;
        }

        ProcessorWorld world;
        juce::File dc;
        HostTransport transport;
        std::vector<float> output;
    };
}

TEST_F (HostTimeTest, aPadsQuantizerPutsItsNoteOnTheHostsGridAtEveryBlockSize)
{
    for (const auto& [name, sizes] : hostBlocks)
    {
        for (const juce::int64 touch : { 0, 100, 5999, 6001, 7000 })
        {
            SCOPED_TRACE (juce::String (name) + " samples a block, touch at " + juce::String (touch));
            transport = {};
            output.clear();

            auto processor = makeQuantizedInstrument();
            ASSERT_NE (processor, nullptr);

            const std::vector<HostEvent> events { { touch, true }, { touch + 300, false } };
            const auto until = nextLine (touch) + 3000;

            for (size_t i = 0; transport.sample < until; ++i)
                playBlock (*processor, sizes[i % sizes.size()], events);

            const auto expected = nextLine (touch) + latency;
            EXPECT_EQ (onsets (output), std::vector<juce::int64> { expected });
            processor->setPlayHead (nullptr);
        }
    }
}

TEST_F (HostTimeTest, aPadsNoteWaitingForALineBeyondTheLoopsEndPlaysOnTheLineWhereTheLoopStartsAgain)
{
    // The touch comes after the loop's last line, so the line it waits for lies past the loop's end, in time that
    // does not come again: the host plays the loop's start instead, which is a line. Blocks end with the loop.
    struct Case { const char* name; juce::int64 loop; int grid; juce::int64 touch; };
    const Case cases[] {
        { "a bar of 7/8, quarter notes", 14 * sixteenth, 4, 81000 },
        { "a loop that ends between two sixteenths", 47000, 16, 46000 },
    };

    for (const auto& c : cases)
    {
        for (const auto size : { 1, 8, 40, 1000 })
        {
            SCOPED_TRACE (juce::String (c.name) + ", " + juce::String (size) + " samples a block");
            transport = {};
            transport.loopLength = c.loop;
            output.clear();

            auto processor = makeQuantizedInstrument (c.grid);
            ASSERT_NE (processor, nullptr);

            const std::vector<HostEvent> events { { c.touch, true }, { c.touch + 300, false } };

            while (transport.sample < c.loop + 20000)
                playBlock (*processor, size, events);

            EXPECT_EQ (onsets (output), std::vector<juce::int64> { c.loop + latency });
            EXPECT_GT (output[(size_t) (c.loop + latency + 250)], 0.1f) << "the note did not keep its played length";
            EXPECT_EQ (output[(size_t) (c.loop + latency + 2000)], 0.0f) << "the note did not keep its played length";
            processor->setPlayHead (nullptr);
        }
    }
}

TEST_F (HostTimeTest, aPreviewNoteWaitsForTheHostsNextGridLineAtEveryBlockSize)
{
    for (const auto& [name, sizes] : hostBlocks)
    {
        for (const juce::int64 pressed : { 1, 7000, 11000 })
        {
            SCOPED_TRACE (juce::String (name) + " samples a block, pressed at " + juce::String (pressed));
            transport = {};
            output.clear();

            auto processor = makeAuditioningInstance();
            ASSERT_NE (processor, nullptr);

            size_t i = 0;

            while (transport.sample < pressed)
                playBlock (*processor, sizes[i++ % sizes.size()], {});

            // The note reaches the preview in the next fixed block, less than a fixed block after the host block
            // starts: nowhere near a line
            const auto line = nextLine (transport.sample);
            processor->auditionNoteOn (0, 1.0f, 16);

            while (transport.sample < line + 3000)
                playBlock (*processor, sizes[i++ % sizes.size()], {});

            EXPECT_EQ (onsets (output), std::vector<juce::int64> { line });
            processor->setPlayHead (nullptr);
        }
    }
}

TEST_F (HostTimeTest, aPreviewNoteWaitingForTheLoopsEndPlaysWhereTheLoopStartsAgain)
{
    // A loop of one quarter note; the note comes in the last sixteenth, so that its line is the loop's end, and
    // its release too, before the line
    constexpr juce::int64 loop = 4 * sixteenth;

    for (const auto size : { 1, 32, 480, 500 })
    {
        SCOPED_TRACE (juce::String (size) + " samples a block");
        transport = {};
        transport.loopLength = loop;
        output.clear();

        auto processor = makeAuditioningInstance();
        ASSERT_NE (processor, nullptr);

        while (transport.sample < loop - 2000)
            playBlock (*processor, size, {});

        // Held for 1000 samples, released before its line
        processor->auditionNoteOn (0, 1.0f, 16);

        while (transport.sample < loop - 1000)
            playBlock (*processor, size, {});

        processor->auditionNoteOff (0);

        while (transport.sample < 2 * loop + 3000)
            playBlock (*processor, size, {});

        ASSERT_EQ (onsets (output), std::vector<juce::int64> { loop });

        for (auto i = loop + 48; i < loop + 1000; ++i)
            ASSERT_GT (output[(size_t) i], 0.1f) << "the note ended early, at " << i - loop;

        EXPECT_EQ (output[(size_t) (loop + 3000)], 0.0f) << "the note sounds on after its played length";
        processor->setPlayHead (nullptr);
    }
}

TEST_F (HostTimeTest, aPreviewNoteThatStartsAsTheLoopEndsStillEndsAfterItsPlayedLength)
{
    // As above, but the host's blocks do not end with the loop: the note's line comes inside the block in which
    // the host goes back to the loop's start, the note starts there, and its end lies past the loop's end
    constexpr juce::int64 loop = 4 * sixteenth;

    for (const auto size : { 333, 700, 1024 })
    {
        SCOPED_TRACE (juce::String (size) + " samples a block");
        transport = {};
        transport.loopLength = loop;
        output.clear();

        auto processor = makeAuditioningInstance();
        ASSERT_NE (processor, nullptr);

        while (transport.sample < loop - 2000)
            playBlock (*processor, size, {});

        processor->auditionNoteOn (0, 1.0f, 16);

        while (transport.sample < loop - 1000)
            playBlock (*processor, size, {});

        processor->auditionNoteOff (0);

        while (transport.sample < 3 * loop)
            playBlock (*processor, size, {});

        const auto starts = onsets (output);
        ASSERT_FALSE (starts.empty());
        const auto start = starts.front();

        for (auto i = start + 48; i < start + 800; ++i)
            ASSERT_GT (output[(size_t) i], 0.1f) << "the note ended early, at " << i - start;

        for (auto i = start + 3000; i < (juce::int64) output.size(); ++i)
            ASSERT_EQ (output[(size_t) i], 0.0f) << "the note sounds on, " << i - start << " samples after it started";

        processor->setPlayHead (nullptr);
    }
}

TEST_F (HostTimeTest, aHostTempoOrPositionThatIsNoNumberLosesNoPreviewNoteAndLeavesNoneOn)
{
    // Each case presses the preview note (grid 16) and releases it 12000 samples later
    struct Case
    {
        const char* name;
        std::function<void (HostTransport&)> beforePress, afterPress, beforeRelease, afterRelease;
    };

    const auto nothing = [] (HostTransport&) {};
    const auto noNumberPosition = [] (HostTransport& t) { t.ppqIsNoNumber = true; };
    const auto numberPosition = [] (HostTransport& t) { t.ppqIsNoNumber = false; };

    const Case cases[] {
        { "a stopped host's tempo that is no number for a block",
          [] (HostTransport& t) { t.playing = false; t.tempo = std::numeric_limits<double>::quiet_NaN(); },
          nothing, nothing, nothing },
        { "a stopped host's infinite tempo for a block",
          [] (HostTransport& t) { t.playing = false; t.tempo = std::numeric_limits<double>::infinity(); },
          nothing, nothing, nothing },
        { "a playing host's position that is no number as the note comes", noNumberPosition, numberPosition, nothing, nothing },
        { "a playing host's position that is no number as the note ends", nothing, nothing, noNumberPosition, numberPosition },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        transport = {};
        output.clear();

        auto processor = makeAuditioningInstance();
        ASSERT_NE (processor, nullptr);

        const auto run = [&] (juce::int64 samples) { playFor (*processor, samples); };

        run (4800);
        c.beforePress (transport);
        run (480);
        transport.tempo = bpm;
        run (4800);

        processor->auditionNoteOn (0, 1.0f, 16);
        run (480);
        c.afterPress (transport);
        run (12000);

        c.beforeRelease (transport);
        processor->auditionNoteOff (0);
        run (480);
        c.afterRelease (transport);
        run (12000);

        EXPECT_EQ (onsets (output).size(), 1u) << "the note was not heard once";
        EXPECT_EQ (output.back(), 0.0f) << "the note sounds on after its release";
        processor->setPlayHead (nullptr);
    }
}

TEST_F (HostTimeTest, aPreviewNoteLetGoBeforeItsLineEndsAfterItWhatTheGridOrPositionIsThen)
{
    // The note (grid 16) is pressed at 10080 and let go at 11040, before its line at 12000
    struct Case
    {
        const char* name;
        std::function<void (PluginProcessor&, HostTransport&)> beforeRelease, afterRelease;
        int releases;
    };

    const Case cases[] {
        { "the host's position is no number as the note is let go",
          [] (PluginProcessor&, HostTransport& t) { t.ppqIsNoNumber = true; },
          [] (PluginProcessor&, HostTransport& t) { t.ppqIsNoNumber = false; }, 1 },
        { "the note is pressed again without a grid before it is let go",
          [] (PluginProcessor& p, HostTransport&) { p.auditionNoteOn (0, 1.0f, 0); },
          [] (PluginProcessor&, HostTransport&) {}, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        transport = {};
        output.clear();

        auto processor = makeAuditioningInstance();
        ASSERT_NE (processor, nullptr);

        const auto run = [&] (juce::int64 samples) { playFor (*processor, samples); };

        run (10080);
        processor->auditionNoteOn (0, 1.0f, 16);
        run (480);
        run (480);
        c.beforeRelease (*processor, transport);

        for (int i = 0; i < c.releases; ++i)
            processor->auditionNoteOff (0);

        run (480);
        c.afterRelease (*processor, transport);
        run (12000);

        EXPECT_FALSE (onsets (output).empty()) << "the note was not heard";
        EXPECT_EQ (output.back(), 0.0f) << "the note sounds on after its release";
        processor->setPlayHead (nullptr);
    }
}

TEST_F (HostTimeTest, whatAPadsQuantizerHoldsBackOutlivesTheHostPreparingAgain)
{
    // The host prepares again, at the same rate, with another block size, while the note-on waits for its line
    // or while the note sounds and its note-off waits
    struct Case { const char* name; juce::int64 touch, release, prepareAt; };

    for (const auto& c : { Case { "the note-on waits", 100, 400, 3000 }, Case { "the note-off waits", 100, 6100, 9000 } })
    {
        SCOPED_TRACE (c.name);
        transport = {};
        output.clear();

        auto processor = makeQuantizedInstrument();
        ASSERT_NE (processor, nullptr);

        const std::vector<HostEvent> events { { c.touch, true }, { c.release, false } };

        while (transport.sample < c.prepareAt)
            playBlock (*processor, 480, events);

        processor->prepareToPlay (sampleRate, 1024);

        while (transport.sample < 20000)
            playBlock (*processor, 480, events);

        const auto delay = nextLine (c.touch) - c.touch;
        EXPECT_EQ (onsets (output), std::vector<juce::int64> { c.touch + delay + latency });

        const auto end = c.release + delay + latency;
        const auto sounding = std::count_if (output.begin() + c.touch + delay + latency + 48, output.begin() + end,
                                             [] (float s) { return s > 0.1f; });
        EXPECT_EQ (sounding, end - (c.touch + delay + latency + 48)) << "the note did not sound its whole length";
        EXPECT_EQ (output[(size_t) end + 1000], 0.0f) << "the note sounds on after its note-off";
        processor->setPlayHead (nullptr);
    }
}

TEST_F (HostTimeTest, aTouchLetGoAfterQuantizeIsSwitchedOffEndsTheNoteThatWaitsForItsLine)
{
    // The note-on waits for the line at 6000 when quantize goes off; the touch ends after that, at 4000
    const std::vector<std::pair<const char*, int>> switches { { "playground grid 0", 0 },
                                                              { "forced off", PlaygroundModel::forceOffGrid } };
    constexpr juce::int64 touch = 100, edit = 3000, release = 4000;

    for (const auto& [switchName, grid] : switches)
    {
        for (const auto& [name, sizes] : hostBlocks)
        {
            SCOPED_TRACE (juce::String (switchName) + ", " + name + " samples a block");
            transport = {};
            output.clear();

            auto processor = makeQuantizedInstrument();
            ASSERT_NE (processor, nullptr);

            const std::vector<HostEvent> events { { touch, true }, { release, false } };
            size_t i = 0;

            while (transport.sample < edit)
                playBlock (*processor, (int) juce::jmin ((juce::int64) sizes[i++ % sizes.size()], edit - transport.sample), events);

            processor->setPlaygroundQuantize (grid);
            tavo_test::runMessageLoopFor (100);

            while (transport.sample < 20000)
                playBlock (*processor, sizes[i++ % sizes.size()], events);

            const auto delay = nextLine (touch) - touch;
            EXPECT_EQ (onsets (output), std::vector<juce::int64> { nextLine (touch) + latency });

            const auto end = release + delay + latency;
            const auto sounding = std::count_if (output.begin() + nextLine (touch) + latency + 48, output.begin() + end,
                                                 [] (float s) { return s > 0.1f; });
            EXPECT_EQ (sounding, end - (nextLine (touch) + latency + 48)) << "the note did not keep its played length";
            EXPECT_EQ (output[(size_t) end + 1000], 0.0f) << "the note sounds on after its note-off";
            EXPECT_EQ (output.back(), 0.0f) << "the note sounds on";
            processor->setPlayHead (nullptr);
        }
    }
}

TEST_F (HostTimeTest, aTouchHeldWhenQuantizeComesAndTheTouchAfterItEndTheirNotes)
{
    // The pad quantizes from 1000 on: the touch held since 100 ends at the line of 6000, and the touch
    // played between its release and that line starts on the line and keeps its played length
    constexpr juce::int64 firstOn = 100, edit = 1000, firstOff = 2000, secondOn = 3000, secondOff = 4000;
    const auto secondEnd = secondOff + (nextLine (secondOn) - secondOn) + latency;

    for (const auto& [name, sizes] : hostBlocks)
    {
        SCOPED_TRACE (juce::String (name) + " samples a block");
        transport = {};
        output.clear();

        auto processor = std::make_unique<PluginProcessor>();
        processor->prepareToPlay (sampleRate, 512);
        processor->setPlayHead (&transport);
        processor->addOwnPlugin (instrumentPlugin ({ { "inst_1", gatedKit (dc) } }));

        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&]
        {
            auto* engine = processor->findInstrumentEngine ("inst_1");
            return engine != nullptr && ! engine->getSoundsByChild().empty() && engine->getSoundsByChild()[0] != nullptr;
        }, engineWaitMs));

        const std::vector<HostEvent> events { { firstOn, true }, { firstOff, false }, { secondOn, true }, { secondOff, false } };
        size_t i = 0;

        while (transport.sample < edit)
            playBlock (*processor, (int) juce::jmin ((juce::int64) sizes[i++ % sizes.size()], edit - transport.sample), events);

        processor->setPlaygroundQuantize (16);
        tavo_test::runMessageLoopFor (100);

        while (transport.sample < 20000)
            playBlock (*processor, sizes[i++ % sizes.size()], events);

        EXPECT_GT (output[(size_t) (firstOn + latency + 100)], 0.1f) << "the first touch played at once";
        EXPECT_GT (output[(size_t) (secondEnd - 100)], 0.1f) << "the second touch did not sound its length";
        EXPECT_EQ (output[(size_t) secondEnd + 1000], 0.0f) << "a note sounds on after its note-off";
        EXPECT_EQ (output.back(), 0.0f) << "a note sounds on";
        processor->setPlayHead (nullptr);
    }
}

TEST_F (HostTimeTest, aMakeNoteAfterTheEndOfTheLastOneOfItsNotePlaysInTheSameBlock)
{
    // A peer asks the pad's note for two short notes in one block: the second starts after the first has ended
    const auto makeNote = [] (int samplePosition, int durationMs)
    {
        gd_networking::OSCMessage request (juce::OSCAddressPattern ("/make-note"));
        request.addInt32 (127);
        request.addInt32 (samplePosition);
        request.addInt32 (durationMs);
        return gd_touchfield::PipelineActionMessage (10, 1, request);
    };

    for (const auto size : { 512, 1024, 4096 })
    {
        SCOPED_TRACE (juce::String (size) + " samples a block");
        output.clear();

        auto processor = std::make_unique<PluginProcessor>();
        processor->prepareToPlay (sampleRate, 4096);
        ASSERT_TRUE (addInstruments (*processor, { { "inst_1", gatedKit (dc) } }));

        processor->handlePipelineAction (makeNote (0, 2), processor->getUuid());
        processor->handlePipelineAction (makeNote (400, 2), processor->getUuid());

        for (int i = 0; i < 3; ++i)
            playBlock (*processor, size, {});

        // Each note sounds its 96 samples, from one fixed block after its sample
        for (const auto start : { 0, 400 })
        {
            const auto from = (size_t) (start + latency + 48), to = (size_t) (start + latency + 96);
            EXPECT_TRUE (std::all_of (output.begin() + (long) from, output.begin() + (long) to, [] (float s) { return s > 0.1f; }))
                << "the note at " << start << " did not sound";
        }

        EXPECT_EQ (output.back(), 0.0f);
    }
}
