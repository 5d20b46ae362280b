#include "XmlText.h"

#include <gd_networking/MarkupEnds.h>

#include <cstring>
#include <limits>
#include <string>

namespace XmlText
{
    namespace
    {
        /** The position just past the first occurrence of the marker at or after the position, or the end */
        size_t pastMarker (const char* text, size_t numBytes, size_t position, const char* marker)
        {
            const auto markerLength = std::strlen (marker);

            for (; position + markerLength <= numBytes; ++position)
                if (std::memcmp (text + position, marker, markerLength) == 0)
                    return position + markerLength;

            return numBytes;
        }

        /** The position of the first occurrence of the marker at or after the position, or the end */
        size_t findMarker (const char* text, size_t numBytes, size_t position, const char* marker)
        {
            const auto markerLength = std::strlen (marker);

            for (; position + markerLength <= numBytes; ++position)
                if (std::memcmp (text + position, marker, markerLength) == 0)
                    return position;

            return numBytes;
        }

        bool startsWithAt (const char* text, size_t numBytes, size_t position, const char* marker)
        {
            const auto markerLength = std::strlen (marker);
            return position + markerLength <= numBytes && std::memcmp (text + position, marker, markerLength) == 0;
        }

        /** True when "<!ENTITY", in any case, stands anywhere in the text: wherever the framework finds one in the
            prolog, it lies inside the text, however the declarations around it hide it from a count of tags */
        bool declaresEntities (const char* text, size_t numBytes)
        {
            static constexpr char declaration[] = "<!entity";
            const auto length = std::strlen (declaration);

            for (size_t i = 0; i + length <= numBytes && text[i] != 0; ++i)
            {
                size_t matched = 0;

                while (matched < length && juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) (unsigned char) text[i + matched])
                                               == (juce::juce_wchar) declaration[matched])
                    ++matched;

                if (matched == length)
                    return true;
            }

            return false;
        }
    }

    bool nestsWithin (const char* text, size_t numBytes, int maximumDepth)
    {
        if (text == nullptr)
            return true;

        // The framework's parser expands an entity of the prolog that begins with an element into elements, as
        // deep as its text nests, where it is referenced: no count of the document's own tags sees that nesting.
        // Nothing the plug-in writes declares one
        if (declaresEntities (text, numBytes))
            return false;

        int depth = 0;
        size_t i = 0;

        while (i < numBytes && text[i] != 0)
        {
            if (text[i] != '<')
            {
                ++i;
                continue;
            }

            if (startsWithAt (text, numBytes, i, "<!--"))
            {
                i = pastMarker (text, numBytes, i + 4, "-->");
                continue;
            }

            if (startsWithAt (text, numBytes, i, "<![CDATA["))
            {
                i = pastMarker (text, numBytes, i + 9, "]]>");
                continue;
            }

            if (startsWithAt (text, numBytes, i, "<?"))
            {
                i = pastMarker (text, numBytes, i + 2, "?>");
                continue;
            }

            if (startsWithAt (text, numBytes, i, "<!") || startsWithAt (text, numBytes, i, "</"))
            {
                if (text[i + 1] == '/')
                    depth = juce::jmax (0, depth - 1);

                i = pastMarker (text, numBytes, i + 2, ">");
                continue;
            }

            // An opening tag: its attribute values may hold '>' or "/>" inside their quotes, and the framework's
            // reader passes over comments and processing instructions between its name and attributes, whatever
            // they hold
            if (++depth > maximumDepth)
                return false;

            char quote = 0;
            auto previous = text[i];

            for (++i; i < numBytes && text[i] != 0; ++i)
            {
                const auto c = text[i];

                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (startsWithAt (text, numBytes, i, "<!--") || startsWithAt (text, numBytes, i, "<?"))
                {
                    const auto isComment = text[i + 1] == '!';
                    i = pastMarker (text, numBytes, i + (isComment ? 4 : 2), isComment ? "-->" : "?>") - 1;
                    previous = 0;
                    continue;
                }
                else if (c == '"' || c == '\'')
                {
                    quote = c;
                }
                else if (c == '>')
                {
                    if (previous == '/')
                        --depth;

                    ++i;
                    break;
                }

                previous = c;
            }
        }

        return true;
    }

    juce::String withInstructionsAsBlanks (const juce::String& text)
    {
        const auto* bytes = text.toRawUTF8();
        const auto numBytes = std::strlen (bytes);
        std::string blanked;
        size_t copied = 0;

        for (auto start = findMarker (bytes, numBytes, 0, "<?"); start < numBytes;
             start = findMarker (bytes, numBytes, copied, "<?"))
        {
            const auto close = findMarker (bytes, numBytes, start + 2, "?>");

            // One without its end: the framework's reader stops there
            if (close == numBytes)
                break;

            blanked.append (bytes + copied, start - copied);
            blanked += ' ';
            copied = close + 2;
        }

        if (copied == 0)
            return text;

        blanked.append (bytes + copied, numBytes - copied);
        return juce::String::fromUTF8 (blanked.data(), (int) blanked.size());
    }

    bool nestsWithin (const juce::String& text, int maximumDepth)
    {
        return nestsWithin (text.toRawUTF8(), text.getNumBytesAsUTF8(), maximumDepth);
    }

    std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
    {
        // The framework's reader steps over as many bytes as a lead byte announces, whatever they are: over the
        // quotes and brackets after a byte of another encoding, and past the end of a text that ends before its
        // sequence does. A file's text is always whole, the framework reading a file that is no UTF-8 as
        // Windows-1252; a host's chunk is read as UTF-8 as it comes, and one that is not is refused.
        // Counted as bytes: the framework counts a text's bytes by reading its characters, up to one that reads as 0
        const auto* bytes = text.toRawUTF8();
        const auto numBytes = std::strlen (bytes);

        if (numBytes > (size_t) std::numeric_limits<int>::max() || ! juce::CharPointer_UTF8::isValidString (bytes, (int) numBytes))
            return {};

        const auto document = withInstructionsAsBlanks (text);

        if (! nestsWithin (document)
             || gd_networking::endsInsideHexCharacterReference (document.toRawUTF8(), std::strlen (document.toRawUTF8())))
            return {};

        return juce::parseXML (document);
    }

    juce::ValueTree parseTree (const juce::String& text)
    {
        const auto xml = parse (text);
        return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
    }
}
