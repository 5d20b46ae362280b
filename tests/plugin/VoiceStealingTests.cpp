/*
 * Plays constant-level samples through an NBSynthesiser with a single voice, so a second note can
 * only start by stealing it, and measures how far the output moves from one sample to the next.
 * Since the samples are flat, a jump must come from the hand-over between notes. StealingRig owns
 * the synthesiser: add the sounds first, then call render, which passes the MIDI on block by block
 * and records the highest number of active voices. largestStep reduces the output to one figure,
 * which the tests hold under largestAllowedStep. Further checks cover the fade's length, the new
 * note's first sample and the final level.
 */
#include "SamplerTestSupport.h"

#include <core/NBSynthesiser.h>

#include <cmath>
#include <ostream>

using namespace sampler_test;

namespace
{
    constexpr float oldLevel = 0.9f;
    constexpr float newLevel = 0.8f;

    // A cut of the old note would step by about 0.9; a 1 ms fade at 44.1 kHz or more moves by 0.02 a sample.
    constexpr float largestAllowedStep = 0.05f;

    /** Two seconds of a constant level: any step in the output comes from the voices, not the sample. */
    juce::File makeConstantSample (const ScratchFolder& scratch, const juce::String& name, float level, double rate)
    {
        // Two seconds outlast the longest render here, 3001 + 1920 samples at 96 kHz against
        // 192000 in the file, so the sample's own end never shows up as a step.
        juce::AudioBuffer<float> audio (1, (int) (2.0 * rate));

        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (0, i, level);

        const auto file = scratch.file (name);
        writeWav (file, audio, rate);
        return file;
    }

    /** A synthesiser as the engine builds and drives it: voices prepared for the rate, stealing on, and
        rendered in blocks of 32 samples with the MIDI events at their own samples.
    */
    struct StealingRig
    {
        StealingRig (int numVoices, double rate)
        {
            for (int i = 0; i < numVoices; ++i)
                synth.addSamplerVoice (new NBSamplerVoice());

            synth.setNoteStealingEnabled (true);
            synth.prepareVoices (rate, renderBlock, &mix);
        }

        void addSound (const juce::File& file, int note, double pan, std::map<juce::Identifier, juce::var> more = {})
        {
            // emplace leaves a key that is already there alone, so values passed in more win over
            // these. A call with note 0, maxNote 127 and playbackRootNote 64 gets the range 0 to
            // 127 with root 64, not a single key.
            more.emplace (SoundIds::minNote, note);
            more.emplace (SoundIds::maxNote, note);
            more.emplace (SoundIds::playbackRootNote, (double) note);
            more.emplace (SoundIds::pan, pan);

            NBSamplerSound::Ptr sound = new NBSamplerSound (makeSoundNode (file.getFullPathName(), flatGated (more)), file);
            // ASSERT_TRUE returns from addSound only: on failure the sound is not added, but the
            // calling test carries on.
            ASSERT_TRUE (sound->hasSample());
            synth.addSound (sound.get());
        }

        juce::AudioBuffer<float> render (int numSamples, const juce::MidiBuffer& midi, int numChannels = 2)
        {
            juce::AudioBuffer<float> out (numChannels, numSamples);
            out.clear();

            for (int start = 0; start < numSamples; start += renderBlock)
            {
                // The whole MIDI buffer goes in with each block, together with the block's start.
                // The last block is cut to what is left: 1973 samples make 61 full blocks and one
                // of 21.
                synth.renderFixedBlock (out, midi, start, juce::jmin (renderBlock, numSamples - start));

                // Counted once a block is done, so a voice that is active only within a block is
                // missed.
                int sounding = 0;

                for (int i = 0; i < synth.getNumVoices(); ++i)
                    sounding += synth.getVoice (i)->isVoiceActive() ? 1 : 0;

                mostVoicesSounding = juce::jmax (mostVoicesSounding, sounding);
            }

            return out;
        }

        // Declared before synth, and so destroyed after it, because the constructor passes its
        // address to prepareVoices.
        InstrumentMixSettings mix;
        NBSynthesiser synth;
        int mostVoicesSounding = 0;
    };

    // Compares each sample from start up to, but not including, end with the one before it; the
    // jmax keeps a start of 0 from reading data[-1]. An empty range gives 0.
    float largestStep (const float* data, int start, int end)
    {
        auto largest = 0.0f;

        for (int i = juce::jmax (start, 1); i < end; ++i)
            largest = juce::jmax (largest, std::abs (data[i] - data[i - 1]));

        return largest;
    }
}

struct StealCase
{
    const char* name;
    double rate;
    // The sample at which the new note arrives: 1013 is 31 * 32 + 21, inside a block, while 1024
    // is 32 * 32, the first sample of one.
    int stealAt;
    bool releasedBefore;
};

// GoogleTest prints a parameter through this operator, so a failure shows the case's name instead
// of raw bytes.
std::ostream& operator<< (std::ostream& out, const StealCase& row)   { return out << row.name; }

class VoiceStealing : public testing::TestWithParam<StealCase> {};

// The old note sounds on the left only, the new one on the right only, so each can be followed on its own.
TEST_P (VoiceStealing, fadesTheStolenNoteOutWithoutAStepWhileTheNewOneStartsOnItsSample)
{
    ScratchFolder scratch;
    const auto& row = GetParam();

    StealingRig rig (1, row.rate);
    // Both times are far longer than the 1.5 ms allowed below, so the test passes only if the
    // steal fades the note at its own speed, not over its release or choke time.
    rig.addSound (makeConstantSample (scratch, "old.wav", oldLevel, row.rate), 60, -1.0,
                  { { SoundIds::gainRelease, 500.0 }, { SoundIds::chokeReleaseTime, 400.0 } });
    rig.addSound (makeConstantSample (scratch, "new.wav", newLevel, row.rate), 62, 1.0);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);

    // Puts the steal 100 samples, about 2 ms, into a 500 ms release: the note is already ending
    // but still near full level, as the 0.85 check needs.
    if (row.releasedBefore)
        midi.addEvent (juce::MidiMessage::noteOff (1, 60), row.stealAt - 100);

    midi.addEvent (juce::MidiMessage::noteOn (1, 62, 1.0f), row.stealAt);

    const auto length = row.stealAt + (int) (0.02 * row.rate);
    const auto output = rig.render (length, midi);
    const auto* oldNote = output.getReadPointer (0);
    const auto* newNote = output.getReadPointer (1);

    // Left and right added together, to check that the falling and the rising fade do not jump in
    // their sum either.
    juce::AudioBuffer<float> both (1, length);
    both.copyFrom (0, 0, output, 0, 0, length);
    both.addFrom (0, 0, output, 1, 0, length);

    EXPECT_GT (oldNote[row.stealAt - 1], 0.85f) << "the old note still sounds loud right before the steal";
    EXPECT_LT (largestStep (oldNote, row.stealAt - 64, length), largestAllowedStep);
    EXPECT_LT (largestStep (newNote, row.stealAt - 64, length), largestAllowedStep);
    EXPECT_LT (largestStep (both.getReadPointer (0), row.stealAt - 64, length), largestAllowedStep);

    // At 48 kHz this lies 72 samples after the steal, and the 0.5 ms check 24 samples after it.
    // Together they bound the fade: still above 0.2 at 24, exactly zero from 72 on.
    const auto gone = row.stealAt + (int) std::ceil (0.0015 * row.rate);
    EXPECT_GT (oldNote[row.stealAt + (int) (0.0005 * row.rate)], 0.2f) << "a fade, not a cut";
    EXPECT_EQ (output.getMagnitude (0, gone, length - gone), 0.0f) << "the old note is gone 1.5 ms after the steal";

    EXPECT_EQ (output.getMagnitude (1, 0, row.stealAt), 0.0f) << "nothing of the new note before its sample";
    // The very first sample has to be above zero already; a fade-in that began with a silent
    // sample would fail here.
    EXPECT_GT (newNote[row.stealAt], 0.0f) << "the new note starts on its own sample";
    EXPECT_NEAR (newNote[length - 1], newLevel, 1e-3f);

    EXPECT_EQ (rig.synth.getNumVoices(), 1);
    // The fading rest of the old note must not show up as a second active voice.
    EXPECT_EQ (rig.mostVoicesSounding, 1);
    EXPECT_EQ (rig.synth.getVoice (0)->getCurrentlyPlayingNote(), 62);
}

INSTANTIATE_TEST_SUITE_P (Steals, VoiceStealing, testing::Values (
    StealCase { "heldInsideABlock", 48000.0, 1013, false },
    StealCase { "heldOnABlockStart", 48000.0, 1024, false },
    StealCase { "heldAt44k1", 44100.0, 2007, false },
    StealCase { "heldAt96k", 96000.0, 3001, false },
    StealCase { "releasedWithALongTail", 48000.0, 1013, true }));

TEST (VoiceStealing, aBurstOfStealsNeverStepsNorLeavesTailsBehind)
{
    ScratchFolder scratch;
    const auto file = makeConstantSample (scratch, "level.wav", oldLevel, renderRate);

    StealingRig rig (1, renderRate);
    // One sound covers every key. Notes 60 to 67 play it at different pitches around root 64, but
    // on a constant sample pitch leaves the level alone, so one expected level fits them all.
    rig.addSound (file, 0, 0.0, { { SoundIds::maxNote, 127 }, { SoundIds::playbackRootNote, 64.0 } });

    // Eight notes 5 samples apart, each stealing the one before while that one still fades in.
    juce::MidiBuffer midi;
    constexpr int firstAt = 500;

    for (int i = 0; i < 8; ++i)
        midi.addEvent (juce::MidiMessage::noteOn (1, 60 + i, 1.0f), firstAt + 5 * i);

    const auto output = rig.render (firstAt + 960, midi);

    EXPECT_LT (largestStep (output.getReadPointer (0), 0, output.getNumSamples()), largestAllowedStep);
    EXPECT_EQ (rig.mostVoicesSounding, 1);
    EXPECT_EQ (rig.synth.getVoice (0)->getCurrentlyPlayingNote(), 67);

    // Once every fade is over, only the last note sounds, at its own level: no tail lingers.
    const auto settled = firstAt + 35 + 96;
    const auto level = oldLevel * SamplerEnvelope::maxSustainLevel;

    // Starts at sample 631, which is 96 after the last note at 535, and runs to the end at 1460.
    for (int i = settled; i < output.getNumSamples(); ++i)
        ASSERT_NEAR (output.getSample (0, i), level, 1e-5f) << "sample " << i;
}

TEST (VoiceStealing, aMonoOutputHearsTheFadeAsTheMixOfBothChannels)
{
    ScratchFolder scratch;
    const auto oldFile = makeConstantSample (scratch, "old.wav", oldLevel, renderRate);
    const auto newFile = makeConstantSample (scratch, "new.wav", newLevel, renderRate);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 62, 1.0f), 700);

    // Builds a new rig for each width, so both renders start from the same state and differ only
    // in channel count. The opposite pans make left and right differ, so a mono output that copied
    // one channel would fail.
    const auto renderWith = [&] (int numChannels)
    {
        StealingRig rig (1, renderRate);
        rig.addSound (oldFile, 60, -0.5);
        rig.addSound (newFile, 62, 0.5);
        return rig.render (1500, midi, numChannels);
    };

    const auto stereo = renderWith (2);
    const auto mono = renderWith (1);

    for (int i = 0; i < mono.getNumSamples(); ++i)
        ASSERT_NEAR (mono.getSample (0, i), 0.5f * (stereo.getSample (0, i) + stereo.getSample (1, i)), 1e-6f) << "sample " << i;

    // The steal at sample 700 lies in the middle of this window.
    EXPECT_LT (largestStep (mono.getReadPointer (0), 600, 800), largestAllowedStep);
}
