// The library browser's preview through the real processor: a sample heard on note 0 only, 6 dB down, fading out
// over 15 ms once stopped (levels read by sox), and an instrument file's kit with the grid its preview notes are
// held to.

#include "InstrumentTestSupport.h"

#include <core/Macros.h>

#include <model/InstrumentFileTree.h>
#include <model/InstrumentFiles.h>

using namespace instrument_test;

namespace
{
    constexpr int auditionBlock = 480;

    struct AuditionTest : public ::testing::Test
    {
        void SetUp() override
        {
            TAVO_REQUIRE_PRIVATE_NETWORK();
            processor = std::make_unique<PluginProcessor>();
            processor->prepareToPlay (sampleRate, auditionBlock);
        }

        /** Renders host blocks with no host MIDI and appends the first channel */
        void render (double seconds)
        {
            const auto total = (int) (seconds * sampleRate);
            juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), auditionBlock);
            juce::MidiBuffer midi;

            for (int done = 0; done < total; done += auditionBlock)
            {
                buffer.clear();
                midi.clear();
                processor->processBlock (buffer, midi);
                output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + auditionBlock);
            }
        }

        float peakFrom (size_t start) const
        {
            float peak = 0.0f;

            for (auto i = start; i < output.size(); ++i)
                peak = juce::jmax (peak, std::abs (output[i]));

            return peak;
        }

        /** sox's stats of the rendered output between two times, written as a 32-bit float WAV */
        juce::String soxStats (double from, double length)
        {
            const auto file = world.file ("rendered.wav");
            juce::AudioBuffer<float> audio (1, (int) output.size());
            audio.copyFrom (0, 0, output.data(), (int) output.size());
            sampler_test::writeWav (file, audio, sampleRate);

            const auto result = sampler_test::runSox ({ file.getFullPathName(), "-n", "trim", juce::String (from),
                                                        juce::String (length), "stats" });
            EXPECT_TRUE (result.ok) << result.output;
            return result.output;
        }

        ProcessorWorld world;
        std::unique_ptr<PluginProcessor> processor;
        std::vector<float> output;
    };
}

TEST_F (AuditionTest, aSamplePlaysOnNoteZeroOnlySixDecibelsDownAndFadesOutOverFifteenMilliseconds)
{
    const auto sine = sampler_test::makeSample (world.file ("sine.wav"), "-r 48000 -c 1 -b 24", "synth 2 sine 440 vol 0.5");
    const auto sampleRms = sampler_test::readSoxNumber (
        sampler_test::runSox ({ sine.getFullPathName(), "-n", "trim", "0.3", "0.2", "stats" }).output, "RMS lev dB");

    processor->loadAuditionSample (sine);
    ASSERT_TRUE (processor->waitForPendingLoads (engineWaitMs));

    // Another note finds no sound
    processor->auditionNoteOn (1, 1.0f, -1);
    render (0.1);
    processor->auditionNoteOff (1);
    render (0.1);
    EXPECT_EQ (peakFrom (0), 0.0f);

    processor->auditionNoteOn (0, 1.0f, -1);
    render (1.0);
    const auto stopAt = output.size();
    processor->stopAudition();
    render (0.2);

    // The held part, 6 dB below the file: from 0.5 s into the note, as far into the sample as the file's part above
    const auto heldRms = sampler_test::readSoxNumber (soxStats (0.2 + 0.3, 0.2), "RMS lev dB");
    EXPECT_NEAR (heldRms - sampleRms, -6.0, 0.1);

    // The release starts at the first fixed block after the stop and lasts 15 ms
    constexpr double releaseMs = 15.0;
    constexpr int startSlackSamples = 2 * PluginProcessor::fixedBlockSize;
    size_t lastAudible = stopAt;

    for (auto i = stopAt; i < output.size(); ++i)
        if (std::abs (output[i]) > 1.0e-3f)
            lastAudible = i;

    const auto releaseSamples = (double) (lastAudible - stopAt);
    EXPECT_GT (releaseSamples, (releaseMs - 5.0) * sampleRate / 1000.0);
    EXPECT_LT (releaseSamples, releaseMs * sampleRate / 1000.0 + startSlackSamples);

    const auto afterRelease = (double) stopAt / sampleRate + (releaseMs + 5.0) / 1000.0;
    EXPECT_LT (sampler_test::readSoxNumber (soxStats (afterRelease, 0.1), "Pk lev dB"), -80.0);

    // A second note-on 0 restarts it on its single voice, at the same level
    output.clear();
    processor->auditionNoteOn (0, 1.0f, -1);
    render (0.1);
    processor->auditionNoteOn (0, 1.0f, -1);
    render (0.2);
    EXPECT_LT (peakFrom (0), 0.5f * 0.51f);
}

TEST_F (AuditionTest, anInstrumentPreviewPlaysItsKitAtItsGridAndAFileWithoutAKitClearsIt)
{
    const auto dc = sampler_test::makeSample (world.file ("dc.wav"), "-r 48000 -c 1 -b 16", "synth 2 sine 0 dcshift 0.5");
    addPlugin (*processor, {});

    auto group = makeInstrument ("inst_5", kitOf ({ { 60, dc } }), { { 1, 1, { 60 } } }, { { KitPadIds::quantizeGrid, 16 } });
    const auto file = world.file ("Preview.instrument.xml");
    ASSERT_TRUE (PlaygroundModel::writeInstrumentFile (PlaygroundModel::makeInstrumentFileTree (group), file));

    processor->setQuantizeSpeed (1);
    processor->loadAuditionInstrument (file);
    EXPECT_EQ (processor->getAuditionGrid (60), 32);

    // A note with a grid of its own follows the playground's speed; the host is not playing, so it sounds at once
    processor->auditionNoteOn (60, 1.0f, 16);
    EXPECT_EQ (processor->getAuditionGrid (60), 32);
    ASSERT_TRUE (processor->waitForPendingLoads (engineWaitMs));
    render (0.1);
    EXPECT_GT (peakFrom (0), 0.1f);

    // A sample preview's stop does not end an instrument's note
    processor->stopAudition();
    output.clear();
    render (0.1);
    EXPECT_GT (peakFrom (output.size() / 2), 0.1f);
    processor->auditionNoteOff (60);

    processor->setPlaygroundQuantize (-2);
    processor->loadAuditionInstrument (file);
    EXPECT_EQ (processor->getAuditionGrid (59), 0);
    processor->auditionNoteOn (60, 1.0f, 16);
    EXPECT_EQ (processor->getAuditionGrid (60), 0);

    // An instrument file without a KIT empties the preview
    auto bare = group.createCopy();
    auto bareSource = findSoundSource (bare, "inst_5");
    bareSource.removeChild (bareSource.getChildWithName (SoundIds::KIT), nullptr);
    const auto bareFile = world.file ("Bare.instrument.xml");
    ASSERT_TRUE (PlaygroundModel::writeInstrumentFile (PlaygroundModel::makeInstrumentFileTree (bare), bareFile));
    processor->loadAuditionInstrument (bareFile);
    processor->auditionNoteOn (60, 1.0f, -1);
    output.clear();
    render (0.1);
    EXPECT_EQ (peakFrom (0), 0.0f);
}

TEST_F (AuditionTest, aSampleAuditionedAfterAnInstrumentIsNotMovedByThatInstrumentsMacros)
{
    const auto dc = sampler_test::makeSample (world.file ("dc.wav"), "-r 48000 -c 1 -b 16", "synth 2 sine 0 dcshift 0.5");
    addPlugin (*processor, {});

    // The instrument's first sound is the sample preview's sound id too; its macros, left turned up, move the
    // level and the pitch of that sound
    auto group = makeInstrument ("inst_5", kitOf ({ { 60, dc } }), { { 1, 1, { 60 } } }, {});
    auto soundSource = findSoundSource (group, "inst_5");
    ASSERT_TRUE (setMacroMapping (soundSource, 1, { 1, SoundIds::gainDb.toString() }, -1.0f, nullptr).isValid());
    ASSERT_TRUE (setMacroMapping (soundSource, 2, { 1, SoundIds::samplePitch.toString() }, 1.0f, nullptr).isValid());
    findMacro (soundSource, 1).setProperty (MacroIds::value, 1.0, nullptr);
    findMacro (soundSource, 2).setProperty (MacroIds::value, 1.0, nullptr);
    const auto file = world.file ("Macros.instrument.xml");
    ASSERT_TRUE (PlaygroundModel::writeInstrumentFile (PlaygroundModel::makeInstrumentFileTree (group), file));

    processor->loadAuditionInstrument (file);
    ASSERT_TRUE (processor->waitForPendingLoads (engineWaitMs));
    processor->auditionNoteOn (60, 1.0f, -1);
    render (0.1);
    processor->auditionNoteOff (60);
    EXPECT_LT (peakFrom (0), 0.01f) << "the instrument plays with its macros";

    // The sample is heard as it is, 6 dB down, at its own pitch: a steady level, not a faster read to its end
    processor->loadAuditionSample (dc);
    ASSERT_TRUE (processor->waitForPendingLoads (engineWaitMs));
    processor->auditionNoteOn (0, 1.0f, -1);
    output.clear();
    render (1.5);
    EXPECT_NEAR (output[(size_t) (0.1 * sampleRate)], 0.25f, 0.005f);
    EXPECT_NEAR (output[(size_t) (1.4 * sampleRate)], 0.25f, 0.005f);
}

TEST_F (AuditionTest, thePreviewPlaysAtTheRateOfTheLastPrepareWhetherItCameBeforeTheFirstAuditionOrAfter)
{
    const auto sine = sampler_test::makeSample (world.file ("sine.wav"), "-r 48000 -c 1 -b 24", "synth 4 sine 440 vol 0.5");

    /** Plays note 0 for a second at the rate and counts its rising zero crossings after the first 0.2 s */
    const auto heardFrequency = [&] (double rate)
    {
        processor->auditionNoteOn (0, 1.0f, -1);
        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), auditionBlock);
        juce::MidiBuffer midi;
        std::vector<float> played;

        while (played.size() < (size_t) rate)
        {
            buffer.clear();
            processor->processBlock (buffer, midi);
            played.insert (played.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + auditionBlock);
        }

        processor->auditionNoteOff (0);
        const auto from = (size_t) (0.2 * rate), to = (size_t) rate;
        int rising = 0;

        for (auto i = from + 1; i < to; ++i)
            if (played[i - 1] <= 0.0f && played[i] > 0.0f)
                ++rising;

        return rising / ((double) (to - from) / rate);
    };

    // The host changes the rate before the first audition, then after it
    for (const auto rate : { 2.0 * sampleRate, sampleRate })
    {
        processor->prepareToPlay (rate, auditionBlock);
        processor->loadAuditionSample (sine);
        ASSERT_TRUE (processor->waitForPendingLoads (engineWaitMs));
        EXPECT_NEAR (heardFrequency (rate), 440.0, 3.0) << rate;
    }
}

TEST_F (AuditionTest, aPreviewNoteLetGoAfterManyOthersWhileNoBlockRanEnds)
{
    // While the host runs no blocks (its audio stopped, the track suspended) the user goes on auditioning in the
    // library: when the blocks come again, the held note's note-off behind all those others must still end it
    const auto dc = sampler_test::makeSample (world.file ("dc.wav"), "-r 48000 -c 1 -b 16", "synth 2 sine 0 dcshift 0.5");
    addPlugin (*processor, {});

    auto group = makeInstrument ("inst_5", kitOf ({ { 60, dc } }), { { 1, 1, { 60 } } }, {});
    const auto file = world.file ("Preview.instrument.xml");
    ASSERT_TRUE (PlaygroundModel::writeInstrumentFile (PlaygroundModel::makeInstrumentFileTree (group), file));
    processor->loadAuditionInstrument (file);
    ASSERT_TRUE (processor->waitForPendingLoads (engineWaitMs));

    for (const auto otherNotes : { 0, 10, 200 })
    {
        SCOPED_TRACE (juce::String (otherNotes) + " other notes");
        processor->auditionNoteOn (60, 1.0f, -1);
        output.clear();
        render (0.1);
        ASSERT_GT (peakFrom (0), 0.1f);

        for (int i = 0; i < otherNotes; ++i)
        {
            processor->auditionNoteOn (61, 1.0f, -1);
            processor->auditionNoteOff (61);
        }

        processor->auditionNoteOff (60);
        render (0.5);
        EXPECT_LT (peakFrom (output.size() - (size_t) (0.1 * sampleRate)), 1.0e-3f) << "the note sounds on";
    }
}
