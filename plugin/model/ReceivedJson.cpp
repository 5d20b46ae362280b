/*
 * Screens the text in one pass before handing it to the JSON parser, so a refused text never
 * reaches it.
 */
#include "ReceivedJson.h"

namespace received_json
{

bool hasOverlongNumber (const juce::String& text)
{
    auto inString = false, escaped = false;
    int run = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (inString)
        {
            // An escaped character is skipped unread, so an escaped quote does not end the string.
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
            // Leading zeros count too; 18 digits pass, the 19th refuses the text.
            if (++run > maxDigitRun)
                return true;

            continue;
        }

        run = 0;
        inString = c == '"';
    }

    return false;
}

juce::Result parse (const juce::String& text, juce::var& result)
{
    if (hasOverlongNumber (text))
        return juce::Result::fail ("A number has more digits than can be read");

    return juce::JSON::parse (text, result);
}

} // namespace received_json
