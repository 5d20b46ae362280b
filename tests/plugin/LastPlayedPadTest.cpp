// Which pad the room just played: note-ons from another peer reach the processor's "/midi" handler, and the
// editor's poll answers the pad of ours whose touch plays the note, once per note-on and caller.

#include "InstrumentTestSupport.h"

#include <gd_networking/MidiMessage.h>

#include <limits>

using namespace instrument_test;

namespace
{
    constexpr int lastPlayedMeetWaitMs = 10000;

    class LastPlayedSender : public gd_touchfield::SystemicProcessor
    {
    public:
        ~LastPlayedSender() override
        {
            shutdownSession();
            stop();
        }

        gd_networking::PeerVersion getPeerVersion() override     { return { "TAVO", 1, 0, 1, true }; }
        gd_networking::PeerContext getPeerContext() override     { return {}; }
    };

    /** A processor whose own PLUGIN holds the instrument, met by a sender of another instance, and the counter of
        an editor's poll */
    struct PlayedRoom
    {
        explicit PlayedRoom (const juce::ValueTree& instrument)
        {
            addPlugin (processor, { instrument });
        }

        /** Starts the sender and waits until it and the processor have each other's definitions */
        bool meet()
        {
            sender.start();
            return tavo_test::runMessageLoopUntil ([&]
            {
                return processor.hasDefinitionOf (sender.getUuid()) && sender.hasDefinitionOf (processor.getUuid());
            }, lastPlayedMeetWaitMs);
        }

        /** The sender plays the message to the processor; once it has arrived, the processor is polled */
        std::optional<int> sendAndPoll (const juce::MidiMessage& midi)
        {
            const auto before = processor.getMidiActivity().getNoteOnCount();
            sender.sendTo (gd_networking::MidiMessage (midi, juce::Time::currentTimeMillis()), processor.getUuid());
            EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor.getMidiActivity().getNoteOnCount() != before; },
                                                         lastPlayedMeetWaitMs));
            return processor.pollLastPlayedPad (counter);
        }

        ProcessorWorld world;
        PluginProcessor processor;
        LastPlayedSender sender;
        int counter = 0;
    };

    /** Pad 7 plays gesture note 36, pad 8 note 37 */
    juce::ValueTree twoPadInstrument()
    {
        return makeInstrument ("inst_1", juce::ValueTree (SoundIds::KIT), { { 7, 36, { 60 } }, { 8, 37, { 61 } } });
    }
}

TEST (LastPlayedPad, answersThePadOfTheNewestNoteOnOnceAndOnlyOnOurChannel)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    PlayedRoom room (twoPadInstrument());
    ASSERT_TRUE (room.meet());
    auto& processor = room.processor;
    EXPECT_FALSE (processor.pollLastPlayedPad (room.counter).has_value());

    const auto noteOn = [] (int channel, int note) { return juce::MidiMessage::noteOn (channel, note, (juce::uint8) 100); };
    EXPECT_EQ (room.sendAndPoll (noteOn (1, 37)), std::optional<int> (8));
    EXPECT_FALSE (processor.pollLastPlayedPad (room.counter).has_value());

    // Another instance's channel moves the counter but names no pad of ours
    EXPECT_FALSE (room.sendAndPoll (noteOn (2, 36)).has_value());
    EXPECT_EQ (room.sendAndPoll (noteOn (1, 36)), std::optional<int> (7));

    // Each caller keeps its own counter
    int otherCounter = 0;
    EXPECT_EQ (processor.pollLastPlayedPad (otherCounter), std::optional<int> (7));
}

TEST (LastPlayedPad, aNoteOnOfAnotherChannelBetweenTwoPollsKeepsOurPlayedPad)
{
    // Other instances play too: a note-on of another channel that comes in before the editor's next poll must
    // not hide the pad of ours that was played just before it
    TAVO_REQUIRE_PRIVATE_NETWORK();
    PlayedRoom room (twoPadInstrument());
    ASSERT_TRUE (room.meet());
    auto& processor = room.processor;
    auto& counter = room.counter;
    EXPECT_FALSE (processor.pollLastPlayedPad (counter).has_value());

    struct Case
    {
        const char* what;
        std::vector<juce::MidiMessage> sent;
        std::optional<int> expected;
    };

    const std::vector<Case> cases {
        { "ours, then another channel's", { juce::MidiMessage::noteOn (1, 37, (juce::uint8) 100),
                                            juce::MidiMessage::noteOn (2, 36, (juce::uint8) 100) }, 8 },
        { "ours, another channel's, its note-off", { juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100),
                                                     juce::MidiMessage::noteOn (3, 37, (juce::uint8) 90),
                                                     juce::MidiMessage::noteOff (3, 37) }, 7 },
        { "another channel's, then ours", { juce::MidiMessage::noteOn (2, 36, (juce::uint8) 100),
                                            juce::MidiMessage::noteOn (1, 37, (juce::uint8) 100) }, 8 },
        { "only another channel's", { juce::MidiMessage::noteOn (4, 36, (juce::uint8) 100) }, std::nullopt },
    };

    for (const auto& c : cases)
    {
        const auto before = processor.getMidiActivity().getWriteCount();

        // Over one connection, in order, all of them before the poll
        for (const auto& midi : c.sent)
            room.sender.sendTo (gd_networking::MidiMessage (midi, juce::Time::currentTimeMillis()), processor.getUuid());

        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&]
        {
            return processor.getMidiActivity().getWriteCount() - before == (int) c.sent.size();
        }, lastPlayedMeetWaitMs)) << c.what;

        EXPECT_EQ (processor.pollLastPlayedPad (counter), c.expected) << c.what;
        EXPECT_FALSE (processor.pollLastPlayedPad (counter).has_value()) << c.what;
    }
}

TEST (LastPlayedPad, aPadWhoseNumbersLieBeyondTheIntRangeIsNamedAsTheGraphReadsThem)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    // Pad 7's touch note wraps around to 36, pad 8's own; pad 9's widget id to 1. The graph reads both as the last
    // int: pad 7 plays no note 36, and pad 9 is the pad of that number.
    auto instrument = makeInstrument ("inst_1", juce::ValueTree (SoundIds::KIT), { { 7, 40, { 60 } }, { 8, 36, { 61 } }, { 9, 37, { 62 } } });
    instrument.getChild (0).getChildWithName (ids::TOUCH).setProperty (ids::note, "4294967332", nullptr);
    instrument.getChild (2).setProperty (ids::widgetId, "4294967297", nullptr);
    PlayedRoom room (instrument);
    ASSERT_TRUE (room.meet());
    room.processor.pollLastPlayedPad (room.counter);

    const auto noteOn = [] (int note) { return juce::MidiMessage::noteOn (1, note, (juce::uint8) 100); };
    EXPECT_EQ (room.sendAndPoll (noteOn (36)), std::optional<int> (8));
    EXPECT_EQ (room.sendAndPoll (noteOn (37)), std::optional<int> (std::numeric_limits<int>::max()));
}
