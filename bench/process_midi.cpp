/*
 * Measures what a SystemicProcessor costs per block of MIDI and how long it holds network events
 * back. Two small subclasses set up its graph: one copies room events straight towards the root,
 * the other runs notes through an action node that sends to a second pipeline and to a sound
 * source. The benchmarks feed events through handleMidi with a sender id and a sender time, then
 * call processMidi, which takes host events and leaves its result in the same buffer. The two cost
 * benchmarks keep the feeding out of the timing; the latency one simulates a network and reports
 * through counters.
 */
#include <gd_touchfield/ActionNode.h>
#include <gd_touchfield/InputNode.h>
#include <gd_touchfield/SystemicProcessor.h>
#include <gd_touchfield/TouchFieldIds.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <cstdio>
#include <random>

namespace
{
    constexpr double benchSampleRate = 48000.0;

    /** Lets every note and controller of a pad input through to the result. */
    class PassThroughStage : public gd_touchfield::MidiProcessor
    {
    public:
        void process (juce::MidiBuffer& gesture, juce::MidiBuffer& output, int, juce::AudioPlayHead*) override
        {
            // A length of -1 means no end limit, so events at any position from sample 0 on are
            // copied, with their positions unchanged.
            output.addEvents (gesture, 0, -1, 0);
        }
    };

    class BenchProcessor : public gd_touchfield::SystemicProcessor
    {
    public:
        explicit BenchProcessor (int blockSize)
        {
            setPluginId (0);
            rebuildGraph ([this]
            {
                auto* entry = addProcessingEntry (passThrough);
                enterPipelineEntry (1, entry);
                addEdge (entry, getRootEntry(), EdgeKind::flow);

                // Covers the whole 0 to 127 range of MIDI, so no note or controller number is left
                // without a route to pipeline 1.
                for (int n = 0; n < 128; ++n)
                {
                    setNotePipeline (n, 1);
                    setControllerPipeline (n, 1);
                }
            });
            prepareMidi (benchSampleRate, blockSize);
        }

        // The session ends in this body because passThrough is destroyed right after it, and the
        // overrides below no longer apply once the base destructor runs.
        ~BenchProcessor() override    { shutdownSession(); }

        gd_networking::PeerVersion getPeerVersion() override     { return { "TAVO", 1, 0, 1, true }; }
        gd_networking::PeerContext getPeerContext() override     { return {}; }

    private:
        PassThroughStage passThrough;
    };

    void receive (gd_touchfield::SystemicProcessor& processor, const juce::Uuid& sender, const juce::MidiMessage& midi, juce::int64 senderTimeMs)
    {
        processor.handleMidi (gd_networking::MidiMessage (midi, senderTimeMs), sender);
    }
}

//==============================================================================
// processMidi per block: 16 senders, 64 held notes, each sender sends one controller per block
static void BM_ProcessMidiBlock (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    constexpr int numSenders = 16;
    constexpr int heldPerSender = 4;

    auto processor = std::make_unique<BenchProcessor> (blockSize);
    // Each element is default-constructed on its own and so gets its own random id. Filling the
    // vector with copies of one id would turn 16 senders into one.
    std::vector<juce::Uuid> senders (numSenders);
    juce::MidiBuffer host;
    // Reserved up front, so that growing the buffer does not show up in the timed blocks; clear()
    // keeps the storage.
    host.ensureSize (gd_touchfield::SystemicProcessor::graphBufferBytes);

    // Sender s plays on channel 1 + s, so the channels run from 1 to 16 and the same four notes,
    // 36 to 39, give 64 distinct held notes.
    for (int s = 0; s < numSenders; ++s)
        for (int n = 0; n < heldPerSender; ++n)
            receive (*processor, senders[(size_t) s], juce::MidiMessage::noteOn (1 + s, 36 + n, (juce::uint8) 100), 1000);

    // One untimed block takes in the 64 note-ons, so the measured loop does not begin with that
    // burst.
    host.clear();
    processor->processMidi (host, blockSize, nullptr);

    juce::int64 senderTimeMs = 1000;
    int value = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        senderTimeMs += (juce::int64) (blockSize * 1000.0 / benchSampleRate);

        for (int s = 0; s < numSenders; ++s)
            receive (*processor, senders[(size_t) s], juce::MidiMessage::controllerEvent (1 + s, 1, value), senderTimeMs);

        // Wraps from 127 to 0 to stay a valid controller value, and differs from the previous
        // block's, so a controller never just repeats itself.
        value = (value + 1) & 0x7F;
        // The buffer still holds the last block's output, so it is emptied before the host's own
        // note goes in. That note is the "+ 1" in events_per_block.
        host.clear();
        host.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 0);
        state.ResumeTiming();

        processor->processMidi (host, blockSize, nullptr);
        // Reading the result keeps the compiler from dropping work whose outcome is otherwise
        // unused.
        benchmark::DoNotOptimize (host.getNumEvents());
    }

    state.counters["events_per_block"] = numSenders + 1;
    state.counters["held_notes"] = numSenders * heldPerSender;
}

BENCHMARK (BM_ProcessMidiBlock)->Arg (32)->Arg (512)->Unit (benchmark::kMicrosecond);

//==============================================================================
namespace
{
    /** A sound source that takes note events as they are, as the sampler of an instance does. */
    class SinkSoundSource : public gd_touchfield::Actionable
    {
    public:
        using Actionable::Actionable;

        bool acceptMidiEvent (const juce::MidiMessage&, int) override
        {
            ++taken;
            return true;
        }

        // Runs on from construction, so the counter made from it is a total for the run, with the
        // untimed first block included, and not a figure per block.
        int taken = 0;
    };

    /** Every note of the room passes an action node whose SENDs fire on each note: a note-on asks the input
        of pipeline 2 for a make-note (velocity and position from expressions), a note-off is forwarded to the
        sound source "bench" of this instance.
    */
    class SendingBenchProcessor : public gd_touchfield::SystemicProcessor
    {
    public:
        explicit SendingBenchProcessor (int blockSize)
        {
            namespace ids = gd_touchfield::TouchFieldIds;

            setPluginId (0);
            // The name has to match the part after "sound-source:" in the note-off SEND below.
            // soundSource is a member, so it is already constructed here.
            registerSoundSource ("bench", &soundSource);

            juce::ValueTree action (ids::ACTION);
            // The 2 in the destination is the id under which the target pipeline is added below;
            // change both together.
            action.appendChild (makeSend ("note-on", "pipeline:2:0", "make-note",
                                          { { "i", "@velocity" }, { "i", "@samplePosition + 16" }, { "i", "50" } }), nullptr);
            action.appendChild (makeSend ("note-off", "sound-source:bench", "@forward", {}), nullptr);

            rebuildGraph ([this, action]
            {
                auto chain = std::make_unique<gd_touchfield::Pipeline>();
                chain->addNode (std::make_unique<gd_touchfield::ActionNode> (*this, action, std::nullopt, std::nullopt, std::nullopt));
                // The entry is made while the local pointer still owns the pipeline. The std::move
                // into addPipeline leaves chain null, but the node itself stays at the same
                // address.
                auto* actionEntry = addProcessingEntry (*chain->getNode (0));

                auto target = std::make_unique<gd_touchfield::Pipeline>();
                target->addNode (std::make_unique<gd_touchfield::InputNode> (*this, 60, true));
                auto* targetEntry = addProcessingEntry (*target->getNode (0));

                addPipeline (1, std::move (chain));
                addPipeline (2, std::move (target));
                enterPipelineEntry (1, actionEntry);
                // A SEND needs its own kind of edge to the pipeline it addresses. Of the edges
                // added here only the target's leads on to the root, so the action node has no
                // direct flow to the result.
                addEdge (actionEntry, targetEntry, EdgeKind::send);
                addEdge (targetEntry, getRootEntry(), EdgeKind::flow);

                for (int n = 0; n < 128; ++n)
                    setNotePipeline (n, 1);
            });
            prepareMidi (benchSampleRate, blockSize);
        }

        ~SendingBenchProcessor() override
        {
            // The session is shut down first, then the name is withdrawn, and only after this body
            // is soundSource destroyed, so the registration does not outlive the object it points
            // to.
            shutdownSession();
            unregisterSoundSource ("bench");
        }

        gd_networking::PeerVersion getPeerVersion() override     { return { "TAVO", 1, 0, 1, true }; }
        gd_networking::PeerContext getPeerContext() override     { return {}; }

        SinkSoundSource soundSource { *this };

    private:
        static juce::ValueTree makeSend (const char* on, const char* destination, const char* message,
                                         std::initializer_list<std::pair<const char*, const char*>> arguments)
        {
            namespace ids = gd_touchfield::TouchFieldIds;

            juce::ValueTree send (ids::SEND);
            send.setProperty (ids::on, on, nullptr);
            send.setProperty (ids::destination, destination, nullptr);
            send.setProperty (ids::message, message, nullptr);

            // Arguments become ARG children in list order. An empty list, as for "@forward", gives
            // a SEND without children.
            for (const auto& [type, value] : arguments)
            {
                juce::ValueTree argument (ids::ARG);
                argument.setProperty (ids::type, type, nullptr);
                argument.setProperty (ids::value, value, nullptr);
                send.appendChild (argument, nullptr);
            }

            return send;
        }
    };
}

// processMidi per block: 16 senders, 64 held notes; every block each sender lets one held note go and
// plays it again, so 32 notes a block pass the action node and each fires a SEND
static void BM_ProcessMidiBlockWithSends (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    constexpr int numSenders = 16;
    constexpr int heldPerSender = 4;

    auto processor = std::make_unique<SendingBenchProcessor> (blockSize);
    std::vector<juce::Uuid> senders (numSenders);
    juce::MidiBuffer host;
    host.ensureSize (gd_touchfield::SystemicProcessor::graphBufferBytes);

    juce::int64 senderTimeMs = 1000;

    for (int s = 0; s < numSenders; ++s)
        for (int n = 0; n < heldPerSender; ++n)
            receive (*processor, senders[(size_t) s], juce::MidiMessage::noteOn (1 + s, 36 + n, (juce::uint8) 100), senderTimeMs);

    host.clear();
    processor->processMidi (host, blockSize, nullptr);

    int round = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        senderTimeMs += (juce::int64) (blockSize * 1000.0 / benchSampleRate);
        // Steps through the four held notes: round 5 gives 36 + 5 % 4 = 37.
        const auto note = 36 + round % heldPerSender;

        for (int s = 0; s < numSenders; ++s)
        {
            // The note-off goes first with the same sender time as the note-on, so the held note
            // is released and then replayed, and each sender ends the block with four notes held
            // again.
            receive (*processor, senders[(size_t) s], juce::MidiMessage::noteOff (1 + s, note), senderTimeMs);
            // Velocity runs from 64 to 127 and never reaches 0, which MIDI reads as a note-off.
            // Round 70 gives 64 + 6 = 70.
            receive (*processor, senders[(size_t) s], juce::MidiMessage::noteOn (1 + s, note, (juce::uint8) (64 + round % 64)), senderTimeMs);
        }

        ++round;
        host.clear();
        state.ResumeTiming();

        processor->processMidi (host, blockSize, nullptr);
        benchmark::DoNotOptimize (host.getNumEvents());
    }

    state.counters["sends_per_block"] = numSenders * 2;
    state.counters["held_notes"] = numSenders * heldPerSender;
    state.counters["sound_source_events"] = processor->soundSource.taken;
}

BENCHMARK (BM_ProcessMidiBlockWithSends)->Arg (32)->Arg (512)->Unit (benchmark::kMicrosecond);

//==============================================================================
// Added latency of the jitter window: one sender plays an event every 10 ms through a network whose delay
// is 5 ms plus a uniformly random jitter; the figure is the time from arrival to release.
static void BM_JitterWindowAddedLatency (benchmark::State& state)
{
    const auto jitterMs = (double) state.range (0);
    constexpr int blockSize = 32;
    // An event's index travels in two 7-bit data bytes, so this must not exceed 16384.
    constexpr int numEvents = 4000;
    constexpr double intervalMs = 10.0;
    constexpr double baseDelayMs = 5.0;

    std::vector<double> addedMs;
    std::vector<double> outputJitterMs;

    for (auto _ : state)
    {
        auto processor = std::make_unique<BenchProcessor> (blockSize);
        const juce::Uuid sender;
        // The fixed seed gives the same random sequence on every run, so the figures can be
        // compared between runs.
        std::mt19937 random (1234);
        std::uniform_real_distribution<double> jitter (0.0, jitterMs);

        struct Sent { double sendMs, arrivalMs; };
        std::vector<Sent> events;

        for (int k = 0; k < numEvents; ++k)
        {
            const auto sendMs = 1000.0 + k * intervalMs;
            events.push_back ({ sendMs, sendMs + baseDelayMs + jitter (random) });
        }

        // Jitter above the 10 ms interval can let a later event overtake an earlier one, so
        // delivery follows arrival times while events stays in sending order, indexed by k.
        std::vector<size_t> byArrival (events.size());
        std::iota (byArrival.begin(), byArrival.end(), 0);
        std::sort (byArrival.begin(), byArrival.end(), [&] (size_t a, size_t b) { return events[a].arrivalMs < events[b].arrivalMs; });

        // The receiver's block clock runs in step with the sender's wall clock
        const auto msPerBlock = blockSize * 1000.0 / benchSampleRate;
        juce::MidiBuffer host;
        host.ensureSize (gd_touchfield::SystemicProcessor::graphBufferBytes);
        // -1 marks an event that has not come out; real release times start at 0.
        std::vector<double> releaseMs (events.size(), -1.0);
        size_t next = 0;
        // Runs for a second past the last sent event's arrival, which leaves time for overtaken
        // events and for what the window still holds.
        const auto totalBlocks = (int) ((events.back().arrivalMs + 1000.0) / msPerBlock);

        for (int block = 0; block < totalBlocks; ++block)
        {
            const auto blockStartMs = block * msPerBlock;

            // Delivers what arrived before this block began; anything later waits for the next
            // block, as it would with a real audio callback.
            while (next < byArrival.size() && events[byArrival[next]].arrivalMs < blockStartMs)
            {
                const auto k = (int) byArrival[next++];
                // The index is packed into controller number and value: k = 300 becomes controller
                // 44 and value 2, and 44 | (2 << 7) gives 300 again below. The processor is told
                // the sending time, not the arrival time, so the simulated delay shows only in
                // which block the call is made.
                receive (*processor, sender, juce::MidiMessage::controllerEvent (1, k & 0x7F, (k >> 7) & 0x7F),
                         (juce::int64) std::llround (events[(size_t) k].sendMs));
            }

            host.clear();
            processor->processMidi (host, blockSize, nullptr);

            for (const auto e : host)
            {
                const auto k = (size_t) (e.data[1] | (e.data[2] << 7));

                // Turns the position within the block into milliseconds: sample 16 lies 0.33 ms
                // after the block start. The bounds check drops a decoded index that belongs to no
                // sent event.
                if (k < releaseMs.size())
                    releaseMs[k] = blockStartMs + e.samplePosition * 1000.0 / benchSampleRate;
            }
        }

        // Cleared per iteration, so the counters describe the last simulation only.
        addedMs.clear();
        outputJitterMs.clear();

        for (size_t k = 0; k < events.size(); ++k)
        {
            // Events that were not released are left out, so the figures cover released events
            // only.
            if (releaseMs[k] < 0.0)
                continue;

            // Arrival is only seen at the next block start, which the window cannot help
            const auto seenMs = std::ceil (events[k].arrivalMs / msPerBlock) * msPerBlock;
            // With 0.667 ms blocks, an arrival at 1007.1 ms is seen at 1007.33 ms, and the added
            // latency counts from there. The next line counts from the sending time instead, so it
            // includes the network delay.
            addedMs.push_back (releaseMs[k] - seenMs);
            outputJitterMs.push_back (releaseMs[k] - events[k].sendMs);
        }
    }

    std::sort (addedMs.begin(), addedMs.end());
    // Needs addedMs sorted. The index is rounded down: with 4000 values, p = 0.5 gives 1999.5 and
    // picks element 1999.
    auto percentile = [&] (double p) { return addedMs.empty() ? 0.0 : addedMs[(size_t) (p * (double) (addedMs.size() - 1))]; };

    const auto [lo, hi] = std::minmax_element (outputJitterMs.begin(), outputJitterMs.end());

    state.counters["added_p50_ms"] = percentile (0.50);
    state.counters["added_p90_ms"] = percentile (0.90);
    state.counters["added_p99_ms"] = percentile (0.99);
    state.counters["added_max_ms"] = addedMs.empty() ? 0.0 : addedMs.back();
    state.counters["input_jitter_ms"] = jitterMs;
    // A constant delay cancels out in the difference, so this can be set against input_jitter_ms
    // to see how much jitter is left. With no values lo and hi are end iterators, hence the check
    // before they are read.
    state.counters["output_spread_ms"] = outputJitterMs.empty() ? 0.0 : *hi - *lo;
}

// A single iteration simulates about 42 seconds of playing. The reported time is that of the
// simulation; the latency is in the counters.
BENCHMARK (BM_JitterWindowAddedLatency)->Arg (2)->Arg (5)->Arg (20)->Arg (100)->Iterations (1)->Unit (benchmark::kMillisecond);
