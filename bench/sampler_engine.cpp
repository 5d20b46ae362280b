// The engine's cost with 1, 16 and 48 voices at 48 kHz, rendered in the 32-sample calls the audio road makes,
// beside the framework's own Synthesiser with SamplerVoice playing the same notes of the same sample.
#include <core/NBSamplerEngine.h>
#include <core/SoundIds.h>

#include "BenchSample.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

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
            std::printf ("\nReal-time factor at 48 kHz (seconds of audio per second of rendering; medians of one-second "
                         "windows rendered in turn by both):\n");

            for (const auto& [voices, engine] : engineRealtime)
                if (juceRealtime.count (voices) > 0)
                    std::printf ("  %2d voices: NBSamplerEngine %.1fx, juce::Synthesiser + SamplerVoice %.1fx, cost ratio %.2f\n",
                                 voices, engine, juceRealtime[voices], juceRealtime[voices] / engine);
        }
    };

    Figures figures;

    /** Starts the notes, renders one second in 32-sample blocks and returns how long the rendering took, in ns. */
    template <typename StartNotes, typename RenderBlock>
    double renderWindow (juce::AudioBuffer<float>& out, StartNotes&& startNotes, RenderBlock&& renderBlock)
    {
        startNotes();
        const auto started = std::chrono::steady_clock::now();

        for (int done = 0; done < renderedSamples; done += blockSize)
        {
            out.clear();
            renderBlock (out);
        }

        benchmark::DoNotOptimize (out.getReadPointer (0));
        return (double) std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - started).count();
    }

    double realtimeOf (std::vector<double> windows)
    {
        std::sort (windows.begin(), windows.end());
        return (double) renderedSamples / sampleRate * 1.0e9 / windows[windows.size() / 2];
    }
}

/** The engine and the framework's synthesiser render one-second windows in turn, so that a busy moment of the
    shared machine hits both alike. */
static void SamplerEngineVoices (benchmark::State& state)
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

    const auto startEngineNotes = [&]
    {
        // A choke ends the previous second's notes within 6 ms; then the next notes start.
        engine.requestChoke();

        for (int i = 0; i < 20; ++i)
            engine.render (settle, noMidi);

        forEachNote (numVoices, [&] (int channel, int note)
                     { engine.queueNote (juce::MidiMessage::noteOn (channel, note, 0.8f), 0); });
    };

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (sampleFile().createInputStream().release(), true));
    juce::BigInteger allNotes;
    allNotes.setRange (0, 128, true);

    juce::Synthesiser synth;

    for (int i = 0; i < numVoices; ++i)
        synth.addVoice (new juce::SamplerVoice());

    synth.addSound (new juce::SamplerSound ("bench", *reader, allNotes, rootNote, 0.001, 0.2, sampleSeconds));
    synth.setCurrentPlaybackSampleRate (sampleRate);

    const auto startSynthNotes = [&]
    {
        synth.allNotesOff (0, false);
        forEachNote (numVoices, [&] (int channel, int note) { synth.noteOn (channel, note, 0.8f); });
    };

    juce::AudioBuffer<float> out (2, blockSize);
    std::vector<double> engineWindows, synthWindows;
    engineWindows.reserve (4096);
    synthWindows.reserve (4096);

    for (auto _ : state)
    {
        engineWindows.push_back (renderWindow (out, startEngineNotes, [&] (juce::AudioBuffer<float>& o) { engine.render (o, noMidi); }));
        synthWindows.push_back (renderWindow (out, startSynthNotes,
                                              [&] (juce::AudioBuffer<float>& o) { synth.renderNextBlock (o, noMidi, 0, blockSize); }));
    }

    figures.engineRealtime[numVoices] = realtimeOf (engineWindows);
    figures.juceRealtime[numVoices] = realtimeOf (synthWindows);
    state.counters["engine_realtime_x"] = figures.engineRealtime[numVoices];
    state.counters["juce_realtime_x"] = figures.juceRealtime[numVoices];
}

BENCHMARK (SamplerEngineVoices)->Arg (1)->Arg (16)->Arg (48)->Unit (benchmark::kMillisecond)->MinTime (2.0);
