// The cost of one host block through the processor's own processBlock: the session's MIDI, the fixed blocks and
// one instrument with 16 sounding voices, at host blocks of 32 and 512 samples. Every instance opens its peer's
// sockets and announces: run this only inside the private test network (scripts/in-private-network.sh).
#include <core/PluginProcessor.h>
#include <core/SoundIds.h>

#include "BenchKit.h"
#include "BenchSample.h"

#include "ProcessorEnvironment.h"

#include <benchmark/benchmark.h>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int numVoices = 16;
    constexpr int firstGestureNote = 36;
    constexpr int firstNote = 48;

    struct Environment : bench::ProcessorEnvironment
    {
        juce::File sample = bench::writeStereoSample ("tavo-bench-block-48k.wav", sampleRate, 12.0, 5);
    };

    Environment& environment()
    {
        static Environment env;
        return env;
    }

    /** Our PLUGIN: 16 pads, each playing its own note of one instrument with a 16-voice kit. */
    juce::ValueTree sixteenPadPlugin (const juce::File& sample)
    {
        auto kit = bench::withProperties (SoundIds::KIT, { { SoundIds::numVoices, numVoices } });
        kit.appendChild (bench::withProperties (SoundIds::SOUND, { { SoundIds::samplePath, sample.getFullPathName() }, { SoundIds::soundId, 1 },
                                                                    { SoundIds::playbackRootNote, 55 }, { SoundIds::gainEnvTrigger, false },
                                                                    { SoundIds::gainSustain, 1.0 }, { SoundIds::filterEnabled, true } }),
                         nullptr);
        return bench::padPlugin (numVoices, firstGestureNote, firstNote, kit);
    }
}

static void processBlockWithSixteenVoices (benchmark::State& state)
{
    auto& env = environment();
    const auto blockSize = (int) state.range (0);

    PluginProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    processor.addOwnPlugin (sixteenPadPlugin (env.sample));

    for (int i = 0; i < 200 && processor.findInstrumentEngine ("inst_1") == nullptr; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    auto* engine = processor.findInstrumentEngine ("inst_1");

    // The kit loads on the processor's loader thread and is swapped in on this one
    if (engine == nullptr || ! processor.waitForPendingLoads (10000))
    {
        state.SkipWithError ("the instrument got no engine or no kit");
        return;
    }

    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    const auto blocksPerNoteRound = (int) (8.0 * sampleRate) / blockSize;
    int block = 0;

    for (auto _ : state)
    {
        midi.clear();

        // Every 8 s of audio the 16 notes start again, at offsets spread over the block
        if (block++ % blocksPerNoteRound == 0)
            for (int i = 0; i < numVoices; ++i)
                midi.addEvent (juce::MidiMessage::noteOn (1, firstGestureNote + i, (juce::uint8) 100), (i * blockSize) / numVoices);

        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    int sounding = 0;

    for (int i = 0; i < engine->getNumVoices(); ++i)
        sounding += engine->getVoice (i)->isVoiceActive() ? 1 : 0;

    state.counters["sounding"] = (double) sounding;
    state.counters["realtime_x"] = benchmark::Counter ((double) blockSize / sampleRate * (double) state.iterations(),
                                                       benchmark::Counter::kIsRate);
}

BENCHMARK (processBlockWithSixteenVoices)->Arg (32)->Arg (512)->Unit (benchmark::kMicrosecond)->MinTime (2.0);
