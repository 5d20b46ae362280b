#include "ReceivedJson.h"

namespace received_json
{

namespace
{
    bool hasOverlongRun (const juce::String& text, bool skipStrings)
    {
        auto inString = false, escaped = false;
        int run = 0;
        auto inExponent = false;
        juce::juce_wchar previous = 0, beforePrevious = 0;

        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;

            if (inString)
            {
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"')
                    inString = false;

                continue;
            }

            if (c >= '0' && c <= '9')
            {
                if (run == 0)
                    inExponent = previous == 'e' || previous == 'E'
                                 || ((previous == '+' || previous == '-') && (beforePrevious == 'e' || beforePrevious == 'E'));

                if (++run > (inExponent ? maxExponentDigits : maxDigitRun))
                    return true;
            }
            else
            {
                run = 0;
                inString = skipStrings && c == '"';
            }

            beforePrevious = previous;
            previous = c;
        }

        return false;
    }
}

bool hasOverlongNumber (const juce::String& text)
{
    return hasOverlongRun (text, true);
}

bool nestsTooDeep (const juce::String& text)
{
    // The framework's reader takes a string between single quotes as it takes one between double quotes
    juce::juce_wchar quote = 0;
    auto escaped = false;
    int depth = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (quote != 0)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maxNestingDepth)
                return true;
        }
        else if ((c == ']' || c == '}') && depth > 0)
        {
            --depth;
        }
    }

    return false;
}

juce::Result parse (const juce::String& text, juce::var& result)
{
    // Text made from received bytes can hold a character 0, where every scan of it ends but the framework's reader
    // goes on, reading the 0 as a digit. JSON has no such character outside its escapes: the text ends there.
    const juce::String untilZero (text.getCharPointer());

    if (hasOverlongNumber (untilZero))
        return juce::Result::fail ("A number has more digits than can be read");

    if (nestsTooDeep (untilZero))
        return juce::Result::fail ("Arrays and objects nest deeper than can be read");

    return juce::JSON::parse (untilZero, result);
}

double readNumberText (const juce::String& text)
{
    if (hasOverlongRun (text, false))
        return 0.0;

    return text.getDoubleValue();
}

} // namespace received_json
