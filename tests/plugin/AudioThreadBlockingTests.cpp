// Counts the calls on the calling thread that can make it wait (locks, waits, sleeps, file and socket I/O) while
// the processor plays: the audio thread must make none.
#include "BlockingCallCounter.h"
#include "ProcessorTestSupport.h"
#include "SamplerTestSupport.h"

#include <core/Identifiers.h>
#include <core/NBSamplerEngine.h>

#include <mutex>
#include <thread>

using namespace sampler_test;

// Plays the processor as a running host would and expects no call in processBlock that can make
// the thread wait. The first test checks the counter: a lock, a wait, a sleep, file access and a
// flush must each show up, while a try-lock must not. The second drives processBlock from a host
// with a moving transport, and does message-thread work such as edits, undo and sample changes
// between blocks, outside the counter. The order of the listed calls matters, as the file read
// needs the file written just before it.
TEST (AudioThreadBlocking, theCounterSeesEveryKindOfWait)
{
    TAVO_SKIP_UNLESS_COUNTING_BLOCKING_CALLS();

    std::mutex mutex;
    juce::CriticalSection section;
    juce::WaitableEvent event;
    ScratchFolder scratch;
    const auto path = scratch.file ("written.txt").getFullPathName();

    const std::function<void()> calls[] {
        [&] { const std::lock_guard<std::mutex> lock (mutex); },
        [&] { const juce::ScopedLock lock (section); },
        [&] { event.wait (1); },
        [&] { std::this_thread::sleep_for (std::chrono::microseconds (10)); },
        [&] { juce::Thread::sleep (1); },
        [&] { juce::FileOutputStream stream ((juce::File (path))); stream.writeText ("x", false, false, nullptr); },
        [&] { juce::ignoreUnused (juce::File (path).loadFileAsString()); },
        [&] { std::fflush (stdout); },
    };

    for (const auto& call : calls)
    {
        blocking_calls::Counter counter;
        call();
        EXPECT_GE (counter.count(), 1);
    }

    blocking_calls::Counter counter;
    const std::unique_lock<std::mutex> lock (mutex, std::try_to_lock);
    EXPECT_EQ (counter.count(), 0) << "a try-lock never waits: " << blocking_calls::Counter::calls();
}

namespace
{
    // A play head that reports a playing transport at 120 bpm in 4/4, so code that follows the
    // host's beat has a position to work from.
    struct PlayingHost : public juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (120.0);
            info.setTimeSignature (TimeSignature { 4, 4 });
            info.setIsPlaying (true);
            info.setTimeInSamples (sample);
            // At 120 bpm there are 2 quarter notes a second, so sample 24000 at 48 kHz is position
            // 1.0. The tempo and the rate are fixed here and must change together with this line.
            info.setPpqPosition ((double) sample * 2.0 / 48000.0);
            return info;
        }

        // Moved on by the test after each block, by that block's size, so the position runs
        // without gaps.
        juce::int64 sample = 0;
    };
}

// Unlike the matching allocation test, this one leaves out no first blocks: a wait in any block
// fails it.
TEST (AudioThreadBlocking, theProcessorsWholeBlockWaitsOnNothing)
{
    TAVO_SKIP_UNLESS_COUNTING_BLOCKING_CALLS();
    TAVO_REQUIRE_PRIVATE_NETWORK();
    using namespace processor_test;

    ProcessorWorld world;
    const auto noise = makeSample (world.file ("noise.wav"), "-r 48000 -c 2 -b 16", "synth 1 whitenoise gain -6");
    const auto other = makeSample (world.file ("other.wav"), "-r 48000 -c 1 -b 16", "synth 1 sine 300");

    PlayingHost host;
    PluginProcessor processor;
    // The processor gets a bare pointer, so host is declared before it and outlives it; the
    // pointer is also taken back at the end.
    processor.setPlayHead (&host);
    processor.prepareToPlay (sampleRate, 1024);
    ASSERT_TRUE (addInstruments (processor, { { "inst_1", gatedKit (noise, { { SoundIds::filterEnabled, true },
                                                                             { SoundIds::pitchEnvAmount, 3.0 } }) },
                                              { "inst_2", gatedKit (other) } }));
    processor.loadAuditionSample (other);
    ASSERT_TRUE (processor.waitForPendingLoads (engineWaitMs));
    processor.setPlaygroundQuantize (4);
    // Switched on so that the blocks are played with diagnostics running. The switch is static and
    // not part of this processor, so it is turned off again after the loop.
    gd_networking::Diagnostics::setEnabled (true);
    tavo_test::runMessageLoopFor (50);

    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), 1024);
    juce::MidiBuffer midi;
    midi.ensureSize (64 * 1024);
    const int sizes[] { 1, 31, 32, 33, 500, 512, 1024, 7, 64 };
    int waits = 0;
    std::string calls;

    const auto playRound = [&] (int round)
    {
        for (auto size : sizes)
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), 0, size);
            view.clear();
            midi.clear();

            for (int t = round % 3; t < size; t += 5)
                midi.addEvent (t % 2 == 0 ? juce::MidiMessage::noteOn (1, gestureNote, (juce::uint8) 100)
                                          : juce::MidiMessage::noteOff (1, gestureNote), t);

            {
                // The inner scope ends the counter right after processBlock, so the bookkeeping
                // that follows is not counted. The number is then read from blocking_calls::seen,
                // which keeps it after the counter is gone.
                blocking_calls::Counter counter;
                processor.processBlock (view, midi);
            }

            host.sample += size;

            if (blocking_calls::seen.load() > 0)
            {
                waits += blocking_calls::seen.load();

                // Keeps the calls of the first block that waited; later blocks add to the sum but
                // do not replace the text.
                if (calls.empty())
                    calls = blocking_calls::Counter::calls();
            }
        }
    };

    for (int round = 0; round < 12; ++round)
    {
        // Between blocks the message thread and the room do what they do while the host plays
        if (round % 3 == 1)
            processor.findInstrumentEngine ("inst_1")->requestChoke();

        if (round % 4 == 3)
        {
            // Rounds 3, 7 and 11 set 8, 4 and 8, after the 4 set at the start, so the value
            // changes each time.
            processor.setPlaygroundQuantize (round % 8 == 3 ? 8 : 4);
            processor.undo();
            processor.redo();
            tavo_test::runMessageLoopFor (20);
        }

        if (round % 4 == 2)
        {
            findSoundSource (processor.getMap(), "inst_2").getChildWithName (SoundIds::KIT).getChild (0)
                .setProperty (SoundIds::samplePath, (round % 8 == 2 ? noise : other).getFullPathName(), nullptr);
            tavo_test::runMessageLoopFor (50);
            ASSERT_TRUE (processor.waitForPendingLoads (engineWaitMs));
        }

        // Even rounds pass 4 and odd ones -1 as the last argument, so both ways of starting the
        // audition note are played.
        processor.auditionNoteOn (0, 0.8f, round % 2 == 0 ? 4 : -1);
        playRound (round);
        processor.auditionNoteOff (0);
        playRound (round);
        tavo_test::runMessageLoopFor (5);
    }

    gd_networking::Diagnostics::setEnabled (false);
    processor.setPlayHead (nullptr);
    EXPECT_EQ (waits, 0) << "the audio thread called " << calls;
    // Shows that the pad's notes reached the engine, as a processor that ignored its MIDI could
    // pass the check above.
    EXPECT_GT (processor.findInstrumentEngine ("inst_1")->takeTriggeredNotes().size(), 0u);
}
