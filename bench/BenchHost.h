#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

namespace bench
{
    /** The yardstick: a plug-in that plays a sine and does nothing else. */
    class TrivialSineProcessor final : public juce::AudioProcessor
    {
    public:
        TrivialSineProcessor()
            : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)) {}

        const juce::String getName() const override                 { return "Trivial sine"; }
        void prepareToPlay (double rate, int) override              { increment = 2.0 * juce::MathConstants<double>::pi * 220.0 / rate; }
        void releaseResources() override                            {}
        double getTailLengthSeconds() const override                { return 0.0; }
        bool acceptsMidi() const override                           { return true; }
        bool producesMidi() const override                          { return false; }
        juce::AudioProcessorEditor* createEditor() override         { return nullptr; }
        bool hasEditor() const override                             { return false; }
        int getNumPrograms() override                               { return 1; }
        int getCurrentProgram() override                            { return 0; }
        void setCurrentProgram (int) override                       {}
        const juce::String getProgramName (int) override            { return {}; }
        void changeProgramName (int, const juce::String&) override  {}
        void getStateInformation (juce::MemoryBlock&) override      {}
        void setStateInformation (const void*, int) override        {}

        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto value = 0.1f * (float) std::sin (phase);
                phase = std::fmod (phase + increment, 2.0 * juce::MathConstants<double>::pi);

                for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                    buffer.setSample (channel, i, value);
            }

            midi.clear();
        }

    private:
        double phase = 0.0, increment = 0.0;
    };

    /** Runs a function on the message thread and waits for it; called from the thread that directs the run. */
    inline void onMessageThread (std::function<void()> function)
    {
        juce::WaitableEvent done;
        juce::MessageManager::callAsync ([&] { function(); done.signal(); });
        done.wait();
    }

    /** A host's audio thread: one block every block period, on time, through each of its processors in turn, as a
        host plays the tracks of one audio callback; it prepares them before its first block and releases them after
        its last. A block is over its real-time budget when the last processor finishes it later than one block
        period after the block was due to start; after such a block the thread starts again from the present, as a
        device does after a drop-out, so that one stall counts once.
    */
    class HostAudioThread
    {
    public:
        /** Fills one processor's MIDI for one block, on the audio thread: (processor index, block number, midi). */
        using MidiSource = std::function<void (size_t, juce::int64, juce::MidiBuffer&)>;

        /** What the thread counted since the last reset. */
        struct Tally
        {
            juce::int64 blocks = 0, late = 0;
            double busySeconds = 0.0, wallSeconds = 0.0, worstBlockOfBudget = 0.0;

            double loadPercent() const noexcept { return wallSeconds > 0.0 ? 100.0 * busySeconds / wallSeconds : 0.0; }
        };

        /** How the host runs its audio thread: at the ordinary priority, or at a real-time one (first in, first
            out, as audio servers and hosts run their callbacks where the system lets them). */
        enum class Priority { normal, realTime };

        HostAudioThread (std::vector<juce::AudioProcessor*> processorsToPlay, double rate, int samplesPerBlock,
                         MidiSource midi = {}, Priority priorityToUse = Priority::normal)
            : processors (std::move (processorsToPlay)), sampleRate (rate), blockSize (samplesPerBlock),
              midiSource (std::move (midi)), priority (priorityToUse)
        {
            thread = std::thread ([this] { run(); });
        }

        explicit HostAudioThread (juce::AudioProcessor& processor, double rate, int samplesPerBlock)
            : HostAudioThread (std::vector<juce::AudioProcessor*> { &processor }, rate, samplesPerBlock) {}

        ~HostAudioThread()
        {
            running = false;
            thread.join();
        }

        /** Any thread, once the first block was played: false when a real-time priority was asked for and the
            system refused it. */
        bool gotPriority() const noexcept { return priorityGranted.load(); }

        /** Any thread: starts counting afresh from the next block. */
        void resetTally() noexcept { resetRequested = true; }

        /** Any thread: what was counted since the last reset, as of the last block. */
        Tally tally() const noexcept
        {
            Tally result;
            result.blocks = blocks.load();
            result.late = late.load();
            result.busySeconds = busySeconds.load();
            result.wallSeconds = wallSeconds.load();
            result.worstBlockOfBudget = worstBlockOfBudget.load();
            return result;
        }

    private:
        using Clock = std::chrono::steady_clock;

        void run()
        {
            if (priority == Priority::realTime)
            {
                sched_param param {};
                param.sched_priority = 70;
                priorityGranted = pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) == 0;
            }

            // As a device's callback does when the device starts and stops, on the audio thread; the message
            // thread may be too busy to do it at once.
            for (auto* processor : processors)
            {
                processor->setPlayConfigDetails (0, 2, sampleRate, blockSize);
                processor->prepareToPlay (sampleRate, blockSize);
            }

            play();

            for (auto* processor : processors)
                processor->releaseResources();
        }

        void play()
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            midi.ensureSize (4096);
            const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (blockSize / sampleRate));
            const auto periodSeconds = blockSize / sampleRate;
            auto due = Clock::now();
            auto countingSince = due;
            juce::int64 block = 0;

            while (running)
            {
                if (resetRequested.exchange (false))
                {
                    blocks = 0;
                    late = 0;
                    busySeconds = 0.0;
                    worstBlockOfBudget = 0.0;
                    countingSince = Clock::now();
                }

                const auto started = Clock::now();

                for (size_t i = 0; i < processors.size(); ++i)
                {
                    buffer.clear();
                    midi.clear();

                    if (midiSource)
                        midiSource (i, block, midi);

                    processors[i]->processBlock (buffer, midi);
                }

                const auto finished = Clock::now();

                const auto sinceDue = std::chrono::duration<double> (finished - due).count();
                blocks = blocks + 1;
                busySeconds = busySeconds + std::chrono::duration<double> (finished - started).count();
                wallSeconds = std::chrono::duration<double> (finished - countingSince).count();
                worstBlockOfBudget = std::max (worstBlockOfBudget.load(), sinceDue / periodSeconds);
                ++block;

                if (finished > due + period)
                {
                    late = late + 1;
                    due = finished;
                }
                else
                {
                    due += period;
                    std::this_thread::sleep_until (due);
                }
            }
        }

        const std::vector<juce::AudioProcessor*> processors;
        const double sampleRate;
        const int blockSize;
        const MidiSource midiSource;
        const Priority priority;
        std::atomic<bool> running { true }, resetRequested { false }, priorityGranted { true };
        std::atomic<juce::int64> blocks { 0 }, late { 0 };
        std::atomic<double> busySeconds { 0.0 }, wallSeconds { 0.0 }, worstBlockOfBudget { 0.0 };
        std::thread thread;
    };
}
