#include "PadLightingParams.h"

#include <charconv>

namespace gd_touchfield
{

namespace
{
    /** Like "%g": six significant digits, no trailing zeros; but never with a locale's decimal comma. */
    juce::String floatText (float value)
    {
        constexpr int significantDigits = 6;
        char buffer[32];
        const auto result = std::to_chars (buffer, buffer + sizeof (buffer), (double) value,
                                           std::chars_format::general, significantDigits);
        return juce::String (buffer, (size_t) (result.ptr - buffer));
    }
}

void appendLightingParameters (const PadLightingParams& params, juce::StringArray& items)
{
    struct Writer
    {
        juce::StringArray& items;

        void operator() (const char* name, const float& value) const         { items.add (juce::String (name) + "=" + floatText (value)); }
        void operator() (const char* name, const juce::int32& value) const   { items.add (juce::String (name) + "=" + juce::String (value)); }
    };

    params.forEachField (Writer { items });
}

juce::String padLightingToText (const PadLightingParams& params)
{
    juce::StringArray items;
    items.add ("mode=" + juce::String (params.mode));
    appendLightingParameters (params, items);
    return items.joinIntoString (";");
}

} // namespace gd_touchfield
