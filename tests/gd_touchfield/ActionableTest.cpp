/*
 * Checks how a node's sends turn one emitted message into deliveries to sound sources, pipeline
 * nodes, peers and widgets, and into action log entries. The fixture holds a recording processor
 * with plugin id 2 and a recording sound source "12"; a test gives an Emitter some sends, emits a
 * note and takes what arrived. Taking a recording also empties it, so loops can reuse the same
 * doubles from case to case. Local deliveries can be read straight after the emit, whereas tests
 * of peer messages first call sendQueuedMessages. The later tests feed raw MIDI bytes through the
 * same sends and compare the outcome with that of message objects.
 */
#include "SessionTestDoubles.h"

#include <gd_touchfield/Actionable.h>
#include <gd_touchfield/MakeNoteMessage.h>
#include <gd_touchfield/NoteOffMessage.h>
#include <gd_touchfield/NoteOnMessage.h>

#include <gtest/gtest.h>

using namespace session_test;
using gd_networking::OSCMessage;

namespace
{
    /** A note event as nodes emit it: fields readable by name. */
    class NoteEvent : public OSCMessage
    {
    public:
        // The base class gets the address first, then the fields are set, and the body copies them
        // into the positional arguments. A note is thus readable both by name, for expressions,
        // and by position, for forwarding.
        NoteEvent (const char* address, int noteNumber, int velocityValue, int position)
            : OSCMessage (juce::OSCAddressPattern (address)), note (noteNumber), velocity (velocityValue), samplePosition (position)
        {
            // The order note, velocity, position is what "@forward" appends: a note of 60, 100, 17
            // arrives as i:60, i:100, i:17.
            addInt32 (note);
            addInt32 (velocity);
            addInt32 (samplePosition);
        }

        // Expressions in a send's arguments look their names up here. A name outside these three
        // goes to the base class; for an int argument the outcome is 0, as the "@unknownField"
        // case below shows.
        juce::Expression getSymbolValue (const juce::String& symbol) const override
        {
            // The values go in as doubles, so "@velocity / 200" with velocity 100 gives 0.5 and
            // not an integer division's 0.
            if (symbol == "note")              return juce::Expression ((double) note);
            if (symbol == "velocity")          return juce::Expression ((double) velocity);
            if (symbol == "samplePosition")    return juce::Expression ((double) samplePosition);
            return OSCMessage::getSymbolValue (symbol);
        }

        int note, velocity, samplePosition;
    };

    // A node with an empty list of handled addresses and two outputs. Outputs and message
    // addresses carry the leading slash, whereas a send names its trigger without it, as
    // "note-on".
    class Emitter : public RecordingActionable
    {
    public:
        explicit Emitter (gd_touchfield::SystemicProcessor& owner) : RecordingActionable (owner, {})
        {
            // The outputs have to exist before addSend is called: a send whose trigger is not an
            // output of its node is not installed.
            addOutput ("/note-on");
            addOutput ("/note-off");
        }
    };

    struct SendFixture : public ::testing::Test
    {
        void SetUp() override
        {
            processor = std::make_unique<RecordingProcessor>();
            // This id makes "plugin:2:..." a local destination and is the plugin id reported for a
            // widget action that names no plugin.
            processor->setPluginId (2);
            soundSource = std::make_unique<RecordingActionable> (*processor);
            // The processor is handed a raw pointer; the fixture stays the owner and has to take
            // the registration back before the source dies.
            processor->registerSoundSource ("12", soundSource.get());
        }

        // Members die in reverse order, the sound source before the processor, so without this the
        // processor would be left with a pointer to a dead source.
        void TearDown() override
        {
            processor->unregisterSoundSource ("12");
        }

        // Runs one send through a fresh emitter and returns what sound source 12 got. The emitter
        // lives on the stack, so no send carries over to the next call, and the delivery has to
        // happen within emit because nothing is flushed here.
        std::vector<OSCMessage> emitNoteOn (const juce::ValueTree& send, int note = 60, int velocity = 100, int position = 17)
        {
            Emitter emitter (*processor);
            emitter.addSend (send);
            emitter.emit (NoteEvent ("/note-on", note, velocity, position));
            return soundSource->takeReceived();
        }

        // Declared before the sound source, which is built from it, so that it also outlives the
        // source.
        std::unique_ptr<RecordingProcessor> processor;
        std::unique_ptr<RecordingActionable> soundSource;
    };
}

TEST_F (SendFixture, forwardDeliversTheEmittedMessageAfterTheSendArguments)
{
    // The send's own two arguments come first and the three of the note follow. The address stays
    // that of the emitted message, since "@forward" asks for no new one.
    const auto received = emitNoteOn (makeSend ("note-on", "sound-source:12", "@forward", { { "i", "7" }, { "s", "tag" } }));

    ASSERT_EQ (received.size(), 1u);
    EXPECT_EQ (received[0].getAddressText(), "/note-on");
    EXPECT_EQ (argumentTexts (received[0]),
               (std::vector<juce::String> { "i:7", "s:tag", "i:60", "i:100", "i:17" }));
}

TEST_F (SendFixture, templateArgumentsAndExpressions)
{
    struct Case
    {
        const char* type;
        const char* value;
        const char* expected;   // empty: no argument at all
    };

    // With note 60, velocity 100 and position 17, -100 / 3 is -33.33 and becomes -33, and scaling
    // 100 from 0..127 to 0..10 gives 7.87 and becomes 7: ints drop the fraction. A string argument
    // takes no expression and an unknown type gives nothing. An expression that cannot be parsed
    // arrives as text with its type letter after the @.
    const Case cases[] = {
        { "i", "10",                              "i:10" },
        { "f", "0.5",                             "f:0.5" },
        { "s", "hello",                           "s:hello" },
        { "s", "@samplePosition",                 "" },
        { "x", "3",                               "" },
        { "i", "@samplePosition",                 "i:17" },
        { "i", "@note + 12",                      "i:72" },
        { "i", "@-velocity / 3",                  "i:-33" },
        { "f", "@velocity / 200",                 "f:0.5" },
        { "i", "@scale (velocity, 0, 127, 0, 10)", "i:7" },
        { "i", "@unknownField",                   "i:0" },
        { "i", "@(((",                            "s:@i(((" },
        { "f", "@1e12",                           "f:1e+12" },
        { "i", "@1e12",                           "i:2147483647" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.type) + " " + c.value);
        const auto received = emitNoteOn (makeSend ("note-on", "sound-source:12", "make-note", { { c.type, c.value } }));

        // The message is sent even where its single argument was dropped, so one arrival is
        // expected for the empty cases too.
        ASSERT_EQ (received.size(), 1u);
        EXPECT_EQ (received[0].getAddressText(), "/make-note");

        const auto texts = argumentTexts (received[0]);

        // An empty expectation means no argument; comparing with a list holding one empty text
        // would ask for an argument that is empty.
        if (juce::String (c.expected).isEmpty())
            EXPECT_TRUE (texts.empty());
        else
            EXPECT_EQ (texts, std::vector<juce::String> { c.expected });
    }
}

TEST_F (SendFixture, wholeNumberArgumentsBeyondTheIntRangeAreTheNearestInt)
{
    // A map's digits for an int argument beyond its range give the nearest int, as an expression's value does:
    // wrapped around, a velocity of 2^32 + 100 would ask for 100 and a duration of 2^32 for none
    struct Case { const char* value; const char* expected; };

    // The fourth value, about 1e20, does not fit in 64 bits either, so going through a 64-bit
    // integer would not be enough to find the nearest int. The last two are the limits themselves
    // and pass unchanged.
    const Case cases[] = {
        { "4294967396",             "i:2147483647" },
        { "4294967296",             "i:2147483647" },
        { "-4294967396",            "i:-2147483648" },
        { "99999999999999999999",   "i:2147483647" },
        { "2147483647",             "i:2147483647" },
        { "-2147483648",            "i:-2147483648" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        const auto received = emitNoteOn (makeSend ("note-on", "sound-source:12", "make-note", { { "i", c.value } }));

        ASSERT_EQ (received.size(), 1u);
        EXPECT_EQ (argumentTexts (received[0]), std::vector<juce::String> { c.expected });
    }
}

TEST_F (SendFixture, twoSendsOnOneTriggerRunInChildOrder)
{
    // Both sends share trigger and destination, so the arguments 1 and 2 alone tell which ran
    // first.
    Emitter emitter (*processor);
    emitter.addSend (makeSend ("note-on", "sound-source:12", "make-note", { { "i", "1" } }));
    emitter.addSend (makeSend ("note-on", "sound-source:12", "make-note", { { "i", "2" } }));
    emitter.emit (NoteEvent ("/note-on", 60, 100, 0));

    const auto received = soundSource->takeReceived();
    ASSERT_EQ (received.size(), 2u);
    EXPECT_EQ (argumentTexts (received[0]), std::vector<juce::String> { "i:1" });
    EXPECT_EQ (argumentTexts (received[1]), std::vector<juce::String> { "i:2" });
}

TEST_F (SendFixture, sendsThatCannotWorkAreNotInstalled)
{
    // Besides the rows with a remark: a sound source without an id, a plugin without a destination
    // inside it, and an unknown kind of destination. The last address fails because OSC does not
    // allow # in an address.
    const juce::ValueTree sends[] = {
        makeSend ("/note-on", "sound-source:12", "@forward"),       // trigger written with its slash
        makeSend ("controller", "sound-source:12", "@forward"),     // not an output of the node
        makeSend ("note-on", "sound-source:", "@forward"),
        makeSend ("note-on", "plugin:2", "@forward"),
        makeSend ("note-on", "mixer:1", "@forward"),
        makeSend ("note-on", "sound-source:12", "bad address"),     // would throw if made into an address
        makeSend ("note-on", "sound-source:12", "a#b"),
    };

    for (const auto& send : sends)
    {
        SCOPED_TRACE (send.toXmlString());
        // A new emitter for each case, so that a send accepted by mistake could not answer for a
        // later row.
        Emitter emitter (*processor);
        emitter.addSend (send);
        // The send has to be turned away when it is added; the silence after the emit alone would
        // not tell that from a delivery that failed later.
        EXPECT_FALSE (emitter.hasSendsFor ("/note-on"));
        emitter.emit (NoteEvent ("/note-on", 60, 100, 0));
        EXPECT_TRUE (soundSource->takeReceived().empty());
    }
}

TEST_F (SendFixture, secondHandlerForAnAddressLeavesTheFirst)
{
    // The constructor registers the recording handler for the address, which makes the lambda
    // below the second one.
    RecordingActionable target (*processor, { "/note-on" });
    bool secondRan = false;
    target.addHandlerFor ("/note-on", [&] (const OSCMessage&) { secondRan = true; });

    // Handing the message straight to the node tests its handler table without any send in
    // between.
    target.handleAction (NoteEvent ("/note-on", 1, 2, 3));
    EXPECT_EQ (target.takeReceived().size(), 1u);
    EXPECT_FALSE (secondRan);

    // A message for an address without a handler is passed over quietly.
    target.handleAction (NoteEvent ("/other", 1, 2, 3));
    EXPECT_TRUE (target.takeReceived().empty());
}

TEST_F (SendFixture, localPipelineAndGroupDestinations)
{
    // The pipelines take ownership of the nodes, so raw pointers are kept for reading the
    // recordings. Each is fetched before its unique_ptr is moved, since it would read null
    // afterwards.
    RecordingActionable* nodes[2] = {};
    RecordingActionable* group = nullptr;

    // Pipelines and the owners of other plugins are set up inside a rebuildGraph callback
    // throughout these tests.
    processor->rebuildGraph ([&]
    {
        auto pipeline = std::make_unique<gd_touchfield::Pipeline>();

        for (auto& node : nodes)
        {
            auto made = std::make_unique<RecordingActionable> (*processor);
            node = made.get();
            pipeline->addNode (std::move (made));
        }

        processor->addPipeline (40, std::move (pipeline));

        // A group's merge node takes no actions of its own; a stand-in pipeline node listens instead
        auto groupPipeline = std::make_unique<gd_touchfield::Pipeline>();
        auto groupNode = std::make_unique<RecordingActionable> (*processor);
        group = groupNode.get();
        groupPipeline->addNode (std::move (groupNode));
        processor->addPipeline (41, std::move (groupPipeline));
    });

    struct Case
    {
        const char* destination;
        int expectedNode;           // -1: nobody
    };

    // Without an index the first node is meant, and naming the processor's own plugin id 2 changes
    // nothing. Pipeline 40 has nodes 0 and 1, so index 2, index -1 and the unknown pipeline 39
    // reach nobody.
    const Case cases[] = {
        { "pipeline:40",              0 },
        { "pipeline:40:1",            1 },
        { "plugin:2:pipeline:40:1",   1 },
        { "pipeline:40:2",           -1 },
        { "pipeline:40:-1",          -1 },
        { "pipeline:39",             -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.destination);
        Emitter emitter (*processor);
        emitter.addSend (makeSend ("note-on", c.destination, "@forward"));
        emitter.emit (NoteEvent ("/note-on", 60, 100, 0));

        // Both nodes are read in each case: this catches a message that went to the wrong node and
        // empties the recordings for the next row.
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ (nodes[i]->takeReceived().size(), i == c.expectedNode ? 1u : 0u);
    }

    EXPECT_TRUE (processor->takeSent().empty());
    juce::ignoreUnused (group);
}

TEST_F (SendFixture, remoteDestinationsAreWrappedAndSentToTheOwner)
{
    // A default-constructed Uuid is a new random id, so a match below means the message really
    // went to this owner.
    const juce::Uuid owner;

    processor->rebuildGraph ([&] { processor->setPeerOfPlugin (3, owner); });

    struct Case
    {
        const char* destination;
        const char* wrappedAddress;
    };

    // The kind of destination becomes "/<kind>-action", its ids follow as path parts and the
    // message's own address ends the path. A group index of -1 is passed on as it stands.
    const Case cases[] = {
        { "plugin:3:sound-source:12",    "/sound-source-action/12/note-on" },
        { "plugin:3:pipeline:40:1",      "/pipeline-action/40/1/note-on" },
        { "plugin:3:group:-1",           "/group-action/-1/note-on" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.destination);
        Emitter emitter (*processor);
        emitter.addSend (makeSend ("note-on", c.destination, "@forward"));
        emitter.emit (NoteEvent ("/note-on", 60, 100, 5));
        // Messages for a peer are queued, so the queue is flushed by hand before the sent ones are
        // read.
        processor->sendQueuedMessages();

        const auto sent = processor->takeSent();
        ASSERT_EQ (sent.size(), 1u);
        EXPECT_EQ (sent[0].target, owner);
        EXPECT_EQ (sent[0].message.getAddressText(), c.wrappedAddress);
        EXPECT_EQ (argumentTexts (sent[0].message), (std::vector<juce::String> { "i:60", "i:100", "i:5" }));
        // A sound source 12 exists here as well, so this shows that the plugin prefix is not
        // dropped and the note played locally.
        EXPECT_TRUE (soundSource->takeReceived().empty());
    }
}

TEST_F (SendFixture, remoteDestinationWithoutKnownOwnerIsDropped)
{
    Emitter emitter (*processor);
    // Nobody was named as the owner of plugin 9. The note must not fall back to the local sound
    // source with the same id 12.
    emitter.addSend (makeSend ("note-on", "plugin:9:sound-source:12", "@forward"));
    emitter.emit (NoteEvent ("/note-on", 60, 100, 5));
    processor->sendQueuedMessages();

    EXPECT_TRUE (processor->takeSent().empty());
    EXPECT_TRUE (soundSource->takeReceived().empty());
}

TEST_F (SendFixture, soundSourceIdThatCannotBeAnAddressIsNotSentAnywhere)
{
    // Plugin 3 has an owner here, so the space in the sound source's id is the one thing that can
    // hold the message back.
    processor->rebuildGraph ([&] { processor->setPeerOfPlugin (3, juce::Uuid()); });

    Emitter emitter (*processor);
    emitter.addSend (makeSend ("note-on", "plugin:3:sound-source:a b", "@forward"));
    emitter.emit (NoteEvent ("/note-on", 60, 100, 5));
    processor->sendQueuedMessages();

    EXPECT_TRUE (processor->takeSent().empty());
}

TEST_F (SendFixture, widgetActionsStayInThisInstance)
{
    Emitter emitter (*processor);
    emitter.addSend (makeSend ("note-on", "widget:5", "set-attribute", { { "s", "colour" }, { "s", "red" } }));
    // Plugin 7 is neither this instance nor one with a known owner, yet the action is recorded
    // here with id 7 instead of being sent out.
    emitter.addSend (makeSend ("note-on", "plugin:7:widget:6", "set-attribute", { { "s", "colour" }, { "s", "blue" } }));
    emitter.emit (NoteEvent ("/note-on", 60, 100, 5));
    processor->sendQueuedMessages();

    const auto actions = processor->takeWidgetActions();
    ASSERT_EQ (actions.size(), 2u);
    EXPECT_EQ (actions[0].pluginId, 2);
    EXPECT_EQ (actions[0].widgetId, 5);
    EXPECT_EQ (actions[0].message.getAddressText(), "/set-attribute");
    EXPECT_EQ (actions[1].pluginId, 7);
    EXPECT_EQ (actions[1].widgetId, 6);
    EXPECT_TRUE (processor->takeSent().empty());
}

TEST_F (SendFixture, everySendIsLoggedWithItsTextArguments)
{
    Emitter emitter (*processor);
    emitter.addSend (makeSend ("note-on", "sound-source:12", "make-note", { { "i", "10" }, { "f", "0.25" }, { "s", "x" } }));
    emitter.emit (NoteEvent ("/note-on", 60, 100, 5));

    std::vector<gd_touchfield::SystemicProcessor::ActionLogEntry> entries;
    // The callback gets the entries one by one, oldest first; they are copied out so that they can
    // be checked afterwards.
    processor->readActionLog ([&] (const auto& entry) { entries.push_back (entry); });

    ASSERT_EQ (entries.size(), 1u);
    // The log holds a pointer to the node as an Actionable, so the emitter's address is converted
    // to that base before the two are compared.
    EXPECT_EQ (entries[0].node, static_cast<const gd_touchfield::Actionable*> (&emitter));
    EXPECT_EQ (entries[0].destination, "sound-source:12");
    EXPECT_EQ (entries[0].address, "make-note");
    // The log has the bare values without the type letters, and the destination and address as the
    // send spells them, with no slash added.
    EXPECT_EQ (entries[0].arguments, juce::StringArray ({ "10", "0.25", "x" }));
}

TEST_F (SendFixture, fullActionLogDropsTheRecordNotTheSend)
{
    Emitter emitter (*processor);
    emitter.addSend (makeSend ("note-on", "sound-source:12", "@forward"));

    // The log is not read between the emits, so the 64 records pile up; the note number doubles as
    // a serial number.
    for (int i = 0; i < 64; ++i)
        emitter.emit (NoteEvent ("/note-on", i, 100, 0));

    EXPECT_EQ (soundSource->takeReceived().size(), 64u);

    std::vector<int> notesLogged;
    processor->readActionLog ([&] (const auto& entry) { notesLogged.push_back (entry.arguments[0].getIntValue()); });

    // There is room for 63 unread entries. Notes 0 to 62 remain, so it is the newest record, note
    // 63, that is lost and not the oldest that is overwritten.
    ASSERT_EQ (notesLogged.size(), 63u);
    EXPECT_EQ (notesLogged.front(), 0);
    EXPECT_EQ (notesLogged.back(), 62);
}

TEST_F (SendFixture, literalAddressesFindTheSameSendsAsTextOnes)
{
    Emitter emitter (*processor);
    emitter.addSend (makeSend ("note-on", "sound-source:12", "@forward"));

    // The lookup takes a literal or a juce::String, and both ways must agree, also for an address
    // without its slash and for an empty one.
    for (const auto* address : { "/note-on", "/note-off", "note-on", "" })
    {
        SCOPED_TRACE (address);
        EXPECT_EQ (emitter.hasSendsFor (address), emitter.hasSendsFor (juce::String (address)));
    }

    // Equal answers could both be wrong, so the two plain cases are checked against fixed values.
    EXPECT_TRUE (emitter.hasSendsFor ("/note-on"));
    EXPECT_FALSE (emitter.hasSendsFor ("/note-off"));
}

namespace
{
    /** A note message that is not the pipeline's own class: the sends build what they send for it, as for
        any message. It reads its fields through a real NoteOnMessage or NoteOffMessage.
    */
    class ForeignNote : public OSCMessage
    {
    public:
        // The base is initialised before the member, so the note is copied while the parameter
        // still holds it; only then does the pointer move on.
        explicit ForeignNote (std::unique_ptr<OSCMessage> note)
            : OSCMessage (*note), original (std::move (note)) {}

        // The base was copied as a plain OSCMessage and has the arguments but not the named
        // fields, so names are looked up in the note that was kept.
        juce::Expression getSymbolValue (const juce::String& symbol) const override   { return original->getSymbolValue (symbol); }

    private:
        std::unique_ptr<OSCMessage> original;
    };

    // What one run produced, as lines of text for each kind of outcome, so that two runs compare
    // with == and a difference prints legibly.
    struct Seen
    {
        std::vector<juce::String> received, sent, widgets, logged;
    };
}

TEST_F (SendFixture, sendsFromMidiEventsDeliverAndLogWhatSendsOfBuiltMessagesDo)
{
    RecordingActionable* node = nullptr;

    processor->rebuildGraph ([&]
    {
        auto pipeline = std::make_unique<gd_touchfield::Pipeline>();
        auto made = std::make_unique<RecordingActionable> (*processor);
        node = made.get();
        pipeline->addNode (std::move (made));
        processor->addPipeline (40, std::move (pipeline));
        processor->setPeerOfPlugin (3, juce::Uuid ("0123456789abcdef0123456789abcdef"));
    });

    // Four sends wait for note-on and three for note-off. Between them they reach the local sound
    // source and pipeline, a widget, and a sound source, a pipeline and a group of plugin 3.
    const juce::ValueTree sends[] = {
        makeSend ("note-on", "sound-source:12", "@forward", { { "i", "7" }, { "s", "tag" } }),
        makeSend ("note-on", "pipeline:40", "make-note", { { "i", "@velocity * 2" }, { "i", "@samplePosition" }, { "i", "@1e9" } }),
        makeSend ("note-off", "pipeline:40", "@forward"),
        makeSend ("note-off", "plugin:3:pipeline:40:1", "set-attribute", { { "s", "note" }, { "f", "@scale (note, 0, 127, 0, 1, 0.5)" } }),
        makeSend ("note-on", "plugin:3:sound-source:kit", "@forward"),
        makeSend ("note-on", "widget:5", "set-attribute", { { "s", "x" }, { "f", "@note / velocity" }, { "i", "@unknown + 1" }, { "i", "@(((" } }),
        makeSend ("note-off", "plugin:3:group:2", "x", { { "i", "@velocity" } }),
    };

    const auto noteOn = juce::MidiMessage::noteOn (2, 61, (juce::uint8) 90);
    const auto noteOff = juce::MidiMessage::noteOff (2, 61, (juce::uint8) 33);

    // Does the same work with either kind of input. Each run has its own emitter and takes
    // everything at the end, so the second starts from empty recordings on the same processor.
    const auto run = [&] (bool asEvents)
    {
        Emitter emitter (*processor);

        for (const auto& send : sends)
            emitter.addSend (send);

        if (asEvents)
        {
            // Just the raw bytes and the sample position are passed; the fields that the
            // expressions name have to be found in those bytes.
            emitter.emitMidiEvent ("/note-on", noteOn.getRawData(), noteOn.getRawDataSize(), 17);
            emitter.emitMidiEvent ("/note-off", noteOff.getRawData(), noteOff.getRawDataSize(), 400);
        }
        else
        {
            emitter.emit (ForeignNote (std::make_unique<gd_touchfield::NoteOnMessage> (noteOn, 17)));
            emitter.emit (ForeignNote (std::make_unique<gd_touchfield::NoteOffMessage> (noteOff, 400)));
        }

        processor->sendQueuedMessages();
        Seen seen;

        const auto describe = [] (const OSCMessage& m)
        {
            // The pointer comes from a temporary vector that lives until the end of the full
            // expression, by which time StringArray has copied the strings.
            return m.getAddressText() + " " + juce::StringArray (argumentTexts (m).data(), (int) argumentTexts (m).size()).joinIntoString (" ");
        };

        for (const auto& m : soundSource->takeReceived())    seen.received.push_back ("kit " + describe (m));
        for (const auto& m : node->takeReceived())           seen.received.push_back ("node " + describe (m));
        for (const auto& s : processor->takeSent())          seen.sent.push_back (s.target.toString() + " " + describe (s.message));
        for (const auto& w : processor->takeWidgetActions()) seen.widgets.push_back (juce::String (w.pluginId) + ":" + juce::String (w.widgetId) + " " + describe (w.message));

        // Reading empties the log too: the second run finds seven entries, not fourteen.
        processor->readActionLog ([&] (const auto& entry)
        {
            seen.logged.push_back (entry.destination + " " + entry.address + " " + entry.arguments.joinIntoString (","));
        });

        return seen;
    };

    const auto built = run (false);
    const auto events = run (true);

    EXPECT_EQ (events.received, built.received);
    EXPECT_EQ (events.sent, built.sent);
    EXPECT_EQ (events.widgets, built.widgets);
    EXPECT_EQ (events.logged, built.logged);

    // And what that is
    ASSERT_EQ (events.logged.size(), 7u);
    // The log follows the emits, first the four note-on sends and then the three for note-off, so
    // entry 1 is the second send in the list: velocity 90 doubled is 180, and 1e9 still fits an
    // int.
    EXPECT_EQ (events.logged[1], "pipeline:40 make-note 180,17,1000000000");
    // Entry 3 is the sixth send, the last of those for note-on: 61 / 90 is 0.677778. An unknown
    // name makes the whole expression 0, not 0 + 1.
    EXPECT_EQ (events.logged[3], "widget:5 set-attribute x,0.677778,0,@i(((");
    // The sound source gets one message and the pipeline node two; the other three messages go to
    // plugin 3 and the widget action is counted in neither.
    EXPECT_EQ (events.received.size(), 3u);
    EXPECT_EQ (events.sent.size(), 3u);
}

TEST_F (SendFixture, aPreparedMakeNoteReachesItsHandlerWithTheFieldsItsFactoryWouldRead)
{
    struct Case
    {
        const char* duration;
        int expectedDuration;
    };

    // A duration of 1e9 fits an int but is held to the class's maximum, and a negative one becomes
    // 0.
    for (const auto c : { Case { "100", 100 }, Case { "@1e9", gd_touchfield::MakeNoteMessage::maximumDurationMs }, Case { "@-5", 0 } })
    {
        SCOPED_TRACE (c.duration);
        std::vector<std::array<int, 3>> requests;
        // The list of recorded addresses is empty on purpose: the first handler for an address
        // wins, and it has to be the one added next.
        RecordingActionable target (*processor, {});
        target.addHandler<gd_touchfield::MakeNoteMessage> ([&] (const gd_touchfield::MakeNoteMessage& m)
        {
            requests.push_back ({ m.getVelocity(), m.getSamplePosition(), m.getDurationMs() });
        });

        processor->rebuildGraph ([&]
        {
            auto pipeline = std::make_unique<gd_touchfield::Pipeline>();
            pipeline->addNode (std::make_unique<RecordingActionable> (*processor));
            processor->addPipeline (40, std::move (pipeline));
        });

        Emitter emitter (*processor);
        emitter.addSend (makeSend ("note-on", "sound-source:13", "make-note", { { "i", "@velocity" }, { "i", "@samplePosition" }, { "i", c.duration } }));
        // Registered after the send was added, so the send may name a sound source that does not
        // exist yet.
        processor->registerSoundSource ("13", &target);

        const auto noteOn = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 77);
        emitter.emitMidiEvent ("/note-on", noteOn.getRawData(), noteOn.getRawDataSize(), 9);
        // The target dies at the end of this round, so the processor has to let go of its pointer
        // first.
        processor->unregisterSoundSource ("13");

        EXPECT_EQ (requests, (std::vector<std::array<int, 3>> { { 77, 9, c.expectedDuration } }));
    }
}
