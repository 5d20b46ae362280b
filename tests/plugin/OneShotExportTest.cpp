// The one-shot export, as the editor's drag-out exporter asks for it while a host keeps calling processBlock on its
// audio thread: the WAV file's format and length, the sibling name of a second export, another host's export at
// the same time, the live road held apart from the file both ways, and a host that stops calling.

#include "ProcessorTestSupport.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace processor_test;

namespace
{
    constexpr int hostBlock = 480;
    constexpr int releaseBlock = PluginProcessor::exportReleaseBlockSize;

    /** The host's audio thread: blocks at about a sound card's pace, optionally a pad hit in every block;
        keeps the loudest output sample since the last reset. */
    class HostAudioThread
    {
    public:
        HostAudioThread (PluginProcessor& p, bool hitPads, int blockSize = hostBlock)
            : processor (p), hitting (hitPads), block (blockSize)
        {
            thread = std::thread ([this] { run(); });
        }

        ~HostAudioThread()
        {
            stopping = true;
            thread.join();
        }

        void resetPeak()                  { peak = 0.0f; }
        float getPeak() const             { return peak.load(); }
        int getBlocks() const             { return blocks.load(); }

    private:
        void run()
        {
            juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), block);
            juce::MidiBuffer midi;

            for (int b = 0; ! stopping; ++b)
            {
                buffer.clear();
                midi.clear();

                // A hit in every block, each on top of the last: a voice always sounds
                if (hitting)
                    midi.addEvent (juce::MidiMessage::noteOn (1, gestureNote, 1.0f), 7);

                processor.processBlock (buffer, midi);
                peak = juce::jmax (peak.load(), buffer.getMagnitude (0, block));
                ++blocks;
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        }

        PluginProcessor& processor;
        const bool hitting;
        const int block;
        std::atomic<bool> stopping { false };
        std::atomic<float> peak { 0.0f };
        std::atomic<int> blocks { 0 };
        std::thread thread;
    };

    juce::String soxi (const juce::String& option, const juce::String& path)
    {
        juce::ChildProcess process;

        if (! process.start (juce::StringArray { "soxi", option, path }))
            return {};

        return process.readAllProcessOutput().trim();
    }

    struct ExportedFile
    {
        int channels = 0, bits = 0;
        double rate = 0.0;
        juce::int64 samples = 0;
        float peak = 0.0f;
    };

    juce::AudioBuffer<float> readExportedAudio (const juce::File& file)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
        juce::AudioBuffer<float> audio;

        if (reader != nullptr)
        {
            audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
            reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true);
        }

        return audio;
    }

    ExportedFile readExport (const juce::File& file)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
        ExportedFile read;

        if (reader == nullptr)
            return read;

        read.channels = (int) reader->numChannels;
        read.bits = (int) reader->bitsPerSample;
        read.rate = reader->sampleRate;
        read.samples = reader->lengthInSamples;

        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true);
        read.peak = audio.getMagnitude (0, audio.getNumSamples());
        return read;
    }

    struct OneShotExportTest : public ::testing::Test
    {
        void SetUp() override
        {
            TAVO_REQUIRE_PRIVATE_NETWORK();
            exports = world.file ("tmp");
            ASSERT_TRUE (exports.createDirectory());
            savedTemp = std::getenv ("TMPDIR") != nullptr ? std::getenv ("TMPDIR") : "";
            setenv ("TMPDIR", exports.getFullPathName().toRawUTF8(), 1);

            dc = sampler_test::makeSample (world.file ("dc.wav"), "-r 48000 -c 1 -b 16", "synth 2 sine 0 dcshift 0.5");
            longDc = sampler_test::makeSample (world.file ("long.wav"), "-r 48000 -c 1 -b 16", "synth 10 sine 0 dcshift 0.5");
        }

        void TearDown() override
        {
            if (savedTemp.isEmpty())
                unsetenv ("TMPDIR");
            else
                setenv ("TMPDIR", savedTemp.toRawUTF8(), 1);
        }

        std::unique_ptr<PluginProcessor> makeInstrument (const juce::ValueTree& kit, int blockSize = hostBlock)
        {
            auto processor = std::make_unique<PluginProcessor>();
            processor->prepareToPlay (sampleRate, blockSize);
            EXPECT_TRUE (addInstruments (*processor, { { "inst_1", kit } }));
            return processor;
        }

        ProcessorWorld world;
        juce::File exports, dc, longDc;
        juce::String savedTemp;
    };
}

TEST_F (OneShotExportTest, writesTwentyFourBitStereoAtTheHostRateAndASecondExportBesideTheFirst)
{
    auto processor = makeInstrument (gatedKit (dc));
    HostAudioThread host (*processor, false);

    const auto first = processor->exportOneShot ({ playedNote, 127, 1000 });
    ASSERT_TRUE (first.isNotEmpty());
    EXPECT_EQ (juce::File (first), exports.getChildFile ("tavo-one-shot-export.wav"));

    // As another program sees the file
    if (soxi ("-c", first).isNotEmpty())
    {
        EXPECT_EQ (soxi ("-c", first), "2");
        EXPECT_EQ (soxi ("-b", first), "24");
        EXPECT_EQ (soxi ("-r", first), "48000");
    }

    // The hold: whole hold blocks of max (host block, 256) until the note's length is reached; then 256-sample
    // release blocks up to the first silent one
    const auto read = readExport (juce::File (first));
    const juce::int64 hold = 3 * hostBlock;
    EXPECT_EQ (read.channels, 2);
    EXPECT_EQ (read.bits, 24);
    EXPECT_EQ (read.rate, sampleRate);
    EXPECT_EQ ((read.samples - hold) % releaseBlock, 0) << read.samples;
    EXPECT_GE (read.samples - hold, releaseBlock);
    EXPECT_LE (read.samples - hold, 3 * releaseBlock);
    EXPECT_NEAR (read.peak, 0.5f, 0.05f);

    if (soxi ("-s", first).isNotEmpty())
        EXPECT_EQ (soxi ("-s", first).getLargeIntValue(), read.samples);

    const auto second = processor->exportOneShot ({ playedNote, 127, 1000 });
    ASSERT_TRUE (second.isNotEmpty());
    EXPECT_NE (second, first);
    EXPECT_EQ (juce::File (second).getParentDirectory(), exports);
    EXPECT_TRUE (juce::File (first).existsAsFile());
    EXPECT_EQ (readExport (juce::File (second)).samples, read.samples);
}

TEST_F (OneShotExportTest, anotherHostsExportAtTheSameTimeGetsAFileOfItsOwn)
{
    auto processor = makeInstrument (gatedKit (dc));
    HostAudioThread host (*processor, false);

    // Another host's instance exports a minute-long note, and is held still in the middle of writing it
    constexpr int otherLength = 60 * 48000;
    const auto pidFile = world.file ("probe.pid");
    juce::ChildProcess other;
    ASSERT_TRUE (other.start (juce::StringArray { tavo_test::toolPath ("one_shot_export_probe").getFullPathName(),
                                                  pidFile.getFullPathName(), juce::String (otherLength) }));

    // Held still or not, the other program does not outlive the test
    struct EndsWithTheTest
    {
        juce::ChildProcess& process;
        ~EndsWithTheTest() { if (process.isRunning()) process.kill(); }
    } endsWithTheTest { other };

    const auto otherIsWriting = [&]
    {
        for (const auto& file : exports.findChildFiles (juce::File::findFiles, false, "tavo-one-shot-export*"))
            if (file.getSize() > 0)
                return true;

        return false;
    };

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) engineWaitMs;

    while (! (pidFile.existsAsFile() && otherIsWriting()) && juce::Time::getMillisecondCounter() < deadline
           && other.isRunning())
        std::this_thread::sleep_for (std::chrono::microseconds (200));

    const auto pid = (pid_t) pidFile.loadFileAsString().getIntValue();
    ASSERT_TRUE (pid > 0 && otherIsWriting() && ::kill (pid, SIGSTOP) == 0) << "the other export never started";

    // This instance's export runs to its end while the other one is still under way
    const auto mine = processor->exportOneShot ({ playedNote, 127, 1000 });
    ::kill (pid, SIGCONT);

    ASSERT_TRUE (other.waitForProcessToFinish (engineWaitMs));
    const auto theirs = other.readAllProcessOutput().trim();
    ASSERT_TRUE (mine.isNotEmpty());
    ASSERT_TRUE (theirs.isNotEmpty());

    EXPECT_NE (mine, theirs);
    EXPECT_EQ (juce::File (mine).getParentDirectory(), exports);

    // Each file holds its own export, whole
    const auto myRead = readExport (juce::File (mine));
    EXPECT_GT (myRead.samples, 3 * hostBlock);
    EXPECT_LE (myRead.samples, 3 * hostBlock + 3 * releaseBlock);
    EXPECT_NEAR (myRead.peak, 0.5f, 0.05f);
    EXPECT_GE (readExport (juce::File (theirs)).samples, otherLength);
}

TEST_F (OneShotExportTest, anExportThatAFullDiskCutsShortIsNoExport)
{
    auto processor = makeInstrument (gatedKit (dc));
    HostAudioThread host (*processor, false);

    const auto first = processor->exportOneShot ({ playedNote, 127, 1000 });
    ASSERT_TRUE (first.isNotEmpty());
    const auto fullSize = juce::File (first).getSize();

    // The disk fills within the file's last few bytes
    const auto second = tavo_test::whenTheDiskFillsAt (fullSize - 10, [&] { return processor->exportOneShot ({ playedNote, 127, 1000 }); });

    EXPECT_TRUE (second.isEmpty()) << second << " holds " << juce::File (second).getSize() << " of " << fullSize << " bytes";
    EXPECT_EQ (exports.findChildFiles (juce::File::findFiles, false, "*.wav"), juce::Array<juce::File> { juce::File (first) });
}

TEST_F (OneShotExportTest, aNoteOfNoLengthWritesOnlyTheFirstSilentReleaseBlock)
{
    auto processor = makeInstrument (gatedKit (dc));
    HostAudioThread host (*processor, false);

    const auto path = processor->exportOneShot ({ playedNote, 127, 0 });
    ASSERT_TRUE (path.isNotEmpty());
    const auto read = readExport (juce::File (path));
    EXPECT_EQ (read.samples, releaseBlock);
    EXPECT_EQ (read.peak, 0.0f);
}

TEST_F (OneShotExportTest, liveHitsBeforeAndDuringTheExportStayOutOfTheFileAndPlayLiveAfterIt)
{
    auto processor = makeInstrument (gatedKit (dc));
    HostAudioThread host (*processor, true);

    // The pads sound live before the export starts, so a voice of theirs may still sound when it does
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return host.getPeak() > 0.3f; }, engineWaitMs));

    // A note that no sound of the kit plays: whatever reaches the file comes from the live hits
    const auto path = processor->exportOneShot ({ playedNote + 1, 127, 20 * hostBlock });
    ASSERT_TRUE (path.isNotEmpty());
    const auto read = readExport (juce::File (path));
    EXPECT_EQ (read.samples, 20 * hostBlock + releaseBlock);
    EXPECT_EQ (read.peak, 0.0f);

    // The live road plays again
    host.resetPeak();
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return host.getPeak() > 0.3f; }, engineWaitMs));
}

TEST_F (OneShotExportTest, aSoundThatNeverDiesAwayEndsAfterFiveSecondsOfReleaseAndNothingOfItLeaksIntoTheLiveOutput)
{
    // A release far beyond five seconds
    auto kit = gatedKit (longDc);
    kit.getChild (0).setProperty (SoundIds::gainRelease, 20000.0, nullptr);
    auto processor = makeInstrument (kit);
    HostAudioThread host (*processor, false);

    const auto path = processor->exportOneShot ({ playedNote, 127, hostBlock });
    ASSERT_TRUE (path.isNotEmpty());
    const auto read = readExport (juce::File (path));
    EXPECT_EQ (read.samples, hostBlock + 938 * releaseBlock);
    EXPECT_NEAR (read.peak, 0.5f, 0.05f);

    // The export's voice still sounded when it ended: the live output that fades back in must not carry it
    const auto blocksAtEnd = host.getBlocks();
    host.resetPeak();
    tavo_test::runMessageLoopUntil ([&] { return host.getBlocks() > blocksAtEnd + 50; }, engineWaitMs);
    EXPECT_EQ (host.getPeak(), 0.0f);
}

TEST_F (OneShotExportTest, aSoundThatNeverDiesAwayEndsAfterFiveSecondsOfReleaseAtEveryHostRate)
{
    auto kit = gatedKit (longDc);
    kit.getChild (0).setProperty (SoundIds::gainRelease, 20000.0, nullptr);

    for (const auto rate : { 8000.0, 44100.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        PluginProcessor processor;
        processor.prepareToPlay (rate, hostBlock);
        ASSERT_TRUE (addInstruments (processor, { { "inst_1", kit } }));
        HostAudioThread host (processor, false);

        const auto path = processor.exportOneShot ({ playedNote, 127, hostBlock });
        ASSERT_TRUE (path.isNotEmpty());
        const auto read = readExport (juce::File (path));
        const auto releaseBlocks = (juce::int64) std::ceil (5.0 * rate / releaseBlock);
        EXPECT_EQ (read.rate, rate);
        EXPECT_EQ (read.samples, hostBlock + releaseBlocks * releaseBlock) << (double) (read.samples - hostBlock) / rate << " s of release";
        EXPECT_NEAR (read.peak, 0.5f, 0.05f);
        juce::File (path).deleteFile();
    }
}

TEST_F (OneShotExportTest, givesUpWhenTheHostCallsNoBlocksAndLeavesTheLiveRoadPlaying)
{
    auto processor = makeInstrument (gatedKit (dc));

    const auto started = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (processor->exportOneShot ({ playedNote, 127, 1000 }).isEmpty());
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 2000u);
    EXPECT_FALSE (exports.getChildFile ("tavo-one-shot-export.wav").exists());

    // The host comes back: its pad hit plays at once, with no fade-in to wait for
    const auto output = playHostBlocks (*processor, { hostBlock }, 4 * hostBlock, { { 0, true } });
    EXPECT_GT (*std::max_element (output.begin(), output.end()), 0.3f);
}

TEST_F (OneShotExportTest, writesNothingBeforeTheHostHasPreparedTheInstance)
{
    PluginProcessor processor;
    EXPECT_TRUE (processor.exportOneShot ({ playedNote, 127, 1000 }).isEmpty());
    EXPECT_EQ (exports.findChildFiles (juce::File::findFiles, false, "tavo-one-shot-export*").size(), 0);
}

TEST_F (OneShotExportTest, theReleaseEndsAtTheFirstBlockQuieterThanMinusNinetyDecibels)
{
    // A steady level just under and just over 10^-4.5 as the note is released over 20 s
    struct Case
    {
        const char* level;
        bool onlyOneReleaseBlock;
    };

    for (const auto& c : { Case { "0.000025", true }, Case { "0.00004", false } })
    {
        SCOPED_TRACE (c.level);
        const auto quiet = sampler_test::makeSample (world.file (juce::String ("quiet ") + c.level + ".wav"), "-r 48000 -c 1 -b 24",
                                                     juce::String ("synth 10 sine 0 dcshift ") + c.level);
        auto kit = gatedKit (quiet);
        kit.getChild (0).setProperty (SoundIds::gainRelease, 20000.0, nullptr);
        auto processor = makeInstrument (kit);
        HostAudioThread host (*processor, false);

        const auto path = processor->exportOneShot ({ playedNote, 127, hostBlock });
        ASSERT_TRUE (path.isNotEmpty());
        const auto released = readExport (juce::File (path)).samples - hostBlock;

        if (c.onlyOneReleaseBlock)
            EXPECT_EQ (released, releaseBlock);
        else
            EXPECT_GT (released, releaseBlock);
    }
}

TEST_F (OneShotExportTest, theNoteIsReleasedOnTheFirstSampleAfterItsHoldWhateverTheHostsBlockSize)
{
    // A sound without release stops on the note-off's own sample. The hold is made of whole blocks of
    // max (host block, 256) samples, which need not be whole fixed blocks of the engines
    struct Case
    {
        int hostBlockSize;
        int lengthSamples;
    };

    for (const auto& c : { Case { 480, 1000 }, Case { 100, 300 }, Case { 300, 1000 }, Case { 1000, 1000 }, Case { 441, 500 } })
    {
        SCOPED_TRACE (juce::String ("host block ") + juce::String (c.hostBlockSize) + ", length " + juce::String (c.lengthSamples));
        auto processor = makeInstrument (gatedKit (dc), c.hostBlockSize);
        HostAudioThread host (*processor, false, c.hostBlockSize);

        const auto path = processor->exportOneShot ({ playedNote, 127, c.lengthSamples });
        ASSERT_TRUE (path.isNotEmpty());
        const auto audio = readExportedAudio (juce::File (path));

        const auto holdBlock = juce::jmax (c.hostBlockSize, releaseBlock);
        const auto hold = (c.lengthSamples + holdBlock - 1) / holdBlock * holdBlock;
        ASSERT_GT (audio.getNumSamples(), hold);

        int lastSounding = -1;

        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (std::abs (audio.getSample (0, i)) > 0.01f || std::abs (audio.getSample (1, i)) > 0.01f)
                lastSounding = i;

        EXPECT_NEAR (audio.getSample (0, hold - 1), 0.5f, 0.05f);
        EXPECT_EQ (lastSounding, hold - 1);
    }
}

TEST_F (OneShotExportTest, aHostThatStopsCallingOnceTheFadeOutHasBegunIsHeardAgainAfterTheExportGivesUp)
{
    auto processor = makeInstrument (gatedKit (longDc));
    std::atomic<bool> sounding { false };

    // The host plays the pad, then stops calling right after the block in which the export's fade-out ran
    std::thread host ([&]
    {
        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), hostBlock);
        juce::MidiBuffer midi;

        for (int b = 0; b < 100000; ++b)
        {
            buffer.clear();
            midi.clear();

            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, gestureNote, 1.0f), 0);

            processor->processBlock (buffer, midi);

            if (buffer.getSample (0, hostBlock - 1) > 0.3f)
                sounding = true;
            else if (sounding)
                return;

            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return sounding.load(); }, engineWaitMs));
    EXPECT_TRUE (processor->exportOneShot ({ playedNote, 127, 1000 }).isEmpty());
    host.join();

    // The host comes back: the note still held and a new hit are heard after the fade-in
    const auto output = playHostBlocks (*processor, { hostBlock }, 8 * hostBlock, { { 0, true } });
    EXPECT_GT (*std::max_element (output.begin() + 4 * hostBlock, output.end()), 0.3f);
}

TEST_F (OneShotExportTest, aHostThatPreparesAgainOnItsAudioThreadDuringExportsGetsWholeFilesAtItsRate)
{
    // Some hosts prepare on their audio thread, between blocks, whenever their settings move: here every
    // 20 blocks, with the block size going back and forth, while the message thread exports
    auto processor = makeInstrument (gatedKit (dc));
    std::atomic<bool> stopping { false };
    std::atomic<int> preparations { 0 };

    std::thread host ([&]
    {
        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), 512);
        juce::MidiBuffer midi;

        for (int b = 0; ! stopping; ++b)
        {
            const auto size = (b / 20) % 2 == 0 ? hostBlock : 512;

            if (b % 20 == 0)
            {
                processor->prepareToPlay (sampleRate, size);
                ++preparations;
            }

            buffer.clear();
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), size);
            processor->processBlock (block, midi);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    for (int i = 0; i < 6; ++i)
    {
        const auto path = processor->exportOneShot ({ playedNote, 127, 1000 });
        ASSERT_TRUE (path.isNotEmpty()) << "export " << i;
        const auto read = readExport (juce::File (path));
        EXPECT_EQ (read.rate, sampleRate) << "export " << i;
        EXPECT_NEAR (read.peak, 0.5f, 0.05f) << "export " << i;
    }

    stopping = true;
    host.join();
    EXPECT_GT (preparations.load(), 1);
}
