// The cost of one host block through the processor's own processBlock: the session's MIDI, the fixed blocks and
// one instrument with 16 sounding voices, at host blocks of 32 and 512 samples; and an instance at rest (its
// session settled, nothing sounding, with and without a playground) against a trivial plug-in that plays a sine,
// at 32 and 256 samples, both back to back and paced as a host paces its blocks. Every instance opens its peer's
// sockets and announces: run this only inside the private test network (scripts/in-private-network.sh).
#include <core/PluginProcessor.h>
#include <core/SoundIds.h>

#include "BenchHost.h"
#include "BenchKit.h"
#include "BenchSample.h"

#include "ProcessorEnvironment.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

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

    /** Gives the processor the sixteen pads and waits for their instrument: its engine, and its kit, which loads
        on the processor's loader thread and is swapped in on this one. Null when either never came. */
    NBSamplerEngine* addSixteenPads (PluginProcessor& processor, const juce::File& sample)
    {
        processor.addOwnPlugin (sixteenPadPlugin (sample));

        for (int i = 0; i < 200 && processor.findInstrumentEngine ("inst_1") == nullptr; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

        auto* engine = processor.findInstrumentEngine ("inst_1");
        return engine != nullptr && processor.waitForPendingLoads (10000) ? engine : nullptr;
    }
}

static void processBlockWithSixteenVoices (benchmark::State& state)
{
    auto& env = environment();
    const auto blockSize = (int) state.range (0);

    PluginProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    auto* engine = addSixteenPads (processor, env.sample);

    if (engine == nullptr)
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

namespace
{
    /** Times processBlock on an instance at rest, with nothing in its MIDI: back to back (the code and data stay
        in the caches), and then paced as a host paces it, one block a block period, where each block finds the
        caches as the rest of the machine left them. */
    template <typename Processor>
    void runAtRest (benchmark::State& state, Processor& processor)
    {
        const auto blockSize = (int) state.range (0);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);

        const auto playOne = [&]
        {
            buffer.clear();
            midi.clear();
            processor.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        };

        for (auto _ : state)
            playOne();

        using Clock = std::chrono::steady_clock;
        const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (blockSize / sampleRate));
        std::vector<double> pacedUs;
        auto due = Clock::now();

        for (int i = 0; i < 400; ++i)
        {
            due += period;
            std::this_thread::sleep_until (due);
            const auto started = Clock::now();
            playOne();
            pacedUs.push_back (std::chrono::duration<double, std::micro> (Clock::now() - started).count());
        }

        std::sort (pacedUs.begin(), pacedUs.end());
        state.counters["paced_p50_us"] = pacedUs[pacedUs.size() / 2];
        state.counters["paced_p90_us"] = pacedUs[pacedUs.size() * 9 / 10];
        state.counters["realtime_x"] = benchmark::Counter ((double) blockSize / sampleRate * (double) state.iterations(),
                                                           benchmark::Counter::kIsRate);
    }

    /** Prepared as a host prepares it: stereo, at the benchmark's block size. */
    void prepareAsAHost (juce::AudioProcessor& processor, benchmark::State& state)
    {
        const auto blockSize = (int) state.range (0);
        processor.setPlayConfigDetails (0, 2, sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    /** Past the session's start-up: an instance alone settles its map within a few seconds. */
    void settleSession()
    {
        const auto end = juce::Time::getMillisecondCounter() + 3500;

        while (juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
}

// An instance with no playground of its own: no instrument, only its session
static void processBlockAtRest (benchmark::State& state)
{
    environment();
    PluginProcessor processor;
    prepareAsAHost (processor, state);
    settleSession();
    runAtRest (state, processor);
}

// The sixteen pads of the benchmark above, their kit loaded, nothing sounding
static void processBlockAtRestWithSixteenPads (benchmark::State& state)
{
    auto& env = environment();
    PluginProcessor processor;
    prepareAsAHost (processor, state);

    if (addSixteenPads (processor, env.sample) == nullptr)
    {
        state.SkipWithError ("the instrument got no engine or no kit");
        return;
    }

    settleSession();
    runAtRest (state, processor);
}

static void trivialSineBlock (benchmark::State& state)
{
    bench::TrivialSineProcessor processor;
    prepareAsAHost (processor, state);
    runAtRest (state, processor);
}

BENCHMARK (processBlockAtRest)->Arg (32)->Arg (256)->Unit (benchmark::kMicrosecond)->MinTime (2.0);
BENCHMARK (processBlockAtRestWithSixteenPads)->Arg (32)->Arg (256)->Unit (benchmark::kMicrosecond)->MinTime (2.0);
BENCHMARK (trivialSineBlock)->Arg (32)->Arg (256)->Unit (benchmark::kMicrosecond)->MinTime (2.0);
BENCHMARK (processBlockWithSixteenVoices)->Arg (32)->Arg (512)->Unit (benchmark::kMicrosecond)->MinTime (2.0);
