/*
 * Builds the touch field's OSC messages, passes them through a round trip or makes odd ones by
 * hand, and checks what the readers hand back. A reader, fromOSCMessage, gives an empty optional
 * when it refuses a message, so acceptance is tested by has_value and the fields after it.
 * Complete messages go through sendAndReceive; hand-made ones come from messageWith, which takes
 * an address and a function that adds the arguments. The tests share constants and helpers but no
 * changing state, so they can run in any order.
 */
#include <MessageRoundTrip.h>
#include <gd_touchfield/CcxMessage.h>
#include <gd_touchfield/CcyMessage.h>
#include <gd_touchfield/DisableMessage.h>
#include <gd_touchfield/EnableMessage.h>
#include <gd_touchfield/ExternalDevicesMessage.h>
#include <gd_touchfield/GotoStepMessage.h>
#include <gd_touchfield/GroupActionMessage.h>
#include <gd_touchfield/IncrStepMessage.h>
#include <gd_touchfield/MakeNoteMessage.h>
#include <gd_touchfield/NeonStartupMessage.h>
#include <gd_touchfield/NoteOffMessage.h>
#include <gd_touchfield/NoteOnMessage.h>
#include <gd_touchfield/PadLightingMessage.h>
#include <gd_touchfield/PipelineActionMessage.h>
#include <gd_touchfield/ReplayMessage.h>
#include <gd_touchfield/SetAttributeMessage.h>
#include <gd_touchfield/ShaderSourceMessage.h>
#include <gd_touchfield/SoundSourceActionMessage.h>
#include <gd_touchfield/WidgetActionMessage.h>
#include <gd_touchfield/WindowMessage.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace gd_touchfield;
using gd_networking::OSCMessage;

namespace
{
    using tavo_test::sendAndReceive;
    using tavo_test::messageWith;

    // MemoryBlock copies from a pointer and a size, so the values pass through a vector first, and
    // the block stays valid after the vector is gone.
    juce::MemoryBlock bytes (std::initializer_list<uint8_t> values)
    {
        const std::vector<uint8_t> v (values);
        return juce::MemoryBlock (v.data(), v.size());
    }

    // Notes are compared by their raw bytes, which hold status, channel and data but not the
    // timestamp.
    juce::MemoryBlock rawOf (const juce::MidiMessage& midi)
    {
        return juce::MemoryBlock (midi.getRawData(), (size_t) midi.getRawDataSize());
    }

    // The message itself is the scope, so a name such as velocity is looked up in its fields. A
    // parse error or an unknown name gives -12345, which lets a test check a refusal with
    // EXPECT_EQ like any other result.
    double evaluate (const juce::Expression::Scope& scope, const char* expression)
    {
        juce::String parseError, error;
        const auto value = juce::Expression (expression, parseError).evaluate (scope, error);
        // A failed evaluate returns 0, which is also a real field value, so the two error strings
        // decide and not the number.
        return error.isEmpty() && parseError.isEmpty() ? value : -12345.0;
    }

    // The raw bytes are 0x91, 64, 90 here and 0x81, 64, 10 for the note-off. Channel 2 and a
    // release velocity other than 0 make a lost channel or velocity show up.
    const auto noteOn = juce::MidiMessage::noteOn (2, 64, (juce::uint8) 90);
    const auto noteOff = juce::MidiMessage::noteOff (2, 64, (juce::uint8) 10);
}

//==============================================================================
TEST (TouchFieldMessages, everyMessageSurvivesTheWireWithItsFields)
{
    // Each message has its own type, so a case wraps its round trip and its checks in a function
    // that returns one common result.
    struct Case
    {
        const char* name;
        std::function<::testing::AssertionResult()> run;
    };

    // The conditions passed in start with got, whose test for a value must come first: && stops
    // there when nothing was received, before got is dereferenced.
    auto expect = [] (bool condition) { return condition ? ::testing::AssertionSuccess() : ::testing::AssertionFailure(); };
    // The cases capture this by reference, so it must live until the loop below has run them.
    const MakeNoteMessage makeNote (100, 12, 250);

    const std::vector<Case> cases {
        { "note-on", [&]
          {
              const auto got = sendAndReceive (NoteOnMessage (noteOn, 17));
              // The three arguments are the MIDI blob, the time blob and the sample position. No
              // sender time was given, so it reads as 0.
              return expect (got && rawOf (got->getMidiMessage()) == rawOf (noteOn) && got->getSamplePosition() == 17
                             && got->getSenderTime() == 0 && got->size() == 3);
          } },
        { "note-off", [&]
          {
              const auto got = sendAndReceive (NoteOffMessage (noteOff, 31));
              return expect (got && rawOf (got->getMidiMessage()) == rawOf (noteOff) && got->getSamplePosition() == 31);
          } },
        { "make-note", [&]
          {
              const auto got = sendAndReceive (makeNote);
              return expect (got && got->getVelocity() == 100 && got->getSamplePosition() == 12 && got->getDurationMs() == 250);
          } },
        { "enable", [&] { return expect (sendAndReceive (EnableMessage()).has_value()); } },
        { "disable", [&] { return expect (sendAndReceive (DisableMessage()).has_value()); } },
        { "set-attribute", [&]
          {
              const auto got = sendAndReceive (SetAttributeMessage ("grid", "8"));
              return expect (got && got->getAttribute() == "grid" && got->getValue() == "8");
          } },
        { "steps-goto", [&] { const auto got = sendAndReceive (GotoStepMessage (3)); return expect (got && got->getStep() == 3); } },
        { "steps-incr", [&] { const auto got = sendAndReceive (IncrStepMessage (-1)); return expect (got && got->getIncrement() == -1); } },
        { "replay", [&]
          {
              // A controller event shows that replay carries MIDI other than notes.
              const auto controller = juce::MidiMessage::controllerEvent (1, 74, 100);
              const auto got = sendAndReceive (ReplayMessage (controller));
              return expect (got && rawOf (got->getMidiMessage()) == rawOf (controller));
          } },
        { "pipeline-action", [&]
          {
              const PipelineActionMessage sent (12, 0, makeNote);
              const auto got = sendAndReceive (sent);
              // The ids and the inner address are joined into the outer address: /pipeline-action,
              // 12, 0, then make-note. Comparing the inner bytes shows that the reader restores
              // the inner address and its arguments as well.
              return expect (sent.getAddressText() == "/pipeline-action/12/0/make-note" && got && got->getPipelineId() == 12
                             && got->getNodeIndex() == 0 && got->innerMessage().getAddressText() == "/make-note"
                             && got->innerMessage().toBytes() == makeNote.toBytes());
          } },
        { "group-action", [&]
          {
              const GroupActionMessage sent (-1, NoteOnMessage (noteOn, 5));
              const auto got = sendAndReceive (sent);
              // The minus sign of a negative id survives in the address. The inner message is a
              // plain OSC message, which its own reader must still accept.
              return expect (sent.getAddressText() == "/group-action/-1/note-on" && got && got->getGroupId() == -1
                             && NoteOnMessage::fromOSCMessage (got->innerMessage()).has_value());
          } },
        { "widget-action", [&]
          {
              const auto got = sendAndReceive (WidgetActionMessage (3, 44, ReplayMessage (noteOn)));
              return expect (got && got->getPluginId() == 3 && got->getWidgetId() == 44
                             && ReplayMessage::fromOSCMessage (got->innerMessage()).has_value());
          } },
        { "sound-source-action", [&]
          {
              const auto got = sendAndReceive (SoundSourceActionMessage ("inst_4", NoteOffMessage (noteOff, 0)));
              return expect (got && got->getSoundSourceId() == "inst_4" && got->isValid()
                             && NoteOffMessage::fromOSCMessage (got->innerMessage()).has_value());
          } },
        { "window", [&] { const auto got = sendAndReceive (WindowMessage (WindowMessage::hide)); return expect (got && got->getWindow() == 1); } },
        { "external-devices", [&]
          {
              // The second device has an empty string and two zeros, which are valid values and
              // must come back unchanged.
              const std::vector<ExternalDevice> devices { { juce::Uuid ("0a1b2c3d4e5f60718293a4b5c6d7e8f9"), "Erae", "Touch", 16, 9 },
                                                         { juce::Uuid ("ffeeddccbbaa99887766554433221100"), "", "Phone", 0, 0 } };
              const auto got = sendAndReceive (ExternalDevicesMessage (devices));
              return expect (got && got->getDevices() == devices);
          } },
        { "external-devices, none", [&]
          {
              // An empty list is a valid message, so the reader must return a value holding no
              // devices, not an empty optional.
              const auto got = sendAndReceive (ExternalDevicesMessage ({}));
              return expect (got && got->getDevices().empty());
          } },
    };

    for (const auto& c : cases)
    {
        // The trace names the failing case, and EXPECT_TRUE lets the remaining cases run after a
        // failure.
        SCOPED_TRACE (c.name);
        EXPECT_TRUE (c.run());
    }
}

TEST (TouchFieldMessages, messagesWithoutAFactoryPackTheirFields)
{
    // These messages are checked argument by argument on the sending side, with no round trip.
    const CcxMessage ccx (juce::MidiMessage::controllerEvent (1, 20, 99), 8);
    EXPECT_EQ (ccx.getAddressText(), "/ccx");
    // A wrong count ends the test here, since the checks below read the arguments by index.
    ASSERT_EQ (ccx.size(), 3);
    // A controller event on channel 1 has status 0xb0, followed by the controller number 20 and
    // the value 99.
    EXPECT_EQ (ccx.getBlobBytes (0), bytes ({ 0xb0, 20, 99 }));
    // With no sender time given, the time blob is still present, as eight zero bytes.
    EXPECT_EQ (ccx.getBlobBytes (1), juce::MemoryBlock (8, true));
    EXPECT_EQ (ccx.getIntOrZero (2), 8);

    EXPECT_EQ (CcyMessage (juce::MidiMessage::controllerEvent (1, 21, 5), 0).getAddressText(), "/ccy");
    EXPECT_EQ (ControllerMessage (juce::MidiMessage::controllerEvent (1, 21, 5), 0).getAddressText(), "/controller");

    const gl::ShaderSourceMessage shader ("void main() {}", "uniform float t;");
    // The two different strings fix the argument order: the first constructor parameter is
    // argument 0, the second argument 1.
    EXPECT_EQ (shader.getStringOrEmpty (0), "void main() {}");
    EXPECT_EQ (shader.getStringOrEmpty (1), "uniform float t;");

    EXPECT_EQ (gl::NeonStartupMessage().getAddressText(), "/neonStartup");
    EXPECT_EQ (gl::NeonStartupMessage().size(), 0);

    const gl::PadLightingMessage lighting (PadLightingParams {});
    EXPECT_EQ (lighting.getAddressText(), "/padLighting");
    // The expected text comes from padLightingToText, so this checks that the message carries that
    // text and leaves its format open.
    EXPECT_EQ (lighting.getStringOrEmpty (0), padLightingToText (PadLightingParams {}));
}

//==============================================================================
TEST (TouchFieldMessages, refusesMalformedNotesInsteadOfPlayingADefaultNote)
{
    auto noteWith = [] (const char* address, std::function<void (OSCMessage&)> arguments)
    {
        return messageWith (address, std::move (arguments));
    };

    // In order: no arguments, no position, a note of two bytes instead of three, empty blobs, ints
    // in place of blobs, and a fourth argument. An empty time blob is accepted further down, so in
    // the last list it is the extra int that causes the refusal.
    const std::vector<std::function<void (OSCMessage&)>> malformed {
        [] (OSCMessage&) {},
        [] (OSCMessage& m) { m.addBlob (bytes ({ 0x90, 0x2a, 0x7f })); m.addBlob (juce::MemoryBlock (8, true)); },
        [] (OSCMessage& m) { m.addBlob (bytes ({ 0x90, 0x2a })); m.addBlob (juce::MemoryBlock (8, true)); m.addInt32 (0); },
        [] (OSCMessage& m) { m.addBlob ({}); m.addBlob ({}); m.addInt32 (0); },
        [] (OSCMessage& m) { m.addInt32 (0x90); m.addInt32 (42); m.addInt32 (127); },
        [] (OSCMessage& m) { m.addBlob (bytes ({ 0x90, 0x2a, 0x7f })); m.addBlob ({}); m.addInt32 (0); m.addInt32 (1); },
    };

    for (size_t i = 0; i < malformed.size(); ++i)
    {
        // The index in the trace tells which list of malformed arguments failed.
        SCOPED_TRACE (i);
        EXPECT_FALSE (NoteOnMessage::fromOSCMessage (noteWith ("/note-on", malformed[i])));
        EXPECT_FALSE (NoteOffMessage::fromOSCMessage (noteWith ("/note-off", malformed[i])));
    }

    // The position is read leniently, unlike the note: a float 12.0 is not converted but gives 0,
    // and the note with its empty time blob is still accepted.
    const auto floatPosition = NoteOnMessage::fromOSCMessage (noteWith ("/note-on", [] (OSCMessage& m)
    {
        m.addBlob (bytes ({ 0x91, 60, 70 }));
        m.addBlob ({});
        m.addFloat32 (12.0f);
    }));
    ASSERT_TRUE (floatPosition.has_value());
    EXPECT_EQ (floatPosition->getSamplePosition(), 0);
    EXPECT_EQ (rawOf (floatPosition->getMidiMessage()), bytes ({ 0x91, 60, 70 }));

    // A complete note-off message has valid arguments for its own reader, so the address is what
    // rules it out here.
    EXPECT_FALSE (NoteOnMessage::fromOSCMessage (NoteOffMessage (noteOff, 0)));
    // In an OSC address pattern ? stands for one character, so /note-o? matches /note-on. The
    // window and steps-incr readers refuse such patterns.
    EXPECT_TRUE (NoteOnMessage::fromOSCMessage (noteWith ("/note-o?", [] (OSCMessage& m)
    {
        m.addBlob (bytes ({ 0x90, 1, 2 }));
        m.addBlob ({});
        m.addInt32 (0);
    })));
}

TEST (TouchFieldMessages, answersExpressionsByFieldName)
{
    // The constructor takes a MIDI message that is not a note. Its second byte, the controller
    // number 7, then answers to note, while velocity gives 0 and not the controller value 100.
    const NoteOnMessage controllerInNote (juce::MidiMessage::controllerEvent (1, 7, 100), 9);
    EXPECT_EQ (evaluate (controllerInNote, "velocity"), 0.0);
    EXPECT_EQ (evaluate (controllerInNote, "note"), 7.0);
    EXPECT_EQ (evaluate (controllerInNote, "samplePosition"), 9.0);

    const NoteOffMessage off (noteOff, 3);
    EXPECT_EQ (evaluate (off, "velocity"), 10.0);
    // scale maps 0 to 127 onto the given range, so note 64 over 0 to 1 gives 64 / 127. Below,
    // ccValue 127 over 0 to 10 gives 10.
    EXPECT_EQ (evaluate (off, "scale (note, 0, 1)"), 64.0 / 127.0);

    const CcxMessage ccx (juce::MidiMessage::controllerEvent (1, 20, 127), 4);
    EXPECT_EQ (evaluate (ccx, "ccValue"), 127.0);
    EXPECT_EQ (evaluate (ccx, "ccNumber"), 20.0);
    EXPECT_EQ (evaluate (ccx, "scale (ccValue, 0, 10)"), 10.0);

    const ControllerMessage plain (juce::MidiMessage::controllerEvent (1, 20, 127), 4);
    // A plain controller message does not know the name ccValue, although it is built from the
    // same MIDI, so the evaluation fails.
    EXPECT_EQ (evaluate (plain, "ccValue"), -12345.0);

    const MakeNoteMessage makeNote (80, 2, 500);
    // Fields can be combined in one expression: 500 + 80 gives 580.
    EXPECT_EQ (evaluate (makeNote, "durationMs + velocity"), 580.0);
    EXPECT_EQ (evaluate (makeNote, "unknownName"), -12345.0);

    const uint8_t sysExBody[] { 0x01 };
    // JUCE frames the body as 0xf0, 0x01, 0xf7. The second byte answers to note, and velocity
    // gives 0, not the closing 0xf7, because this is no note.
    const NoteOnMessage shortMidi (juce::MidiMessage::createSysExMessage (sysExBody, 1), 0);
    EXPECT_EQ (evaluate (shortMidi, "note"), 1.0);
    EXPECT_EQ (evaluate (shortMidi, "velocity"), 0.0);
}

TEST (TouchFieldMessages, readsActionMessagesLeniently)
{
    // Velocity alone is enough: the missing position and duration read as 0.
    const auto makeNote = MakeNoteMessage::fromOSCMessage (messageWith ("/make-note", [] (auto& m) { m.addInt32 (100); }));
    ASSERT_TRUE (makeNote.has_value());
    EXPECT_EQ (makeNote->getVelocity(), 100);
    EXPECT_EQ (makeNote->getSamplePosition(), 0);
    EXPECT_EQ (makeNote->getDurationMs(), 0);
    // The address may continue after /make-note, and the arguments may be missing altogether.
    EXPECT_TRUE (MakeNoteMessage::fromOSCMessage (messageWith ("/make-note-long")));

    // Varies the duration alone. The result is dereferenced unchecked, so this relies on the
    // reader accepting every duration passed in below.
    auto makeNoteLasting = [] (int durationMs)
    {
        return MakeNoteMessage::fromOSCMessage (messageWith ("/make-note", [=] (auto& m)
        {
            m.addInt32 (100);
            m.addInt32 (0);
            m.addInt32 (durationMs);
        }))->getDurationMs();
    };

    // Durations are clamped, not refused: -20 becomes 0, the largest int becomes
    // maximumDurationMs, and 1500 lies within the range and stays.
    EXPECT_EQ (makeNoteLasting (-20), 0);
    EXPECT_EQ (makeNoteLasting (std::numeric_limits<int>::max()), MakeNoteMessage::maximumDurationMs);
    EXPECT_EQ (makeNoteLasting (1500), 1500);

    EXPECT_EQ (GotoStepMessage::fromOSCMessage (messageWith ("/steps-goto"))->getStep(), 0);
    // The step messages need their exact address: neither a longer one nor a pattern will do,
    // while a missing step reads as 0.
    EXPECT_FALSE (GotoStepMessage::fromOSCMessage (messageWith ("/steps-goto/x")));
    EXPECT_FALSE (IncrStepMessage::fromOSCMessage (messageWith ("/steps-inc?")));

    const auto attribute = SetAttributeMessage::fromOSCMessage (messageWith ("/set-attribute", [] (auto& m)
    {
        m.addString ("grid");
        // The int is not turned into the text 4: a value of the wrong type reads as an empty
        // string, and the message is still accepted.
        m.addInt32 (4);
    }));
    ASSERT_TRUE (attribute.has_value());
    EXPECT_EQ (attribute->getAttribute(), "grid");
    EXPECT_EQ (attribute->getValue(), "");

    // The enable reader accepts a longer address, and the disable reader ignores an argument it
    // has no use for.
    EXPECT_TRUE (EnableMessage::fromOSCMessage (messageWith ("/enable/now")));
    EXPECT_FALSE (EnableMessage::fromOSCMessage (messageWith ("/disable")));
    EXPECT_TRUE (DisableMessage::fromOSCMessage (messageWith ("/disable", [] (auto& m) { m.addInt32 (1); })));
}

TEST (TouchFieldMessages, replayNeedsACompleteMidiMessage)
{
    EXPECT_FALSE (ReplayMessage::fromOSCMessage (messageWith ("/replay", [] (auto& m) { m.addBlob ({}); })));
    EXPECT_FALSE (ReplayMessage::fromOSCMessage (messageWith ("/replay")));
    // Status 0x80 needs two data bytes, so a lone status byte is refused. With the data complete,
    // an extra argument does no harm, unlike in the note messages.
    EXPECT_FALSE (ReplayMessage::fromOSCMessage (messageWith ("/replay", [] (auto& m) { m.addBlob (bytes ({ 0x80 })); })));
    EXPECT_TRUE (ReplayMessage::fromOSCMessage (messageWith ("/replay", [] (auto& m) { m.addBlob (bytes ({ 0x80, 1, 0 })); m.addInt32 (5); })));
}

TEST (TouchFieldMessages, unwrapsActionsFromTheirAddress)
{
    // With a single part after the prefix, 7 serves both as the pipeline id and as the inner
    // address /7. The missing node index reads as 0.
    const auto short7 = PipelineActionMessage::fromOSCMessage (messageWith ("/pipeline-action/7"));
    ASSERT_TRUE (short7.has_value());
    EXPECT_EQ (short7->getPipelineId(), 7);
    EXPECT_EQ (short7->getNodeIndex(), 0);
    EXPECT_EQ (short7->innerMessage().getAddressText(), "/7");

    // The signed -2 is read as a number, while x9 does not start with a digit and gives 0 without
    // a refusal.
    const auto signedIds = WidgetActionMessage::fromOSCMessage (messageWith ("/widget-action/-2/x9/enable"));
    ASSERT_TRUE (signedIds.has_value());
    EXPECT_EQ (signedIds->getPluginId(), -2);
    EXPECT_EQ (signedIds->getWidgetId(), 0);

    // Twenty digits do not fit an int, and the id stops at the largest int instead of wrapping
    // round.
    const auto huge = GroupActionMessage::fromOSCMessage (messageWith ("/group-action/99999999999999999999/enable"));
    ASSERT_TRUE (huge.has_value());
    EXPECT_EQ (huge->getGroupId(), std::numeric_limits<int>::max());

    // The id is the part after the prefix and the inner address the last part. What lies between,
    // here extra, is dropped, so the rebuilt address is shorter than the one received.
    const auto deeper = SoundSourceActionMessage::fromOSCMessage (messageWith ("/sound-source-action/kick/extra/note-on", [] (auto& m)
    {
        m.addBlob (bytes ({ 0x90, 36, 100 }));
        m.addBlob ({});
        m.addInt32 (0);
    }));
    ASSERT_TRUE (deeper.has_value());
    EXPECT_EQ (deeper->getSoundSourceId(), "kick");
    EXPECT_EQ (deeper->innerMessage().getAddressText(), "/note-on");
    EXPECT_EQ (deeper->getAddressText(), "/sound-source-action/kick/note-on");

    EXPECT_FALSE (SoundSourceActionMessage::fromOSCMessage (messageWith ("/sound-source-action")));
    // A * is an OSC wildcard and cannot name one sound source. The lines around it show that a
    // missing id and another wrapper's address are refused too.
    EXPECT_FALSE (SoundSourceActionMessage::fromOSCMessage (messageWith ("/sound-source-action/*/enable")));
    EXPECT_FALSE (GroupActionMessage::fromOSCMessage (messageWith ("/pipeline-action/1/2/enable")));
}

TEST (TouchFieldMessages, wrappingAnIdThatCannotBeAnAddressIsARefusal)
{
    // Each id would break an OSC address: a space, reserved characters, a separator, an empty part
    // or a character outside ASCII.
    for (const auto* badId : { "my kit", "kit#2", "", "a/b", "k*", "caf\xc3\xa9" })
    {
        // The last id holds UTF-8 bytes, and juce::String expects plain ASCII from a bare char
        // pointer, so the encoding is named here.
        const auto id = juce::String (juce::CharPointer_UTF8 (badId));
        SCOPED_TRACE (badId);

        EXPECT_FALSE (SoundSourceActionMessage::create (id, EnableMessage()).has_value());

        // The optional lets the constructor run inside ASSERT_NO_THROW while the message outlives
        // that statement. Unlike create, the constructor always gives an object, so the caller has
        // to ask isValid; such a message does not arrive.
        std::optional<SoundSourceActionMessage> built;
        ASSERT_NO_THROW (built.emplace (id, EnableMessage()));
        EXPECT_FALSE (built->isValid());
        EXPECT_FALSE (sendAndReceive (*built).has_value());
    }

    const auto good = SoundSourceActionMessage::create ("inst_1", EnableMessage());
    ASSERT_TRUE (good.has_value());
    EXPECT_EQ (good->getAddressText(), "/sound-source-action/inst_1/enable");
}

TEST (TouchFieldMessages, windowAndDeviceListsAreCheckedStrictly)
{
    // The reader needs an int of 0 or 1 as first argument. It refuses 2, does not convert the
    // float 1.0, and does not take a missing argument as 0.
    EXPECT_FALSE (WindowMessage::fromOSCMessage (messageWith ("/window", [] (auto& m) { m.addInt32 (2); })));
    EXPECT_FALSE (WindowMessage::fromOSCMessage (messageWith ("/window", [] (auto& m) { m.addFloat32 (1.0f); })));
    EXPECT_FALSE (WindowMessage::fromOSCMessage (messageWith ("/window")));
    EXPECT_FALSE (WindowMessage::fromOSCMessage (messageWith ("/windo?", [] (auto& m) { m.addInt32 (1); })));

    // Extra arguments are tolerated but not kept: the message read back holds the window argument
    // alone.
    const auto extra = WindowMessage::fromOSCMessage (messageWith ("/window", [] (auto& m) { m.addInt32 (1); m.addString ("x"); }));
    ASSERT_TRUE (extra.has_value());
    EXPECT_EQ (extra->getWindow(), 1);
    EXPECT_EQ (extra->size(), 1);

    // Runs the adders in turn on one message, so the devices follow each other as one flat
    // argument list. Capturing the initializer list does not copy its elements, which live until
    // the call ends, so messageWith must run the function before then.
    auto devices = [] (std::initializer_list<std::function<void (OSCMessage&)>> adders)
    {
        return ExternalDevicesMessage::fromOSCMessage (messageWith ("/external-devices", [=] (OSCMessage& m)
        {
            for (const auto& add : adders)
                add (m);
        }));
    };

    // One device takes five arguments: the id, two strings and two ints. The second string is
    // empty here and still accepted.
    auto device = [] (const char* id)
    {
        return [=] (OSCMessage& m)
        {
            m.addString (id);
            m.addString ("Erae");
            m.addString ("");
            m.addInt32 (4);
            m.addInt32 (3);
        };
    };

    EXPECT_TRUE (devices ({}));
    EXPECT_TRUE (devices ({ device ("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9") }));
    // The undashed form is refused on the wire, although juce::Uuid itself can be built from it.
    EXPECT_FALSE (devices ({ device ("0a1b2c3d4e5f60718293a4b5c6d7e8f9") }));
    EXPECT_FALSE (devices ({ device ("00000000-0000-0000-0000-000000000000") }));
    // The second device stops after two of its five arguments, and that refuses the whole list,
    // including the complete first device.
    EXPECT_FALSE (devices ({ device ("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"), [] (OSCMessage& m) { m.addString ("a"); m.addString ("b"); } }));
    EXPECT_FALSE (devices ({ [] (OSCMessage& m) { m.addString ("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"); m.addString ("a");
                                                  m.addString ("b"); m.addFloat32 (1.0f); m.addInt32 (1); } }));

    // One device more than the limit. The message can still be built, and it is the reader that
    // refuses it.
    std::vector<ExternalDevice> tooMany (ExternalDevicesMessage::maximumDevices + 1,
                                         { juce::Uuid ("0a1b2c3d4e5f60718293a4b5c6d7e8f9"), "n", "f", 1, 1 });
    EXPECT_FALSE (ExternalDevicesMessage::fromOSCMessage (ExternalDevicesMessage (tooMany)));
}

TEST (TouchFieldMessages, windowAndDeviceReadersAcceptOnlyTheWireFormAndRewriteItAsTheWriterWould)
{
    const auto dashedUpper = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
    const auto dashedLower = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";

    struct Case { const char* what; const char* address; std::function<void (OSCMessage&)> add; bool valid; };
    // The strings are captured by value, since the returned function runs after the parameters are
    // gone.
    const auto device = [] (juce::String id, juce::String name)
    {
        return [=] (OSCMessage& m) { m.addString (id); m.addString (name); m.addString ("fallback"); m.addInt32 (16); m.addInt32 (9); };
    };

    // The string case has a valid int in second place, which does not help: the first argument
    // decides.
    const Case windowCases[] {
        { "show", "/window", [] (OSCMessage& m) { m.addInt32 (0); }, true },
        { "hide", "/window", [] (OSCMessage& m) { m.addInt32 (1); }, true },
        { "negative", "/window", [] (OSCMessage& m) { m.addInt32 (-1); }, false },
        { "string first", "/window", [] (OSCMessage& m) { m.addString ("0"); m.addInt32 (0); }, false },
        { "longer address", "/window/x", [] (OSCMessage& m) { m.addInt32 (0); }, false },
    };

    for (const auto& c : windowCases)
    {
        const auto got = WindowMessage::fromOSCMessage (messageWith (c.address, c.add));
        EXPECT_EQ (got.has_value(), c.valid) << c.what;

        if (got.has_value())
            EXPECT_EQ (got->toBytes(), WindowMessage (got->getWindow()).toBytes()) << c.what;
    }

    // The misplaced dashes leave the hex digits unchanged, so their positions count. The name
    // limit is inclusive: maximumNameLength characters pass and one more is refused.
    const Case deviceCases[] {
        { "upper-case dashed id", "/external-devices", device (dashedUpper, "Erae"), true },
        { "dashes misplaced", "/external-devices", device ("0a1b2c3d4e5f-6071-8293-a4b5-c6d7e8f9", "Erae"), false },
        { "no id", "/external-devices", device ("", "Erae"), false },
        { "int first", "/external-devices", [] (OSCMessage& m) { m.addInt32 (1); m.addString ("a"); m.addString ("b");
                                                                   m.addInt32 (1); m.addInt32 (1); }, false },
        { "name at its bound", "/external-devices",
          device (dashedLower, juce::String::repeatedString ("n", ExternalDevicesMessage::maximumNameLength)), true },
        { "name past its bound", "/external-devices",
          device (dashedLower, juce::String::repeatedString ("n", ExternalDevicesMessage::maximumNameLength + 1)), false },
        { "singular address", "/external-device", device (dashedLower, "Erae"), false },
    };

    for (const auto& c : deviceCases)
    {
        const auto got = ExternalDevicesMessage::fromOSCMessage (messageWith (c.address, c.add));
        EXPECT_EQ (got.has_value(), c.valid) << c.what;

        if (got.has_value())
        {
            ASSERT_EQ (got->getDevices().size(), 1u) << c.what;
            // The upper-case id is accepted but written back in lower case, so the same device has
            // one spelling after reading.
            EXPECT_EQ (got->getStringOrEmpty (0), dashedLower) << c.what;
            EXPECT_EQ (got->toBytes(), ExternalDevicesMessage (got->getDevices()).toBytes()) << c.what;
        }
    }
}
