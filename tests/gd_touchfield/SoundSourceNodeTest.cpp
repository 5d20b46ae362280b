/*
 * Runs a SoundSourceNode over a MIDI output buffer and checks both ends: what the sound source
 * registered under the node's id receives, and which events stay in the buffer. The fixture
 * registers a recording source as "kit"; a test fills the buffers, calls process once and reads
 * the results right after. Two tests add a source that can take MIDI events directly, to check
 * when that path replaces messages and that it delivers the same notes. Sources are registered by
 * raw pointer, so each is unregistered before it is destroyed.
 */
#include "DirectSoundSource.h"
#include "SessionTestDoubles.h"

#include <gd_touchfield/BuildPipeline.h>
#include <gd_touchfield/ControllerMessage.h>
#include <gd_touchfield/NoteOffMessage.h>
#include <gd_touchfield/NoteOnMessage.h>
#include <gd_touchfield/SoundSourceNode.h>
#include <gd_touchfield/TouchFieldIds.h>

#include <gtest/gtest.h>

using namespace session_test;
namespace ids = gd_touchfield::TouchFieldIds;

namespace
{
    // Sets the id property even when the string is empty. That differs from a SOUND_SOURCE tree
    // with no id at all, and soundSourceWithoutIdIsNotBuilt relies on the difference.
    juce::ValueTree soundSourceNode (const juce::String& id)
    {
        juce::ValueTree node (ids::SOUND_SOURCE);
        node.setProperty (ids::id, id, nullptr);
        return node;
    }

    struct SoundSourceFixture : public ::testing::Test
    {
        void SetUp() override
        {
            processor = std::make_unique<RecordingProcessor>();
            processor->setPluginId (0);
            engine = std::make_unique<RecordingActionable> (*processor);
            processor->registerSoundSource ("kit", engine.get());
        }

        // Runs before the fixture's members are destroyed, so the engine still exists when its
        // registration goes.
        void TearDown() override    { processor->unregisterSoundSource ("kit"); }

        // Declared before the engine, which is built on a reference to it: members are destroyed
        // in reverse order, so the engine goes first.
        std::unique_ptr<RecordingProcessor> processor;
        std::unique_ptr<RecordingActionable> engine;
        // The node edits output in place, so after process it holds what was not taken. The
        // gesture buffer stays empty except in the test that shows its notes are left alone.
        juce::MidiBuffer gesture, output;
    };
}

TEST_F (SoundSourceFixture, notesAndControllersReachTheSoundSourceWithinTheSameProcessCall)
{
    gd_touchfield::SoundSourceNode node (*processor, soundSourceNode ("kit"));

    output.addEvent (juce::MidiMessage::noteOn (2, 64, (juce::uint8) 90), 5);
    output.addEvent (juce::MidiMessage::controllerEvent (2, 7, 33), 6);
    output.addEvent (juce::MidiMessage::noteOff (2, 64), 30);
    node.process (gesture, output, 32, nullptr);

    // Read straight after process, with no waiting or message loop between, so delivery has to
    // happen inside the call.
    const auto received = engine->takeReceived();
    ASSERT_EQ (received.size(), 3u);

    const auto on = gd_touchfield::NoteOnMessage::fromOSCMessage (received[0]);
    ASSERT_TRUE (on.has_value());
    // Channel 2 is stored as 1 in the low half of the status byte, giving 91; note 64 is 40 and
    // velocity 90 is 5a in hex.
    EXPECT_EQ (juce::String::toHexString (on->getMidiMessage().getRawData(), on->getMidiMessage().getRawDataSize()), "91 40 5a");
    EXPECT_EQ (on->getSamplePosition(), 5);

    EXPECT_EQ (received[1].getAddressText(), "/controller");
    EXPECT_EQ (argumentTexts (received[1])[0], "b:b1 07 21");

    const auto off = gd_touchfield::NoteOffMessage::fromOSCMessage (received[2]);
    ASSERT_TRUE (off.has_value());
    EXPECT_EQ (off->getSamplePosition(), 30);

    EXPECT_TRUE (output.isEmpty());
}

TEST_F (SoundSourceFixture, otherEventsFlowOnUnchanged)
{
    gd_touchfield::SoundSourceNode node (*processor, soundSourceNode ("kit"));

    output.addEvent (juce::MidiMessage::programChange (1, 5), 1);
    output.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 2);
    output.addEvent (juce::MidiMessage::pitchWheel (1, 9000), 3);
    // A note in the gesture buffer, to show that the node takes notes from output alone.
    gesture.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 2);
    node.process (gesture, output, 32, nullptr);

    std::vector<juce::String> left;
    for (const auto e : output)
        left.push_back (juce::String (e.samplePosition) + ":" + juce::String::toHexString (e.data, e.numBytes));

    // The pitch wheel value is split into 7-bit halves, low one first: 9000 = 70 * 128 + 40, so
    // the bytes are 28 46.
    EXPECT_EQ (left, (std::vector<juce::String> { "1:c0 05", "3:e0 28 46" }));
    EXPECT_EQ (gesture.getNumEvents(), 1);
    // The one message is for note 60 from output; the gesture note 36 would have made it two.
    EXPECT_EQ (engine->takeReceived().size(), 1u);
}

TEST_F (SoundSourceFixture, noteOnWithVelocityZeroArrivesAsNoteOff)
{
    gd_touchfield::SoundSourceNode node (*processor, soundSourceNode ("kit"));

    // Written as raw bytes to keep the note-on status 0x90 with velocity 0, which MIDI treats as a
    // note-off.
    const juce::uint8 silentNoteOn[] = { 0x90, 60, 0 };
    output.addEvent (silentNoteOn, 3, 4);
    node.process (gesture, output, 32, nullptr);

    const auto received = engine->takeReceived();
    ASSERT_EQ (received.size(), 1u);
    EXPECT_EQ (received[0].getAddressText(), "/note-off");
}

TEST_F (SoundSourceFixture, emptyIdConsumesNotesAndDeliversNothing)
{
    gd_touchfield::SoundSourceNode node (*processor, soundSourceNode (""));

    output.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 2);
    node.process (gesture, output, 32, nullptr);

    // The note is removed although no source gets it, so an empty id mutes the notes instead of
    // letting them pass.
    EXPECT_TRUE (output.isEmpty());
    EXPECT_TRUE (engine->takeReceived().empty());
}

TEST_F (SoundSourceFixture, soundSourceWithoutIdIsNotBuilt)
{
    juce::ValueTree pipelineNode (ids::PIPELINE);
    pipelineNode.appendChild (juce::ValueTree (ids::SOUND_SOURCE), nullptr);
    pipelineNode.appendChild (soundSourceNode (""), nullptr);

    const auto pipeline = gd_touchfield::buildPipeline (*processor, pipelineNode, std::nullopt, std::nullopt, std::nullopt, true, std::nullopt);
    // Of the two children only the one with an id property becomes a node, even though that id is
    // empty.
    ASSERT_EQ (pipeline->getNumNodes(), 1);
    EXPECT_NE (dynamic_cast<gd_touchfield::SoundSourceNode*> (pipeline->getNode (0)), nullptr);
}

namespace
{
    /** "position:hex bytes" of the event each received note or controller message carries. */
    std::vector<juce::String> eventsOfMessages (const std::vector<gd_networking::OSCMessage>& messages)
    {
        std::vector<juce::String> texts;

        for (const auto& message : messages)
        {
            // Argument 0 carries the MIDI bytes and argument 2 the sample position. A message
            // without readable MIDI yields "none", so it shows up as a mismatch in the compared
            // list.
            const auto midi = gd_networking::MidiMessage::readMidiMessage (message, 0);
            texts.push_back (juce::String (message.getIntOrZero (2)) + ":"
                             + (midi.has_value() ? juce::String::toHexString (midi->getRawData(), midi->getRawDataSize()) : juce::String ("none")));
        }

        return texts;
    }

    // Uses the same "position:hex bytes" form as eventsOfMessages, so expected lists are written
    // alike for both.
    std::vector<juce::String> bufferTexts (const juce::MidiBuffer& buffer)
    {
        std::vector<juce::String> texts;

        for (const auto e : buffer)
            texts.push_back (juce::String (e.samplePosition) + ":" + juce::String::toHexString (e.data, e.numBytes));

        return texts;
    }
}

TEST_F (SoundSourceFixture, aSoundSourceTakingEventsDirectlyGetsTheSameNotesAsOneTakingMessages)
{
    session_test::DirectSoundSource direct (*processor);
    processor->registerSoundSource ("direct", &direct);

    gd_touchfield::SoundSourceNode viaMessages (*processor, soundSourceNode ("kit"));
    gd_touchfield::SoundSourceNode viaEvents (*processor, soundSourceNode ("direct"));

    // Channel 4, note 61, velocity 0: a note-off in meaning that must keep its note-on status byte
    // on both paths.
    const juce::uint8 silentNoteOn[] = { 0x93, 61, 0 };
    juce::MidiBuffer events;
    events.addEvent (juce::MidiMessage::noteOn (2, 64, (juce::uint8) 90), 5);
    events.addEvent (juce::MidiMessage::programChange (1, 5), 6);
    events.addEvent (juce::MidiMessage::controllerEvent (2, 7, 33), 6);
    events.addEvent (silentNoteOn, 3, 7);
    events.addEvent (juce::MidiMessage::pitchWheel (1, 9000), 8);
    events.addEvent (juce::MidiMessage::noteOff (2, 64, (juce::uint8) 12), 30);

    // Each node gets its own copy, because process takes events out of the buffer it is given.
    juce::MidiBuffer outputViaMessages (events), outputViaEvents (events);
    viaMessages.process (gesture, outputViaMessages, 32, nullptr);
    viaEvents.process (gesture, outputViaEvents, 32, nullptr);

    // The bytes arrive as they were sent: 93 3d 00 is not rewritten to an 83 status, and the
    // release velocity 12 survives as 0c.
    const auto expected = std::vector<juce::String> { "5:91 40 5a", "6:b1 07 21", "7:93 3d 00", "30:81 40 0c" };
    EXPECT_EQ (eventsOfMessages (engine->takeReceived()), expected);
    EXPECT_EQ (direct.takeEvents(), expected);
    // Equal events alone would not prove the direct path, so the message handler must not have run
    // either.
    EXPECT_EQ (direct.messagesHandled.load(), 0);
    EXPECT_EQ (bufferTexts (outputViaEvents), bufferTexts (outputViaMessages));
    // The program change and the controller share sample 6; only the program change stays, so
    // events are chosen by kind and not by position.
    EXPECT_EQ (bufferTexts (outputViaEvents), (std::vector<juce::String> { "6:c0 05", "8:e0 28 46" }));

    // The source is a local of this test, so its registration has to end before it goes out of
    // scope.
    processor->unregisterSoundSource ("direct");
}

TEST_F (SoundSourceFixture, eventsForAnUnregisteredSoundSourceAreDroppedWithoutAMessage)
{
    gd_touchfield::SoundSourceNode node (*processor, soundSourceNode ("nobody"));

    output.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 2);
    node.process (gesture, output, 32, nullptr);

    EXPECT_TRUE (output.isEmpty());
    EXPECT_TRUE (engine->takeReceived().empty());

    // The action log has to stay empty too: an event with no registered receiver leaves no entry
    // there.
    int logged = 0;
    processor->readActionLog ([&] (const auto&) { ++logged; });
    EXPECT_EQ (logged, 0);
}

TEST_F (SoundSourceFixture, deliveredMessagesTakeTheDirectPathOnlyWhenTheirEventStandsForTheirAddress)
{
    session_test::DirectSoundSource direct (*processor);
    processor->registerSoundSource ("direct", &direct);

    struct Case
    {
        gd_networking::OSCMessage message;
        const char* takenEvent;     // nullptr: the handler gets the message
    };

    const juce::uint8 silentNoteOn[] = { 0x90, 60, 0 };
    // Serves only as a source of valid arguments: the first two are copied into the message below
    // and the third, the sample position, is left out.
    const gd_touchfield::NoteOnMessage complete (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 64), 16);
    gd_networking::OSCMessage noteOnWithoutPosition (juce::OSCAddressPattern ("/note-on"));
    noteOnWithoutPosition.addArgument (complete[0]);
    noteOnWithoutPosition.addArgument (complete[1]);

    // The first four hold an event that fits their address, with a velocity-zero note-on fitting
    // /note-off. The next three pair an address with an event of another kind, and the last has no
    // position; these four must reach the message handler.
    const Case cases[] = {
        { gd_touchfield::NoteOnMessage (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 64), 9), "9:90 3c 40" },
        { gd_touchfield::NoteOffMessage (juce::MidiMessage::noteOff (1, 60), 10), "10:80 3c 00" },
        { gd_touchfield::NoteOffMessage (juce::MidiMessage (silentNoteOn, 3), 11), "11:90 3c 00" },
        { gd_touchfield::ControllerMessage (juce::MidiMessage::controllerEvent (1, 7, 3), 12), "12:b0 07 03" },
        { gd_touchfield::ControllerMessage (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 64), 13), nullptr },
        { gd_touchfield::NoteOnMessage (juce::MidiMessage::noteOff (1, 60), 14), nullptr },
        { gd_touchfield::NoteOffMessage (juce::MidiMessage::controllerEvent (1, 7, 3), 15), nullptr },
        { noteOnWithoutPosition, nullptr },
    };

    for (const auto& c : cases)
    {
        // The positions 9 to 15 differ from case to case, so the trace names the failing one even
        // where addresses repeat.
        SCOPED_TRACE (c.message.getAddressText() + " " + juce::String (c.message.getIntOrZero (2)));
        // The counter would otherwise add up over the cases, while each expects exactly 0 or 1.
        direct.messagesHandled = 0;
        processor->deliverToSoundSource ("direct", c.message);

        const auto taken = direct.takeEvents();

        if (c.takenEvent != nullptr)
        {
            EXPECT_EQ (taken, std::vector<juce::String> { c.takenEvent });
            EXPECT_EQ (direct.messagesHandled.load(), 0);
        }
        else
        {
            EXPECT_TRUE (taken.empty());
            EXPECT_EQ (direct.messagesHandled.load(), 1);
        }
    }

    processor->unregisterSoundSource ("direct");
}
