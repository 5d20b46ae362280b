// Counts heap calls made on the calling thread while a render runs (operator new and the C allocator's malloc,
// calloc, realloc, the aligned forms and free): the audio path must make none.
#include "LocalSession.h"
#include "ProcessorTestSupport.h"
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
// The C allocator of this program: every call passes the counter on its way to the C library's own
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);

    void* malloc (std::size_t size)                          { if (countingAllocations) ++allocationsSeen; return __libc_malloc (size); }
    void* calloc (std::size_t count, std::size_t size)       { if (countingAllocations) ++allocationsSeen; return __libc_calloc (count, size); }
    void* realloc (void* memory, std::size_t size)           { if (countingAllocations) ++allocationsSeen; return __libc_realloc (memory, size); }
    void* memalign (std::size_t alignment, std::size_t size) { if (countingAllocations) ++allocationsSeen; return __libc_memalign (alignment, size); }
    void* aligned_alloc (std::size_t alignment, std::size_t size) { return memalign (alignment, size); }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        *result = memalign (alignment, size);
        return *result != nullptr ? 0 : 12;   // ENOMEM
    }

    void free (void* memory)
    {
        if (memory != nullptr && countingAllocations)
            ++allocationsSeen;

        __libc_free (memory);
    }
}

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

// Where a pointer goes, so that the compiler cannot drop a malloc and its free as a pair
static void* volatile heapSink = nullptr;

TEST (AudioThreadAllocation, theCounterSeesEveryKindOfHeapCall)
{
    SKIP_UNDER_SANITIZERS();

    const std::function<void()> calls[] {
        [] { auto made = std::make_unique<juce::String> ("a string long enough to need the heap"); },
        [] { heapSink = std::malloc (100); std::free (heapSink); },
        [] { void* memory = nullptr; juce::ignoreUnused (posix_memalign (&memory, 64, 100)); std::free (memory); },
        [] { juce::HeapBlock<float> block (100); block.realloc (100000); },
    };

    for (const auto& call : calls)
    {
        AllocationCounter counter;
        call();
        EXPECT_GE (counter.count(), 2);
    }

    heapSink = std::malloc (10);
    AllocationCounter counter;
    std::free (heapSink);
    EXPECT_EQ (counter.count(), 1) << "a free alone is a heap call too";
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

TEST (AudioThreadAllocation, theProcessorsWholeBlockAllocatesNothing)
{
    SKIP_UNDER_SANITIZERS();
    TAVO_REQUIRE_PRIVATE_NETWORK();
    using namespace processor_test;

    ProcessorWorld world;
    const auto noise = makeSample (world.file ("noise.wav"), "-r 48000 -c 2 -b 16", "synth 1 whitenoise gain -6");
    const auto other = makeSample (world.file ("other.wav"), "-r 48000 -c 1 -b 16", "synth 1 sine 300");

    PluginProcessor processor;
    processor.prepareToPlay (sampleRate, 1024);
    ASSERT_TRUE (addInstruments (processor, { { "inst_1", gatedKit (noise, { { SoundIds::filterEnabled, true },
                                                                             { SoundIds::pitchEnvAmount, 3.0 } }) },
                                              { "inst_2", gatedKit (other) } }));
    processor.loadAuditionSample (other);

    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), 1024);
    juce::MidiBuffer midi;
    midi.ensureSize (64 * 1024);
    const int sizes[] { 1, 31, 32, 33, 500, 512, 1024, 7, 64 };
    int allocations = 0, blocks = 0;

    const auto playRound = [&] (int round)
    {
        for (auto size : sizes)
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), 0, size);
            view.clear();
            midi.clear();

            // Notes at every offset, note-offs in the same block, overlapping notes that steal voices
            for (int t = round % 3; t < size; t += 5)
                midi.addEvent (t % 2 == 0 ? juce::MidiMessage::noteOn (1, gestureNote, (juce::uint8) 100)
                                          : juce::MidiMessage::noteOff (1, gestureNote), t);

            AllocationCounter counter;
            processor.processBlock (view, midi);

            // The first blocks may set up what any first use sets up; no later one may allocate or free
            if (blocks++ > 2 * (int) std::size (sizes))
                allocations += counter.count();
        }
    };

    for (int round = 0; round < 12; ++round)
    {
        // Between blocks the message thread and the room do what they do while the host plays
        if (round % 3 == 1)
            processor.findInstrumentEngine ("inst_1")->requestChoke();

        if (round % 4 == 2)
        {
            findSoundSource (processor.getMap(), "inst_2").getChildWithName (SoundIds::KIT).getChild (0)
                .setProperty (SoundIds::samplePath, (round % 8 == 2 ? noise : other).getFullPathName(), nullptr);
            tavo_test::runMessageLoopFor (50);
        }

        processor.auditionNoteOn (0, 0.8f, -1);
        playRound (round);
        processor.auditionNoteOff (0);
        playRound (round);
    }

    EXPECT_EQ (allocations, 0);
    EXPECT_GT (processor.findInstrumentEngine ("inst_1")->takeTriggeredNotes().size(), 0u);
}
