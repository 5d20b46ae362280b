#pragma once

#include <juce_core/juce_core.h>

/** JSON text that came from outside (a server's answer, a file), read within what the framework's readers handle
    safely: they add up a number's digits in a 64-bit integer and its exponent's in a 32-bit one without a limit,
    so a number of more digits than those hold is refused before it is read; and they descend once per bracket on
    the calling thread's stack, so text nested deeper than anything we read is refused too. Any thread. */
namespace received_json
{
    constexpr int maxDigitRun = 18;
    constexpr int maxExponentDigits = 9;
    constexpr int maxNestingDepth = 64;   // what we read nests three or four deep; 64 levels take a few KiB of stack

    /** True when the text's arrays and objects, outside its strings, nest deeper than maxNestingDepth */
    bool nestsTooDeep (const juce::String& text);

    /** True when the text holds, outside its strings, a run of more digits (or exponent digits) than the readers
        can add up */
    bool hasOverlongNumber (const juce::String& text);

    /** The parsed value, or a failed result for text that is no JSON, holds an overlong number or nests too deep */
    juce::Result parse (const juce::String& text, juce::var& result);

    /** A number written as text ("2.5", "-1e3"), 0 when it is none or too long to read */
    double readNumberText (const juce::String& text);
}
