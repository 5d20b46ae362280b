#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace gd_touchfield
{

/** The "@" expression of a SEND argument, compiled once when the send is installed (message thread) into a
    flat program that the audio thread runs without touching the heap.

    It reads exactly what juce::Expression reads (the same parser, ported term by term, so that odd texts
    such as "(a b" or "note, 5" mean the same), and gives the same value as juce::Expression evaluated with
    the emitted note or controller message as its scope: the fields of that message by name, the "scale"
    function of the message scope and the framework's min, max, sin, cos, tan and abs. Whatever
    juce::Expression would fail to evaluate (an unknown symbol or function, "a.b", recursion past its limit)
    fails here too.
*/
class SendExpression
{
public:
    /** The fields an emitted event offers by name: "note", "velocity" and "samplePosition" for notes;
        "ccValue", "ccNumber" and "samplePosition" for the axis controllers; none for other events.
    */
    enum class Fields
    {
        none,
        note,
        controller
    };

    /** An event as a node emits it, read in place. */
    struct Event
    {
        Fields fields = Fields::none;
        const juce::uint8* bytes = nullptr;
        int numBytes = 0;
        int samplePosition = 0;
    };

    /** Empty when juce::Expression would not parse the text, or when it nests deeper than the evaluator's
        fixed stack holds.
    */
    static std::optional<SendExpression> compile (const juce::String& text);

    /** Empty when the evaluation fails. Any thread; never allocates, throws or waits. */
    std::optional<double> evaluate (const Event& event) const noexcept;

    /** Values the evaluator keeps at once; a deeper expression does not compile. */
    static constexpr int maxStackDepth = 64;

private:
    enum class Op
    {
        constant,
        symbol,
        negate,
        add,
        subtract,
        multiply,
        divide,
        function,
        fail
    };

    enum class Symbol
    {
        note,
        velocity,
        samplePosition,
        ccValue,
        ccNumber,
        unknown
    };

    struct Instruction
    {
        Instruction() = default;
        Instruction (Op o, double v = 0.0) : op (o), value (v) {}

        Op op = Op::constant;
        double value = 0.0;
        Symbol symbol = Symbol::unknown;
        int numParameters = 0;
        juce::String functionName;      // held here, so that calling the function makes no text
    };

    struct Term;
    class Parser;

    static bool append (const Term& term, int depth, std::vector<Instruction>& program);

    std::vector<Instruction> program;
};

} // namespace gd_touchfield
