/*
 * Compares SendExpression with juce::Expression, which serves as the reference, so no expected
 * values are written down. Each text is evaluated both ways, once with an emitted message as the
 * scope and once compiled and run on an event built from the same MIDI bytes. Both results are
 * brought to one form, an optional double, before they are compared. A second test nests calls
 * deeply to see where the two may differ.
 */
#include <gd_touchfield/CcxMessage.h>
#include <gd_touchfield/ControllerMessage.h>
#include <gd_touchfield/NoteOffMessage.h>
#include <gd_touchfield/NoteOnMessage.h>
#include <gd_touchfield/SendExpression.h>

#include <gtest/gtest.h>

#include <cmath>

using gd_touchfield::SendExpression;

namespace
{
    /** What juce::Expression gives for the text with the message as its scope: empty when it does not
        parse, NaN standing for a failed evaluation.
    */
    std::optional<double> byTheFramework (const juce::String& text, const gd_networking::OSCMessage& scope)
    {
        juce::String parseError;
        const juce::Expression expression (text, parseError);

        if (parseError.isNotEmpty())
            return {};

        juce::String evaluationError;
        const auto value = expression.evaluate (scope, evaluationError);
        // The value that comes with an error is dropped for NaN. An expression that yields NaN
        // without an error, such as 0 / 0, therefore looks the same as a failed one.
        return evaluationError.isNotEmpty() ? std::nan ("") : value;
    }

    // Follows the convention of byTheFramework: empty when the text does not compile, NaN when the
    // evaluation gives no value.
    std::optional<double> compiled (const juce::String& text, const SendExpression::Event& event)
    {
        const auto expression = SendExpression::compile (text);

        if (! expression.has_value())
            return {};

        return expression->evaluate (event).value_or (std::nan (""));
    }

    // Both sides must agree on whether the text parses, then on whether the result is NaN, then on
    // the number. NaN needs its own branch because it is not equal even to itself.
    void expectSame (std::optional<double> expected, std::optional<double> actual)
    {
        ASSERT_EQ (expected.has_value(), actual.has_value());

        if (! expected.has_value())
            return;

        if (std::isnan (*expected))
            EXPECT_TRUE (std::isnan (*actual)) << *actual;
        else
            EXPECT_DOUBLE_EQ (*expected, *actual);
    }

    // Well-formed, malformed and borderline texts together. Adding one takes only a new string, as
    // the framework supplies the expected result. The strings are UTF-8, so they must be read with
    // fromUTF8 for the one with a non-ASCII letter to arrive intact.
    const char* const texts[] = {
        "", "7", "-7", "+7", "1.5e3", ".5", "3.", "@12", "@ -3", "@x", "@-x",
        "note", "velocity", "samplePosition", "ccValue", "ccNumber", "durationMs", "unknownField", "Note",
        "note + 12", "-velocity / 3", "velocity / 200", "note - -note", "--note", "-(-(note))", "+-+note",
        "2 * 3 + 4 * 5", "2 * (3 + 4) * 5", "1 / 0", "-1 / 0", "0 / 0", "note * velocity - samplePosition / 7",
        "scale (velocity)", "scale (velocity, 0, 10)", "scale (velocity, 0, 10, 1)", "scale (velocity, 0, 127, 0, 10)",
        "scale (velocity, 0, 127, 0, 10, -0.5)", "scale (note, 5, 5, 3, 9)", "scale (note, 1, 2, 3, 4, 5, 6, 7)", "scale ()",
        "min (note, velocity, 3)", "max (note)", "min ()", "abs (-note)", "sin (note)", "cos (0)", "tan (1)", "abs (1, 2)",
        "sqrt (4)", "pow (2, 3)", "this.note", "this.this.velocity", "a.b", "note.x", "this.unknown",
        "note, 5", "5, note", "(note", "note)", "(((", "((note))", "(a b", "(note velocity", "note velocity",
        "scale (note, 0, 127, 0, unknown)", "min (note, )", "note +", "* note", "1e12", "-1e12", "note / 0.0001",
        "max (1, 2", "min (1 2)", "   note   ", "n\xc3\xb6te", "_x", "x_1 + 2",
    };
}

TEST (SendExpressionTest, givesWhatTheFrameworkGivesWithTheEmittedMessageAsScope)
{
    // The events below are built from pointers into these messages' bytes, so the messages are
    // locals that outlive the loop.
    const auto noteOn = juce::MidiMessage::noteOn (3, 64, (juce::uint8) 100);
    const auto noteOff = juce::MidiMessage::noteOff (2, 61, (juce::uint8) 17);
    const auto controller = juce::MidiMessage::controllerEvent (1, 21, 99);
    // A program change has two bytes where a note has three, so reading it as a note covers a
    // message without a velocity byte.
    const auto programChange = juce::MidiMessage::programChange (1, 5);

    struct Scope
    {
        const char* name;
        std::unique_ptr<gd_networking::OSCMessage> message;
        SendExpression::Event event;
    };

    // Each row describes one message twice, and the last number must be the same in both or the
    // two sides would differ for no fault of the expression. The last two rows use the same
    // controller bytes but different Fields.
    Scope scopes[] = {
        { "note-on",          std::make_unique<gd_touchfield::NoteOnMessage> (noteOn, 17),
                              { SendExpression::Fields::note, noteOn.getRawData(), noteOn.getRawDataSize(), 17 } },
        { "note-off",         std::make_unique<gd_touchfield::NoteOffMessage> (noteOff, 300),
                              { SendExpression::Fields::note, noteOff.getRawData(), noteOff.getRawDataSize(), 300 } },
        { "program as note",  std::make_unique<gd_touchfield::NoteOnMessage> (programChange, 4),
                              { SendExpression::Fields::note, programChange.getRawData(), programChange.getRawDataSize(), 4 } },
        { "ccx",              std::make_unique<gd_touchfield::CcxMessage> (controller, 9),
                              { SendExpression::Fields::controller, controller.getRawData(), controller.getRawDataSize(), 9 } },
        { "controller",       std::make_unique<gd_touchfield::ControllerMessage> (controller, 9),
                              { SendExpression::Fields::none, controller.getRawData(), controller.getRawDataSize(), 9 } },
    };

    for (const auto& scope : scopes)
    {
        for (const auto* text : texts)
        {
            SCOPED_TRACE (juce::String (scope.name) + ": \"" + juce::String::fromUTF8 (text) + "\"");
            expectSame (byTheFramework (juce::String::fromUTF8 (text), *scope.message),
                        compiled (juce::String::fromUTF8 (text), scope.event));
        }
    }
}

// Failing to compile is accepted only for a depth above maxStackDepth. Whenever the text does
// compile, its result must match the framework's, including a failure at great depth.
TEST (SendExpressionTest, deepRecursionFailsAsTheFrameworksDoes)
{
    const auto noteOn = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90);
    const gd_touchfield::NoteOnMessage message (noteOn, 0);
    const SendExpression::Event event { SendExpression::Fields::note, noteOn.getRawData(), noteOn.getRawDataSize(), 0 };

    for (const auto depth : { 30, 255, 256, 257, 300 })
    {
        SCOPED_TRACE (depth);
        juce::String text ("note");

        // Depth 2 gives "abs (abs (note))". The note is 60, so abs leaves it unchanged and only
        // the nesting can affect the result.
        for (int i = 0; i < depth; ++i)
            text = "abs (" + text + ")";

        const auto expected = byTheFramework (text, message);
        const auto actual = compiled (text, event);

        // Nesting that outgrows the fixed evaluator does not compile; everything else agrees with the framework
        if (actual.has_value())
            expectSame (expected, actual);
        else
            EXPECT_GT (depth, SendExpression::maxStackDepth);
    }
}
