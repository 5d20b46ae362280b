// Counts heap calls made on the calling thread while a render runs (operator new and the C allocator's malloc,
// calloc, realloc, the aligned forms and free): the audio path must make none.
#include "HeapCallCounter.h"
#include "LocalSession.h"
#include "ProcessorTestSupport.h"
#include <core/EngineSoundSource.h>
#include <gd_touchfield/SoundSourceNode.h>
#include <gd_touchfield/SystemicProcessor.h>
#include <gd_touchfield/TouchFieldIds.h>
#include "SamplerTestSupport.h"

#include <core/FixedBlockAudioProcessor.h>
#include <core/Identifiers.h>
#include <core/KitLoader.h>
#include <core/NBSamplerEngine.h>
#include <core/ShapeCurve.h>

#include <cstdlib>
#include <new>

using namespace sampler_test;


// Sets up an engine, a processor or a smaller piece of the audio path, opens a heap_calls::Counter
// around the work done per block, and expects a count of zero. Preparing kits, filling MIDI
// buffers and collecting results stay outside the counter's life. Several tests leave the first
// blocks out of the sum, and some also check that notes started or sound came out, since a render
// that did nothing would count zero too. The first test checks the counter itself: each listed
// call takes memory and gives it back, so it must show at least two heap calls.
TEST (AudioThreadAllocation, theCounterSeesEveryKindOfHeapCall)
{
    TAVO_SKIP_UNLESS_COUNTING_HEAP_CALLS();

    const std::function<void()> calls[] {
        [] { auto made = std::make_unique<juce::String> ("a string long enough to need the heap"); },
        [] { heap_calls::sink = std::malloc (100); std::free (heap_calls::sink); },
        [] { void* memory = nullptr; juce::ignoreUnused (posix_memalign (&memory, 64, 100)); std::free (memory); },
        [] { juce::HeapBlock<float> block (100); block.realloc (100000); },
    };

    for (const auto& call : calls)
    {
        heap_calls::Counter counter;
        call();
        EXPECT_GE (counter.count(), 2);
    }

    heap_calls::sink = std::malloc (10);
    // The counter starts after the malloc, so the 1 expected below can only be the free.
    heap_calls::Counter counter;
    std::free (heap_calls::sink);
    EXPECT_EQ (counter.count(), 1) << "a free alone is a heap call too";
}

// Loads the engine with what could tempt it to allocate in a render: filters, pitch envelopes,
// cuts, voice groups, a macro and a choke. All of it is queued or set before the counter starts,
// so the count covers only how the render carries it out.
TEST (AudioThreadAllocation, engineRenderAllocatesNothing)
{
    TAVO_SKIP_UNLESS_COUNTING_HEAP_CALLS();

    ScratchFolder scratch;
    const auto sample = makeSample (scratch.file ("noise.wav"), "-r 48000 -c 2 -b 16", "synth 1 whitenoise gain -6");

    NBSamplerEngine engine;
    engine.prepare (48000.0, 512);

    juce::ValueTree kit (SoundIds::KIT);

    // Each sound answers to a single note: sound 0 to note 60, up to sound 3 on note 63.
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
        // Sound 3 lists sounds 0 and 1 here and the other three list nothing, so both a filled and
        // an empty list are rendered.
        sound.setProperty (SoundIds::cuts, i == 3 ? "0,1" : "", nullptr);
        kit.appendChild (sound, nullptr);
    }

    engine.setVoiceGroups ({ { 60, 1 }, { 61, 1 } });
    ASSERT_TRUE (engine.rebuild (kit, {}));

    juce::ValueTree macros (MacroIds::MACROS);
    juce::ValueTree macro (MacroIds::MACRO);
    macro.setProperty (MacroIds::id, 1, nullptr);
    juce::ValueTree mapping (MacroIds::MAPPING);
    // The part before the slash matches the soundId of the third sound, which has its filter on,
    // so the macro value set below has a live cutoff to move.
    mapping.setProperty (MacroIds::parameter, "2/filterCutoff", nullptr);
    mapping.setProperty (MacroIds::amount, 0.5, nullptr);
    macro.appendChild (mapping, nullptr);
    macros.appendChild (macro, nullptr);
    engine.setMacros (macros);

    // Queues 3 * 8 = 24 note-ons at offset 0. Notes 60 to 63 have a sound and 58, 59, 64 and 65
    // have none, so the first render meets repeated notes as well as notes that match nothing.
    for (int round = 0; round < 3; ++round)
        for (int note = 58; note < 66; ++note)
            engine.queueNote (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);

    engine.queueNote (juce::MidiMessage::noteOff (1, 61), 0);
    engine.setMacroValue (1, 0.7f);
    engine.requestChoke();

    juce::AudioBuffer<float> block (2, 32);
    juce::MidiBuffer midi;

    heap_calls::Counter counter;

    // 200 blocks of 32 samples are 6400 samples, about 0.13 s at 48 kHz, a small part of the 1 s
    // sample. The level meter is updated inside the counted loop because it must not allocate
    // either.
    for (int i = 0; i < 200; ++i)
    {
        block.clear();
        engine.render (block, midi);
        engine.updateLevelMeter (block, 32, 48000.0);
    }

    EXPECT_EQ (counter.count(), 0);
}

// Plays four differently set up sounds until the unlooped ones have run out, with parameter moves
// and note-offs on the way, all under one counter. The total must be zero, so even the first block
// gets no allowance here.
TEST (AudioThreadAllocation, everyRenderPathOfAVoiceAllocatesNothing)
{
    TAVO_SKIP_UNLESS_COUNTING_HEAP_CALLS();

    ScratchFolder scratch;
    const auto sample = makeSample (scratch.file ("noise.wav"), "-r 48000 -c 2 -b 16", "synth 0.2 whitenoise gain -6");
    const auto slower = makeSample (scratch.file ("slower.wav"), "-r 44100 -c 1 -b 16", "synth 0.2 whitenoise gain -6");

    // Unpitched and pitched, straight into the output and through the filter, looped, running out, with curves.
    const std::vector<std::map<juce::Identifier, juce::var>> sounds {
        {},
        { { SoundIds::filterEnabled, true }, { SoundIds::filterCutoff, 900.0 }, { SoundIds::filterEnvAmount, 12.0 } },
        { { SoundIds::loopEnabled, true }, { SoundIds::sampleStart, 0.2 }, { SoundIds::sampleLengthRatio, 0.3 },
          { SoundIds::gainEnvTrigger, false } },
        { { SoundIds::gainEnvTrigger, false }, { SoundIds::gainAttackCurve, 0.5 }, { SoundIds::gainReleaseCurve, -0.5 },
          { SoundIds::samplePath, slower.getFullPathName() } },
    };

    NBSamplerEngine engine;
    engine.prepare (48000.0, 512);
    juce::ValueTree kit (SoundIds::KIT);

    // Gives each sound an octave of its own with the root at the bottom: sound 2 covers 72 to 83
    // with root 72. A note on the root plays unpitched and one above it pitched.
    for (int i = 0; i < (int) sounds.size(); ++i)
    {
        juce::ValueTree sound (SoundIds::SOUND);
        sound.setProperty (SoundIds::samplePath, sample.getFullPathName(), nullptr);
        sound.setProperty (SoundIds::soundId, i, nullptr);
        sound.setProperty (SoundIds::minNote, 48 + 12 * i, nullptr);
        sound.setProperty (SoundIds::maxNote, 59 + 12 * i, nullptr);
        sound.setProperty (SoundIds::playbackRootNote, 48 + 12 * i, nullptr);

        // Runs after the common properties, so a sound's own entry wins: the last sound replaces
        // samplePath with the 44.1 kHz mono file, which does not match the engine's 48 kHz even on
        // its root note.
        for (const auto& [id, value] : sounds[(size_t) i])
            sound.setProperty (id, value, nullptr);

        kit.appendChild (sound, nullptr);
    }

    ASSERT_TRUE (engine.rebuild (kit, {}));
    // Fetched before the counter starts, so that building the list is not counted. The index
    // follows the kit's children, which were added in the order of the sounds above.
    auto soundList = engine.getSoundsByChild();

    // The offset serves twice, as the distance above the root and as the sample position in the
    // block. Sound 1 gets note 60 at sample 0 and note 65 at sample 5.
    for (int sound = 0; sound < (int) sounds.size(); ++sound)
        for (const auto offset : { 0, 5 })
            engine.queueNote (juce::MidiMessage::noteOn (1, 48 + 12 * sound + offset, (juce::uint8) 100), offset);

    juce::AudioBuffer<float> block (2, 32);
    juce::MidiBuffer midi;

    heap_calls::Counter counter;

    // 600 blocks of 32 samples last 0.4 s, twice the 0.2 s of the samples, so unlooped voices
    // reach their end inside the counted stretch. The changes at blocks 100, 150 and 200 fall
    // before that end, which an unpitched voice reaches at about block 300.
    for (int i = 0; i < 600; ++i)
    {
        // Level and pan moves make the voices glide; a note-off releases the gated ones mid-block.
        if (i == 100)
            soundList[0]->setParameterValue (NBSamplerSound::Parameter::gainDb, -6.0f);

        if (i == 150)
            soundList[2]->setParameterValue (NBSamplerSound::Parameter::pan, 0.5f);

        if (i == 200)
        {
            // These notes are queued while the counter runs, so the call itself is under test too.
            // They release the root notes of the two sounds with gainEnvTrigger off; notes 77 and
            // 89 of the same sounds get no note-off.
            engine.queueNoteWithoutAllocating (juce::MidiMessage::noteOff (1, 72), 7);
            engine.queueNoteWithoutAllocating (juce::MidiMessage::noteOff (1, 84), 9);
        }

        block.clear();
        engine.render (block, midi);
    }

    EXPECT_EQ (counter.count(), 0);
}

// Feeds the fixed-block adapter host blocks of many sizes, with dense MIDI, and checks each call
// on its own so that a failure names the block size.
TEST (AudioThreadAllocation, fixedBlocksWithHostMidiAllocateNothing)
{
    TAVO_SKIP_UNLESS_COUNTING_HEAP_CALLS();

    // Does no more than clear its block, so a heap call counted below comes from the adapter's own
    // handling of audio and MIDI.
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
            // A view onto the first samples of the large buffer: it uses that buffer's channel
            // pointers and copies no audio, so the host block size can change without new sample
            // memory.
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 10, 0, size);
            midi.clear();

            // An event on every third sample, so the 1024-sample block carries 342 of them.
            for (int t = 0; t < size; t += 3)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), t);

            heap_calls::Counter counter;
            processor.process (view, midi);
            EXPECT_EQ (counter.count(), 0) << "host block of " << size;
        }
    }
}


// Sends notes along the whole way from a map node to an engine: the node looks up the source
// registered as "drums", and that source passes the notes to the engine. No kit is built, so the
// check rests on notes started, not on sound.
TEST (AudioThreadAllocation, padNotesThroughTheSoundSourceNodeIntoAnEngineAllocateNothing)
{
    TAVO_SKIP_UNLESS_COUNTING_HEAP_CALLS();

    constexpr int blockSize = 32;
    tavo_test::LocalSession session;
    NBSamplerEngine engine;
    engine.prepare (48000.0, blockSize);
    EngineSoundSource soundSource (session, engine);
    session.registerSoundSource ("drums", &soundSource);

    juce::ValueTree mapNode (gd_touchfield::TouchFieldIds::SOUND_SOURCE);
    // Must equal the name given to registerSoundSource above, as this id is what ties the node to
    // the source.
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
        // Refilled each round outside the counter, with two note-ons, a controller and a note-off
        // on the block's last sample, so the node meets both notes and other messages.
        output.clear();
        output.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 0);
        output.addEvent (juce::MidiMessage::controllerEvent (1, 7, round), 1);
        output.addEvent (juce::MidiMessage::noteOn (1, 38, (juce::uint8) 90), 2);
        output.addEvent (juce::MidiMessage::noteOff (1, 36), blockSize - 1);
        block.clear();

        {
            heap_calls::Counter counter;
            node.process (gesture, output, blockSize, nullptr);
            engine.render (block, noMidi);

            // The first round may set up what any first use sets up; no later one may allocate
            if (round > 0)
                allocations += counter.count();
        }

        // Taken after the counter's scope has closed, so the list handed back is not counted.
        startedNotes += (int) engine.takeTriggeredNotes().size();
    }

    // The session was given a bare pointer and is declared first, so it outlives soundSource;
    // without this call it would be left holding a pointer to a destroyed object.
    session.unregisterSoundSource ("drums");

    EXPECT_EQ (allocations, 0);
    EXPECT_GT (startedNotes, 0);
}

// Plays notes while a kit is still on its way, adopts the kit, and checks that the render which
// lets the waiting notes go makes no heap call and is heard.
TEST (AudioThreadAllocation, notesHeldForAKitBeingLoadedAndTheirReleaseAllocateNothing)
{
    TAVO_SKIP_UNLESS_COUNTING_HEAP_CALLS();

    ScratchFolder scratch;
    const auto sample = makeSample (scratch.file ("tone.wav"), "-r 48000 -c 1 -b 16", "synth 1 sine 300");

    NBSamplerEngine engine;
    engine.prepare (48000.0, 512);
    KitLoader loader ({});

    juce::ValueTree kit (SoundIds::KIT);
    juce::ValueTree sound (SoundIds::SOUND);
    sound.setProperty (SoundIds::samplePath, sample.getFullPathName(), nullptr);
    sound.setProperty (SoundIds::minNote, 60, nullptr);
    sound.setProperty (SoundIds::maxNote, 60, nullptr);
    kit.appendChild (sound, nullptr);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    // A first render sets up what a first use sets up
    engine.render (buffer, midi);

    ASSERT_TRUE (engine.rebuildAsync (kit, {}, loader));
    int allocations = 0;

    // More notes than are held, so that the oldest make way; the last is a note-on that goes on sounding
    for (int block = 0; block < 5; ++block)
    {
        midi.clear();

        for (int t = 0; t < 512 && block < 4; t += 16)
        {
            // Each note-on and the note-off 16 samples later fall in the same 32-sample step and
            // so share a note. Block 0 gives notes 20 to 35 and block 3 gives 68 to 83: 64 pairs,
            // 128 events in all.
            const auto note = 20 + (block * 512 + t) / 32 % 80;
            midi.addEvent (t % 32 == 0 ? juce::MidiMessage::noteOn (1, note, (juce::uint8) 100) : juce::MidiMessage::noteOff (1, note), t);
        }

        // Block 4 carries this note alone. It is the one note the kit has a sound for, and no
        // note-off follows, so it is still held when the kit arrives.
        if (block == 4)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);

        heap_calls::Counter counter;
        engine.render (buffer, midi);
        allocations += counter.count();
    }

    ASSERT_TRUE (loader.waitUntilIdle (5000));
    ASSERT_TRUE (engine.adoptLoadedKit());
    // With the MIDI and the buffer both emptied, any level found after the next render must come
    // from notes the engine kept.
    midi.clear();
    buffer.clear();

    {
        heap_calls::Counter counter;
        engine.render (buffer, midi);
        allocations += counter.count();
    }

    EXPECT_EQ (allocations, 0);
    EXPECT_GT (buffer.getMagnitude (0, 0, 512), 0.01f) << "the held notes played on the new kit";
}

// Runs the whole processor with two instruments, an audition sample and a choke sent from one to
// the other, while kits and chokes change between blocks. Loading goes on outside the counter,
// which sees the calling thread alone.
TEST (AudioThreadAllocation, theProcessorsWholeBlockAllocatesNothing)
{
    TAVO_SKIP_UNLESS_COUNTING_HEAP_CALLS();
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
    ASSERT_TRUE (processor.waitForPendingLoads (engineWaitMs));

    // Every note of the pad chokes the other instrument, on the note's own sample
    {
        auto soundSource = findSoundSource (processor.getMap(), "inst_1");
        auto pipeline = soundSource.getParent();
        juce::ValueTree send (ids::SEND), action (ids::ACTION);
        send.setProperty (ids::on, "note-on", nullptr);
        send.setProperty (ids::destination, "sound-source:inst_2", nullptr);
        send.setProperty (ids::message, "choke", nullptr);
        action.appendChild (send, nullptr);
        // Inserting at the sound source's own index puts the action ahead of it in the pipeline.
        pipeline.addChild (action, pipeline.indexOf (soundSource), nullptr);
        // Lets the message loop deliver the map change before the first block is played.
        tavo_test::runMessageLoopFor (50);
    }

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

            // Old values of blocks up to 18 are left out, so the first 19 blocks are not counted:
            // both passes of round 0 and one block of round 1. Of 12 * 2 * 9 = 216 blocks, 197
            // are.
            heap_calls::Counter counter;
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
            // Comes up in rounds 2, 6 and 10, which pick noise, other and noise. The kit starts on
            // other, so each pass is a real change of path and not the same value set again.
            findSoundSource (processor.getMap(), "inst_2").getChildWithName (SoundIds::KIT).getChild (0)
                .setProperty (SoundIds::samplePath, (round % 8 == 2 ? noise : other).getFullPathName(), nullptr);
            tavo_test::runMessageLoopFor (50);
            ASSERT_TRUE (processor.waitForPendingLoads (engineWaitMs));
        }

        // Each round is played twice, first with the audition note held and then after its
        // release.
        processor.auditionNoteOn (0, 0.8f, -1);
        playRound (round);
        processor.auditionNoteOff (0);
        playRound (round);
    }

    EXPECT_EQ (allocations, 0);
    EXPECT_GT (processor.findInstrumentEngine ("inst_1")->takeTriggeredNotes().size(), 0u);
}

// Packs blocks with more notes than may be handled at once, then plays quiet ones, and checks both
// that nothing allocates and that the processor ends in silence.
TEST (AudioThreadAllocation, hostBlocksWithAnEventOnEverySampleAllocateNothingAndEndEveryNote)
{
    TAVO_SKIP_UNLESS_COUNTING_HEAP_CALLS();
    TAVO_REQUIRE_PRIVATE_NETWORK();
    using namespace processor_test;

    ProcessorWorld world;
    const auto noise = makeSample (world.file ("noise.wav"), "-r 48000 -c 2 -b 16", "synth 1 whitenoise gain -6");

    constexpr int longest = 4096;
    PluginProcessor processor;
    processor.prepareToPlay (sampleRate, longest);
    ASSERT_TRUE (addInstruments (processor, { { "inst_1", gatedKit (noise) } }));

    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), longest);
    juce::MidiBuffer midi;
    // A three-byte message takes 9 bytes in a juce::MidiBuffer, so the fullest block needs 4096 *
    // 9 = 36864 bytes and fits.
    midi.ensureSize (64 * 1024);
    int allocations = 0;
    float lastLevel = 0.0f;

    // numEvents must be even, as it is in all calls below, so that the last event is a note-off.
    // lastLevel is overwritten by each call, so only the final block's level is checked.
    const auto play = [&] (int size, int numEvents, bool counted)
    {
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), 0, size);
        view.clear();
        midi.clear();

        // A pad note on every even sample and its note-off on the odd one after it
        for (int t = 0; t < numEvents; ++t)
            midi.addEvent (t % 2 == 0 ? juce::MidiMessage::noteOn (1, gestureNote, (juce::uint8) 100)
                                      : juce::MidiMessage::noteOff (1, gestureNote), t);

        heap_calls::Counter counter;
        processor.processBlock (view, midi);

        if (counted)
            allocations += counter.count();

        lastLevel = view.getMagnitude (0, size);
    };

    // Each size played as any first use sets it up; then blocks with an event on every sample, and quiet ones
    // while what waited plays
    for (int round = 0; round < 2; ++round)
        for (const auto size : { 2048, longest })
            play (size, 2, false);

    // Rounds 0 to 2 put an event on every sample, 3 * (2048 + 4096) = 18432 in all. Rounds 3 to 7
    // send none and give 30720 samples for the waiting notes to play and the last release to die
    // away.
    for (int round = 0; round < 8; ++round)
        for (const auto size : { 2048, longest })
            play (size, round < 3 ? size : 0, true);

    EXPECT_EQ (allocations, 0);
    EXPECT_GT (processor.findInstrumentEngine ("inst_1")->takeTriggeredNotes().size(), 0u);
    EXPECT_EQ (lastLevel, 0.0f) << "the last note-off was not lost";
}

// Sweeps the position from -0.1 to 1.1, past both ends of the segment, with five curves in both
// directions: 121 * 5 * 2 = 1210 calls.
TEST (AudioThreadAllocation, theEnvelopeSegmentShapeAllocatesNothing)
{
    TAVO_SKIP_UNLESS_COUNTING_HEAP_CALLS();

    // Volatile, so the compiler must carry out each addition and cannot drop the calls as unused.
    volatile float sum = 0.0f;
    heap_calls::Counter counter;

    for (int i = -10; i <= 110; ++i)
        for (auto curve : { -2.0f, -0.5f, 0.0f, 0.5f, 2.0f })
            for (auto rising : { false, true })
                sum = sum + shapeCurve ((float) i / 100.0f, curve, rising);

    EXPECT_EQ (counter.count(), 0);
    // An infinity or NaN stays in a running sum as one or the other, so this single check covers
    // all the results.
    EXPECT_TRUE (std::isfinite (sum));
}
