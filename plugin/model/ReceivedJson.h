#pragma once

#include <juce_core/juce_core.h>

/** JSON text that came from outside (a server's answer, a file), parsed within what the framework's reader handles
    safely: its reader adds up the digits of a number in a 64-bit integer without a limit, so a number of more than
    18 digits is refused before it is read. Any thread. */
namespace received_json
{
    constexpr int maxDigitRun = 18;

    /** True when the text holds, outside its strings, a run of more digits than the reader can add up */
    bool hasOverlongNumber (const juce::String& text);

    /** The parsed value, or a failed result for text that is no JSON or holds an overlong number */
    juce::Result parse (const juce::String& text, juce::var& result);
}
