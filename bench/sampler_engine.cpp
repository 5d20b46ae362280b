// The engine's cost with 1, 16 and 48 voices at 48 kHz, rendered in the 32-sample calls the audio road makes,
// beside the framework's own Synthesiser with SamplerVoice playing the same notes of the same sample.
#include <core/NBSamplerEngine.h>
#include <core/SoundIds.h>

#include "BenchSample.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cstdio>
#include <map>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 32;
    constexpr double sampleSeconds = 3.0;
    constexpr int renderedSamples = 48000; // one second of audio per iteration
    constexpr int rootNote = 60;
    constexpr int notesPerChannel = 3;

    const juce::File& sampleFile()
    {
        static const juce::File file = bench::writeStereoSample ("tavo-bench-engine-48k.wav", sampleRate, sampleSeconds, 11);
        return file;
    }

    // Distinct (channel, note) pairs within two semitones of the root, so no note retriggers another.
    template <typename Function>
    void forEachNote (int numVoices, Function&& play)
    {
        for (int i = 0; i < numVoices; ++i)
            play (1 + i / notesPerChannel, rootNote + i % notesPerChannel);
    }

    struct Figures
    {
        std::map<int, double> engineRealtime, juceRealtime;

        ~Figures()
        {
            std::printf ("\nReal-time factor at 48 kHz (seconds of audio per second of rendering):\n");

            for (const auto& [voices, engine] : engineRealtime)
                if (juceRealtime.count (voices) > 0)
                    std::printf ("  %2d voices: NBSamplerEngine %.1fx, juce::Synthesiser + SamplerVoice %.1fx, cost ratio %.2f\n",
                                 voices, engine, juceRealtime[voices], juceRealtime[voices] / engine);
        }
    };

    Figures figures;

    template <typename StartNotes, typename RenderBlock>
    double measure (benchmark::State& state, StartNotes&& startNotes, RenderBlock&& renderBlock)
    {
        juce::AudioBuffer<float> out (2, blockSize);
        double renderNanos = 0.0;

        for (auto _ : state)
        {
            state.PauseTiming();
            startNotes();
            state.ResumeTiming();

            const auto started = std::chrono::steady_clock::now();

            for (int done = 0; done < renderedSamples; done += blockSize)
            {
                out.clear();
                renderBlock (out);
            }

            renderNanos += (double) std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - started).count();
            benchmark::DoNotOptimize (out.getReadPointer (0));
        }

        const auto audioSeconds = (double) state.iterations() * renderedSamples / sampleRate;
        const auto realtime = audioSeconds * 1.0e9 / renderNanos;
        state.counters["realtime_x"] = realtime;
        return realtime;
    }
}

static void NBSamplerEngineVoices (benchmark::State& state)
{
    const auto numVoices = (int) state.range (0);

    juce::ValueTree kit (SoundIds::KIT);
    kit.setProperty (SoundIds::numVoices, numVoices, nullptr);
    juce::ValueTree sound (SoundIds::SOUND);
    sound.setProperty (SoundIds::samplePath, sampleFile().getFullPathName(), nullptr);
    sound.setProperty (SoundIds::soundId, 1, nullptr);
    sound.setProperty (SoundIds::playbackRootNote, (double) rootNote, nullptr);
    sound.setProperty (SoundIds::gainEnvTrigger, false, nullptr);
    sound.setProperty (SoundIds::gainSustain, 1.0, nullptr);
    kit.appendChild (sound, nullptr);

    NBSamplerEngine engine;
    engine.prepare (sampleRate, blockSize);
    engine.rebuild (kit, {});

    juce::MidiBuffer noMidi;
    juce::AudioBuffer<float> settle (2, blockSize);

    const auto startNotes = [&]
    {
        // A choke ends the previous second's notes within 6 ms; then the next notes start.
        engine.requestChoke();

        for (int i = 0; i < 20; ++i)
            engine.render (settle, noMidi);

        forEachNote (numVoices, [&] (int channel, int note)
                     { engine.queueNote (juce::MidiMessage::noteOn (channel, note, 0.8f), 0); });
    };

    figures.engineRealtime[numVoices] = measure (state, startNotes, [&] (juce::AudioBuffer<float>& out) { engine.render (out, noMidi); });
}

static void JuceSynthesiserVoices (benchmark::State& state)
{
    const auto numVoices = (int) state.range (0);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (sampleFile().createInputStream().release(), true));
    juce::BigInteger allNotes;
    allNotes.setRange (0, 128, true);

    juce::Synthesiser synth;

    for (int i = 0; i < numVoices; ++i)
        synth.addVoice (new juce::SamplerVoice());

    synth.addSound (new juce::SamplerSound ("bench", *reader, allNotes, rootNote, 0.001, 0.2, sampleSeconds));
    synth.setCurrentPlaybackSampleRate (sampleRate);

    juce::MidiBuffer noMidi;

    const auto startNotes = [&]
    {
        synth.allNotesOff (0, false);
        forEachNote (numVoices, [&] (int channel, int note) { synth.noteOn (channel, note, 0.8f); });
    };

    figures.juceRealtime[numVoices] = measure (state, startNotes,
                                               [&] (juce::AudioBuffer<float>& out) { synth.renderNextBlock (out, noMidi, 0, blockSize); });
}

BENCHMARK (NBSamplerEngineVoices)->Arg (1)->Arg (16)->Arg (48)->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK (JuceSynthesiserVoices)->Arg (1)->Arg (16)->Arg (48)->Unit (benchmark::kMillisecond)->MinTime (1.0);
