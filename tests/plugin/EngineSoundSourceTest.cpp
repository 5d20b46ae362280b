/*
 * Checks that notes, macros and chokes reach the sampler engine through its sound source by
 * several routes: a pipeline node that finds the source in the session by id, an OSC message
 * delivered through the session, and direct calls to handleAction and acceptMidiEvent. Notes wait
 * in a store of limited size until the engine renders, so a test first sends, then renders, then
 * takes the numbers of the notes that started. The fixture prepares the engine and registers the
 * source as drums before each test.
 */
#include <core/ChokeMessage.h>
#include <core/EngineSoundSource.h>
#include <core/Identifiers.h>
#include <core/NBSamplerEngine.h>
#include <core/SetSamplerMacroMessage.h>

#include <gd_touchfield/NoteOffMessage.h>
#include <gd_touchfield/NoteOnMessage.h>
#include <gd_touchfield/SoundSourceNode.h>
#include <gd_touchfield/SystemicProcessor.h>
#include <gd_touchfield/TouchFieldIds.h>

#include "LocalSession.h"
#include "SamplerTestSupport.h"
#include <TestSupport.h>
#include <gtest/gtest.h>

namespace
{
    struct EngineSoundSourceFixture : public ::testing::Test
    {
        void SetUp() override
        {
            engine.prepare (48000.0, 512);
            session.registerSoundSource ("drums", &soundSource);
        }

        // The session was handed a pointer to soundSource, which is destroyed before session, so
        // the registration has to go first.
        void TearDown() override    { session.unregisterSoundSource ("drums"); }

        /** One render of 32 samples; the notes it started. */
        std::vector<int> renderAndTakeStartedNotes()
        {
            juce::AudioBuffer<float> block (2, 32);
            block.clear();
            const juce::MidiBuffer noMidi;
            engine.render (block, noMidi);
            return engine.takeTriggeredNotes();
        }

        static juce::ValueTree soundSourceNode (const juce::String& id)
        {
            juce::ValueTree node (gd_touchfield::TouchFieldIds::SOUND_SOURCE);
            node.setProperty (gd_touchfield::TouchFieldIds::id, id, nullptr);
            return node;
        }

        tavo_test::LocalSession session;
        NBSamplerEngine engine;
        // Built from the two members above, so it must stay last: constructed after them and
        // destroyed before them.
        EngineSoundSource soundSource { session, engine };
    };
}

TEST_F (EngineSoundSourceFixture, handlesTheSamplersAddressesAndNoControllers)
{
    for (const auto* address : { "/note-on", "/note-off", "/set-sampler-macro", "/choke" })
        EXPECT_TRUE (soundSource.hasHandlerFor (address)) << address;

    EXPECT_FALSE (soundSource.hasHandlerFor ("/controller"));
}

TEST_F (EngineSoundSourceFixture, pipelineNotesReachTheEngineAndControllersDoNothing)
{
    gd_touchfield::SoundSourceNode node (session, soundSourceNode ("drums"));
    juce::MidiBuffer gesture, output;

    output.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 3);
    output.addEvent (juce::MidiMessage::controllerEvent (1, 7, 90), 4);
    output.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 80), 5);
    output.addEvent (juce::MidiMessage::noteOff (1, 60), 20);
    // The gesture buffer is empty, so the events all come from output, and the node must take
    // every one of them out, the ignored controller included.
    node.process (gesture, output, 32, nullptr);

    EXPECT_TRUE (output.isEmpty());
    EXPECT_EQ (renderAndTakeStartedNotes(), (std::vector<int> { 60, 62 }));
    EXPECT_EQ (engine.droppedDirectNotes.load(), 0);
}

TEST_F (EngineSoundSourceFixture, messagesFromOtherPeersPlayTheSameNotes)
{
    const auto received = [this] (const gd_networking::OSCMessage& message)
    {
        session.deliverToSoundSource ("drums", message);
    };

    received (gd_touchfield::NoteOnMessage (juce::MidiMessage::noteOn (2, 40, (juce::uint8) 100), 0));
    received (gd_touchfield::NoteOffMessage (juce::MidiMessage::noteOff (2, 40), 1));
    soundSource.handleAction (gd_touchfield::NoteOnMessage (juce::MidiMessage::noteOn (2, 41, (juce::uint8) 100), 0));

    EXPECT_EQ (renderAndTakeStartedNotes(), (std::vector<int> { 40, 41 }));
}

TEST_F (EngineSoundSourceFixture, macroAndChokeMessagesReachTheEngine)
{
    session.deliverToSoundSource ("drums", SetSamplerMacroMessage (3, 0.25f));
    EXPECT_FLOAT_EQ (engine.getMacroValue (3), 0.25f);

    // Out of range on purpose: 7.0 is limited to 1.0 rather than refused.
    soundSource.handleAction (SetSamplerMacroMessage (3, 7.0f));
    EXPECT_FLOAT_EQ (engine.getMacroValue (3), 1.0f);

    // A choke with nothing sounding leaves the next note playing
    session.deliverToSoundSource ("drums", ChokeMessage());
    soundSource.acceptMidiEvent (juce::MidiMessage::noteOn (1, 50, (juce::uint8) 100), 0);
    EXPECT_EQ (renderAndTakeStartedNotes(), std::vector<int> { 50 });
}

TEST_F (EngineSoundSourceFixture, onlyNotesAndControllersAreTakenDirectly)
{
    // taken tells whether the source claims the event, not whether it has an effect: a controller
    // counts as taken although the engine does nothing with it.
    struct Case { juce::MidiMessage event; bool taken; };

    const Case cases[] = {
        { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 1), true },
        { juce::MidiMessage::noteOff (1, 60), true },
        { juce::MidiMessage::controllerEvent (1, 1, 2), true },
        { juce::MidiMessage::programChange (1, 3), false },
        { juce::MidiMessage::pitchWheel (1, 100), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (soundSource.acceptMidiEvent (c.event, 0), c.taken) << c.event.getDescription();
}

TEST_F (EngineSoundSourceFixture, aFullNoteStoreDropsAndCountsNotesAndKeepsTheRest)
{
    // No render runs in this loop, so nothing makes room and five notes must be dropped. The
    // modulo keeps the note numbers within MIDI's 0 to 127.
    for (int i = 0; i < NBSamplerEngine::directNoteCapacity + 5; ++i)
        soundSource.acceptMidiEvent (juce::MidiMessage::noteOn (1, i % 128, (juce::uint8) 100), 0);

    EXPECT_EQ (engine.droppedDirectNotes.load(), 5);

    int started = 0;

    // A render takes at most maxQueuedNotesPerRender notes. Of the two extra passes, one covers a
    // remainder of the division and the other would show notes that came twice.
    for (int render = 0; render < NBSamplerEngine::directNoteCapacity / NBSamplerEngine::maxQueuedNotesPerRender + 2; ++render)
        started += (int) renderAndTakeStartedNotes().size();

    EXPECT_EQ (started, NBSamplerEngine::directNoteCapacity);

    // Room again once the renders took them
    EXPECT_TRUE (engine.queueNoteWithoutAllocating (juce::MidiMessage::noteOn (1, 99, (juce::uint8) 100), 0));
    EXPECT_EQ (renderAndTakeStartedNotes(), std::vector<int> { 99 });
}

TEST_F (EngineSoundSourceFixture, directNotesFromSeveralThreadsAreAllPlayed)
{
    constexpr int numThreads = 3;
    constexpr int notesPerThread = 1000;
    std::vector<std::thread> senders;

    for (int t = 0; t < numThreads; ++t)
    {
        senders.emplace_back ([this, t]
        {
            // Each thread has 20 note numbers of its own, thread 1 those from 20 to 39, and a full
            // store sends it round again until the renders make room.
            for (int i = 0; i < notesPerThread; ++i)
                while (! engine.queueNoteWithoutAllocating (juce::MidiMessage::noteOn (1, 20 * t + i % 20, (juce::uint8) 100), 0))
                    std::this_thread::yield();
        });
    }

    std::array<int, 128> counts {};
    int total = 0;
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;

    while (total < numThreads * notesPerThread && juce::Time::getMillisecondCounter() < deadline)
    {
        for (const auto note : renderAndTakeStartedNotes())
        {
            ++counts[(size_t) note];
            ++total;
        }
    }

    for (auto& sender : senders)
        sender.join();

    EXPECT_EQ (total, numThreads * notesPerThread);

    // Each number was sent 1000 / 20 = 50 times; counting per note reveals a lost note that a
    // doubled one would hide in the total.
    for (int note = 0; note < 20 * numThreads; ++note)
        EXPECT_EQ (counts[(size_t) note], notesPerThread / 20) << note;
}

TEST_F (EngineSoundSourceFixture, aPeersNoteOffNeverOvertakesItsNoteOn)
{
    // Another instance's positions are offsets into its own blocks: a note-off that names an earlier sample than
    // the note-ons it follows, as two of its blocks met in one of ours, still ends them
    struct Event { bool on; int position; };
    using Case = std::vector<Event>;

    sampler_test::ScratchFolder scratch;
    // A constant level instead of a wave, so a note that sounds on cannot pass for silence. The
    // sample lasts 2 seconds, 96000 frames, and has to outlast the renders below, or it would fall
    // silent without its note-off.
    const auto sample = sampler_test::makeSample (scratch.file ("dc.wav"), "-r 48000 -c 1 -b 16", "synth 2 sine 0 dcshift 0.5");
    juce::ValueTree kit (SoundIds::KIT);
    auto sound = sampler_test::makeSoundNode (sample.getFullPathName(), sampler_test::flatGated ({ { SoundIds::gainRelease, 0.0 } }));
    sound.setProperty (SoundIds::minNote, 60, nullptr);
    sound.setProperty (SoundIds::maxNote, 60, nullptr);
    kit.appendChild (sound, nullptr);
    // An assertion, because without the kit the engine would stay silent and the cases would pass
    // for the wrong reason.
    ASSERT_TRUE (engine.rebuild (kit, {}));

    // The second case starts at 400 and ends at 10, the third ends before the block begins, and in
    // the last one note-off must end both note-ons, although its 20 lies before the first one's
    // 400.
    const Case cases[] {
        { { true, 0 }, { false, 200 } },
        { { true, 400 }, { false, 10 } },
        { { true, 300 }, { false, -7 } },
        { { true, 100000 }, { false, 0 } },
        { { true, 400 }, { true, 10 }, { false, 20 } },
    };

    for (const auto& c : cases)
    {
        juce::String trace;

        for (const auto& e : c)
        {
            trace << (e.on ? "on " : "off ") << e.position << " ";

            if (e.on)
                session.deliverToSoundSource ("drums", gd_touchfield::NoteOnMessage (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), e.position));
            else
                session.deliverToSoundSource ("drums", gd_touchfield::NoteOffMessage (juce::MidiMessage::noteOff (1, 60), e.position));
        }

        SCOPED_TRACE (trace);

        // Past the furthest offset a note may wait for, and then one block to listen to
        const juce::MidiBuffer noMidi;

        // Steps of 512 with <= render more than maxNoteOffset + 2048 frames, so a late note-on
        // would have started by then; a limit of 4096 would mean 13 blocks, 6656 frames.
        for (int rendered = 0; rendered <= SampleTimeline::maxNoteOffset + 2048; rendered += 512)
        {
            juce::AudioBuffer<float> block (2, 512);
            engine.render (block, noMidi);
        }

        juce::AudioBuffer<float> last (2, 512);
        // Cleared so that memory left in the new buffer cannot count as sound.
        last.clear();
        engine.render (last, noMidi);
        EXPECT_EQ (last.getMagnitude (0, 512), 0.0f) << "the note sounds on";
        engine.takeTriggeredNotes();
    }
}
