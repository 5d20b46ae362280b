/*
 * Turns the text of a SEND argument into a flat postfix program and runs it against one emitted
 * event. compile has Parser read the text into a tree of Terms, append walks that tree operands
 * first and writes Instructions, and compile then measures how many values the program stacks up.
 * evaluate runs the Instructions in order over a fixed local array and checks no bounds itself, so
 * it depends on that measurement and on append admitting only functions that isKnownFunction
 * accepts.
 */
#include "SendExpression.h"

#include <gd_networking/OSCMessage.h>

#include <memory>

namespace gd_touchfield
{

namespace
{
    // juce::Expression refuses to resolve symbols and functions nested deeper than this
    constexpr int maxRecursionDepth = 256;

    // The parser recurses like the framework's; a text nested deeper than this is refused rather than
    // allowed to run the message thread out of stack
    constexpr int maxParseNesting = 256;

    /** The scope whose functions the messages share: "scale", then the framework's. Made on the message
        thread by the first compile that calls a function, so that evaluating never constructs it.
    */
    const gd_networking::OSCMessage& functionScope()
    {
        static const gd_networking::OSCMessage scope { juce::OSCAddressPattern ("/") };
        return scope;
    }

    /** The functions a message scope evaluates without throwing, by name and parameter count. */
    bool isKnownFunction (const juce::String& name, int numParameters)
    {
        if (numParameters <= 0)
            return false;

        if (name == "scale" || name == "min" || name == "max")
            return true;

        return numParameters == 1 && (name == "sin" || name == "cos" || name == "tan" || name == "abs");
    }

    // Gives 0 for a byte the event does not hold, so a short or null message still evaluates.
    // index has no lower check; the callers pass 0 to 2.
    int midiByte (const SendExpression::Event& event, int index) noexcept
    {
        return event.bytes != nullptr && index < event.numBytes ? (int) event.bytes[index] : 0;
    }
}

//==============================================================================
struct SendExpression::Term
{
    enum class Kind
    {
        constant,
        symbol,
        negate,
        add,
        subtract,
        multiply,
        divide,
        function,
        dot
    };

    Kind kind = Kind::constant;
    double value = 0.0;
    juce::String name;
    // Owned operands: one for negate and dot, two for the arithmetic kinds, and for a function its
    // parameters in written order.
    std::vector<std::unique_ptr<Term>> inputs;

    static std::unique_ptr<Term> make (Kind kind)
    {
        auto term = std::make_unique<Term>();
        term->kind = kind;
        return term;
    }

    static std::unique_ptr<Term> constant (double v)
    {
        auto term = make (Kind::constant);
        term->value = v;
        return term;
    }

    static std::unique_ptr<Term> binary (Kind kind, std::unique_ptr<Term> left, std::unique_ptr<Term> right)
    {
        auto term = make (kind);
        term->inputs.push_back (std::move (left));
        term->inputs.push_back (std::move (right));
        return term;
    }

    /** As the framework negates: a constant changes sign, a negation unwraps. */
    static std::unique_ptr<Term> negated (std::unique_ptr<Term> term)
    {
        if (term->kind == Kind::constant)
        {
            term->value = -term->value;
            return term;
        }

        if (term->kind == Kind::negate)
            return std::move (term->inputs.front());

        auto negation = make (Kind::negate);
        negation->inputs.push_back (std::move (term));
        return negation;
    }
};

//==============================================================================
/** juce::Expression's parser, step for step, building our terms instead of the framework's. */
class SendExpression::Parser
{
public:
    using TermPtr = std::unique_ptr<Term>;

    explicit Parser (juce::String::CharPointerType& t) : text (t) {}

    // An empty text is the constant 0, whereas a text of blanks alone finds no term and fails.
    // After the expression a comma or the end must come: "note, 5" yields note and leaves the 5
    // unread, while "1 2" fails at the 2.
    TermPtr readUpToComma()
    {
        if (text.isEmpty())
            return Term::constant (0.0);

        auto e = readExpression();

        if (e == nullptr || ((! readOperator (",")) && ! text.isEmpty()))
            return parseError();

        return e;
    }

    // Set by parseError and never cleared. An empty term alone is not enough to signal an error:
    // in "max(1+)" the missing operand sets this flag, yet readSymbolOrFunction then sees the ")"
    // and returns a function. Without the flag that text would compile.
    bool failed = false;

private:
    juce::String::CharPointerType& text;
    // Open readExpression calls, signs and dots, counted together. Error exits leave it raised,
    // which changes nothing because failed is already set by then.
    int nesting = 0;

    TermPtr parseError()
    {
        failed = true;
        return {};
    }

    static bool isDecimalDigit (juce::juce_wchar c) noexcept    { return c >= '0' && c <= '9'; }

    bool readChar (juce::juce_wchar required) noexcept
    {
        if (*text == required)
        {
            ++text;
            return true;
        }

        return false;
    }

    // Skips blanks first and keeps them skipped even when no operator matches; readUpToComma
    // counts on this to see trailing blanks as the end. On a miss opType is not written, so
    // callers read it only after true.
    bool readOperator (const char* ops, char* opType = nullptr) noexcept
    {
        text.incrementToEndOfWhitespace();

        for (; *ops != 0; ++ops)
        {
            if (readChar ((juce::juce_wchar) (juce::uint8) *ops))
            {
                if (opType != nullptr)
                    *opType = *ops;

                return true;
            }
        }

        return false;
    }

    bool readIdentifier (juce::String& identifier)
    {
        text.incrementToEndOfWhitespace();
        auto t = text;
        int numChars = 0;

        if (t.isLetter() || *t == '_')
        {
            ++t;
            ++numChars;

            while (t.isLetterOrDigit() || *t == '_')
            {
                ++t;
                ++numChars;
            }
        }

        if (numChars == 0)
            return false;

        identifier = juce::String (text, (size_t) numChars);
        text = t;
        return true;
    }

    TermPtr readNumber()
    {
        text.incrementToEndOfWhitespace();
        auto t = text;

        // "@" marks a resolution target for the framework; for the value it is skipped
        if (*t == '@')
        {
            ++t;
            t.incrementToEndOfWhitespace();
            // The mark is consumed for good, even when no number follows, so "@note" goes on to be
            // read as the symbol note.
            text = t;
        }

        // Looks past a minus on the copy only, leaving it in text for readDoubleValue to apply.
        // readUnaryExpression normally takes a leading minus first, so this serves texts such as
        // "@-5".
        if (*t == '-')
        {
            ++t;
            t.incrementToEndOfWhitespace();
        }

        if (isDecimalDigit (*t) || (*t == '.' && isDecimalDigit (t[1])))
            return Term::constant (juce::CharacterFunctions::readDoubleValue (text));

        return {};
    }

    TermPtr readExpression()
    {
        // The whole text takes the first level, so 255 nested parentheses pass and the 256th is
        // refused.
        if (++nesting > maxParseNesting)
            return parseError();

        auto lhs = readMultiplyOrDivideExpression();
        char opType;

        while (lhs != nullptr && readOperator ("+-", &opType))
        {
            auto rhs = readMultiplyOrDivideExpression();

            if (rhs == nullptr)
                return parseError();

            // The running result becomes the left operand each time, so "8-3-2" is (8-3)-2 = 3.
            lhs = Term::binary (opType == '+' ? Term::Kind::add : Term::Kind::subtract, std::move (lhs), std::move (rhs));
        }

        --nesting;
        return lhs;
    }

    TermPtr readMultiplyOrDivideExpression()
    {
        auto lhs = readUnaryExpression();
        char opType;

        while (lhs != nullptr && readOperator ("*/", &opType))
        {
            auto rhs = readUnaryExpression();

            if (rhs == nullptr)
                return parseError();

            lhs = Term::binary (opType == '*' ? Term::Kind::multiply : Term::Kind::divide, std::move (lhs), std::move (rhs));
        }

        return lhs;
    }

    TermPtr readUnaryExpression()
    {
        char opType;

        if (readOperator ("+-", &opType))
        {
            // A run of signs such as "---1" recurses here without passing through readExpression,
            // so each sign has to count for itself.
            if (++nesting > maxParseNesting)
                return parseError();

            auto e = readUnaryExpression();
            --nesting;

            if (e == nullptr)
                return parseError();

            return opType == '-' ? Term::negated (std::move (e)) : std::move (e);
        }

        return readPrimaryExpression();
    }

    // Tries the forms in turn on whatever text is left. A parenthesis that fails does not rewind:
    // in "(a b" the name a is read and dropped, the next attempts start at b, and b becomes the
    // result.
    TermPtr readPrimaryExpression()
    {
        if (auto e = readParenthesisedExpression())
            return e;

        if (auto e = readNumber())
            return e;

        return readSymbolOrFunction();
    }

    TermPtr readSymbolOrFunction()
    {
        juce::String identifier;

        if (! readIdentifier (identifier))
            return {};

        if (readOperator ("("))
        {
            auto function = Term::make (Term::Kind::function);
            function->name = identifier;

            // An empty parameter is accepted in first place alone: "f()" parses, "f(1,)" is an
            // error.
            auto parameter = readExpression();

            if (parameter == nullptr)
            {
                if (readOperator (")"))
                    return function;

                return parseError();
            }

            function->inputs.push_back (std::move (parameter));

            while (readOperator (","))
            {
                parameter = readExpression();

                if (parameter == nullptr)
                    return parseError();

                function->inputs.push_back (std::move (parameter));
            }

            if (readOperator (")"))
                return function;

            return parseError();
        }

        if (readOperator ("."))
        {
            if (++nesting > maxParseNesting)
                return parseError();

            auto rhs = readSymbolOrFunction();
            --nesting;

            if (rhs == nullptr)
                return parseError();

            // The current scope is the one scope a message has, so "this.note" is plain note.
            if (identifier == "this")
                return rhs;

            // A relative scope: no message offers one, so evaluating it always fails
            auto dot = Term::make (Term::Kind::dot);
            dot->name = identifier;
            dot->inputs.push_back (std::move (rhs));
            return dot;
        }

        auto symbol = Term::make (Term::Kind::symbol);
        symbol->name = identifier;
        return symbol;
    }

    TermPtr readParenthesisedExpression()
    {
        if (! readOperator ("("))
            return {};

        auto e = readExpression();

        if (e == nullptr || ! readOperator (")"))
            return {};

        return e;
    }
};

//==============================================================================
std::optional<SendExpression> SendExpression::compile (const juce::String& text)
{
    auto position = text.getCharPointer();
    Parser parser (position);
    const auto term = parser.readUpToComma();

    if (parser.failed || term == nullptr)
        return {};

    SendExpression expression;

    // A text that parses but can have no value still compiles. assign throws away the instructions
    // append wrote before it gave up and leaves a single fail, so evaluate comes back empty.
    if (! append (*term, 0, expression.program))
        expression.program.assign (1, Instruction { Op::fail });

    // The evaluator's stack is fixed: find the deepest it must hold
    int depth = 0, deepest = 0;

    // Adds up the net effect of each instruction: a value pushes one, an arithmetic operator turns
    // two into one, a function turns its parameters into one. "1+2*3" runs as 1 2 3 * +, with
    // depths 1 2 3 2 1, so deepest is 3.
    for (const auto& instruction : expression.program)
    {
        switch (instruction.op)
        {
            case Op::constant:
            case Op::symbol:      ++depth; break;
            case Op::add:
            case Op::subtract:
            case Op::multiply:
            case Op::divide:      --depth; break;
            case Op::function:    depth -= instruction.numParameters - 1; break;
            case Op::negate:
            case Op::fail:        break;
        }

        deepest = juce::jmax (deepest, depth);
    }

    // The one guard for evaluate's array. Long sums stay shallow, since "1+2+3" holds two values
    // at most; nesting to the right or many parameters use the stack up.
    if (deepest > maxStackDepth)
        return {};

    return expression;
}

// Writes operands before their operator. depth counts the function calls around a term; operators
// and minus signs pass it on unchanged. On false the program may hold part of the expression,
// which compile replaces.
bool SendExpression::append (const Term& term, int depth, std::vector<Instruction>& program)
{
    switch (term.kind)
    {
        case Term::Kind::constant:
            program.push_back ({ Op::constant, term.value });
            return true;

        case Term::Kind::symbol:
        {
            if (depth > maxRecursionDepth)
                return false;

            // Names become enum values now, so evaluating compares no symbol names. A name outside
            // this list is not refused here: it becomes unknown and makes each evaluation fail.
            Instruction instruction { Op::symbol };
            instruction.symbol = term.name == "note"            ? Symbol::note
                               : term.name == "velocity"        ? Symbol::velocity
                               : term.name == "samplePosition"  ? Symbol::samplePosition
                               : term.name == "ccValue"         ? Symbol::ccValue
                               : term.name == "ccNumber"        ? Symbol::ccNumber
                                                                : Symbol::unknown;
            program.push_back (instruction);
            return true;
        }

        case Term::Kind::negate:
            if (! append (*term.inputs.front(), depth, program))
                return false;

            program.push_back ({ Op::negate });
            return true;

        case Term::Kind::add:
        case Term::Kind::subtract:
        case Term::Kind::multiply:
        case Term::Kind::divide:
        {
            if (! append (*term.inputs[0], depth, program) || ! append (*term.inputs[1], depth, program))
                return false;

            const auto op = term.kind == Term::Kind::add        ? Op::add
                          : term.kind == Term::Kind::subtract   ? Op::subtract
                          : term.kind == Term::Kind::multiply   ? Op::multiply
                                                                : Op::divide;
            program.push_back ({ op });
            return true;
        }

        case Term::Kind::function:
        {
            const auto numParameters = (int) term.inputs.size();

            // evaluate is noexcept and calls the function unchecked, so a name or parameter count
            // that could throw has to be stopped here.
            if (depth > maxRecursionDepth || ! isKnownFunction (term.name, numParameters))
                return false;

            for (const auto& input : term.inputs)
                if (! append (*input, depth + 1, program))
                    return false;

            // Called for its effect alone: the shared scope then exists before evaluate needs it.
            functionScope();

            Instruction instruction { Op::function };
            instruction.numParameters = numParameters;
            instruction.functionName = term.name;
            program.push_back (instruction);
            return true;
        }

        case Term::Kind::dot:
            return false;
    }

    return false;
}

std::optional<double> SendExpression::evaluate (const Event& event) const noexcept
{
    double stack[maxStackDepth];
    int size = 0;

    for (const auto& instruction : program)
    {
        switch (instruction.op)
        {
            case Op::constant:
                stack[size++] = instruction.value;
                break;

            case Op::symbol:
            {
                // The upper four bits of the status byte give the message kind whatever the
                // channel: 0x93 >> 4 is 0x9, a note-on.
                const auto kind = midiByte (event, 0) >> 4;
                std::optional<double> value;

                if (event.fields == Fields::note)
                {
                    switch (instruction.symbol)
                    {
                        case Symbol::note:              value = midiByte (event, 1); break;
                        // Byte 2 is a velocity in a note-off (0x8) or note-on (0x9); for another
                        // kind the field reads as 0 rather than failing.
                        case Symbol::velocity:          value = (kind == 0x8 || kind == 0x9) ? midiByte (event, 2) : 0; break;
                        case Symbol::samplePosition:    value = event.samplePosition; break;
                        case Symbol::ccValue:
                        case Symbol::ccNumber:
                        case Symbol::unknown:           break;
                    }
                }
                else if (event.fields == Fields::controller)
                {
                    switch (instruction.symbol)
                    {
                        case Symbol::ccValue:           value = midiByte (event, 2); break;
                        case Symbol::ccNumber:          value = midiByte (event, 1); break;
                        case Symbol::samplePosition:    value = event.samplePosition; break;
                        case Symbol::note:
                        case Symbol::velocity:
                        case Symbol::unknown:           break;
                    }
                }

                // Reached without a value when the event does not offer the name, which with
                // Fields::none is true of each name. An expression of constants alone still
                // evaluates then.
                if (! value.has_value())
                    return {};

                stack[size++] = *value;
                break;
            }

            case Op::negate:
                stack[size - 1] = -stack[size - 1];
                break;

            case Op::add:
            case Op::subtract:
            case Op::multiply:
            case Op::divide:
            {
                // The right operand lies on top. For "8-3" the stack is 8, 3: right takes the 3,
                // and left refers to the slot of the 8, which receives 5. Dividing by zero is no
                // failure; it gives an infinity or a NaN, as doubles do.
                const auto right = stack[--size];
                auto& left = stack[size - 1];

                if (instruction.op == Op::add)              left = left + right;
                else if (instruction.op == Op::subtract)    left = left - right;
                else if (instruction.op == Op::multiply)    left = left * right;
                else                                        left = left / right;

                break;
            }

            case Op::function:
            {
                // Steps back to the first parameter, whose slot then takes the result: for
                // "max(2,7)" size goes from 2 to 0 and then to 1, with 7 in slot 0.
                size -= instruction.numParameters;
                stack[size] = functionScope().evaluateFunction (instruction.functionName, stack + size, instruction.numParameters);
                ++size;
                break;
            }

            case Op::fail:
                return {};
        }
    }

    // A compiled program that gets this far leaves one value; size is 0 when the program is empty,
    // as in a default-constructed expression.
    return size > 0 ? std::optional<double> (stack[size - 1]) : std::nullopt;
}

} // namespace gd_touchfield
