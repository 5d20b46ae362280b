#include "SessionTestDoubles.h"

#include <gd_touchfield/BuildPipeline.h>
#include <gd_touchfield/NoteOffMessage.h>
#include <gd_touchfield/NoteOnMessage.h>
#include <gd_touchfield/SoundSourceNode.h>
#include <gd_touchfield/TouchFieldIds.h>

#include <gtest/gtest.h>

using namespace session_test;
namespace ids = gd_touchfield::TouchFieldIds;

namespace
{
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

        void TearDown() override    { processor->unregisterSoundSource ("kit"); }

        std::unique_ptr<RecordingProcessor> processor;
        std::unique_ptr<RecordingActionable> engine;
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

    const auto received = engine->takeReceived();
    ASSERT_EQ (received.size(), 3u);

    const auto on = gd_touchfield::NoteOnMessage::fromOSCMessage (received[0]);
    ASSERT_TRUE (on.has_value());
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
    gesture.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 2);
    node.process (gesture, output, 32, nullptr);

    std::vector<juce::String> left;
    for (const auto e : output)
        left.push_back (juce::String (e.samplePosition) + ":" + juce::String::toHexString (e.data, e.numBytes));

    EXPECT_EQ (left, (std::vector<juce::String> { "1:c0 05", "3:e0 28 46" }));
    EXPECT_EQ (gesture.getNumEvents(), 1);
    EXPECT_EQ (engine->takeReceived().size(), 1u);
}

TEST_F (SoundSourceFixture, noteOnWithVelocityZeroArrivesAsNoteOff)
{
    gd_touchfield::SoundSourceNode node (*processor, soundSourceNode ("kit"));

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

    EXPECT_TRUE (output.isEmpty());
    EXPECT_TRUE (engine->takeReceived().empty());
}

TEST_F (SoundSourceFixture, soundSourceWithoutIdIsNotBuilt)
{
    juce::ValueTree pipelineNode (ids::PIPELINE);
    pipelineNode.appendChild (juce::ValueTree (ids::SOUND_SOURCE), nullptr);
    pipelineNode.appendChild (soundSourceNode (""), nullptr);

    const auto pipeline = gd_touchfield::buildPipeline (*processor, pipelineNode, std::nullopt, std::nullopt, std::nullopt, true, std::nullopt);
    ASSERT_EQ (pipeline->getNumNodes(), 1);
    EXPECT_NE (dynamic_cast<gd_touchfield::SoundSourceNode*> (pipeline->getNode (0)), nullptr);
}
