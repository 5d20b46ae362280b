#pragma once

#include "TouchFieldIds.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <cmath>
#include <limits>

namespace gd_touchfield
{

/** Reads an optional sign and the digits after it from p, leaving p at the first other character; no digits
    give 0. Saturates at the int range instead of overflowing on a peer's long digit string.
*/
inline int readSignedDigits (juce::String::CharPointerType& p) noexcept
{
    bool negative = false;

    if (*p == '-' || *p == '+')
        negative = p.getAndAdvance() == '-';

    constexpr auto limit = (juce::int64) std::numeric_limits<int>::max() + 1;
    juce::int64 value = 0;

    while (p.isDigit())
        value = juce::jmin (limit, value * 10 + (juce::int64) (p.getAndAdvance() - '0'));

    value = negative ? -value : value;
    return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                               (juce::int64) std::numeric_limits<int>::max(), value);
}

/** Reads numbers the way address elements and destination tokens carry them: leading blanks, an optional
    sign and the digits up to the first other character; no digits give 0. Saturates at the int range.
*/
inline int readLeadingInt (const juce::String& text) noexcept
{
    auto p = text.getCharPointer();

    while (p.isWhitespace())
        ++p;

    return readSignedDigits (p);
}

/** A number of the session map as an int, whatever a file or a peer stored there: a text reads as
    readLeadingInt does, a number beyond the int range as the nearest int, and one that is no number, or an
    absent property, as the fallback. A plain cast would wrap a long digit string around and leave a double
    beyond the range undefined.
*/
inline int readMapInt (const juce::var& value, int fallback) noexcept
{
    constexpr auto lowest = std::numeric_limits<int>::min();
    constexpr auto highest = std::numeric_limits<int>::max();

    if (value.isVoid())
        return fallback;

    if (value.isString())
        return readLeadingInt (value.toString());

    if (value.isDouble())
    {
        const auto number = (double) value;
        return std::isnan (number) ? fallback : (int) juce::jlimit ((double) lowest, (double) highest, number);
    }

    if (value.isInt64())
        return (int) juce::jlimit ((juce::int64) lowest, (juce::int64) highest, (juce::int64) value);

    return (int) value;
}

/** The id of a map node's pipeline, as the destinations that name it read their digits: one beyond the int
    range is the nearest int, one that is no number 0.
*/
inline int readPipelineId (const juce::ValueTree& node) noexcept
{
    return readMapInt (node[TouchFieldIds::pipelineId], 0);
}

/** The id of a map GROUP, as the destinations that name it read their digits: one beyond the int range is the
    nearest int, never the id of another group or of a PLUGIN's own merge node; one that is no number 0.
*/
inline int readGroupId (const juce::ValueTree& node) noexcept
{
    return readMapInt (node[TouchFieldIds::groupId], 0);
}

/** The id of a map widget, as the destinations that name it read their digits: one beyond the int range is the
    nearest int, never the id of another widget; one that is no number 0.
*/
inline int readWidgetId (const juce::ValueTree& node) noexcept
{
    return readMapInt (node[TouchFieldIds::widgetId], 0);
}

/** The pluginId of a map PLUGIN, as the graph and the destinations read it: one beyond the int range is the
    nearest int, never the id of another PLUGIN; one that is no number, or none, the fallback.
*/
inline int readPluginId (const juce::ValueTree& node, int fallback) noexcept
{
    return readMapInt (node[TouchFieldIds::pluginId], fallback);
}

/** The stacking place of a map GROUP or widget: one beyond the int range is the nearest int, never the place of
    another node; one that is no number, or none, 0.
*/
inline int readZOrder (const juce::ValueTree& node) noexcept
{
    return readMapInt (node[TouchFieldIds::zOrder], 0);
}

} // namespace gd_touchfield
