// The cost of one sampler voice: 64 voices play a stereo 48 kHz sample, rendered in 32-sample blocks as the
// engine does, beside the framework's own SamplerVoice playing the same notes of the same file in the same run.
//
// Three sounds: the default drum sound (one-shot envelope, each note on its own root, so unpitched), a pitched,
// filtered and looped sound with a gated envelope, and a gated full-sustain sound a few semitones off its root.
// A drum note lasts about 0.4 s, so its measured window is 0.375 s; the others measure one second. The
// framework's voice plays the same notes for the same time in each case.
#include <core/NBSamplerSound.h>
#include <core/NBSamplerVoice.h>
#include <core/SoundDefaults.h>
#include <core/SoundIds.h>

#include "BenchSample.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <chrono>
#include <cstdio>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 32;
    constexpr int numVoices = 64;
    constexpr double sampleSeconds = 3.0;
    constexpr int firstNote = 60;

    // 16 channels x 4 notes: 64 distinct notes, so no note retriggers another and every voice plays the whole
    // measured window.
    constexpr int numChannels = 16;
    constexpr int notesPerChannel = 4;

    enum Scenario
    {
        defaultDrum,
        pitchedFilteredLooped,
        gatedFullSustain,
        numScenarios
    };

    constexpr std::array<const char*, numScenarios> scenarioNames { "default one-shot drum (unpitched)",
                                                                    "pitched, filtered, looped",
                                                                    "gated full sustain (pitched)" };

    // 563 blocks: 0.375 s, inside the default drum note's 1 + 200 + 200 ms.
    constexpr std::array<int, numScenarios> renderedSamples { 563 * blockSize, 1500 * blockSize, 1500 * blockSize };

    const juce::File& sampleFile()
    {
        static const juce::File file = bench::writeStereoSample ("tavo-bench-stereo-48k.wav", sampleRate, sampleSeconds, 7);
        return file;
    }

    /** The root note each scenario's sound plays its sample at for a note. */
    int rootNoteFor (Scenario scenario, int note)
    {
        switch (scenario)
        {
            case defaultDrum:               return note;
            case pitchedFilteredLooped:     return firstNote - 3;
            case gatedFullSustain:
            case numScenarios:
            default:                        return firstNote;
        }
    }

    void startNotes (juce::Synthesiser& synth)
    {
        for (int channel = 1; channel <= numChannels; ++channel)
            synth.allNotesOff (channel, false);

        for (int channel = 1; channel <= numChannels; ++channel)
            for (int n = 0; n < notesPerChannel; ++n)
                synth.noteOn (channel, firstNote + n, 0.8f);
    }

    int countActive (juce::Synthesiser& synth)
    {
        int active = 0;

        for (int i = 0; i < synth.getNumVoices(); ++i)
            if (synth.getVoice (i)->isVoiceActive())
                ++active;

        return active;
    }

    /** Renders the scenario's window per iteration and returns the render time per voice per second of audio, in ns. */
    double runRenders (benchmark::State& state, juce::Synthesiser& synth, int samplesPerIteration)
    {
        juce::AudioBuffer<float> out (2, blockSize);
        juce::MidiBuffer noMidi;
        int lowestActive = numVoices;
        double renderNanos = 0.0;

        for (auto _ : state)
        {
            state.PauseTiming();
            startNotes (synth);
            state.ResumeTiming();

            const auto started = std::chrono::steady_clock::now();

            for (int done = 0; done < samplesPerIteration; done += blockSize)
            {
                out.clear();
                synth.renderNextBlock (out, noMidi, 0, blockSize);
            }

            renderNanos += (double) std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - started).count();
            benchmark::DoNotOptimize (out.getReadPointer (0));
            lowestActive = juce::jmin (lowestActive, countActive (synth));
        }

        if (lowestActive < numVoices)
            state.SkipWithError ("voices ended before the measured window was over");

        const auto audioSeconds = (double) state.iterations() * samplesPerIteration / sampleRate;
        const auto perVoiceSecond = renderNanos / (audioSeconds * numVoices);
        state.counters["ns_per_voice_s"] = perVoiceSecond;
        state.counters["realtime_x"] = audioSeconds * 1.0e9 / renderNanos;
        return perVoiceSecond;
    }

    /** Prints the costs and their ratios once the benchmarks have run. */
    struct Figures
    {
        std::array<double, numScenarios> nbNanos {}, juceNanos {};

        ~Figures()
        {
            std::printf ("\n64 voices, stereo 48 kHz, 32-sample blocks, ns per voice per second of audio:\n");

            for (int s = 0; s < numScenarios; ++s)
                if (nbNanos[(size_t) s] > 0.0 && juceNanos[(size_t) s] > 0.0)
                    std::printf ("  %-36s NBSamplerVoice %7.0f, juce::SamplerVoice %7.0f; ratio NBSamplerVoice / SamplerVoice = %.2f\n",
                                 scenarioNames[(size_t) s], nbNanos[(size_t) s], juceNanos[(size_t) s],
                                 nbNanos[(size_t) s] / juceNanos[(size_t) s]);
        }
    };

    Figures figures;

    juce::ValueTree makeSoundNode (Scenario scenario, int note)
    {
        juce::ValueTree kit (SoundIds::KIT);
        juce::ValueTree node (SoundIds::SOUND);
        node.setProperty (SoundIds::samplePath, sampleFile().getFullPathName(), nullptr);
        kit.appendChild (node, nullptr);
        fillKitDefaults (kit);

        node.setProperty (SoundIds::playbackRootNote, (double) rootNoteFor (scenario, note), nullptr);

        if (scenario == defaultDrum)
        {
            node.setProperty (SoundIds::minNote, note, nullptr);
            node.setProperty (SoundIds::maxNote, note, nullptr);
        }
        else if (scenario == pitchedFilteredLooped)
        {
            node.setProperty (SoundIds::gainEnvTrigger, false, nullptr);
            node.setProperty (SoundIds::gainSustain, 0.8, nullptr);
            node.setProperty (SoundIds::filterEnabled, true, nullptr);
            node.setProperty (SoundIds::filterType, 0, nullptr);
            node.setProperty (SoundIds::filterCutoff, 3000.0, nullptr);
            node.setProperty (SoundIds::filterResonance, 2.0, nullptr);
            node.setProperty (SoundIds::loopEnabled, true, nullptr);
            node.setProperty (SoundIds::sampleStart, 0.1, nullptr);
            node.setProperty (SoundIds::sampleLengthRatio, 0.35, nullptr);
        }
        else
        {
            node.setProperty (SoundIds::gainEnvTrigger, false, nullptr);
            node.setProperty (SoundIds::gainSustain, 1.0, nullptr);
        }

        kit.removeChild (node, nullptr);
        return node;
    }
}

static void NBSamplerVoice64 (benchmark::State& state)
{
    const auto scenario = (Scenario) state.range (0);
    state.SetLabel (scenarioNames[(size_t) scenario]);

    juce::Synthesiser synth;
    InstrumentMixSettings mix;

    for (int i = 0; i < numVoices; ++i)
    {
        auto* voice = new NBSamplerVoice();
        voice->prepare (sampleRate, blockSize);
        voice->setMixSettings (&mix);
        synth.addVoice (voice);
    }

    if (scenario == defaultDrum)
        for (int n = 0; n < notesPerChannel; ++n)
            synth.addSound (new NBSamplerSound (makeSoundNode (scenario, firstNote + n), sampleFile()));
    else
        synth.addSound (new NBSamplerSound (makeSoundNode (scenario, firstNote), sampleFile()));

    synth.setCurrentPlaybackSampleRate (sampleRate);

    figures.nbNanos[(size_t) scenario] = runRenders (state, synth, renderedSamples[(size_t) scenario]);
}

static void JuceSamplerVoice64 (benchmark::State& state)
{
    const auto scenario = (Scenario) state.range (0);
    state.SetLabel (scenarioNames[(size_t) scenario]);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (sampleFile().createInputStream().release(), true));

    juce::Synthesiser synth;

    for (int i = 0; i < numVoices; ++i)
        synth.addVoice (new juce::SamplerVoice());

    // The same notes on the same roots as the sampler voice plays them.
    for (int n = 0; n < notesPerChannel; ++n)
    {
        juce::BigInteger notes;
        notes.setBit (firstNote + n);
        synth.addSound (new juce::SamplerSound ("bench", *reader, notes, rootNoteFor (scenario, firstNote + n), 0.001, 0.2, sampleSeconds));
    }

    synth.setCurrentPlaybackSampleRate (sampleRate);

    figures.juceNanos[(size_t) scenario] = runRenders (state, synth, renderedSamples[(size_t) scenario]);
}

// Each scenario measures both voices one after the other, so that a busy moment of the machine hits both alike.
BENCHMARK (NBSamplerVoice64)->Arg (defaultDrum)->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK (JuceSamplerVoice64)->Arg (defaultDrum)->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK (NBSamplerVoice64)->Arg (pitchedFilteredLooped)->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK (JuceSamplerVoice64)->Arg (pitchedFilteredLooped)->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK (NBSamplerVoice64)->Arg (gatedFullSustain)->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK (JuceSamplerVoice64)->Arg (gatedFullSustain)->Unit (benchmark::kMillisecond)->MinTime (1.0);
