/*
 * Turns sound parameter values into display text and typed text back into values, and gives a
 * parameter's label and its nudged value. Formatting and parsing depend on the unit kind alone,
 * while the label and the nudge look the property id up in the sound parameter table through
 * findSpec. Formatting rounds, so a displayed text read back can differ slightly from the value it
 * came from. Nothing is kept between calls.
 */
#include "SoundParameterText.h"

#include <core/SoundIds.h>
#include <core/SoundParameterTable.h>
#include <gd_touchfield/LeadingInteger.h>

#include <cmath>
#include <cstdio>
#include <limits>

namespace
{
    using Unit = SoundParameterSpec::Unit;

    constexpr float wholeNumberTolerance = 0.01f;   // semitones this close to a whole number show without decimals
    constexpr float panCentreWidth = 0.005f;         // pans closer to the middle than this show as "C"
    constexpr float millisecondsPerSecond = 1000.0f;
    constexpr float hertzPerKilohertz = 1000.0f;
    constexpr float percent = 100.0f;

    // There is no exponent letter here, so "1e3" splits into the number 1 and the unit "e3".
    const juce::String typedNumberCharacters ("0123456789.-+");

    // Negative numbers bring their own minus when printed, and zero stays without a sign.
    juce::String signPrefix (float value)
    {
        return value > 0.0f ? "+" : "";
    }

    juce::String decimals (float value, int places)
    {
        return juce::String ((double) value, places);
    }

    /** At most six significant digits, no trailing zeros: 3 and 3.004 */
    juce::String plain (float value)
    {
        char text[32];
        std::snprintf (text, sizeof (text), "%g", (double) value);
        return text;
    }

    /** Rounded to the nearest whole number, halves to even, without a point (and never "-0") */
    juce::String whole (float value)
    {
        // The largest float has 39 digits before the point, so 64 characters hold it with its
        // sign.
        char text[64];
        // -0.3 rounds to a negative zero, which would print as "-0"; adding 0.0 makes it a
        // positive zero.
        std::snprintf (text, sizeof (text), "%.0f", std::nearbyint ((double) value) + 0.0);
        return text;
    }

    // Both pointers are set together or stay null together, so testing spec covers section too.
    struct FoundSpec
    {
        const SoundParameterSection* section = nullptr;
        const SoundParameterSpec* spec = nullptr;
    };

    /** Compared as text: a typed or stored id is never made into an Identifier just to look it up */
    FoundSpec findSpec (const juce::String& propertyId)
    {
        for (const auto& section : getSoundParameterSpecs())
            for (const auto& spec : section.specs)
                if (propertyId == spec.propertyId)
                    return { &section, &spec };

        return {};
    }

    struct NumberAndUnit
    {
        juce::String number, unit;
    };

    // "1.5s" gives "1.5" and "s"; a text that starts with a letter gives an empty number. The run
    // is not checked for being well formed, so callers test it themselves.
    NumberAndUnit splitLeadingNumber (const juce::String& text)
    {
        const auto number = text.initialSectionContainingOnly (typedNumberCharacters);
        return { number, text.substring (number.length()) };
    }

    // The negated comparison also refuses NaN, which a plain "greater than" would let through. The
    // test must come before the cast, because converting a double beyond the float range is
    // undefined.
    std::optional<float> finiteValue (double value)
    {
        // A typed run of digits can exceed what a float holds
        if (! (std::abs (value) <= (double) std::numeric_limits<float>::max()))
            return std::nullopt;

        return (float) value;
    }

    // Expects text already lower-cased and without spaces, as parseParameterValue passes it.
    std::optional<float> parsePan (const juce::String& text)
    {
        if (text == "c")
            return 0.0f;

        const auto side = text[0];
        const auto hasSide = side == 'l' || side == 'r';
        const auto number = splitLeadingNumber (hasSide ? text.substring (1) : text).number;

        if (number.isEmpty())
            return std::nullopt;

        const auto m = number.getDoubleValue();

        // The letter alone decides the side and a typed sign is dropped: "l-30" and "l30" both
        // give -0.3.
        if (side == 'l')
            return finiteValue (-std::abs (m) / percent);

        if (side == 'r')
            return finiteValue (std::abs (m) / percent);

        // Without a side letter, sizes above 1 are percent and the rest are the position itself:
        // 50 gives 0.5, 0.5 stays 0.5, and 1 is fully right.
        return finiteValue (std::abs (m) > 1.0 ? m / percent : m);
    }
}

juce::String formatParameterValue (int unitKind, float value)
{
    switch (unitKind)
    {
        case Unit::decibels:
            return signPrefix (value) + decimals (value, 1) + "dB";

        case Unit::semitones:
        {
            // 3 shows as "+3st", 3.5 as "+3.50st".
            const auto nearWhole = std::abs (value - std::round (value)) <= wholeNumberTolerance;
            return signPrefix (value) + (nearWhole ? plain (value) : decimals (value, 2)) + "st";
        }

        case Unit::semitonesFine:
            return signPrefix (value) + decimals (value, 2) + "st";

        case Unit::milliseconds:
            if (value >= millisecondsPerSecond)
                return decimals (value / millisecondsPerSecond, 2) + "s";

            return whole (value) + "ms";

        case Unit::fraction:
            return whole (value * percent) + "%";

        case Unit::hertz:
            return whole (value) + "Hz";

        case Unit::factor:
            return decimals (value, 2);

        case Unit::panPosition:
            // Tested before a side is chosen, as 0.004 would otherwise round to "R0".
            if (std::abs (value) < panCentreWidth)
                return "C";

            return (value < 0.0f ? "L" : "R") + whole (std::abs (value) * percent);

        case Unit::plain:
            return whole (value);

        // The kind arrives as a plain int, so a number outside the enum ends here and still gets a
        // text.
        default:
            return decimals (value, 2);
    }
}

std::optional<float> parseParameterValue (int unitKind, const juce::String& text)
{
    const auto cleaned = text.trim().toLowerCase().removeCharacters (" ");

    if (cleaned.isEmpty())
        return std::nullopt;

    // Pan has to leave before the split below: its side letter stands in front, so "l30" would
    // yield an empty number.
    if (unitKind == Unit::panPosition)
        return parsePan (cleaned);

    const auto [number, unit] = splitLeadingNumber (cleaned);

    // Signs and points alone, such as "-.", make a non-empty run without a digit.
    if (number.removeCharacters ("-+.").isEmpty())
        return std::nullopt;

    const auto v = number.getDoubleValue();

    // Only the start of the unit counts: "2k" and "2khz" both give 2000, while "250ms" begins with
    // "m" and stays 250. A fraction is read as percent with or without its sign, so "50" gives
    // 0.5.
    switch (unitKind)
    {
        case Unit::milliseconds:  return finiteValue (unit.startsWith ("s") ? v * millisecondsPerSecond : v);
        case Unit::hertz:         return finiteValue (unit.startsWith ("k") ? v * hertzPerKilohertz : v);
        case Unit::fraction:      return finiteValue (v / percent);
        default:                  return finiteValue (v);
    }
}

juce::String getParameterLabel (const juce::String& propertyId)
{
    const auto found = findSpec (propertyId);

    if (found.spec == nullptr)
        return propertyId;

    const juce::String shortId (found.spec->shortId);
    return juce::String (found.section->name) + " " + shortId.substring (0, 1).toUpperCase() + shortId.substring (1);
}

SoundParameterRef makeSoundParameterRef (const juce::ValueTree& sound, const juce::String& propertyId)
{
    // The property id is passed on as given, without a look at the table.
    return { gd_touchfield::readMapInt (sound[SoundIds::soundId], -1), propertyId };
}

float nudgeParameterValue (const juce::String& propertyId, float value, float delta)
{
    // The entry's offsetValue decides how delta becomes a step; without an entry there is no such
    // rule to apply.
    if (const auto found = findSpec (propertyId); found.spec != nullptr)
        return found.spec->offsetValue (value, delta);

    return value;
}
