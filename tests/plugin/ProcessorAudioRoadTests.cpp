// The processor's own audio road, as a host drives it: host MIDI through the session into an instrument's
// engine, fixed blocks, the bus mix and the preview, whatever the host's block sizes.

#include "ProcessorTestSupport.h"

#include <core/ChokeMessage.h>
#include <core/Identifiers.h>
#include <gd_networking/MidiMessage.h>
#include <gd_touchfield/NoteOffMessage.h>
#include <gd_touchfield/NoteOnMessage.h>

#include <core/DecodedSampleCache.h>
#include <core/SetSamplerMacroMessage.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <optional>
#include <thread>

using namespace processor_test;

namespace
{
    constexpr int latency = 32;
    constexpr int heldSamples = 300;

    struct BlockCase
    {
        const char* name;
        std::vector<int> sizes;
    };

    const std::vector<BlockCase> blockCases {
        { "1", { 1 } }, { "31", { 31 } }, { "32", { 32 } }, { "33", { 33 } }, { "500", { 500 } },
        { "512", { 512 } }, { "4096", { 4096 } }, { "changing", { 100, 10, 1, 31, 33, 512, 4096, 28, 7, 64 } }
    };

    struct ProcessorRoadTest : public ::testing::Test
    {
        void SetUp() override
        {
            TAVO_REQUIRE_PRIVATE_NETWORK();
            dc = sampler_test::makeSample (world.file ("dc.wav"), "-r 48000 -c 1 -b 16", "synth 2 sine 0 dcshift 0.5");
        }

        std::unique_ptr<PluginProcessor> makeInstrument (int largestBlock)
        {
            auto processor = std::make_unique<PluginProcessor>();
            processor->prepareToPlay (sampleRate, largestBlock);
            EXPECT_TRUE (addInstruments (*processor, { { "inst_1", gatedKit (dc) } }));
            return processor;
        }

        /** A value set on the instrument's one sound, or on the instrument itself when the engine must be seen
            to take it (`taken`). */
        struct KitValueCase
        {
            const char* name;
            juce::Identifier property;
            juce::var value;
            std::function<bool (const InstrumentMixSettings&)> taken {};
        };

        /** One note from sample 1000 to 5000, in host blocks of changing sizes, of a sound (looped or not) with
            the case's value. */
        std::vector<float> playLoopedNoteWith (const KitValueCase& c, bool looped = true)
        {
            auto processor = std::make_unique<PluginProcessor>();
            processor->prepareToPlay (sampleRate, 512);
            std::map<juce::Identifier, juce::var> sound;

            if (looped)
                sound[SoundIds::loopEnabled] = true;

            if (c.taken == nullptr)
                sound[c.property] = c.value;

            EXPECT_TRUE (addInstruments (*processor, { { "inst_1", gatedKit (dc, sound) } }));

            if (c.taken != nullptr)
            {
                findSoundSource (processor->getMap(), "inst_1").setProperty (c.property, c.value, nullptr);
                EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&]
                {
                    return c.taken (processor->findInstrumentEngine ("inst_1")->mixSettings);
                }, engineWaitMs));
            }

            return playHostBlocks (*processor, { 512, 33, 1, 500 }, 12000, { { 1000, true }, { 5000, false } });
        }

        /** As playLoopedNoteWith, with the sound's values and a macro at the given value that maps the parameters
            of the sound by their amounts; its mapping of the sound's choke time shows when the engine has taken it. */
        std::vector<float> playLoopedNoteWithMacro (std::map<juce::Identifier, juce::var> sound,
                                                    const std::vector<std::pair<juce::String, juce::var>>& mappings,
                                                    double macroValue)
        {
            auto processor = std::make_unique<PluginProcessor>();
            processor->prepareToPlay (sampleRate, 512);
            sound[SoundIds::soundId] = 1;
            sound[SoundIds::loopEnabled] = true;
            EXPECT_TRUE (addInstruments (*processor, { { "inst_1", gatedKit (dc, sound) } }));

            if (! mappings.empty())
            {
                auto macros = node (MacroIds::MACROS);
                auto macro = node (MacroIds::MACRO, { { MacroIds::id, 1 }, { MacroIds::value, macroValue } });

                for (const auto& [parameter, amount] : mappings)
                    macro.appendChild (node (MacroIds::MAPPING, { { MacroIds::parameter, "1/" + parameter }, { MacroIds::amount, amount } }), nullptr);

                macro.appendChild (node (MacroIds::MAPPING, { { MacroIds::parameter, "1/chokeReleaseTime" }, { MacroIds::amount, 1.0 } }), nullptr);
                macros.appendChild (macro, nullptr);
                findSoundSource (processor->getMap(), "inst_1").appendChild (macros, nullptr);

                auto* engine = processor->findInstrumentEngine ("inst_1");
                EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&]
                {
                    juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), 32);
                    juce::MidiBuffer midi;
                    processor->processBlock (buffer, midi);
                    return engine->getSoundsByChild()[0]->getValue (NBSamplerSound::Parameter::chokeReleaseTime) != 8.0f;
                }, engineWaitMs));
            }

            return playHostBlocks (*processor, { 512, 33, 1, 500 }, 12000, { { 1000, true }, { 5000, false } });
        }

        /** Within 400 samples of the note-off at 5000 the output falls silent, and stays so. */
        void expectSilentSoonAfterTheNoteOff (const std::vector<float>& output)
        {
            const auto ending = std::vector<float> (output.begin() + 5000 + latency, output.end());
            const auto silentFrom = std::find_if (ending.begin(), ending.end(), [] (float s) { return s == 0.0f; }) - ending.begin();
            EXPECT_LT (silentFrom, 400) << "the note sounds on after its note-off";
            EXPECT_TRUE (std::all_of (ending.begin() + silentFrom, ending.end(), [] (float s) { return s == 0.0f; }));
        }

        /** Notes at every offset within a fixed block, the given number of samples apart, each held 300 samples:
            each starts one fixed block after its host sample, at full level until its note-off, and ends soon
            after it, whatever the host's block sizes. */
        void expectNotesAtEveryOffsetOfAFixedBlock (juce::int64 spacing, const std::vector<BlockCase>& cases)
        {
            std::vector<HostEvent> events;
            std::vector<juce::int64> noteOns;

            for (int k = 0; k < 33; ++k)
            {
                const juce::int64 on = 1000 + spacing * k;
                noteOns.push_back (on);
                events.push_back ({ on, true });
                events.push_back ({ on + heldSamples, false });
            }

            const auto total = (int) noteOns.back() + 3000;

            for (const auto& blockCase : cases)
            {
                SCOPED_TRACE (std::string ("host blocks of ") + blockCase.name);
                auto processor = makeInstrument (4096);
                const auto output = playHostBlocks (*processor, blockCase.sizes, total, events);

                std::vector<juce::int64> expectedOnsets;

                for (const auto on : noteOns)
                {
                    const auto start = (size_t) (on + latency);
                    expectedOnsets.push_back ((juce::int64) start);
                    ASSERT_EQ (output[start - 1], 0.0f) << "note at " << on << " starts early";
                    ASSERT_GT (output[start], 0.0f) << "note at " << on << " starts late";

                    // Past the voice's 1 ms fade-in, full level until the note-off
                    for (size_t i = start + 48; i < start + heldSamples; ++i)
                        ASSERT_GT (output[i], 0.1f) << "note at " << on << " ended early, at " << i - start;

                    // The release is as short as the voice makes it, never a fixed block or a host block long
                    const auto ending = std::vector<float> (output.begin() + (long) (start + heldSamples), output.begin() + (long) (start + heldSamples + 1500));
                    const auto silentFrom = std::find_if (ending.begin(), ending.end(), [] (float s) { return s == 0.0f; }) - ending.begin();
                    EXPECT_LT (silentFrom, 400) << "note at " << on << " sounds on after its note-off";
                    EXPECT_TRUE (std::all_of (ending.begin() + silentFrom, ending.end(), [] (float s) { return s == 0.0f; }));
                }

                EXPECT_EQ (onsets (output), expectedOnsets);
            }
        }

        ProcessorWorld world;
        juce::File dc;
    };
}

TEST_F (ProcessorRoadTest, aNoteStartsOneFixedBlockAfterItsHostSampleAndLastsItsOwnLengthWhateverTheHostBlocks)
{
    // For the longer host blocks the note-on and its note-off fall into the same host block
    expectNotesAtEveryOffsetOfAFixedBlock (2011, blockCases);
}

TEST_F (ProcessorRoadTest, aNoteAfterTheInstrumentHasRestedStartsOnItsSampleAndLastsItsOwnLength)
{
    // 40001 samples apart: each note ends, and its meter falls to nothing, long before the next, so that the
    // instrument rests in between and renders nothing until the next note comes
    expectNotesAtEveryOffsetOfAFixedBlock (40001, { blockCases[2], blockCases[3], blockCases[4], blockCases[7] });
}

TEST_F (ProcessorRoadTest, aNoteLateInAHostBlockLongerThanASecondPlaysOnItsOwnSample)
{
    // Offline renders may come in blocks of more than a second, prepared for or not: a note far into one starts
    // and ends on its own samples, as in any other block
    struct Case
    {
        const char* name;
        int prepared, hostBlock;
        juce::int64 on, off;        // host samples, from the first block
    };

    const Case cases[] {
        { "a note-on and its note-off beyond 65536 samples into a block prepared for", 100000, 100000, 70000, 90000 },
        { "the same in a block longer than prepared", 512, 100000, 70000, 90000 },
        { "a note-off beyond 65536 samples into a block", 131072, 131072, 1000, 100000 },
        { "a note-on beyond 65536 samples whose note-off is in the next block", 512, 80000, 79000, 80100 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto processor = std::make_unique<PluginProcessor>();
        processor->prepareToPlay (sampleRate, c.prepared);
        ASSERT_TRUE (addInstruments (*processor, { { "inst_1", gatedKit (dc, { { SoundIds::loopEnabled, true } }) } }));

        const auto output = playHostBlocks (*processor, { c.hostBlock }, 2 * c.hostBlock, { { c.on, true }, { c.off, false } });
        const auto start = (size_t) (c.on + latency), end = (size_t) (c.off + latency);

        EXPECT_EQ (onsets (output), std::vector<juce::int64> { (juce::int64) start });

        for (auto i = start + 48; i < end; ++i)
            ASSERT_GT (output[i], 0.1f) << "silent at " << i;

        const auto ending = std::vector<float> (output.begin() + (long) end, output.end());
        const auto silentFrom = std::find_if (ending.begin(), ending.end(), [] (float s) { return s == 0.0f; }) - ending.begin();
        EXPECT_LT (silentFrom, 400) << "the note sounds on after its note-off";
        EXPECT_TRUE (std::all_of (ending.begin() + silentFrom, ending.end(), [] (float s) { return s == 0.0f; }));
    }
}

TEST_F (ProcessorRoadTest, aHostsDenseStreamOfEventsThatPlayNoPadLeavesTheNotesOfALongBlockOnTheirSamples)
{
    // A bounce in blocks of two seconds, with a curve the host sends as an event every millisecond beside the
    // pad's notes: a bend, a pressure, a controller no pad uses
    struct Case
    {
        const char* name;
        std::function<juce::MidiMessage (int)> event;
    };

    const Case cases[] {
        { "pitch bend",        [] (int k) { return juce::MidiMessage::pitchWheel (1, 8192 + k % 1000); } },
        { "channel pressure",  [] (int k) { return juce::MidiMessage::channelPressureChange (1, k % 128); } },
        { "key pressure",      [] (int k) { return juce::MidiMessage::aftertouchChange (1, gestureNote, k % 128); } },
        { "modulation wheel",  [] (int k) { return juce::MidiMessage::controllerEvent (1, 1, k % 128); } },
    };

    constexpr int hostBlock = 96000, total = 2 * hostBlock;
    const std::vector<std::pair<juce::int64, juce::int64>> notes { { 70000, 90000 }, { 150000, 150300 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<TimedMidi> messages;

        for (int k = 0; k * 48 < total; ++k)
            messages.push_back ({ k * 48, c.event (k) });

        for (const auto& [on, off] : notes)
        {
            messages.push_back ({ on, juce::MidiMessage::noteOn (1, gestureNote, 1.0f) });
            messages.push_back ({ off, juce::MidiMessage::noteOff (1, gestureNote) });
        }

        std::stable_sort (messages.begin(), messages.end(), [] (const auto& a, const auto& b) { return a.sample < b.sample; });

        auto processor = std::make_unique<PluginProcessor>();
        processor->prepareToPlay (sampleRate, hostBlock);
        ASSERT_TRUE (addInstruments (*processor, { { "inst_1", gatedKit (dc, { { SoundIds::loopEnabled, true } }) } }));
        const auto output = playHostMessages (*processor, { hostBlock }, total, messages);

        std::vector<juce::int64> expectedOnsets;

        for (const auto& [on, off] : notes)
        {
            const auto start = (size_t) (on + latency), end = (size_t) (off + latency);
            expectedOnsets.push_back ((juce::int64) start);

            const auto first = output.begin();
            const auto silent = std::find_if (first + (long) start + 48, first + (long) end, [] (float x) { return x <= 0.1f; });
            EXPECT_EQ (silent - first, (long) end) << "the note at " << on << " is silent before its note-off";

            const auto sounding = std::find_if (first + (long) end + 400, first + (long) end + 2000, [] (float x) { return x != 0.0f; });
            EXPECT_EQ (sounding - first, (long) end + 2000) << "the note at " << on << " sounds on after its note-off";
        }

        EXPECT_EQ (onsets (output), expectedOnsets);
    }
}

TEST_F (ProcessorRoadTest, aNoteInABlockWithoutSamplesPlaysAtTheStartOfTheNextBlock)
{
    // Some hosts flush with blocks of no samples, events and all: the note-off of a held note in one, or the
    // note-on of a note that another block ends
    struct Block
    {
        int size;
        std::vector<HostEvent> events;      // sample: the position in the block
    };

    struct Case
    {
        const char* name;
        std::vector<Block> blocks;
        int soundsFrom, soundsUntil;        // host samples: the note at full level from the first to the second
    };

    const Case cases[] {
        { "a note-off", { { 512, { { 100, true } } }, { 0, { { 0, false } } } }, 100 + latency + 48, 512 },
        { "a note-on",  { { 512, {} }, { 0, { { 0, true } } }, { 512, { { 300, false } } } }, 512 + latency + 48, 512 + 300 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto processor = makeInstrument (512);
        std::vector<float> output;
        juce::MidiBuffer midi;

        auto blocks = c.blocks;
        blocks.resize (blocks.size() + 8, { 512, {} });

        for (const auto& block : blocks)
        {
            juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), block.size);
            buffer.clear();
            midi.clear();

            for (const auto& event : block.events)
                midi.addEvent (event.on ? juce::MidiMessage::noteOn (1, gestureNote, 1.0f)
                                        : juce::MidiMessage::noteOff (1, gestureNote), (int) event.sample);

            processor->processBlock (buffer, midi);

            for (int i = 0; i < block.size; ++i)
                output.push_back (buffer.getSample (0, i));
        }

        for (auto i = c.soundsFrom; i < c.soundsUntil; ++i)
            ASSERT_GT (output[(size_t) i], 0.1f) << "silent at " << i;

        const auto ending = std::vector<float> (output.begin() + c.soundsUntil + latency, output.end());
        const auto silentFrom = std::find_if (ending.begin(), ending.end(), [] (float x) { return x == 0.0f; }) - ending.begin();
        EXPECT_LT (silentFrom, 400) << "the note sounds on after its note-off";
        EXPECT_TRUE (std::all_of (ending.begin() + silentFrom, ending.end(), [] (float x) { return x == 0.0f; }));
    }
}

TEST_F (ProcessorRoadTest, theOutputIsTheSameSampleForSampleWhateverTheHostBlockSizes)
{
    const auto sine = sampler_test::makeSample (world.file ("sine440.wav"), "-r 48000 -c 1 -b 16", "synth 1 sine 440 gain -3");
    const std::vector<HostEvent> events { { 777, true }, { 20777, false } };

    std::vector<std::vector<float>> outputs;

    for (const auto& sizes : { std::vector<int> { 32 }, std::vector<int> { 100, 10, 1, 31, 33, 512, 4096, 28 } })
    {
        auto processor = std::make_unique<PluginProcessor>();
        processor->prepareToPlay (sampleRate, 4096);
        ASSERT_TRUE (addInstruments (*processor, { { "inst_1", gatedKit (sine, { { SoundIds::playbackRootNote, 48 } }) } }));
        outputs.push_back (playHostBlocks (*processor, sizes, 24000, events));
    }

    ASSERT_EQ (outputs[0], outputs[1]);

    juce::AudioBuffer<float> audio (1, 24000);

    for (int i = 0; i < 24000; ++i)
        audio.setSample (0, i, outputs[1][(size_t) i]);

    const auto file = world.file ("road.wav");
    sampler_test::writeWav (file, audio, sampleRate);
    const auto measured = sampler_test::runSox ({ file.getFullPathName(), "-n", "trim", "0.05", "0.35", "stat" });
    EXPECT_NEAR (sampler_test::readSoxNumber (measured.output, "Rough   frequency"), 880.0, 8.8) << "played an octave above its root";
}

TEST_F (ProcessorRoadTest, notesFromAnotherPeerKeepTheSendersDistanceToTheSample)
{
    class SenderPeer : public gd_touchfield::SystemicProcessor
    {
    public:
        ~SenderPeer() override
        {
            shutdownSession();
            stop();
        }

        gd_networking::PeerVersion getPeerVersion() override     { return { "TAVO", 1, 0, 1, true }; }
        gd_networking::PeerContext getPeerContext() override     { return {}; }
    };

    auto instrument = makeInstrument (512);
    SenderPeer sender;
    sender.start();

    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&]
    {
        return instrument->hasDefinitionOf (sender.getUuid()) && sender.hasDefinitionOf (instrument->getUuid());
    }, 10000));

    // The room's jitter is played by the messages' arrival: three controller events that arrive together with
    // the notes, but whose sender times lie 100 ms ahead and 100 ms behind them, make the window hold every
    // note back by its own share. Then two short notes, 37 ms apart on the sender's clock, must sound
    // 37 ms of samples apart, although all arrive at once.
    constexpr int distanceMs = 37;
    const auto t0 = juce::Time::currentTimeMillis();
    const auto send = [&] (const juce::MidiMessage& midi, juce::int64 time)
    {
        sender.sendTo (gd_networking::MidiMessage (midi, time), instrument->getUuid());
    };

    send (juce::MidiMessage::controllerEvent (1, 20, 0), t0 + 100);
    send (juce::MidiMessage::controllerEvent (1, 20, 1), t0 - 100);
    send (juce::MidiMessage::controllerEvent (1, 20, 2), t0 - 100);
    send (juce::MidiMessage::noteOn (1, gestureNote, (juce::uint8) 127), t0);
    send (juce::MidiMessage::noteOff (1, gestureNote), t0 + 5);
    send (juce::MidiMessage::noteOn (1, gestureNote, (juce::uint8) 127), t0 + distanceMs);
    send (juce::MidiMessage::noteOff (1, gestureNote), t0 + distanceMs + 5);

    std::vector<float> output;
    juce::AudioBuffer<float> buffer (instrument->getTotalNumOutputChannels(), 512);
    juce::MidiBuffer midi;

    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&]
    {
        for (int block = 0; block < 4; ++block)
        {
            buffer.clear();
            midi.clear();
            instrument->processBlock (buffer, midi);

            for (int s = 0; s < buffer.getNumSamples(); ++s)
                output.push_back (buffer.getSample (0, s));
        }

        return onsets (output).size() >= 2 && output.size() > (size_t) onsets (output)[1] + 4800;
    }, 10000)) << "heard " << onsets (output).size() << " notes in " << output.size() << " samples; activity "
                 << instrument->getMidiActivity().getWriteCount();

    const auto found = onsets (output);
    ASSERT_EQ (found.size(), 2u) << "heard " << found.size() << " notes in " << output.size() << " samples";
    EXPECT_EQ (found[1] - found[0], (juce::int64) (distanceMs * sampleRate / 1000.0));
}

TEST_F (ProcessorRoadTest, thePreviewSoundsWhileTheEngineLockIsHeld)
{
    auto processor = makeInstrument (512);
    processor->loadAuditionSample (dc);
    processor->auditionNoteOn (0, 1.0f, 0);
    ASSERT_TRUE (processor->waitForPendingLoads (engineWaitMs));

    std::atomic<bool> holding { false }, release { false };
    std::thread holder ([&]
    {
        const std::unique_lock<std::shared_mutex> lock (processor->getSoundSourceLock());
        holding = true;

        while (! release)
            std::this_thread::yield();
    });

    while (! holding)
        std::this_thread::yield();

    // A pad note is skipped while the lock is busy; the preview plays on
    const auto output = playHostBlocks (*processor, { 512 }, 4096, { { 0, true } });
    release = true;
    holder.join();

    EXPECT_FALSE (onsets (output).empty());
    EXPECT_GT (*std::max_element (output.begin(), output.end()), 0.1f);
}

TEST_F (ProcessorRoadTest, kitsReplacedWhileBlocksRenderAreFreedAndNoBlockFallsSilent)
{
    // Each rebuild decodes a file of its own, so that kits kept too long show in the heap
    std::vector<juce::File> samples;

    for (int i = 0; i < 24; ++i)
    {
        juce::AudioBuffer<float> audio (2, 48000 * 4);

        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (audio.getWritePointer (c), 0.25f, audio.getNumSamples());

        samples.push_back (world.file ("swap" + juce::String (i) + ".wav"));
        sampler_test::writeWav (samples.back(), audio, sampleRate);
    }

    // The first instrument holds one long note while the second one's kit is replaced again and again
    const auto longDc = sampler_test::makeSample (world.file ("long.wav"), "-r 48000 -c 1 -b 16", "synth 8 sine 0 dcshift 0.5");

    auto processor = std::make_unique<PluginProcessor>();
    processor->prepareToPlay (sampleRate, 256);
    ASSERT_TRUE (addInstruments (*processor, { { "inst_1", gatedKit (longDc) }, { "inst_2", gatedKit (samples[0]) } }));

    std::atomic<bool> stop { false };
    std::atomic<int> silentBlocks { 0 }, blocks { 0 };
    const auto first = playHostBlocks (*processor, { 256 }, 1024, { { 0, true } });
    ASSERT_GT (*std::max_element (first.begin(), first.end()), 0.1f);

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), 256);
        juce::MidiBuffer midi;

        while (! stop)
        {
            buffer.clear();
            processor->processBlock (buffer, midi);
            ++blocks;

            if (buffer.getMagnitude (0, 0, 256) < 0.1f)
                ++silentBlocks;

            // At about the pace of a sound card: the note lasts 8 s of audio
            std::this_thread::sleep_for (std::chrono::milliseconds (4));
        }
    });

    auto& decoded = DecodedSampleCache::getInstance();
    const auto decodedBefore = decoded.getNumLiveEntries();
    auto secondKit = findSoundSource (processor->getMap(), "inst_2").getChildWithName (SoundIds::KIT).getChild (0);
    ASSERT_TRUE (secondKit.isValid());

    for (int round = 1; round < 48; ++round)
    {
        secondKit.setProperty (SoundIds::samplePath, samples[(size_t) round % samples.size()].getFullPathName(), nullptr);
        tavo_test::runMessageLoopFor (20);
    }

    // With no further edit, the kit replaced last is freed too, with its decoded audio
    tavo_test::runMessageLoopFor (4 * PluginProcessor::kitCollectIntervalMs);
    const auto decodedAfter = decoded.getNumLiveEntries();
    stop = true;
    audio.join();

    EXPECT_GT (blocks.load(), 100);
    EXPECT_EQ (silentBlocks.load(), 0);
    EXPECT_EQ (decodedAfter, decodedBefore);
}

TEST_F (ProcessorRoadTest, instrumentsComeAndGoWhileTheRoomDeliversToThem)
{
    // Network threads deliver to an instrument while the message thread removes and re-adds it with the map,
    // and the audio thread renders: no delivery may reach an engine that is gone (the sanitizer builds see it)
    auto processor = makeInstrument (256);
    std::atomic<bool> stop { false };
    std::atomic<int> delivered { 0 };
    std::vector<std::thread> threads;

    for (int t = 0; t < 3; ++t)
        threads.emplace_back ([&, t]
        {
            while (! stop)
            {
                processor->deliverToSoundSource ("inst_2", gd_touchfield::NoteOnMessage (juce::MidiMessage::noteOn (1, playedNote, 1.0f), t));
                processor->deliverToSoundSource ("inst_2", gd_touchfield::NoteOffMessage (juce::MidiMessage::noteOff (1, playedNote), t + 1));
                processor->deliverToSoundSource ("inst_2", ChokeMessage());
                ++delivered;
            }
        });

    threads.emplace_back ([&]
    {
        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), 256);
        juce::MidiBuffer midi;

        while (! stop)
        {
            buffer.clear();
            processor->processBlock (buffer, midi);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    auto plugin = processor->findOwnPlugin();
    int appeared = 0;

    for (int round = 0; round < 40; ++round)
    {
        auto soundSource = node (ids::SOUND_SOURCE, { { ids::id, "inst_2" } });
        soundSource.appendChild (gatedKit (dc), nullptr);
        plugin.appendChild (soundSource, nullptr);
        appeared += tavo_test::runMessageLoopUntil ([&] { return processor->findInstrumentEngine ("inst_2") != nullptr; }, 2000) ? 1 : 0;

        plugin.removeChild (soundSource, nullptr);
        tavo_test::runMessageLoopUntil ([&] { return processor->findInstrumentEngine ("inst_2") == nullptr; }, 2000);
    }

    stop = true;

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (appeared, 40);
    EXPECT_EQ (processor->findInstrumentEngine ("inst_2"), nullptr);
    EXPECT_NE (processor->findInstrumentEngine ("inst_1"), nullptr);
    EXPECT_GT (delivered.load(), 0);
}

TEST_F (ProcessorRoadTest, aRoomThatDeliversWithoutPauseLeavesTheMessageThreadItsOtherWork)
{
    // Once an instrument's table was busy for a delivery, every later one waits behind it for the message thread.
    // Network threads that deliver faster than the thread runs them must not hold it: what else is posted there
    // still runs, in the same time as on a quiet thread
    auto processor = makeInstrument (256);
    std::atomic<bool> stop { false };
    std::vector<std::thread> threads;

    for (int t = 0; t < 6; ++t)
        threads.emplace_back ([&, t]
        {
            while (! stop)
            {
                processor->deliverToSoundSource ("inst_1", gd_touchfield::NoteOnMessage (juce::MidiMessage::noteOn (1, playedNote, 1.0f), t));
                processor->deliverToSoundSource ("inst_1", gd_touchfield::NoteOffMessage (juce::MidiMessage::noteOff (1, playedNote), t + 1));
            }
        });

    // A held message thread runs no test either: the deliveries end after a while whatever happens
    threads.emplace_back ([&]
    {
        for (int waited = 0; waited < 15000 && ! stop; waited += 10)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        stop = true;
    });

    auto plugin = processor->findOwnPlugin();
    int answered = 0;

    for (int round = 0; round < 5; ++round)
    {
        // A sound source comes and goes: while the table changes, deliveries wait
        auto soundSource = node (ids::SOUND_SOURCE, { { ids::id, "inst_2" } });
        soundSource.appendChild (gatedKit (dc), nullptr);
        plugin.appendChild (soundSource, nullptr);
        tavo_test::runMessageLoopUntil ([&] { return processor->findInstrumentEngine ("inst_2") != nullptr; }, 2000);
        plugin.removeChild (soundSource, nullptr);
        tavo_test::runMessageLoopUntil ([&] { return processor->findInstrumentEngine ("inst_2") == nullptr; }, 2000);

        auto ran = std::make_shared<std::atomic<bool>> (false);
        juce::MessageManager::callAsync ([ran] { *ran = true; });
        answered += tavo_test::runMessageLoopUntil ([&] { return ran->load(); }, 1000) && ! stop ? 1 : 0;
    }

    stop = true;

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (answered, 5) << "work posted to the message thread waited behind the deliveries";
}

TEST_F (ProcessorRoadTest, aSoundPitchedBeyondAnyRangeOrByNoNumberPlaysItsNoteAndEndsIt)
{
    // Kits come from files and from other peers' maps: a pitch may be no number at all (a file's "nan"), or so
    // far out that its playback rate is no finite number. A looped sound turns such a rate into its loop
    // position, which then reads the sample anywhere in memory
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    const auto transposeTaken = [] (const InstrumentMixSettings& mix) { return std::isnan (mix.transpose.load()); };

    const KitValueCase cases[] {
        { "a root note that is no number", SoundIds::playbackRootNote, nan },
        { "a sample pitch of \"nan\" as a file gives it", SoundIds::samplePitch, "nan" },
        { "a fine tune that is no number", SoundIds::pitchFinetune, nan },
        { "a pitch envelope amount that is no number", SoundIds::pitchEnvAmount, nan },
        { "an infinite sample pitch", SoundIds::samplePitch, inf },
        { "a sample pitch of 2000 semitones", SoundIds::samplePitch, 2000.0 },
        { "a root note far below the notes", SoundIds::playbackRootNote, -1.0e30 },
        { "a pitch envelope amount of 1e30 semitones", SoundIds::pitchEnvAmount, 1.0e30 },
        { "an instrument transpose that is no number", KitPadIds::transpose, nan, transposeTaken },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto output = playLoopedNoteWith (c);

        EXPECT_TRUE (std::all_of (output.begin(), output.end(), [] (float s) { return std::isfinite (s); }));

        for (size_t i = 1000 + latency + 48; i < 5000; ++i)
            ASSERT_GT (output[i], 0.1f) << "silent at " << i;

        expectSilentSoonAfterTheNoteOff (output);
    }
}

TEST_F (ProcessorRoadTest, aLevelBeyondWhatAFloatHoldsNeverPutsAnInfiniteSampleIntoTheHostsBuffer)
{
    // Levels come from files and other peers' maps too: one of 1000 dB, or an infinite one, is more than a
    // float's range as a gain. The output stays loud, but finite, and the note ends with its note-off
    const auto inf = std::numeric_limits<double>::infinity();
    const auto volumeTaken = [] (const InstrumentMixSettings& mix) { return mix.volumeDb.load() > 100.0f; };

    const KitValueCase cases[] {
        { "a sound level of 1000 dB", SoundIds::gainDb, 1000.0 },
        { "an infinite sound level", SoundIds::gainDb, inf },
        { "a sample gain of \"inf\" as a file gives it", SoundIds::sampleGainDb, "inf" },
        { "an instrument volume of 1000 dB", KitPadIds::volume, 1000.0, volumeTaken },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto output = playLoopedNoteWith (c, false);

        EXPECT_TRUE (std::all_of (output.begin(), output.end(), [] (float s) { return std::isfinite (s); }));
        EXPECT_GT (output[3000], 1.0f);
        expectSilentSoonAfterTheNoteOff (output);
    }
}

TEST_F (ProcessorRoadTest, aLowPassOpenedToItsTopCutoffLetsALongNoteThroughAsItIs)
{
    // A cutoff from a file or another peer beyond Nyquist is held 2 Hz below it, where the filter is open: a
    // looped note held for a second sounds as it does with the filter off, and never bursts out louder
    const auto file = world.file ("bright.wav");
    {
        juce::AudioBuffer<float> audio (2, 48000);
        juce::Random random (1);

        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int channel = 0; channel < 2; ++channel)
                audio.setSample (channel, i, 0.4f * std::sin ((float) i * (channel == 0 ? 0.031f : 0.047f)) + 0.1f * (random.nextFloat() - 0.5f));

        sampler_test::writeWav (file, audio, sampleRate);
    }

    const auto play = [&] (bool filterOn)
    {
        auto processor = std::make_unique<PluginProcessor>();
        processor->prepareToPlay (sampleRate, 512);
        EXPECT_TRUE (addInstruments (*processor, { { "inst_1", gatedKit (file, { { SoundIds::loopEnabled, true },
                                                                                  { SoundIds::sampleStart, 0.1 },
                                                                                  { SoundIds::sampleLengthRatio, 0.16 },
                                                                                  { SoundIds::filterEnabled, filterOn },
                                                                                  { SoundIds::filterType, 0 },
                                                                                  { SoundIds::filterCutoff, 1.0e6 } }) } }));
        return playHostBlocks (*processor, { 512, 33, 1, 500 }, 51000, { { 1000, true }, { 49000, false } });
    };

    const auto open = play (false);
    const auto filtered = play (true);
    auto signal = 0.0, difference = 0.0;

    for (size_t i = 2000; i < 49000; ++i)
    {
        signal += (double) open[i] * open[i];
        difference += ((double) filtered[i] - open[i]) * ((double) filtered[i] - open[i]);
    }

    ASSERT_GT (signal, 1.0);
    EXPECT_LT (10.0 * std::log10 (difference / signal), -40.0);
    const auto loudest = [] (const std::vector<float>& output)
    {
        return std::abs (*std::max_element (output.begin(), output.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); }));
    };
    EXPECT_LT (loudest (filtered), 1.1f * loudest (open));
}

TEST_F (ProcessorRoadTest, aOneShotWhoseHoldIsNoNumberEndsAsOneWithoutAHold)
{
    // A one-shot plays through its hold and its release whatever the note-off: with a hold that is no number,
    // a file's "nan" or a peer's, the countdown never ran out and a looped sound played on for good
    const auto play = [&] (const juce::var& hold)
    {
        auto processor = std::make_unique<PluginProcessor>();
        processor->prepareToPlay (sampleRate, 512);
        EXPECT_TRUE (addInstruments (*processor, { { "inst_1", gatedKit (dc, { { SoundIds::loopEnabled, true },
                                                                                 { SoundIds::gainEnvTrigger, true },
                                                                                 { SoundIds::gainHold, hold },
                                                                                 { SoundIds::gainRelease, 10.0 } }) } }));
        return playHostBlocks (*processor, { 512, 33, 1, 500 }, 12000, { { 1000, true }, { 1100, false } });
    };

    const auto withoutHold = play (0.0);
    ASSERT_GT (withoutHold[1000 + latency + 48], 0.1f);
    ASSERT_EQ (*std::max_element (withoutHold.begin() + 4000, withoutHold.end()), 0.0f);

    for (const auto& hold : { juce::var ("nan"), juce::var (std::numeric_limits<double>::quiet_NaN()) })
        EXPECT_EQ (play (hold), withoutHold) << "a hold of " << hold.toString();
}

TEST_F (ProcessorRoadTest, aKitHoldingAValueThatIsNoNumberKeepsItsHeldNoteThroughEditsOfTheMap)
{
    // A peer's map carries its numbers as doubles, one that is no number among them. Such a value is unequal to
    // itself as the framework compares, and the kit was taken for a changed one at every edit of the map: the
    // engine loaded it again each time, which ended its held notes
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    struct Edit
    {
        const char* name;
        std::function<void (juce::ValueTree& soundSource)> apply;
    };

    const Edit edits[] {
        { "another instrument's pad name", [] (juce::ValueTree& s) { findSoundSource (s.getParent().getParent(), "inst_2").setProperty (KitPadIds::padName, "other", nullptr); } },
        { "this sound's cutoff", [] (juce::ValueTree& s) { s.getChildWithName (SoundIds::KIT).getChild (0).setProperty (SoundIds::filterCutoff, 5000.0, nullptr); } },
    };

    const KitValueCase cases[] {
        { "the kit's voice stealing", SoundIds::voiceStealing, nan },
        { "a sound's value of a newer version", "sweepDepth", nan },
        { "the same value as a number", "sweepDepth", 0.5 },
    };

    for (const auto& c : cases)
    {
        for (const auto& edit : edits)
        {
            SCOPED_TRACE (juce::String (c.name) + ", then an edit of " + edit.name);
            auto processor = std::make_unique<PluginProcessor>();
            processor->prepareToPlay (sampleRate, 512);
            ASSERT_TRUE (addInstruments (*processor, { { "inst_1", gatedKit (dc, { { SoundIds::loopEnabled, true } }) },
                                                       { "inst_2", gatedKit (dc) } }));

            auto soundSource = findSoundSource (processor->getMap(), "inst_1");
            auto kit = soundSource.getChildWithName (SoundIds::KIT);
            (c.property == SoundIds::voiceStealing ? kit : kit.getChild (0)).setProperty (c.property, c.value, nullptr);
            tavo_test::runMessageLoopFor (100);
            ASSERT_TRUE (processor->waitForPendingLoads (engineWaitMs));

            const auto held = playHostBlocks (*processor, { 512 }, 4096, { { 1000, true } });
            ASSERT_GT (held.back(), 0.1f);

            edit.apply (soundSource);
            tavo_test::runMessageLoopFor (100);
            ASSERT_TRUE (processor->waitForPendingLoads (engineWaitMs));

            const auto after = playHostBlocks (*processor, { 512 }, 4096, {});
            EXPECT_GT (*std::min_element (after.begin(), after.end()), 0.1f) << "the held note ended with the edit";
        }
    }
}

TEST_F (ProcessorRoadTest, aSoundWhoseLowestNoteLiesBeyondTheIntRangePlaysNoNote)
{
    // A kit's note range comes from files and other peers' maps as any number: one beyond the int range wrapped
    // around or was undefined, and a sound meant for no note played on the pad's note or on every note up to its
    // highest. It reads as the nearest int, above every note
    const std::vector<std::pair<const char*, juce::var>> lowestNotes {
        { "2^32 + 60 as a 64-bit number", juce::var ((juce::int64) 0x100000000LL + playedNote) },
        { "4294967356 as text", juce::var ("4294967356") },
        { "1e10", juce::var (1.0e10) },
    };

    for (const auto& [name, lowest] : lowestNotes)
    {
        SCOPED_TRACE (name);
        auto processor = std::make_unique<PluginProcessor>();
        processor->prepareToPlay (sampleRate, 512);
        EXPECT_TRUE (addInstruments (*processor, { { "inst_1", gatedKit (dc, { { SoundIds::minNote, lowest } }) } }));

        const auto output = playHostBlocks (*processor, { 512 }, 4096, { { 100, true }, { 3000, false } });
        const auto loudest = std::accumulate (output.begin(), output.end(), 0.0f,
                                              [] (float m, float x) { return std::max (m, std::abs (x)); });
        EXPECT_EQ (loudest, 0.0f);
    }
}

TEST_F (ProcessorRoadTest, aSustainLevelOutsideZeroToOnePlaysAsTheNearestLevelInside)
{
    // Sustain levels come from files and other peers' maps as any number: one below 0 made a gated note play its
    // sample upside down and as many times louder, and bent the pitch and the cutoff the other way from their
    // envelopes' amounts. Each plays as its nearest level inside 0 to 1 does
    const auto sine = sampler_test::makeSample (world.file ("sine.wav"), "-r 48000 -c 1 -b 16", "synth 2 sine 440 vol 0.5");

    struct SustainCase
    {
        const char* name;
        juce::Identifier sustain;
        double outside, inside;
        std::map<juce::Identifier, juce::var> more;
        juce::File sample;
    };

    const SustainCase cases[] {
        { "a gain sustain of -5", SoundIds::gainSustain, -5.0, 0.0, { { SoundIds::gainAttack, 5.0 } }, dc },
        { "a gain sustain of -0.5 after a decay", SoundIds::gainSustain, -0.5, 0.0, { { SoundIds::gainDecay, 20.0 } }, dc },
        { "a gain sustain of 7", SoundIds::gainSustain, 7.0, 1.0, { { SoundIds::gainDecay, 20.0 } }, dc },
        { "a pitch sustain of -2", SoundIds::pitchSustain, -2.0, 0.0, { { SoundIds::pitchEnvTrigger, false },
                                                                          { SoundIds::pitchEnvAmount, 12.0 },
                                                                          { SoundIds::pitchDecay, 0.0 } }, sine },
        { "a filter sustain of -3", SoundIds::filterSustain, -3.0, 0.0, { { SoundIds::filterEnabled, true },
                                                                           { SoundIds::filterEnvTrigger, false },
                                                                           { SoundIds::filterCutoff, 2000.0 },
                                                                           { SoundIds::filterEnvAmount, 24.0 },
                                                                           { SoundIds::filterDecay, 0.0 } }, sine },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        const auto play = [&] (double sustain)
        {
            auto processor = std::make_unique<PluginProcessor>();
            processor->prepareToPlay (sampleRate, 512);
            auto sound = c.more;
            sound[SoundIds::loopEnabled] = true;
            sound[c.sustain] = sustain;
            EXPECT_TRUE (addInstruments (*processor, { { "inst_1", gatedKit (c.sample, sound) } }));
            return playHostBlocks (*processor, { 512, 33, 1, 500 }, 12000, { { 1000, true }, { 5000, false } });
        };

        const auto output = play (c.outside);
        const auto expected = play (c.inside);
        ASSERT_EQ (output.size(), expected.size());

        const auto differs = std::mismatch (output.begin(), output.end(), expected.begin(),
                                            [] (float a, float b) { return std::abs (a - b) <= 1.0e-6f; });
        EXPECT_EQ (differs.first, output.end()) << "differs from sample " << differs.first - output.begin();
    }
}

TEST_F (ProcessorRoadTest, aMacroMappingWhoseAmountIsNoNumberMovesNothing)
{
    // A mapping's amount comes from files and other peers' maps; one that is no number made every value it
    // mapped no number, whatever the macro's value, and the sound fell silent. It moves nothing, as no amount
    // does
    const auto unmapped = playLoopedNoteWithMacro ({}, {}, 0.5);
    ASSERT_GT (unmapped[3000], 0.1f);

    for (const auto* parameter : { "gainDb", "sampleGainDb", "gainSustain", "sampleLengthRatio" })
    {
        // The framework's text of a double that is no number is undefined: each amount names itself
        for (const auto& [amount, name] : { std::pair { juce::var (std::numeric_limits<double>::quiet_NaN()), "a NaN" },
                                            std::pair { juce::var ("nan"), "the text \"nan\"" } })
        {
            SCOPED_TRACE (juce::String (parameter) + " by " + name);
            const auto output = playLoopedNoteWithMacro ({}, { { parameter, amount } }, 0.5);
            EXPECT_TRUE (std::all_of (output.begin(), output.end(), [] (float s) { return std::isfinite (s); }));
            const auto differs = std::mismatch (output.begin(), output.end(), unmapped.begin(), unmapped.end());
            EXPECT_EQ (differs.first, output.end()) << "differs from sample " << differs.first - output.begin();
        }
    }
}

TEST_F (ProcessorRoadTest, aMacroMovesAStoredValueThatIsNoNumberToAValueInsideItsRange)
{
    // Any offset but 0 gives a value inside the parameter's range; a stored value that is no number (a file's
    // "nan") stayed no number whatever the macro did, and its sound silent. It moves from the bottom of the range
    struct OffsetCase
    {
        const char* name;
        juce::Identifier property;
        double bottom;
        std::map<juce::Identifier, juce::var> more;
    };

    const OffsetCase cases[] {
        { "a level", SoundIds::gainDb, -60.0, {} },
        { "a release time", SoundIds::gainRelease, 0.0, {} },
        { "a cutoff", SoundIds::filterCutoff, 20.0, { { SoundIds::filterEnabled, true } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto play = [&] (const juce::var& stored)
        {
            auto sound = c.more;
            sound[c.property] = stored;
            return playLoopedNoteWithMacro (sound, { { c.property.toString(), 0.6 } }, 1.0);
        };

        const auto expected = play (c.bottom);
        ASSERT_GT (*std::max_element (expected.begin(), expected.end()), 0.01f);

        const auto output = play ("nan");
        const auto differs = std::mismatch (output.begin(), output.end(), expected.begin(), expected.end());
        EXPECT_EQ (differs.first, output.end()) << "differs from sample " << differs.first - output.begin();
    }
}

TEST_F (ProcessorRoadTest, aMacroMovedByTheRoomKeepsItsValueThroughEditsOfTheMapWhenItsStoredValueIsNoNumber)
{
    // A pad's gesture moves a macro by messages, not by the map. A stored value that is no number, from another
    // peer's map, was unequal to itself as the framework compares: every edit of the map took it for a new one
    // and set the macro to it, which put the macro back at the bottom, and the sound it maps with it
    struct Edit
    {
        const char* name;
        std::function<void (juce::ValueTree& soundSource)> apply;
    };

    const Edit edits[] {
        { "another instrument's pad name", [] (juce::ValueTree& s) { findSoundSource (s.getParent().getParent(), "inst_2").setProperty (KitPadIds::padName, "other", nullptr); } },
        { "another macro's value", [] (juce::ValueTree& s) { s.getChildWithName (MacroIds::MACROS).getChild (1).setProperty (MacroIds::value, 0.5, nullptr); } },
    };

    for (const auto& stored : { juce::var (std::numeric_limits<double>::quiet_NaN()), juce::var (0.0) })
    {
        for (const auto& edit : edits)
        {
            SCOPED_TRACE (juce::String (std::isnan ((double) stored) ? "no number" : "0") + " stored, then an edit of " + edit.name);
            auto processor = std::make_unique<PluginProcessor>();
            processor->prepareToPlay (sampleRate, 512);
            ASSERT_TRUE (addInstruments (*processor, { { "inst_1", gatedKit (dc, { { SoundIds::loopEnabled, true }, { SoundIds::soundId, 1 } }) },
                                                       { "inst_2", gatedKit (dc) } }));

            auto soundSource = findSoundSource (processor->getMap(), "inst_1");
            auto macros = node (MacroIds::MACROS);
            auto macro = node (MacroIds::MACRO, { { MacroIds::id, 1 }, { MacroIds::value, stored } });
            macro.appendChild (node (MacroIds::MAPPING, { { MacroIds::parameter, "1/gainDb" }, { MacroIds::amount, -1.0 } }), nullptr);
            macros.appendChild (macro, nullptr);
            macros.appendChild (node (MacroIds::MACRO, { { MacroIds::id, 2 }, { MacroIds::value, 0.0 } }), nullptr);
            soundSource.appendChild (macros, nullptr);
            tavo_test::runMessageLoopFor (100);
            ASSERT_TRUE (processor->waitForPendingLoads (engineWaitMs));

            const auto atTheBottom = playHostBlocks (*processor, { 512 }, 4096, { { 0, true } });
            ASSERT_GT (atTheBottom.back(), 0.1f);

            processor->deliverToSoundSource ("inst_1", SetSamplerMacroMessage (1, 0.5f));
            const auto moved = playHostBlocks (*processor, { 512 }, 4096, {});
            ASSERT_LT (moved.back(), 0.5f * atTheBottom.back()) << "the macro moves the level";

            edit.apply (soundSource);
            tavo_test::runMessageLoopFor (100);
            ASSERT_TRUE (processor->waitForPendingLoads (engineWaitMs));

            const auto after = playHostBlocks (*processor, { 512 }, 4096, {});
            EXPECT_NEAR (after.back(), moved.back(), 1.0e-4f) << "the macro went back with the edit";
        }
    }
}

TEST_F (ProcessorRoadTest, anEnvelopeCurveOrTiltThatIsNoNumberIsStraight)
{
    // Curves and tilts come from files and other peers' maps as any number; one that is no number made its
    // segment's levels no number, which played as full level: a release held the note at full level and then
    // cut it off, a decay or a hold kept it at full level and then dropped it. Each plays as a straight one
    const auto sine = sampler_test::makeSample (world.file ("sine.wav"), "-r 48000 -c 1 -b 16", "synth 2 sine 440 vol 0.5");

    struct CurveCase
    {
        const char* name;
        juce::Identifier curve;
        std::map<juce::Identifier, juce::var> more;
        juce::File sample;
    };

    const CurveCase cases[] {
        { "a gain attack curve", SoundIds::gainAttackCurve, { { SoundIds::gainAttack, 20.0 } }, dc },
        { "a gain decay curve", SoundIds::gainDecayCurve, { { SoundIds::gainDecay, 20.0 }, { SoundIds::gainSustain, 0.5 } }, dc },
        { "a gain release curve", SoundIds::gainReleaseCurve, { { SoundIds::gainRelease, 20.0 } }, dc },
        { "a release curve after a decay cut short", SoundIds::gainDecayCurve, { { SoundIds::gainDecay, 200.0 },
                                                                                 { SoundIds::gainSustain, 0.2 },
                                                                                 { SoundIds::gainRelease, 20.0 } }, dc },
        { "a one-shot's hold tilt", SoundIds::gainHoldTilt, { { SoundIds::gainEnvTrigger, true },
                                                              { SoundIds::gainSustain, 0.5 },
                                                              { SoundIds::gainHold, 50.0 },
                                                              { SoundIds::gainRelease, 20.0 } }, dc },
        { "a pitch decay curve", SoundIds::pitchDecayCurve, { { SoundIds::pitchEnvTrigger, false },
                                                              { SoundIds::pitchEnvAmount, 12.0 },
                                                              { SoundIds::pitchDecay, 40.0 } }, sine },
        { "a filter attack curve", SoundIds::filterAttackCurve, { { SoundIds::filterEnabled, true },
                                                                  { SoundIds::filterEnvTrigger, false },
                                                                  { SoundIds::filterCutoff, 200.0 },
                                                                  { SoundIds::filterEnvAmount, 36.0 },
                                                                  { SoundIds::filterSustain, 1.0 },
                                                                  { SoundIds::filterAttack, 40.0 } }, sine },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        const auto play = [&] (const juce::var& curve)
        {
            auto processor = std::make_unique<PluginProcessor>();
            processor->prepareToPlay (sampleRate, 512);
            auto sound = c.more;
            sound[SoundIds::loopEnabled] = true;
            sound[c.curve] = curve;
            EXPECT_TRUE (addInstruments (*processor, { { "inst_1", gatedKit (c.sample, sound) } }));
            return playHostBlocks (*processor, { 512, 33, 1, 500 }, 12000, { { 1000, true }, { 5000, false } });
        };

        const auto straight = play (0.0);

        for (const auto& curve : { juce::var ("nan"), juce::var (std::numeric_limits<double>::quiet_NaN()) })
        {
            const auto output = play (curve);
            const auto differs = std::mismatch (output.begin(), output.end(), straight.begin(), straight.end());
            EXPECT_EQ (differs.first, output.end()) << "differs from sample " << differs.first - output.begin();
        }
    }
}

TEST_F (ProcessorRoadTest, aBypassedInstrumentIsSilentAndANoteEndedMeanwhileStaysEndedWhenItComesBack)
{
    // The host bypasses the instrument between a note's note-on and its note-off, or for the whole of a note
    struct Block
    {
        bool bypassed;
        std::vector<HostEvent> events;      // sample: the position in the block
    };

    struct Case
    {
        const char* name;
        std::vector<Block> blocks;
    };

    const Case cases[] {
        { "the note-off while bypassed", { { false, { { 100, true } } }, { true, { { 50, false } } } } },
        { "the note-off in the last sample of a bypassed block", { { false, { { 100, true } } }, { true, { { 511, false } } } } },
        { "the whole note while bypassed", { { true, { { 100, true } } }, { true, { { 400, false } } } } },
        { "the note-on while bypassed, the note-off after", { { true, { { 100, true } } }, { false, { { 400, false } } } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto processor = makeInstrument (512);
        auto blocks = c.blocks;
        blocks.insert (blocks.begin(), { false, {} });
        blocks.resize (blocks.size() + 8, { false, {} });

        std::vector<float> afterwards;
        juce::MidiBuffer midi;
        size_t index = 0;

        for (const auto& block : blocks)
        {
            juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), 512);
            buffer.clear();
            midi.clear();

            for (const auto& event : block.events)
                midi.addEvent (event.on ? juce::MidiMessage::noteOn (1, gestureNote, 1.0f)
                                        : juce::MidiMessage::noteOff (1, gestureNote), (int) event.sample);

            if (block.bypassed)
                processor->processBlockBypassed (buffer, midi);
            else
                processor->processBlock (buffer, midi);

            if (block.bypassed)
                EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f) << "block " << index << " sounds while bypassed";

            // From two blocks after the scripted ones, every note has ended
            if (index >= c.blocks.size() + 2)
                for (int i = 0; i < 512; ++i)
                    afterwards.push_back (buffer.getSample (0, i));

            ++index;
        }

        EXPECT_EQ (*std::max_element (afterwards.begin(), afterwards.end()), 0.0f) << "a note sounds on after its note-off";
    }
}

TEST_F (ProcessorRoadTest, aHostsAllNotesOffOrAllSoundOffEndsTheNotesItHoldsOnThatChannel)
{
    // Hosts end their notes with controller 123 or 120 as well: when the transport stops, at a panic, for every
    // channel at once. A note of another channel sounds on.
    using Message = juce::MidiMessage;

    struct Case
    {
        const char* name;
        int noteChannel;
        std::vector<Message> ending;
        bool ends;
    };

    std::vector<Message> everyChannel;

    for (int channel = 1; channel <= 16; ++channel)
        everyChannel.push_back (Message::allNotesOff (channel));

    const Case cases[] {
        { "all notes off of the note's channel", 1, { Message::allNotesOff (1) }, true },
        { "all sound off of the note's channel", 1, { Message::allSoundOff (1) }, true },
        { "all notes off of channel 7, the note's", 7, { Message::allNotesOff (7) }, true },
        { "all notes off of every channel", 1, everyChannel, true },
        { "all notes off of another channel", 1, { Message::allNotesOff (2) }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto processor = makeInstrument (512);
        std::vector<float> output;
        juce::MidiBuffer midi;

        for (int block = 0; block < 12; ++block)
        {
            juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), 512);
            buffer.clear();
            midi.clear();

            if (block == 1)
                midi.addEvent (Message::noteOn (c.noteChannel, gestureNote, 1.0f), 100);

            if (block == 3)
                for (const auto& ending : c.ending)
                    midi.addEvent (ending, 200);

            processor->processBlock (buffer, midi);

            for (int i = 0; i < 512; ++i)
                output.push_back (buffer.getSample (0, i));
        }

        const auto endsAt = 3 * 512 + 200 + latency;

        for (auto i = 512 + 100 + latency + 48; i < endsAt; ++i)
            ASSERT_GT (output[(size_t) i], 0.1f) << "silent at " << i;

        const auto after = std::vector<float> (output.begin() + endsAt + 400, output.end());

        if (c.ends)
            EXPECT_EQ (*std::max_element (after.begin(), after.end()), 0.0f) << "the note sounds on";
        else
            EXPECT_GT (*std::min_element (after.begin(), after.end()), 0.1f) << "the note of another channel ended";
    }
}

TEST_F (ProcessorRoadTest, aNotesMeterRisesAndFallsInTheSameTimeAfterTheHostChangesItsSampleRate)
{
    // A project opened at another rate prepares the instance again: the meter of a note then counts its
    // attack and fall in seconds at the new rate, as in an instance that only ever knew that rate
    constexpr double newRate = 192000.0;

    const auto noteLevels = [&] (bool playedAtTheOldRateFirst)
    {
        auto processor = makeInstrument (512);

        if (playedAtTheOldRateFirst)
            playHostBlocks (*processor, { 512 }, 48000, { { 1000, true }, { 5000, false } });

        processor->prepareToPlay (newRate, 512);
        const auto* engine = processor->findInstrumentEngine ("inst_1");
        std::vector<float> levels;

        if (engine == nullptr)
            return levels;

        juce::MidiBuffer midi;

        for (int block = 0; block < 120; ++block)
        {
            juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), 512);
            buffer.clear();
            midi.clear();

            if (block == 2)
                midi.addEvent (juce::MidiMessage::noteOn (1, gestureNote, 1.0f), 0);

            if (block == 40)
                midi.addEvent (juce::MidiMessage::noteOff (1, gestureNote), 0);

            processor->processBlock (buffer, midi);
            levels.push_back (engine->noteLevelPublished[(size_t) playedNote].load());
        }

        return levels;
    };

    const auto fresh = noteLevels (false);
    const auto prepared = noteLevels (true);

    ASSERT_EQ (fresh.size(), 120u);
    ASSERT_EQ (prepared.size(), 120u);
    EXPECT_GT (fresh[30], 0.1f) << "the note is on the meter";

    for (size_t i = 0; i < fresh.size(); ++i)
        ASSERT_NEAR (prepared[i], fresh[i], 1.0e-4f) << "after block " << i;
}

TEST_F (ProcessorRoadTest, aHostThatPreparesAgainMidPlayHearsEverySampleOfTheNotesAlreadyStarted)
{
    // Blocks of 500 samples end inside a fixed block: what that fixed block rendered past the host block opens
    // the next one. A host that prepares again there, for other blocks and without releasing, hears it still
    const auto sine = sampler_test::makeSample (world.file ("sine440.wav"), "-r 48000 -c 1 -b 16", "synth 1 sine 440 gain -3");
    const std::vector<HostEvent> events { { 470, true } };

    const auto play = [&] (std::optional<int> preparedAgain)
    {
        auto processor = std::make_unique<PluginProcessor>();
        processor->prepareToPlay (sampleRate, 4096);
        EXPECT_TRUE (addInstruments (*processor, { { "inst_1", gatedKit (sine, { { SoundIds::playbackRootNote, 48 } }) } }));

        auto output = playHostBlocks (*processor, { 500 }, 500, events);

        if (preparedAgain.has_value())
            processor->prepareToPlay (sampleRate, *preparedAgain);

        const auto rest = playHostBlocks (*processor, { 500 }, 24000, {});
        output.insert (output.end(), rest.begin(), rest.end());
        return output;
    };

    const auto unprepared = play (std::nullopt);
    ASSERT_TRUE (std::any_of (unprepared.begin() + 500, unprepared.begin() + 512, [] (float s) { return s != 0.0f; }))
        << "the note should start in the fixed block that the host block ends in";

    for (const auto blockSize : { 500, 256, 4096 })
    {
        SCOPED_TRACE ("prepared again for blocks of " + std::to_string (blockSize));
        const auto output = play (blockSize);
        ASSERT_EQ (output.size(), unprepared.size());
        const auto differs = std::mismatch (output.begin(), output.end(), unprepared.begin()).first - output.begin();
        EXPECT_EQ (differs, (long) output.size()) << "from sample " << differs << " on, " << output[(size_t) differs]
                                                  << " where " << unprepared[(size_t) differs] << " was heard";
    }
}
