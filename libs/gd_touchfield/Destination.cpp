/*
 * Turns the text of a send into a Destination: the text is cut into tokens, an optional plugin
 * prefix is taken off, and the next word picks the kind and the fields to fill. Fields of the
 * other kinds keep their defaults.
 */
#include "Destination.h"

#include "LeadingInteger.h"

#include <vector>

namespace gd_touchfield
{

namespace
{
    // Quote marks stay in the token, and an unclosed quote takes in the rest of the text. The last
    // token is added after the loop, so even an empty text gives one token.
    std::vector<juce::String> splitTokens (const juce::String& text)
    {
        std::vector<juce::String> tokens;
        juce::String current;
        bool quoted = false;

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();

            if (c == ':' && ! quoted)
            {
                tokens.push_back (current);
                current.clear();
                continue;
            }

            if (c == '"')
                quoted = ! quoted;

            current += juce::String::charToString (c);
        }

        tokens.push_back (current);
        return tokens;
    }
}

std::optional<Destination> Destination::parse (const juce::String& text)
{
    const auto tokens = splitTokens (text);
    // An index past the end reads as an empty string, so short texts need no length checks below.
    auto token = [&tokens] (size_t index) { return index < tokens.size() ? tokens[index] : juce::String(); };

    Destination destination;
    size_t kindIndex = 0;

    // "plugin:2:pipeline:40:1" sets pluginId 2 and moves kindIndex to 2, so the kind is
    // "pipeline", with pipelineId 40 and nodeIndex 1.
    if (token (0) == "plugin")
    {
        destination.pluginId = readLeadingInt (token (1));
        kindIndex = 2;
    }

    const auto kind = token (kindIndex);

    if (kind == "sound-source")
    {
        destination.kind = Kind::soundSource;
        destination.soundSourceId = token (kindIndex + 1);

        if (destination.soundSourceId.isEmpty())
            return {};

        return destination;
    }

    if (kind == "pipeline")
    {
        destination.kind = Kind::pipeline;
        destination.pipelineId = readLeadingInt (token (kindIndex + 1));
        destination.nodeIndex = readLeadingInt (token (kindIndex + 2));
        return destination;
    }

    if (kind == "group")
    {
        destination.kind = Kind::group;
        destination.groupId = readLeadingInt (token (kindIndex + 1));
        return destination;
    }

    if (kind == "widget")
    {
        destination.kind = Kind::widget;
        destination.widgetId = readLeadingInt (token (kindIndex + 1));
        return destination;
    }

    return {};
}

std::optional<Destination> parseDestination (const juce::String& text)
{
    return Destination::parse (text);
}

} // namespace gd_touchfield
