// The cost of one sampler voice: 64 voices play a stereo 48 kHz sample, rendered in 32-sample blocks as the
// engine does, beside the framework's own SamplerVoice playing the same notes of the same file in the same run.
#include <core/NBSamplerSound.h>
#include <core/NBSamplerVoice.h>
#include <core/SoundDefaults.h>
#include <core/SoundIds.h>

#include "BenchSample.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cstdio>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 32;
    constexpr int numVoices = 64;
    constexpr double sampleSeconds = 3.0;
    constexpr int renderedSamples = 48000; // one second of audio per iteration
    constexpr int rootNote = 60;

    // 16 channels x 4 notes: 64 distinct notes, all within three semitones of the root, so no note retriggers
    // another and every voice plays the whole measured second.
    constexpr int numChannels = 16;
    constexpr int notesPerChannel = 4;

    const juce::File& sampleFile()
    {
        static const juce::File file = bench::writeStereoSample ("tavo-bench-stereo-48k.wav", sampleRate, sampleSeconds, 7);
        return file;
    }

    void startNotes (juce::Synthesiser& synth)
    {
        for (int channel = 1; channel <= numChannels; ++channel)
            synth.allNotesOff (channel, false);

        for (int channel = 1; channel <= numChannels; ++channel)
            for (int n = 0; n < notesPerChannel; ++n)
                synth.noteOn (channel, rootNote + n, 0.8f);
    }

    int countActive (juce::Synthesiser& synth)
    {
        int active = 0;

        for (int i = 0; i < synth.getNumVoices(); ++i)
            if (synth.getVoice (i)->isVoiceActive())
                ++active;

        return active;
    }

    /** Renders one second per iteration and returns the render time per voice per second of audio, in ns. */
    double runRenders (benchmark::State& state, juce::Synthesiser& synth)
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

            for (int done = 0; done < renderedSamples; done += blockSize)
            {
                out.clear();
                synth.renderNextBlock (out, noMidi, 0, blockSize);
            }

            renderNanos += (double) std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - started).count();
            benchmark::DoNotOptimize (out.getReadPointer (0));
            lowestActive = juce::jmin (lowestActive, countActive (synth));
        }

        if (lowestActive < numVoices)
            state.SkipWithError ("voices ended before the measured second was over");

        const auto audioSeconds = (double) state.iterations() * renderedSamples / sampleRate;
        const auto perVoiceSecond = renderNanos / (audioSeconds * numVoices);
        state.counters["ns_per_voice_s"] = perVoiceSecond;
        state.counters["realtime_x"] = audioSeconds * 1.0e9 / renderNanos;
        return perVoiceSecond;
    }

    /** Prints the two costs and their ratio once both benchmarks have run. */
    struct Figures
    {
        double nbNanos = 0.0;
        double juceNanos = 0.0;

        ~Figures()
        {
            if (nbNanos > 0.0 && juceNanos > 0.0)
                std::printf ("\n64 voices, stereo 48 kHz, 32-sample blocks: NBSamplerVoice %.0f ns, juce::SamplerVoice %.0f ns "
                             "per voice per second of audio; ratio NBSamplerVoice / SamplerVoice = %.2f\n",
                             nbNanos, juceNanos, nbNanos / juceNanos);
        }
    };

    Figures figures;
}

static void NBSamplerVoice64 (benchmark::State& state)
{
    juce::ValueTree kit (SoundIds::KIT);
    juce::ValueTree node (SoundIds::SOUND);
    node.setProperty (SoundIds::samplePath, sampleFile().getFullPathName(), nullptr);
    kit.appendChild (node, nullptr);
    fillKitDefaults (kit);
    node.setProperty (SoundIds::gainEnvTrigger, false, nullptr);
    node.setProperty (SoundIds::gainSustain, 1.0, nullptr);
    node.setProperty (SoundIds::playbackRootNote, (double) rootNote, nullptr);

    juce::Synthesiser synth;
    InstrumentMixSettings mix;

    for (int i = 0; i < numVoices; ++i)
    {
        auto* voice = new NBSamplerVoice();
        voice->prepare (sampleRate, blockSize);
        voice->setMixSettings (&mix);
        synth.addVoice (voice);
    }

    synth.addSound (new NBSamplerSound (node, sampleFile()));
    synth.setCurrentPlaybackSampleRate (sampleRate);

    figures.nbNanos = runRenders (state, synth);
}

static void JuceSamplerVoice64 (benchmark::State& state)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (sampleFile().createInputStream().release(), true));

    juce::BigInteger allNotes;
    allNotes.setRange (0, 128, true);

    juce::Synthesiser synth;

    for (int i = 0; i < numVoices; ++i)
        synth.addVoice (new juce::SamplerVoice());

    synth.addSound (new juce::SamplerSound ("bench", *reader, allNotes, rootNote, 0.001, 0.2, sampleSeconds));
    synth.setCurrentPlaybackSampleRate (sampleRate);

    figures.juceNanos = runRenders (state, synth);
}

BENCHMARK (NBSamplerVoice64)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (JuceSamplerVoice64)->Unit (benchmark::kMillisecond)->MinTime (2.0);
