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

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <vector>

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

    /** Renders one window of the scenario from fresh notes and returns how long the rendering took, in ns. */
    double renderWindow (juce::Synthesiser& synth, juce::AudioBuffer<float>& out, int samples, bool& allPlayed)
    {
        juce::MidiBuffer noMidi;
        startNotes (synth);

        const auto started = std::chrono::steady_clock::now();

        for (int done = 0; done < samples; done += blockSize)
        {
            out.clear();
            synth.renderNextBlock (out, noMidi, 0, blockSize);
        }

        const auto nanos = (double) std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - started).count();
        benchmark::DoNotOptimize (out.getReadPointer (0));
        allPlayed = allPlayed && countActive (synth) == numVoices;
        return nanos;
    }

    double median (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    }

    /** The two costs and their ratio, printed once every scenario has run. */
    struct Figures
    {
        std::array<double, numScenarios> nbNanos {}, juceNanos {};

        ~Figures()
        {
            std::printf ("\n64 voices, stereo 48 kHz, 32-sample blocks, ns per voice per second of audio (medians of windows "
                         "rendered in turn by both voices):\n");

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

/** Both voices play the scenario's window in turn, so that a busy moment of the shared machine hits both alike. */
static void SamplerVoices64 (benchmark::State& state)
{
    const auto scenario = (Scenario) state.range (0);
    state.SetLabel (scenarioNames[(size_t) scenario]);

    juce::Synthesiser nb;
    InstrumentMixSettings mix;

    for (int i = 0; i < numVoices; ++i)
    {
        auto* voice = new NBSamplerVoice();
        voice->prepare (sampleRate, blockSize);
        voice->setMixSettings (&mix);
        nb.addVoice (voice);
    }

    if (scenario == defaultDrum)
        for (int n = 0; n < notesPerChannel; ++n)
            nb.addSound (new NBSamplerSound (makeSoundNode (scenario, firstNote + n), sampleFile()));
    else
        nb.addSound (new NBSamplerSound (makeSoundNode (scenario, firstNote), sampleFile()));

    nb.setCurrentPlaybackSampleRate (sampleRate);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (sampleFile().createInputStream().release(), true));
    juce::Synthesiser framework;

    for (int i = 0; i < numVoices; ++i)
        framework.addVoice (new juce::SamplerVoice());

    // The same notes on the same roots as the sampler voice plays them.
    for (int n = 0; n < notesPerChannel; ++n)
    {
        juce::BigInteger notes;
        notes.setBit (firstNote + n);
        framework.addSound (new juce::SamplerSound ("bench", *reader, notes, rootNoteFor (scenario, firstNote + n), 0.001, 0.2, sampleSeconds));
    }

    framework.setCurrentPlaybackSampleRate (sampleRate);

    const auto samples = renderedSamples[(size_t) scenario];
    juce::AudioBuffer<float> out (2, blockSize);
    std::vector<double> nbWindows, frameworkWindows;
    nbWindows.reserve (4096);
    frameworkWindows.reserve (4096);
    auto allPlayed = true;

    for (auto _ : state)
    {
        nbWindows.push_back (renderWindow (nb, out, samples, allPlayed));
        frameworkWindows.push_back (renderWindow (framework, out, samples, allPlayed));
    }

    if (! allPlayed)
        state.SkipWithError ("voices ended before the measured window was over");

    const auto perVoiceSecond = [&] (const std::vector<double>& windows)
    {
        return median (windows) / ((double) samples / sampleRate * numVoices);
    };

    auto& figure = figures;
    figure.nbNanos[(size_t) scenario] = perVoiceSecond (nbWindows);
    figure.juceNanos[(size_t) scenario] = perVoiceSecond (frameworkWindows);
    state.counters["nb_ns_per_voice_s"] = figure.nbNanos[(size_t) scenario];
    state.counters["juce_ns_per_voice_s"] = figure.juceNanos[(size_t) scenario];
    state.counters["ratio"] = figure.nbNanos[(size_t) scenario] / figure.juceNanos[(size_t) scenario];
    state.counters["nb_realtime_x"] = (double) samples / sampleRate * 1.0e9 / median (nbWindows);
}

BENCHMARK (SamplerVoices64)->Arg (defaultDrum)->Arg (pitchedFilteredLooped)->Arg (gatedFullSustain)
    ->Unit (benchmark::kMillisecond)->MinTime (2.0);
