/*
 * Checks a sampler voice by what it renders: pitch, gain, filter, trimming, looping, fades,
 * chokes, pan and the values it publishes for display. A typical test makes a short audio file in
 * a scratch folder, adds it to a VoiceRig together with a node of sound properties, sends a
 * note-on and renders a buffer. The sound has to be added before the note starts, and property or
 * choke changes made mid-note show up in the following render. Constant-level files let a single
 * output sample reveal the gain at that moment, while pitch and band energy are measured by sox on
 * the render written to disk. Expected positions are counted in samples at 48 kHz, with note 60
 * playing a file at its own speed.
 */
#include "SamplerTestSupport.h"

#include <array>
#include <ostream>

using namespace sampler_test;

namespace
{
    constexpr int endFadeSamples = 288; // 6 ms at 48 kHz

    /** Writes the render to a WAV file and runs a sox measurement on it. */
    juce::String measure (const ScratchFolder& scratch, const juce::AudioBuffer<float>& audio, const juce::String& name,
                          const juce::String& effects)
    {
        const auto file = scratch.file (name);
        writeWav (file, audio, renderRate);

        // The -n stands in for an output file: sox runs the effects only for the figures they
        // print.
        juce::StringArray arguments { file.getFullPathName(), "-n" };
        // The effects are split at spaces with no quote characters given, so an argument that
        // itself contains a space would arrive as two.
        arguments.addTokens (effects, " ", {});
        const auto result = runSox (arguments);
        // A failed run is recorded without ending the test, and the output is still returned, so
        // the caller goes on to look for a number in sox's error text.
        EXPECT_TRUE (result.ok) << result.output;
        return result.output;
    }

    juce::File makeDc (const ScratchFolder& scratch, const juce::String& name, double seconds, double level)
    {
        // A sine of 0 Hz is silence, and dcshift lifts it to the level, which makes every frame
        // the same value. Any departure from it in a render is then the voice's doing.
        return makeSample (scratch.file (name), "-r 48000 -c 1 -b 24",
                           "synth " + juce::String (seconds) + " sine 0 dcshift " + juce::String (level));
    }

    /** A second of two sines, a different one on each channel, under a little noise. */
    juce::File writeSinesAndNoise (const ScratchFolder& scratch)
    {
        const auto file = scratch.file ("sines-and-noise.wav");
        juce::AudioBuffer<float> audio (2, 48000);
        // The fixed seed gives the same noise on each run, so a render comparison that passes once
        // is repeatable.
        juce::Random random (1);

        // The steps of 0.031 and 0.047 radians a frame are about 237 Hz and 359 Hz at 48 kHz. The
        // noise adds at most 0.05 either way, so the peak stays within 0.45 and nothing clips in
        // the file.
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int channel = 0; channel < 2; ++channel)
                audio.setSample (channel, i, 0.4f * std::sin ((float) i * (channel == 0 ? 0.031f : 0.047f)) + 0.1f * (random.nextFloat() - 0.5f));

        writeWav (file, audio, renderRate);
        return file;
    }

    float maxAbs (const juce::AudioBuffer<float>& audio, int channel, int start, int numSamples)
    {
        return audio.getMagnitude (channel, start, numSamples);
    }
}

TEST (NBSamplerVoice, playsASineAnOctaveUpOnANoteTwelveAboveTheRoot)
{
    ScratchFolder scratch;
    const auto file = makeSample (scratch.file ("sine440.wav"), "-r 48000 -c 1 -b 16", "synth 2 sine 440 gain -3");

    struct Case { int note; double samplePitch; float transpose; double expectedHz; };

    // The three ways to shift pitch are tried one at a time against the same 440 Hz file: twelve
    // semitones double the frequency, so note 72 over root 60 gives 880 Hz, and a transpose of -12
    // halves it to 220 Hz.
    for (const auto& c : { Case { 72, 0.0, 0.0f, 880.0 }, Case { 60, 0.0, 0.0f, 440.0 },
                           Case { 60, 12.0, 0.0f, 880.0 }, Case { 60, 0.0, -12.0f, 220.0 } })
    {
        VoiceRig rig;
        rig.mix.transpose = c.transpose;
        rig.addSound (makeSoundNode (file.getFullPathName(), flatGated ({ { SoundIds::playbackRootNote, 60.0 },
                                                                         { SoundIds::samplePitch, c.samplePitch } })), file);
        rig.synth.noteOn (1, c.note, 1.0f);

        // Only the left channel is measured, from 50 ms to 450 ms of the half-second render, which
        // keeps the fade-in at the note's start out of the estimate.
        const auto output = measure (scratch, rig.render (24000), "pitch.wav", "remix 1 trim 0.05 0.4 stat");
        // One percent is far less than a semitone, which is about six percent, so being off by a
        // single note fails.
        EXPECT_NEAR (readSoxNumber (output, "Rough   frequency"), c.expectedHz, c.expectedHz * 0.01) << "note " << c.note;
    }
}

TEST (NBSamplerVoice, soundGainOfMinusSixDecibelsMeasuresMinusSixDecibels)
{
    ScratchFolder scratch;
    const auto file = makeSample (scratch.file ("sine.wav"), "-r 48000 -c 2 -b 24", "synth 1 sine 1000 gain -6");

    // Renders the same sine with one gain on the sound and one on the instrument, and returns its
    // RMS level. Each call builds a new rig, so no voice or mix state carries over between
    // measurements.
    const auto rmsWithGain = [&] (double gainDb, float instrumentVolumeDb)
    {
        VoiceRig rig;
        rig.mix.volumeDb = instrumentVolumeDb;
        rig.addSound (makeSoundNode (file.getFullPathName(), flatGated ({ { SoundIds::gainDb, gainDb } })), file);
        rig.synth.noteOn (1, 60, 1.0f);
        return readSoxNumber (measure (scratch, rig.render (24000), "gain.wav", "trim 0.05 0.4 stats"), "RMS lev dB");
    };

    const auto reference = rmsWithGain (0.0, 0.0f);
    // A sine's RMS lies 3.01 dB under its peak, so a peak of -6 dB should measure about -9.01 dB;
    // the tolerance covers the small rest.
    EXPECT_NEAR (reference, -9.03, 0.1);
    // The two gains are checked against the reference rather than as absolute levels, so whatever
    // scaling is common to the renders cancels out and the tolerance can be tighter.
    EXPECT_NEAR (rmsWithGain (-6.0, 0.0f) - reference, -6.0, 0.05);
    EXPECT_NEAR (rmsWithGain (0.0, -6.0f) - reference, -6.0, 0.05);
}

TEST (NBSamplerVoice, lowPassAtFiveHundredHertzRemovesHighFrequencyEnergy)
{
    ScratchFolder scratch;
    const auto file = makeSample (scratch.file ("noise.wav"), "-r 48000 -c 2 -b 24", "synth 1 whitenoise gain -6");

    // Returns the RMS level of what is left above 4 kHz: sinc 4k is a high-pass in sox, so the
    // band the filter should keep does not hide what it removes.
    const auto highBandRms = [&] (bool filterOn)
    {
        VoiceRig rig;
        rig.addSound (makeSoundNode (file.getFullPathName(), flatGated ({ { SoundIds::filterEnabled, filterOn },
                                                                         { SoundIds::filterType, 0 },
                                                                         { SoundIds::filterCutoff, 500.0 } })), file);
        rig.synth.noteOn (1, 60, 1.0f);
        return readSoxNumber (measure (scratch, rig.render (24000), "lp.wav", "trim 0.05 0.4 sinc 4k stats"), "RMS lev dB");
    };

    const auto open = highBandRms (false);
    const auto filtered = highBandRms (true);

    // The unfiltered noise must have real energy in this band, otherwise the difference below
    // would be taken between two near-silent renders.
    EXPECT_GT (open, -20.0);
    // 4 kHz is three octaves above the 500 Hz cutoff, so a drop of 30 dB takes a slope of roughly
    // 10 dB an octave or more.
    EXPECT_LT (filtered - open, -30.0);
}

TEST (NBSamplerVoice, fadesTheLastSixMillisecondsOfASampleThatRunsOut)
{
    ScratchFolder scratch;
    // 0.1 s at 48 kHz is 4800 frames, which is where the end position used below comes from.
    const auto file = makeDc (scratch, "dc.wav", 0.1, 0.5);
    VoiceRig rig;
    rig.addSound (makeSoundNode (file.getFullPathName(), flatGated()), file);
    rig.synth.noteOn (1, 60, 1.0f);

    const auto output = rig.render (6000);
    const auto end = 4800;
    // A held note settles at the envelope's highest sustain level, so that factor belongs in the
    // expectation; the 1e-4 tolerance below is too fine to treat it as 1 without checking.
    const auto level = 0.5f * SamplerEnvelope::maxSustainLevel;

    // Sample 4502 is ten before the fade begins at 4800 - 288 = 4512, so it must still be at full
    // level: a fade that starts early fails here.
    EXPECT_NEAR (output.getSample (0, end - endFadeSamples - 10), level, 1e-4);
    // The fade is linear. At 4656, 144 of its 288 samples remain and the level is half; at 4728,
    // 72 remain and it is a quarter. The second check reads the right channel, which the mono file
    // feeds as well.
    EXPECT_NEAR (output.getSample (0, end - endFadeSamples / 2), level * 0.5f, 2e-3);
    EXPECT_NEAR (output.getSample (1, end - endFadeSamples / 4), level * 0.25f, 2e-3);
    EXPECT_LT (output.getSample (0, end - 1), 0.005f);
    // After the end the output has to be exactly zero, not merely quiet, because the voice should
    // add nothing more to the buffer.
    EXPECT_EQ (maxAbs (output, 0, end, 1200), 0.0f);
    EXPECT_FALSE (rig.voice().isVoiceActive());
}

TEST (NBSamplerVoice, loopsWithinTheTrimmedPartAndNeverPlaysWhatWasTrimmedAway)
{
    ScratchFolder scratch;
    const auto head = makeDc (scratch, "head.wav", 0.5, 0.25);
    const auto tail = makeDc (scratch, "tail.wav", 0.5, 0.75);
    const auto file = scratch.file ("two-levels.wav");
    // Given two inputs and one output, sox joins them end to end: frames 0 to 23999 hold 0.25 and
    // frames 24000 to 47999 hold 0.75. The level heard therefore tells which half is playing.
    ASSERT_TRUE (runSox ({ head.getFullPathName(), tail.getFullPathName(), file.getFullPathName() }).ok);

    VoiceRig rig;
    // Both trim values are fractions of the whole file, and the second marks the end rather than a
    // length counted from the start: 0.5 and 0.9 of 48000 give a loop from frame 24000 to 43200.
    rig.addSound (makeSoundNode (file.getFullPathName(), flatGated ({ { SoundIds::loopEnabled, true },
                                                                     { SoundIds::sampleStart, 0.5 },
                                                                     { SoundIds::sampleLengthRatio, 0.9 },
                                                                     { SoundIds::playStart, 0.5 } })), file);
    rig.synth.noteOn (1, 60, 1.0f);

    // Two seconds are five times the 19200 frames of the loop, so the render crosses the seam
    // repeatedly.
    const auto output = rig.render (96000);
    const auto settled = 96; // after the 1 ms fade-in that starts every note

    // A single frame from the first half would read near 0.25, so checking each sample catches
    // even a brief slip over the trim start.
    for (int i = settled; i < output.getNumSamples(); ++i)
        ASSERT_NEAR (output.getSample (0, i), 0.75f, 0.01f) << "sample " << i;

    EXPECT_TRUE (rig.voice().isVoiceActive());
    // The position is in frames of the file, so it can be compared with the trim limits directly.
    EXPECT_GE (rig.voice().getPosition(), 24000.0);
    EXPECT_LE (rig.voice().getPosition(), 43200.0);
}

// One trimmed loop over the sixteen-frame file. The two fractions go to the sound, and the two
// frame numbers are what they should come to: 0.25 and 0.75 of 16 give frames 4 and 12.
struct LoopSeamCase
{
    const char* name;
    double sampleStart;
    double lengthRatio;
    int loopStart;
    // The first frame that is not played. It must stay below 16, since the test also reads the
    // frame at this index to prove that it was not used.
    int loopEnd;
};

// GoogleTest prints a parameter through this operator, so a failing row shows its name instead of
// raw bytes.
std::ostream& operator<< (std::ostream& out, const LoopSeamCase& row)   { return out << row.name; }

class LoopSeams : public testing::TestWithParam<LoopSeamCase> {};

// Sixteen frames at the output rate, played an octave down (half a frame a sample), so every other sample
// lies half way between two frames: the one half way from the last frame before the loop end leans toward
// the loop start, never toward the frame after the end, whose value is far from it.
TEST_P (LoopSeams, interpolateFromTheLastFrameTowardTheLoopStart)
{
    ScratchFolder scratch;
    const auto& row = GetParam();

    // The frame after each tested loop end is far from that loop's first frame: -0.9 against 0.1,
    // -0.9 against 0.5, and 0.9 against -0.9. Interpolating toward the wrong one shifts the seam
    // sample by at least 0.5 before the envelope level. New rows need the same contrast.
    const std::array<float, 16> frames { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f,
                                         -0.9f, -0.5f, -0.4f, -0.3f, -0.9f, -0.2f, 0.9f, 0.9f };

    juce::AudioBuffer<float> audio (1, 16);

    for (int i = 0; i < 16; ++i)
        audio.setSample (0, i, frames[(size_t) i]);

    const auto file = scratch.file ("frames.wav");
    writeWav (file, audio, renderRate);

    VoiceRig rig;
    rig.addSound (makeSoundNode (file.getFullPathName(), flatGated ({ { SoundIds::loopEnabled, true },
                                                                     { SoundIds::sampleStart, row.sampleStart },
                                                                     { SoundIds::sampleLengthRatio, row.lengthRatio } })), file);
    // Twelve semitones below 60 halves the speed, which places every second output sample exactly
    // between two frames.
    rig.synth.noteOn (1, 48, 1.0f);

    const auto output = rig.render (512);
    // Each frame lasts two output samples at half speed, so eight frames repeat every 16 samples.
    const auto cycle = 2 * (row.loopEnd - row.loopStart);
    const auto settled = 64; // after the 1 ms fade-in that starts every note
    const auto level = SamplerEnvelope::maxSustainLevel;

    for (int i = settled; i < output.getNumSamples(); ++i)
    {
        // Playback starts on the loop's first frame at sample 0, so the remainder alone gives the
        // place in the loop. Even phases land on a frame, odd ones half way to the next.
        const auto phase = i % cycle;
        const auto frame = row.loopStart + phase / 2;
        // The last frame's neighbour is the loop start. With a loop from 0 to 8, phase 15 is frame
        // 7, and the expected value is half of 0.8 + 0.1, or 0.45.
        const auto next = frame + 1 == row.loopEnd ? row.loopStart : frame + 1;
        const auto expected = phase % 2 == 0 ? frames[(size_t) frame]
                                             : 0.5f * (frames[(size_t) frame] + frames[(size_t) next]);

        ASSERT_NEAR (output.getSample (0, i), expected * level, 1e-5f) << "sample " << i << ", frame " << frame;
    }

    // The seam itself, spelled out.
    const auto seam = settled + cycle - 1 - (settled % cycle);
    const auto last = frames[(size_t) row.loopEnd - 1];
    // The seam index is the last phase of a cycle at or after the settled point: 64 + 16 - 1 - 0 =
    // 79 for a cycle of 16, and 64 + 12 - 1 - 4 = 71 for a cycle of 12.
    EXPECT_NEAR (output.getSample (0, seam), 0.5f * (last + frames[(size_t) row.loopStart]) * level, 1e-5f);
    // States the opposite as well: the sample must be clearly away from what blending with the
    // frame after the loop end would give.
    EXPECT_GT (std::abs (output.getSample (0, seam) - 0.5f * (last + frames[(size_t) row.loopEnd]) * level), 0.4f);
    EXPECT_TRUE (rig.voice().isVoiceActive());
}

// The rows cover a loop that starts with the file, one with frames cut off on both sides, and one
// whose length of six frames gives a cycle that does not divide the settled point evenly.
INSTANTIATE_TEST_SUITE_P (Loops, LoopSeams, testing::Values (
    LoopSeamCase { "fromTheFileStart", 0.0, 0.5, 0, 8 },
    LoopSeamCase { "trimmedAtBothEnds", 0.25, 0.75, 4, 12 },
    LoopSeamCase { "lateInTheFile", 0.5, 0.875, 8, 14 }));

TEST (NBSamplerVoice, loopOffEndsTheVoiceAtTheTrimEnd)
{
    ScratchFolder scratch;
    const auto file = makeDc (scratch, "dc.wav", 0.5, 0.5);
    VoiceRig rig;
    // 0.2 of the 24000 frames puts the trim end at frame 4800, although the file itself goes on at
    // the same level.
    rig.addSound (makeSoundNode (file.getFullPathName(), flatGated ({ { SoundIds::sampleLengthRatio, 0.2 } })), file);
    rig.synth.noteOn (1, 60, 1.0f);

    const auto output = rig.render (9600);

    // Samples 4000 to 4099 lie before the closing fade, which starts at 4512, so the note must
    // still be at full level there.
    EXPECT_GT (maxAbs (output, 0, 4000, 100), 0.45f);
    EXPECT_EQ (maxAbs (output, 0, 4800, 4800), 0.0f);
    EXPECT_FALSE (rig.voice().isVoiceActive());
}

TEST (NBSamplerVoice, aNoteOffAtFullVelocityIsNotAChoke)
{
    ScratchFolder scratch;
    const auto file = makeDc (scratch, "dc.wav", 1.0, 0.5);
    VoiceRig rig;
    // A one-shot with a choke time of only 5 ms, or 240 samples. Were the note-off taken for a
    // choke, the voice would be silent long before the last sample checked.
    rig.addSound (makeSoundNode (file.getFullPathName(), { { SoundIds::gainEnvTrigger, true },
                                                            { SoundIds::gainAttack, 0.0 },
                                                            { SoundIds::gainDecay, 0.0 },
                                                            { SoundIds::gainSustain, 1.0 },
                                                            { SoundIds::gainHold, 500.0 },
                                                            { SoundIds::chokeReleaseTime, 5.0 } }), file);
    rig.synth.noteOn (1, 60, 1.0f);
    rig.render (960);
    // The third argument is the release velocity, here at its maximum, and the last allows a tail.
    // Neither may turn an ordinary note-off into a choke.
    rig.synth.noteOff (1, 60, 1.0f, true);

    const auto afterNoteOff = rig.render (4800);

    EXPECT_TRUE (rig.voice().isVoiceActive());
    EXPECT_NEAR (afterNoteOff.getSample (0, 4799), 0.5f, 1e-3);
}

TEST (NBSamplerVoice, anExplicitChokeFadesEvenAOneShotOverTheSoundsChokeTime)
{
    ScratchFolder scratch;
    const auto file = makeDc (scratch, "dc.wav", 1.0, 0.5);
    VoiceRig rig;
    rig.addSound (makeSoundNode (file.getFullPathName(), { { SoundIds::gainEnvTrigger, true },
                                                            { SoundIds::gainAttack, 0.0 },
                                                            { SoundIds::gainDecay, 0.0 },
                                                            { SoundIds::gainSustain, 1.0 },
                                                            { SoundIds::gainHold, 500.0 },
                                                            { SoundIds::chokeReleaseTime, 10.0 } }), file);
    rig.synth.noteOn (1, 60, 1.0f);
    rig.render (960);

    // The choke is called on the voice itself, bypassing the note-off that a one-shot ignores.
    rig.voice().choke();
    const auto fading = rig.render (960);

    // 10 ms are 480 samples, so sample 240 is half way down a linear fade from 0.5. The silence
    // check starts at 490, which leaves ten samples of margin.
    EXPECT_NEAR (fading.getSample (0, 240), 0.25f, 0.01f);
    EXPECT_EQ (maxAbs (fading, 0, 490, 470), 0.0f);
    EXPECT_FALSE (rig.voice().isVoiceActive());
}

TEST (NBSamplerVoice, aChokeWithItsOwnFadeOverridesTheSoundsChokeTime)
{
    ScratchFolder scratch;
    const auto file = makeDc (scratch, "dc.wav", 1.0, 0.5);
    VoiceRig rig;
    rig.addSound (makeSoundNode (file.getFullPathName(), flatGated ({ { SoundIds::chokeReleaseTime, 400.0 } })), file);
    rig.synth.noteOn (1, 60, 1.0f);
    rig.render (960);

    // This fade is given in seconds, unlike the sound's choke time in milliseconds. 0.006 is 288
    // samples, so silence from 290 proves it was used: 400 ms would last 19200 samples and still
    // be sounding.
    rig.voice().chokeWithFade (0.006f);
    const auto fading = rig.render (960);

    EXPECT_EQ (maxAbs (fading, 0, 290, 670), 0.0f);
    EXPECT_FALSE (rig.voice().isVoiceActive());
}

TEST (NBSamplerVoice, aStopWithoutTailOffEndsTheVoiceAtOnce)
{
    ScratchFolder scratch;
    const auto file = makeDc (scratch, "dc.wav", 1.0, 0.5);
    VoiceRig rig;
    rig.addSound (makeSoundNode (file.getFullPathName(), flatGated()), file);
    rig.synth.noteOn (1, 60, 1.0f);
    rig.render (320);

    // With the tail disallowed the voice must be free as soon as the call returns, so its state is
    // checked before anything more is rendered.
    rig.synth.noteOff (1, 60, 0.5f, false);

    EXPECT_FALSE (rig.voice().isVoiceActive());
    EXPECT_EQ (maxAbs (rig.render (320), 0, 0, 320), 0.0f);
}

TEST (NBSamplerVoice, playStartAtOneEndsTheNoteAtOnce)
{
    ScratchFolder scratch;
    const auto file = makeDc (scratch, "dc.wav", 0.5, 0.5);
    VoiceRig rig;
    // A play start of 1 leaves nothing to play, so the note has to end by itself rather than read
    // past the sample.
    rig.addSound (makeSoundNode (file.getFullPathName(), flatGated ({ { SoundIds::playStart, 1.0 } })), file);
    rig.synth.noteOn (1, 60, 1.0f);

    const auto output = rig.render (64);

    EXPECT_FALSE (rig.voice().isVoiceActive());
    // The bound accepts a trace of the start but nothing near the file's level of 0.5.
    EXPECT_LT (maxAbs (output, 0, 0, 64), 0.01f);
}

TEST (NBSamplerVoice, panAndMonoOutputsFollowTheBalanceRule)
{
    ScratchFolder scratch;
    const auto file = makeDc (scratch, "dc.wav", 0.5, 0.5);

    {
        VoiceRig rig;
        rig.addSound (makeSoundNode (file.getFullPathName(), flatGated ({ { SoundIds::pan, 1.0 } })), file);
        rig.synth.noteOn (1, 60, 1.0f);
        const auto output = rig.render (960);
        EXPECT_NEAR (output.getSample (0, 900), 0.0f, 1e-4);
        // Turning fully right silences the left channel and leaves the right one at 0.5. A pan law
        // that boosts the louder side by 3 dB would read about 0.71 here.
        EXPECT_NEAR (output.getSample (1, 900), 0.5f, 1e-3);
    }

    {
        VoiceRig rig;
        rig.addSound (makeSoundNode (file.getFullPathName(), flatGated()), file);
        rig.synth.noteOn (1, 60, 1.0f);
        // Rendered to a single output channel, where the level must stay at 0.5; adding the two
        // sides together would give 1.0.
        const auto output = rig.render (960, 1);
        EXPECT_NEAR (output.getSample (0, 900), 0.5f, 1e-3);
    }
}

TEST (NBSamplerVoice, aMutedInstrumentIsSilentAndHalfVelocityIsHalfLevel)
{
    ScratchFolder scratch;
    const auto file = makeDc (scratch, "dc.wav", 0.5, 0.5);

    VoiceRig muted;
    muted.mix.setMuteAndSolo (true, false);
    muted.addSound (makeSoundNode (file.getFullPathName(), flatGated()), file);
    muted.synth.noteOn (1, 60, 1.0f);
    EXPECT_EQ (maxAbs (muted.render (960), 0, 0, 960), 0.0f);

    VoiceRig soft;
    soft.addSound (makeSoundNode (file.getFullPathName(), flatGated()), file);
    soft.synth.noteOn (1, 60, 0.5f);
    // Velocity scales the level linearly, so 0.5 times 0.5 gives 0.25; a squared curve would give
    // 0.125.
    EXPECT_NEAR (soft.render (960).getSample (0, 900), 0.25f, 1e-3);
}

TEST (NBSamplerVoice, resonanceBelowOneSoundsLikeOneAndKeyTrackingStopsBelowNyquist)
{
    ScratchFolder scratch;
    const auto file = makeSample (scratch.file ("noise.wav"), "-r 48000 -c 2 -b 24", "synth 0.5 whitenoise gain -6");

    const auto renderWith = [&] (double resonance, double keyTracking, int note)
    {
        VoiceRig rig;
        rig.addSound (makeSoundNode (file.getFullPathName(), flatGated ({ { SoundIds::filterEnabled, true },
                                                                         { SoundIds::filterCutoff, 2000.0 },
                                                                         { SoundIds::filterResonance, resonance },
                                                                         { SoundIds::filterKeyTracking, keyTracking } })), file);
        rig.synth.noteOn (1, note, 1.0f);
        return rig.render (4800);
    };

    // The renders must match exactly, not nearly, which holds only if a resonance under 1 is
    // raised to 1 before the filter coefficients are worked out.
    const auto half = renderWith (0.5, 0.0, 60);
    const auto one = renderWith (1.0, 0.0, 60);

    for (int i = 0; i < half.getNumSamples(); ++i)
        ASSERT_EQ (half.getSample (0, i), one.getSample (0, i));

    // Note 127 is 67 semitones above 60, a factor of about 48. Full tracking would carry 2000 Hz
    // to some 96 kHz, far over the 24 kHz Nyquist limit, where an unlimited filter could blow up.
    const auto tracked = renderWith (1.0, 1.0, 127);

    for (int i = 0; i < tracked.getNumSamples(); ++i)
        ASSERT_TRUE (std::isfinite (tracked.getSample (0, i)));

    // Silence is finite too, so some real signal is required. The whole buffer is searched because
    // at 48 times the speed the half-second file runs out after about 500 samples.
    EXPECT_GT (maxAbs (tracked, 0, 0, 4800), 0.1f);
}

// The type as a file or another peer may store it: whole numbers far outside an int are band-pass like any
// other value but 0 and 1, and are read as they are rather than converted.
TEST (NBSamplerVoice, filterTypesBeyondTheTableAndBeyondAnIntPlayBandPass)
{
    ScratchFolder scratch;
    const auto file = writeSinesAndNoise (scratch);

    const auto renderWith = [&] (double type)
    {
        VoiceRig rig;
        rig.addSound (makeSoundNode (file.getFullPathName(), flatGated ({ { SoundIds::filterEnabled, true },
                                                                         { SoundIds::filterCutoff, 1000.0 },
                                                                         { SoundIds::filterResonance, 4.0 },
                                                                         { SoundIds::filterType, type } })), file);
        rig.synth.noteOn (1, 60, 1.0f);
        return rig.render (960);
    };

    const auto lowPass = renderWith (0.0);
    const auto bandPass = renderWith (2.0);

    // Fractions drop toward zero, so 0.9 and -0.9 both count as type 0. Values such as 3.0e9
    // exceed what an int can hold, and converting them to one is undefined in C++. The rows refer
    // to the two renders above instead of copying them.
    const struct { double type; const juce::AudioBuffer<float>& sameAs; } cases[] {
        { 0.9, lowPass }, { -0.9, lowPass }, { 3.0, bandPass }, { -7.0, bandPass },
        { 3.0e9, bandPass }, { -3.0e9, bandPass }, { 1.0e12, bandPass }, { 1.0e30, bandPass }
    };

    for (const auto& row : cases)
    {
        const auto played = renderWith (row.type);

        for (int i = 0; i < played.getNumSamples(); ++i)
            ASSERT_EQ (played.getSample (0, i), row.sameAs.getSample (0, i)) << "type " << row.type << ", sample " << i;
    }
}

// A low-pass held at its highest cutoff (2 Hz below Nyquist) is open: for as long as the note lasts the sample
// comes through as it is, without a burst, whether the cutoff got there from the sound's value, its envelope or
// key tracking, at any output rate, sample by sample and block-wise.
TEST (NBSamplerVoice, aLowPassAtItsHighestCutoffPassesTheSampleThroughForAsLongAsTheNoteLasts)
{
    ScratchFolder scratch;
    const auto file = writeSinesAndNoise (scratch);

    struct Case { const char* name; double rate; double cutoff; double envAmount; double keyTracking; int note; bool loop = false; };

    // Each row asks for a cutoff above Nyquist at its rate, so the limit has to act. 20000 Hz
    // raised 3 semitones is about 23784 Hz, over the 22050 Hz limit at 44.1 kHz; at 32 kHz the
    // plain 20000 Hz already exceeds 16000 Hz.
    for (const auto& c : { Case { "a cutoff beyond Nyquist", 48000.0, 1.0e6, 0.0, 0.0, 60 },
                           Case { "the top cutoff an octave up by the envelope", 48000.0, 20000.0, 12.0, 0.0, 60 },
                           Case { "the top cutoff and key tracking", 48000.0, 20000.0, 0.0, 1.0, 120 },
                           Case { "a looped note", 48000.0, 1.0e6, 0.0, 0.0, 60, true },
                           Case { "the envelope at 44.1 kHz", 44100.0, 20000.0, 3.0, 0.0, 60 },
                           Case { "a cutoff beyond Nyquist at 88.2 kHz", 88200.0, 1.0e6, 0.0, 0.0, 60 },
                           Case { "the envelope at 96 kHz", 96000.0, 20000.0, 24.0, 0.0, 60 },
                           Case { "a cutoff beyond Nyquist at 192 kHz", 192000.0, 1.0e6, 0.0, 0.0, 60 },
                           Case { "the default cutoff at 32 kHz", 32000.0, 20000.0, 0.0, 0.0, 60 },
                           Case { "the default cutoff at 22.05 kHz", 22050.0, 20000.0, 0.0, 0.0, 60 } })
    {
        for (const auto fastPath : { false, true })
        {
            const auto renderWith = [&] (bool filterOn)
            {
                VoiceRig rig (1, c.rate);
                rig.voice().setFastPathEnabled (fastPath);
                // The root follows the played note, so even note 120 runs at the file's own pitch
                // while key tracking still sees a high note. With no attack and full sustain, the
                // filter envelope gives its whole amount for as long as the key is held.
                rig.addSound (makeSoundNode (file.getFullPathName(), flatGated ({ { SoundIds::playbackRootNote, (double) c.note },
                                                                                 { SoundIds::filterEnabled, filterOn },
                                                                                 { SoundIds::filterType, 0 },
                                                                                 { SoundIds::filterCutoff, c.cutoff },
                                                                                 { SoundIds::filterEnvAmount, c.envAmount },
                                                                                 { SoundIds::filterEnvTrigger, false },
                                                                                 { SoundIds::filterAttack, 0.0 },
                                                                                 { SoundIds::filterSustain, 1.0 },
                                                                                 { SoundIds::filterKeyTracking, c.keyTracking },
                                                                                 { SoundIds::loopEnabled, c.loop },
                                                                                 { SoundIds::sampleStart, c.loop ? 0.1 : 0.0 },
                                                                                 { SoundIds::sampleLengthRatio, c.loop ? 0.16 : 1.0 } })), file);
                rig.synth.noteOn (1, c.note, 1.0f);
                return rig.render (48000);
            };

            const auto open = renderWith (false);
            const auto filtered = renderWith (true);
            auto signal = 0.0, difference = 0.0;

            for (int channel = 0; channel < 2; ++channel)
            {
                // From 20 ms on, after the filter's glide
                for (int i = 960; i < open.getNumSamples(); ++i)
                {
                    const auto error = (double) filtered.getSample (channel, i) - (double) open.getSample (channel, i);
                    signal += (double) open.getSample (channel, i) * open.getSample (channel, i);
                    difference += error * error;
                }
            }

            const auto where = std::string (c.name) + (fastPath ? ", block-wise" : ", sample by sample");
            // Rules out a silent reference, which would make the ratio below meaningless.
            ASSERT_GT (signal, 1.0) << where;
            // -40 dB allows the difference a ten-thousandth of the signal's energy, or about one
            // percent in amplitude. Identical renders give a logarithm of zero, minus infinity,
            // and pass.
            EXPECT_LT (10.0 * std::log10 (difference / signal), -40.0) << where;
            // The peak is taken from sample 0, so a burst during the glide, which the energy sums
            // leave out, is caught here.
            EXPECT_LT (maxAbs (filtered, 0, 0, filtered.getNumSamples()), 1.1f * maxAbs (open, 0, 0, open.getNumSamples())) << where;
        }
    }
}

TEST (NBSamplerVoice, publishesDisplayValuesAndMeterReadings)
{
    ScratchFolder scratch;
    const auto file = makeDc (scratch, "dc.wav", 1.0, 0.5);
    VoiceRig rig;
    rig.addSound (makeSoundNode (file.getFullPathName(), flatGated ({ { SoundIds::sampleStart, 0.5 } })), file);
    rig.synth.noteOn (1, 64, 1.0f);
    rig.render (320);

    auto& voice = rig.voice();
    // The start is published as a fraction of the whole file, not of the trimmed part, and the
    // play position uses the same scale, so it must already be past 0.5.
    EXPECT_FLOAT_EQ (voice.startPositionFraction.load(), 0.5f);
    EXPECT_GT (voice.playPositionFraction.load(), 0.5f);
    EXPECT_EQ (voice.displayNote.load(), 64);
    EXPECT_EQ (voice.ampDisplay.stage.load(), 2);
    EXPECT_GT (voice.noteOnOrder.load(), 0);

    // Taking a reading also empties the meter: the first covers the 320 samples just rendered, and
    // a second one straight after covers none.
    const auto reading = voice.takeMeterReading();
    EXPECT_EQ (reading.note, 64);
    EXPECT_EQ (reading.numSamples, 320);
    EXPECT_GT (reading.sumOfSquares, 0.0f);
    EXPECT_EQ (voice.takeMeterReading().numSamples, 0);
}

TEST (NBSamplerVoice, parametersChangedWhilePlayingReachTheNextBlock)
{
    ScratchFolder scratch;
    const auto file = makeDc (scratch, "dc.wav", 1.0, 0.5);
    VoiceRig rig;
    auto sound = rig.addSound (makeSoundNode (file.getFullPathName(), flatGated()), file);
    rig.synth.noteOn (1, 60, 1.0f);
    rig.render (960);

    // -120 dB is a factor of one millionth, changed while the note sounds and without restarting
    // it.
    sound->setParameter (SoundIds::gainDb, -120.0f);
    const auto output = rig.render (960);

    // Only the last sample of the block is checked, so the gain may glide to its new value within
    // the block but must have arrived by its end.
    EXPECT_LT (std::abs (output.getSample (0, 959)), 1e-4f);
    // The change must also be stored in the sound's state. -120 is exact as a float, so widening
    // it to double adds no rounding.
    EXPECT_DOUBLE_EQ ((double) sound->state[SoundIds::gainDb], -120.0);
}
