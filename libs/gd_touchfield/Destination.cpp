#include "Destination.h"

namespace gd_touchfield
{

namespace
{
    // ":" splits, except inside double quotes (the quotes stay in the token); empty pieces still count
    juce::StringArray splitDestinationTokens (const juce::String& text)
    {
        juce::StringArray tokens;
        juce::String current;
        bool inQuotes = false;

        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;

            if (c == '"')
                inQuotes = ! inQuotes;

            if (c == ':' && ! inQuotes)
            {
                tokens.add (current);
                current.clear();
                continue;
            }

            current += juce::String::charToString (c);
        }

        tokens.add (current);
        return tokens;
    }

    juce::String tokenAt (const juce::StringArray& tokens, int index)
    {
        return juce::isPositiveAndBelow (index, tokens.size()) ? tokens[index] : juce::String();
    }

    // An optional sign and leading digits; 0 when there are none. Saturates instead of overflowing.
    int readLeadingInt (const juce::String& text)
    {
        auto p = text.getCharPointer();
        bool negative = false;

        if (*p == '-' || *p == '+')
        {
            negative = (*p == '-');
            ++p;
        }

        juce::int64 value = 0;

        while (juce::CharacterFunctions::isDigit (*p))
        {
            value = value * 10 + (juce::int64) (*p - '0');
            value = juce::jmin (value, (juce::int64) std::numeric_limits<int>::max() + 1);
            ++p;
        }

        if (negative)
            value = -value;

        return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                                   (juce::int64) std::numeric_limits<int>::max(),
                                   value);
    }
}

bool Destination::operator== (const Destination& other) const
{
    return kind == other.kind && pluginId == other.pluginId && pipelineId == other.pipelineId
        && nodeIndex == other.nodeIndex && groupId == other.groupId && widgetId == other.widgetId
        && soundSourceId == other.soundSourceId;
}

std::optional<Destination> parseDestination (const juce::String& text)
{
    const auto tokens = splitDestinationTokens (text);

    Destination destination;
    int kindIndex = 0;

    if (tokenAt (tokens, 0) == "plugin")
    {
        destination.pluginId = readLeadingInt (tokenAt (tokens, 1));
        kindIndex = 2;
    }

    const auto kind = tokenAt (tokens, kindIndex);
    const auto first = tokenAt (tokens, kindIndex + 1);

    if (kind == "sound-source")
    {
        if (first.isEmpty())
            return std::nullopt;

        destination.kind = Destination::Kind::soundSource;
        destination.soundSourceId = first;
        return destination;
    }

    if (kind == "pipeline")
    {
        destination.kind = Destination::Kind::pipeline;
        destination.pipelineId = readLeadingInt (first);
        destination.nodeIndex = readLeadingInt (tokenAt (tokens, kindIndex + 2));
        return destination;
    }

    if (kind == "group")
    {
        destination.kind = Destination::Kind::group;
        destination.groupId = readLeadingInt (first);
        return destination;
    }

    if (kind == "widget")
    {
        destination.kind = Destination::Kind::widget;
        destination.widgetId = readLeadingInt (first);
        return destination;
    }

    return std::nullopt;
}

} // namespace gd_touchfield
