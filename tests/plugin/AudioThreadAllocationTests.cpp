// Counts heap allocations made on the calling thread while a render runs: the audio path must make none.
#include "LocalSession.h"
#include <core/EngineSoundSource.h>
#include <gd_touchfield/SoundSourceNode.h>
#include <gd_touchfield/SystemicProcessor.h>
#include <gd_touchfield/TouchFieldIds.h>
#include "SamplerTestSupport.h"

#include <core/FixedBlockAudioProcessor.h>
#include <core/Identifiers.h>
#include <core/NBSamplerEngine.h>

#include <cstdlib>
#include <new>

// Sanitizer runtimes bring their own operator new; under them these tests cannot count and are skipped.
#if defined (__has_feature)
 #if __has_feature (address_sanitizer) || __has_feature (thread_sanitizer) || __has_feature (memory_sanitizer)
  #define TAVO_SANITIZER_OWNS_NEW 1
 #endif
#endif

#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
 #define TAVO_SANITIZER_OWNS_NEW 1
#endif

#ifndef TAVO_SANITIZER_OWNS_NEW
 #define TAVO_SANITIZER_OWNS_NEW 0
#endif

#define SKIP_UNDER_SANITIZERS()                                                        \
    do {                                                                               \
        if (TAVO_SANITIZER_OWNS_NEW)                                                   \
            GTEST_SKIP() << "the sanitizer's own operator new cannot be counted";      \
    } while (false)

namespace
{
    thread_local bool countingAllocations = false;
    thread_local int allocationsSeen = 0;

    struct AllocationCounter
    {
        AllocationCounter()    { allocationsSeen = 0; countingAllocations = true; }
        ~AllocationCounter()   { countingAllocations = false; }

        int count() const      { return allocationsSeen; }
    };

    [[maybe_unused]] void* allocate (std::size_t size)
    {
        if (countingAllocations)
            ++allocationsSeen;

        if (auto* memory = std::malloc (size == 0 ? 1 : size))
            return memory;

        throw std::bad_alloc();
    }
}

#if ! TAVO_SANITIZER_OWNS_NEW
void* operator new (std::size_t size)                                   { return allocate (size); }
void* operator new[] (std::size_t size)                                 { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept   { return countingAllocations ? (++allocationsSeen, std::malloc (size == 0 ? 1 : size)) : std::malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return countingAllocations ? (++allocationsSeen, std::malloc (size == 0 ? 1 : size)) : std::malloc (size == 0 ? 1 : size); }
void operator delete (void* memory) noexcept                            { std::free (memory); }
void operator delete[] (void* memory) noexcept                          { std::free (memory); }
void operator delete (void* memory, std::size_t) noexcept               { std::free (memory); }
void operator delete[] (void* memory, std::size_t) noexcept             { std::free (memory); }
#endif

using namespace sampler_test;

TEST (AudioThreadAllocation, theCounterSeesAnAllocation)
{
    SKIP_UNDER_SANITIZERS();

    AllocationCounter counter;
    auto made = std::make_unique<juce::String> ("a string long enough to need the heap");
    EXPECT_GE (counter.count(), 1);
}

TEST (AudioThreadAllocation, engineRenderAllocatesNothing)
{
    SKIP_UNDER_SANITIZERS();

    ScratchFolder scratch;
    const auto sample = makeSample (scratch.file ("noise.wav"), "-r 48000 -c 2 -b 16", "synth 1 whitenoise gain -6");

    NBSamplerEngine engine;
    engine.prepare (48000.0, 512);

    juce::ValueTree kit (SoundIds::KIT);

    for (int i = 0; i < 4; ++i)
    {
        juce::ValueTree sound (SoundIds::SOUND);
        sound.setProperty (SoundIds::samplePath, sample.getFullPathName(), nullptr);
        sound.setProperty (SoundIds::soundId, i, nullptr);
        sound.setProperty (SoundIds::minNote, 60 + i, nullptr);
        sound.setProperty (SoundIds::maxNote, 60 + i, nullptr);
        sound.setProperty (SoundIds::filterEnabled, true, nullptr);
        sound.setProperty (SoundIds::filterCutoff, 900.0, nullptr);
        sound.setProperty (SoundIds::pitchEnvAmount, 3.0, nullptr);
        sound.setProperty (SoundIds::cuts, i == 3 ? "0,1" : "", nullptr);
        kit.appendChild (sound, nullptr);
    }

    engine.setVoiceGroups ({ { 60, 1 }, { 61, 1 } });
    ASSERT_TRUE (engine.rebuild (kit, {}));

    juce::ValueTree macros (MacroIds::MACROS);
    juce::ValueTree macro (MacroIds::MACRO);
    macro.setProperty (MacroIds::id, 1, nullptr);
    juce::ValueTree mapping (MacroIds::MAPPING);
    mapping.setProperty (MacroIds::parameter, "2/filterCutoff", nullptr);
    mapping.setProperty (MacroIds::amount, 0.5, nullptr);
    macro.appendChild (mapping, nullptr);
    macros.appendChild (macro, nullptr);
    engine.setMacros (macros);

    for (int round = 0; round < 3; ++round)
        for (int note = 58; note < 66; ++note)
            engine.queueNote (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);

    engine.queueNote (juce::MidiMessage::noteOff (1, 61), 0);
    engine.setMacroValue (1, 0.7f);
    engine.requestChoke();

    juce::AudioBuffer<float> block (2, 32);
    juce::MidiBuffer midi;

    AllocationCounter counter;

    for (int i = 0; i < 200; ++i)
    {
        block.clear();
        engine.render (block, midi);
        engine.updateLevelMeter (block, 32, 48000.0);
    }

    EXPECT_EQ (counter.count(), 0);
}

TEST (AudioThreadAllocation, fixedBlocksWithHostMidiAllocateNothing)
{
    SKIP_UNDER_SANITIZERS();

    struct Silent : FixedBlockAudioProcessor<float>
    {
        void processFixedBlock (juce::AudioBuffer<float>& fixedBlock, juce::MidiBuffer&) override   { fixedBlock.clear(); }
    };

    Silent processor;
    processor.prepare (1024, 10);

    juce::AudioBuffer<float> buffer (10, 1024);
    juce::MidiBuffer midi;
    midi.ensureSize (64 * 1024);

    const int sizes[] = { 1, 10, 100, 1024, 33, 31, 512 };

    for (int round = 0; round < 3; ++round)
    {
        for (auto size : sizes)
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 10, 0, size);
            midi.clear();

            for (int t = 0; t < size; t += 3)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), t);

            AllocationCounter counter;
            processor.process (view, midi);
            EXPECT_EQ (counter.count(), 0) << "host block of " << size;
        }
    }
}


TEST (AudioThreadAllocation, padNotesThroughTheSoundSourceNodeIntoAnEngineAllocateNothing)
{
    SKIP_UNDER_SANITIZERS();

    constexpr int blockSize = 32;
    tavo_test::LocalSession session;
    NBSamplerEngine engine;
    engine.prepare (48000.0, blockSize);
    EngineSoundSource soundSource (session, engine);
    session.registerSoundSource ("drums", &soundSource);

    juce::ValueTree mapNode (gd_touchfield::TouchFieldIds::SOUND_SOURCE);
    mapNode.setProperty (gd_touchfield::TouchFieldIds::id, "drums", nullptr);
    gd_touchfield::SoundSourceNode node (session, mapNode);
    node.prepare (48000.0, blockSize);

    juce::MidiBuffer gesture, output;
    gesture.ensureSize (gd_touchfield::SystemicProcessor::graphBufferBytes);
    output.ensureSize (gd_touchfield::SystemicProcessor::graphBufferBytes);
    const juce::MidiBuffer noMidi;
    juce::AudioBuffer<float> block (2, blockSize);
    int allocations = 0;
    int startedNotes = 0;

    for (int round = 0; round < 40; ++round)
    {
        output.clear();
        output.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 0);
        output.addEvent (juce::MidiMessage::controllerEvent (1, 7, round), 1);
        output.addEvent (juce::MidiMessage::noteOn (1, 38, (juce::uint8) 90), 2);
        output.addEvent (juce::MidiMessage::noteOff (1, 36), blockSize - 1);
        block.clear();

        {
            AllocationCounter counter;
            node.process (gesture, output, blockSize, nullptr);
            engine.render (block, noMidi);

            // The first round may set up what any first use sets up; no later one may allocate
            if (round > 0)
                allocations += counter.count();
        }

        startedNotes += (int) engine.takeTriggeredNotes().size();
    }

    session.unregisterSoundSource ("drums");

    EXPECT_EQ (allocations, 0);
    EXPECT_GT (startedNotes, 0);
}
